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

# start_page_servers PATH: the daemon's page server (files of pbxwebai/,
# http_content "plain") and nginx on $work/www, both on free ports ($ours,
# $theirs), each checked to serve PATH as the file under $work/www; their
# answer heads are kept as $work/head.<port>.
start_page_servers() {
    ours=$(free_port)
    start_daemon "127.0.0.1:$ours" "" "<http_content>plain</http_content>"
    theirs=$(free_port)
    start_nginx "$theirs" "$work/www"
    wait_listening "$ours" "$theirs"
    for port in "$ours" "$theirs"; do
        curl -s -D "$work/head.$port" "http://127.0.0.1:$port$1" -o "$work/got.$port"
        cmp -s "$work/got.$port" "$work/www$1" || { echo "port $port does not serve the file"; exit 1; }
    done
}
