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
    printf '[web]\ntcp.port=$port\nlisten.address=127.0.0.1\n' >"\$prefix/telvo.cfg"
    cp "$tmp/corvane" "\$prefix/corvane"
    ;;
*) exec "$(command -v cmake)" "\$@" ;;
esac
FAKE
cat >"$tmp/corvane" <<FAKE
#!/usr/bin/env bash
echo "stand-in corvane: started"
sleep 1
exec python3 -u -c '
import http.server, sys
class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.end_headers()
        self.wfile.write(b"page")
    def log_message(self, *arguments):
        pass
try:
    server = http.server.HTTPServer(("127.0.0.1", $port), Page)
except OSError as error:
    print("stand-in corvane: port $port:", error, file=sys.stderr)
    sys.exit(1)
print("corvane: listening on 127.0.0.1, port $port")
server.serve_forever()'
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
echo "scripts/run: $steps build steps, no test target; the address came after the page answered;"
echo "with the port held by another server: no address, exit status $status"
