#!/usr/bin/env bash
# GET /rest/system/session of the daemon against nginx serving the same
# bytes (worker_processes 1), with wrk -t1 -c32 -d10s: once without a cookie
# (the login-page document) and once with the cookie of a logged-in session
# (the session document); then GET /rest/system/config with that cookie
# (every system setting, about 10 KB). Prints the request rates and their
# ratios.
#
#   bench/rest_session_bench.sh [BINARY]     (default build/release/telsrvd)
#
# The daemon runs with logging off on a scratch folder with only its HTTP
# port open; its session is made by a REST login of the super administrator.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:-$here/../build/release/telsrvd}")
seconds=${BENCH_SECONDS:-10}
for tool in wrk nginx curl md5sum; do
    command -v "$tool" >/dev/null || { echo "$tool missing" >&2; exit 1; }
done
work=$(mktemp -d)
nginx_dir=$(mktemp -d)
daemon=""
nginx_pid=""
cleanup() {
    [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null || true
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
    rm -rf "$work" "$nginx_dir"
}
trap cleanup EXIT
source "$here/daemon_run.sh"

port=$(free_port)
# The super administrator's password, by the settings' own form; set before
# the first start, which would otherwise make one of its own.
hash=$(printf '%s' bench-pw | md5sum | cut -c1-32)
start_daemon "127.0.0.1:$port" "" "<pw_user>admin</pw_user><pw_pass>$hash</pw_pass>"
wait_listening "$port"

url="http://127.0.0.1:$port/rest/system/session"
id=$(curl -s -H 'Content-Type: application/json' -d "{\"name\":\"auth\",\"value\":\"admin $hash\"}" "$url" | tr -d '"')
[ ${#id} -eq 20 ] || { echo "login failed: $id" >&2; exit 1; }
curl -s "$url" > "$nginx_dir/login.json"
curl -s -b "session=$id" "$url" > "$nginx_dir/session.json"
config_url="http://127.0.0.1:$port/rest/system/config"
curl -s -b "session=$id" "$config_url" > "$nginx_dir/config.json"
case $(head -c 2 "$nginx_dir/config.json") in '{"') ;; *) echo "config read failed" >&2; exit 1 ;; esac

nport=$(free_port)
cat > "$nginx_dir/nginx.conf" <<CONF
worker_processes 1;
daemon off;
error_log $nginx_dir/error.log;
pid $nginx_dir/nginx.pid;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $nginx_dir;
    proxy_temp_path $nginx_dir;
    fastcgi_temp_path $nginx_dir;
    uwsgi_temp_path $nginx_dir;
    scgi_temp_path $nginx_dir;
    keepalive_requests 1000000;
    server {
        listen 127.0.0.1:$nport;
        location = /rest/system/session {
            add_header Cache-Control no-cache;
            default_type application/json;
            if (\$http_cookie) { rewrite ^ /session.json last; }
            rewrite ^ /login.json last;
        }
        location = /rest/system/config {
            add_header Cache-Control no-cache;
            default_type application/json;
            rewrite ^ /config.json last;
        }
        location / { root $nginx_dir; default_type application/json; add_header Cache-Control no-cache; }
    }
}
CONF
nginx -c "$nginx_dir/nginx.conf" -p "$nginx_dir" &
nginx_pid=$!
wait_listening "$nport"
cmp -s <(curl -s "http://127.0.0.1:$nport/rest/system/session") "$nginx_dir/login.json" || { echo "nginx serves other bytes" >&2; exit 1; }

rate() { # URL [HEADER]
    local out
    if [ $# -gt 1 ]; then out=$(wrk -t1 -c32 -d"${seconds}s" -H "$2" "$1"); else out=$(wrk -t1 -c32 -d"${seconds}s" "$1"); fi
    echo "$out" | awk '/Requests\/sec/ { print $2 }'
}
ours_plain=$(rate "$url")
theirs_plain=$(rate "http://127.0.0.1:$nport/rest/system/session")
ours_cookie=$(rate "$url" "Cookie: session=$id")
theirs_cookie=$(rate "http://127.0.0.1:$nport/rest/system/session" "Cookie: session=$id")
ours_config=$(rate "$config_url" "Cookie: session=$id")
theirs_config=$(rate "http://127.0.0.1:$nport/rest/system/config" "Cookie: session=$id")
awk -v a="$ours_plain" -v b="$theirs_plain" -v c="$ours_cookie" -v d="$theirs_cookie" \
    -v e="$ours_config" -v f="$theirs_config" -v n="$(wc -c < "$nginx_dir/config.json")" 'BEGIN {
    printf "without cookie: telsrvd %s req/s, nginx %s req/s, ratio %.3f\n", a, b, a / b
    printf "with cookie:    telsrvd %s req/s, nginx %s req/s, ratio %.3f\n", c, d, c / d
    printf "config (%d B):  telsrvd %s req/s, nginx %s req/s, ratio %.3f\n", n, e, f, e / f
}'
