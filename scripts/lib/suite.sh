# The suite as users run it, for scripts/bench and scripts/soak (sourced, not run): the build
# installed into a temporary folder of its own, on free ports, away from the machine's serial
# ports, its registry stand-in and its lock folder, with a Mosquitto broker, every installed
# program and trevique on a virtual display with a tray. Everything started here is stopped
# when the calling script ends.
#
#   suite_prepare BUILD   installs BUILD into $inst, below $tmp, and points it at free ports:
#                         $web_port, $mqtt_port. Serial ports stay unprobed unless
#                         suite_rs232=1 (then only those in KESTRAVON_EXTRA_SERIAL_PORTS).
#   suite_start [NAME...]  the broker (once), then the programs named, all of them by default;
#                         program_pid[name] holds their ids.

suite_rs232=${suite_rs232:-0}
tmp=$(mktemp -d)
inst=$tmp/inst
pids=()
declare -A program_pid

suite_cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap suite_cleanup EXIT

suite_freeport() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

suite_prepare() {
    local build=$1
    cmake --install "$build" --prefix "$inst" >/dev/null
    rm -f "$inst/telvo.db" "$inst"/telvo.db-* "$inst"/log/*
    # One emulated unit, also when the build installs none.
    [ -f "$inst/emu.cfg" ] || cp data/emu.cfg "$inst/emu.cfg"
    mkdir -p "$tmp/registry/HKEY_LOCAL_MACHINE/Software" "$tmp/run" "$tmp/sysfs"
    mkdir -m 700 "$tmp/xdg"
    # The shutdown service must never switch this machine off.
    printf '[POWER]\nPOWEROFF=/bin/true\nREBOOT=/bin/true\nHIBERNATE=/bin/true\n' \
        >"$tmp/registry/HKEY_LOCAL_MACHINE/Software/Tavrell.ini"
    export KESTRAVON_REGISTRY_DIR=$tmp/registry KESTRAVON_RUN_DIR=$tmp/run
    export KESTRAVON_SYSFS_ROOT=$tmp/sysfs
    # trevique's one-per-user lock lives there: a tray of the desktop or of another run must
    # not keep this one from starting.
    export XDG_RUNTIME_DIR=$tmp/xdg
    web_port=$(suite_freeport)
    mqtt_port=$(suite_freeport)
    sed -i -e "s/^tcp.port=.*/tcp.port=$web_port/" -e "s/^udp.port=.*/udp.port=$web_port/" \
        -e "s/^rs232.enable=.*/rs232.enable=$suite_rs232/" "$inst/telvo.cfg"
    sed -i -e "s/^web.port=.*/web.port=$web_port/" \
        -e "s/^mqtt.brokerPort=.*/mqtt.brokerPort=$mqtt_port/" \
        -e 's/^mqtt.brokerHost=.*/mqtt.brokerHost=127.0.0.1/' \
        -e 's/^web.host=.*/web.host=127.0.0.1/' "$inst/client.cfg"
}

suite_start() {
    local programs=("$@") program
    [ ${#programs[@]} -gt 0 ] || programs=(corvane pellium dormex zephrun trevique)
    if [ ! -f "$tmp/mosquitto.conf" ]; then
        printf 'listener %s 127.0.0.1\nallow_anonymous true\n' "$mqtt_port" >"$tmp/mosquitto.conf"
        mosquitto -c "$tmp/mosquitto.conf" >"$tmp/mosquitto.log" 2>&1 &
        pids+=($!)
    fi
    for program in "${programs[@]}"; do
        [ $program != trevique ] || continue
        [ -x "$inst/$program" ] || continue
        "$inst/$program" >"$tmp/$program.err" 2>&1 &
        pids+=($!)
        program_pid[$program]=$!
        # corvane first, so the clients find it at their first poll.
        [ $program = corvane ] && sleep 2
    done
    if [[ " ${programs[*]} " == *" trevique "* ]] && [ -x "$inst/trevique" ]; then
        Xvfb -displayfd 3 -nolisten tcp 3>"$tmp/display" >/dev/null 2>&1 &
        pids+=($!)
        for _ in $(seq 50); do [ -s "$tmp/display" ] && break; sleep 0.1; done
        export DISPLAY=:$(cat "$tmp/display")
        trayer >/dev/null 2>&1 &
        pids+=($!)
        "$inst/trevique" >"$tmp/trevique.err" 2>&1 &
        pids+=($!)
        program_pid[trevique]=$!
    fi
}
