# History figures for scripts/bench (sourced, not run): corvane restarted on a telvo.db with a
# million hourly rows of the unit (3 s apart, about 35 days, all kept), its start-up time and
# RSS, then the delay of GET of the unit while one client reads the whole history, and
# corvane's largest RSS meanwhile. Afterwards corvane runs again as before, on an empty
# database; program_pid[corvane] follows it.
#
#   bench_history UNIT ROWS   (ROWS 1000000 by default)

bench_history_wait() {
    local start=$1
    for _ in $(seq 600); do
        curl -sf "http://127.0.0.1:$web_port/mon/1.1/device/$unit" >/dev/null && break
        sleep 0.05
    done
    awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f", e - s }'
}

bench_history_restart() {
    local pid=${program_pid[corvane]}
    kill "$pid" 2>/dev/null || true
    while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
}

bench_history() {
    local unit=$1 rows=${2:-1000000} cfg=$inst/telvo.cfg started seconds rss
    # Wait for the first hourly rows, so the table and a row to copy exist.
    for _ in $(seq 100); do
        [ "$(curl -sf "http://127.0.0.1:$web_port/mon/1.1/device/$unit/histlog/hour?limit=1")" \
            != '{"logs":[]}' ] && break
        sleep 0.2
    done
    bench_history_restart
    cp "$cfg" "$tmp/telvo.cfg.saved"
    sed -i "s/^hist.hours=.*/hist.hours=$((rows * 3 / 3600 + 24))/" "$cfg"
    python3 - "$inst/telvo.db" "$unit" "$rows" <<'PY'
import sqlite3, sys, time
db, unit, rows = sqlite3.connect(sys.argv[1]), sys.argv[2], int(sys.argv[3])
columns = [c[1] for c in db.execute("PRAGMA table_info(HISTLOGHOUR)")]
rest = [c for c in columns if c not in ("id", "dt", "event")]
first = int(time.time()) - 3 * rows - 60
db.execute("DELETE FROM HISTLOGHOUR")
values = ", ".join("220" if "vInput" in c or "vOutput" in c else "1" for c in rest)
db.execute(
    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
    "INSERT INTO HISTLOGHOUR (id, dt, event, %s) SELECT ?, ? + 3 * i, -1, %s FROM n"
    % (", ".join(rest), values),
    (rows - 1, unit, first))
db.commit()
db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
db.close()
PY
    started=$(date +%s.%N)
    "$inst/corvane" >>"$tmp/corvane.err" 2>&1 &
    pids+=($!)
    program_pid[corvane]=$!
    pin "$!"
    seconds=$(bench_history_wait "$started")
    rss=$(rss_kb "${program_pid[corvane]}")
    awk -v n="$rows" -v s="$seconds" -v r="$rss" 'BEGIN {
        printf "start-up with %d hourly history rows (%.1f days): %s s to the first answer, " \
            "RSS %.1f MB\n", n, n * 3 / 86400, s, r / 1024 }'

    # One client reads the whole history while another asks for the unit every 50 ms.
    local body=$tmp/history.json peak=0 now
    curl -sf -o "$body" -w '%{time_total} %{size_download}\n' \
        "http://127.0.0.1:$web_port/mon/1.1/device/$unit/histlog/hour" >"$tmp/history.time" &
    local reader=$!
    : >"$tmp/history.delays"
    while kill -0 "$reader" 2>/dev/null; do
        curl -s -o /dev/null -w '%{time_total}\n' \
            "http://127.0.0.1:$web_port/mon/1.1/device/$unit" >>"$tmp/history.delays"
        now=$(rss_kb "${program_pid[corvane]}")
        [ "$now" -gt "$peak" ] && peak=$now
        sleep 0.05
    done
    wait "$reader" || true
    sort -g "$tmp/history.delays" | awk -v p="$peak" -v t="$(cat "$tmp/history.time")" '
        { v[NR] = $1 * 1000 } END { split(t, r, " ")
        printf "GET of the unit while one client reads the whole hourly history (%.0f MB in " \
            "%.1f s): %d requests, median %.1f ms, worst %.1f ms; corvane RSS at most %.1f MB\n", \
            r[2] / 1e6, r[1], NR, NR ? v[int((NR + 1) / 2)] : 0, NR ? v[NR] : 0, p / 1024 }'
    rm -f "$body"

    # corvane as it was, for the figures that follow.
    bench_history_restart
    mv "$tmp/telvo.cfg.saved" "$cfg"
    rm -f "$inst/telvo.db" "$inst"/telvo.db-*
    "$inst/corvane" >>"$tmp/corvane.err" 2>&1 &
    pids+=($!)
    program_pid[corvane]=$!
    pin "$!"
    bench_history_wait "$(date +%s.%N)" >/dev/null
}
