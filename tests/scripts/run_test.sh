#!/usr/bin/env bash
# scripts/run on a clean build folder, with a cmake that configures for real, builds as a dry
# run and installs a stand-in corvane that answers its page only a second after it started:
# the build folder holds no test target, the build asks for no test, and the page's address is
# printed only after the page answered. Then again with the port held by another server: the
# stand-in cannot listen and ends, and scripts/run prints no address and ends with its status.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
run_pid=
cleanup() {
    [ -z "$run_pid" ] || kill "$run_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*"
    echo "--- scripts/run said:"
    cat "$tmp/out"
    exit 1
}

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$tmp/bin"
cat >"$tmp/bin/cmake" <<FAKE
#!/usr/bin/env bash
echo "\$*" >>"$tmp/calls"
case "\$1" in
--build) exec "$(command -v cmake)" "\$@" -- -n >"$tmp/steps" ;;
--install)
    prefix=\$4
    mkdir -p "\$prefix"
    # As the real installation: settings files already there are the user's own.
    [ -f "\$prefix/telvo.cfg" ] ||
        printf '[web]\ntcp.port=$port\nlisten.address=127.0.0.1\n' >"\$prefix/telvo.cfg"
    [ -f "\$prefix/client.cfg" ] || for program in pellium trevique dormex zephrun; do
        printf '[%s]\nweb.host=localhost\nweb.port = 4470\n' \$program >>"\$prefix/client.cfg"
    done
    cp "$tmp/corvane" "\$prefix/corvane"
    ;;
*) exec "$(command -v cmake)" "\$@" ;;
esac
FAKE
cat >"$tmp/corvane" <<FAKE
#!/usr/bin/env bash
echo "stand-in corvane: started"
sleep 1
port=\$(sed -n 's/^tcp.port=//p' "\$(dirname "\$0")/telvo.cfg")
exec python3 -u -c '
import http.server, sys
class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.end_headers()
        self.wfile.write(b"page")
    def log_message(self, *arguments):
        pass
port = int(sys.argv[1])
try:
    server = http.server.HTTPServer(("127.0.0.1", port), Page)
except OSError as error:
    print("stand-in corvane: port", port, error, file=sys.stderr)
    sys.exit(1)
print("corvane: listening on 127.0.0.1, port", port)
server.serve_forever()' "\$port"
FAKE
chmod +x "$tmp/bin/cmake" "$tmp/corvane"

PATH="$tmp/bin:$PATH" KESTRAVON_BUILD_DIR="$tmp/build" "$source_dir/scripts/run" >"$tmp/out" 2>&1 &
run_pid=$!
for _ in $(seq 1 600); do
    grep -q "^Monitoring page:" "$tmp/out" && break
    kill -0 "$run_pid" 2>/dev/null || fail "scripts/run ended"
    sleep 0.2
done
grep -q "^Monitoring page: http://127.0.0.1:$port/$" "$tmp/out" || fail "no address printed"

grep -q -- "-DKESTRAVON_TESTS=OFF" "$tmp/calls" || fail "configured with the tests: $(cat "$tmp/calls")"
grep -q -- "--build .*--target kestravon_deliverables" "$tmp/calls" \
    || fail "built more than the installation: $(cat "$tmp/calls")"
targets=$(ninja -C "$tmp/build" -t targets all)
tests=$(grep -c '^tests/' <<<"$targets" || true)
[ "$tests" -eq 0 ] || fail "$tests test outputs among the build folder's targets"
grep -q '^tests/' "$tmp/steps" && fail "the build would make tests: $(grep '^tests/' "$tmp/steps")"
steps=$(grep -c '^\[' "$tmp/steps" || true)
[ "$steps" -gt 0 ] || fail "the dry run lists no build step"

answering=$(grep -n "^corvane: listening on" "$tmp/out" | cut -d: -f1)
printed=$(grep -n "^Monitoring page:" "$tmp/out" | cut -d: -f1)
[ -n "$answering" ] && [ "$answering" -lt "$printed" ] || fail "address printed before the page answered"

# The stand-in still answers on the port; a second run's corvane cannot listen there.
status=0
PATH="$tmp/bin:$PATH" KESTRAVON_BUILD_DIR="$tmp/build" "$source_dir/scripts/run" >"$tmp/out" 2>&1 \
    || status=$?
[ "$status" -ne 0 ] || fail "scripts/run ended with 0 while its corvane could not listen"
grep -q "^Monitoring page:" "$tmp/out" && fail "address printed for another server's page"
for _ in $(seq 1 50); do
    grep -q "^corvane ended before its page answered" "$tmp/out" && break
    sleep 0.1
done
grep -q "^corvane ended before its page answered" "$tmp/out" || fail "no word of corvane's end"
grep -q "scripts/run --port N moves corvane" "$tmp/out" || fail "no word of how to move the port"

# A port that is none is refused before anything is built.
status=0
PATH="$tmp/bin:$PATH" KESTRAVON_BUILD_DIR="$tmp/build" "$source_dir/scripts/run" --port 44x70 \
    >"$tmp/out" 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "--port 44x70 ended with $status"
grep -q '"44x70" is no port (a whole number from 1 to 65535)' "$tmp/out" || fail "no word of the port"

# With the port still held, --port moves corvane and every client program of the installation.
other=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
first_pid=$run_pid
PATH="$tmp/bin:$PATH" KESTRAVON_BUILD_DIR="$tmp/build" "$source_dir/scripts/run" --port "$other" \
    >"$tmp/out" 2>&1 &
run_pid=$!
for _ in $(seq 1 600); do
    grep -q "^Monitoring page:" "$tmp/out" && break
    kill -0 "$run_pid" 2>/dev/null || fail "scripts/run --port $other ended"
    sleep 0.2
done
grep -q "^Monitoring page: http://127.0.0.1:$other/$" "$tmp/out" || fail "not moved to $other"
install="$tmp/build/install"
grep -qx "tcp.port=$other" "$install/telvo.cfg" || fail "telvo.cfg: $(cat "$install/telvo.cfg")"
moved=$(grep -c "^web.port = $other$" "$install/client.cfg" || true)
[ "$moved" -eq 4 ] && ! grep -q "4470" "$install/client.cfg" \
    || fail "client.cfg: $(cat "$install/client.cfg")"
kill "$run_pid" 2>/dev/null || true
run_pid=$first_pid
echo "scripts/run: $steps build steps, no test target; the address came after the page answered;"
echo "with the port held by another server: no address; --port $other moved the installation"
