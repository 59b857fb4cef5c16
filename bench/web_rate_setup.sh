# Shared by the wrk benchmarks against nginx (web_tftp_rate.sh,
# web_static_rate.sh): the arguments ([daemon binary] [seconds]), the tools,
# a work folder that goes with both servers on exit, and daemon_run.sh.
# Source it with "$0" being the benchmark; it sets binary, seconds, source
# and work.
binary=${1:-build/release/telsrvd}
seconds=${2:-20}
source=$(cd "$(dirname "$0")/.." && pwd)
binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")
command -v wrk >/dev/null || { echo "wrk is missing (scripts/install-deps.sh)"; exit 1; }
command -v nginx >/dev/null || { echo "nginx is missing (scripts/install-deps.sh)"; exit 1; }
work=$(mktemp -d)
chmod 755 "$work"
daemon=""
cleanup() {
    [ -n "$daemon" ] && kill "$daemon" 2>/dev/null
    [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
. "$source/bench/daemon_run.sh"
