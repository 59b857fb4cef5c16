#!/usr/bin/env bash
# 1,000 extensions created and deleted over SOAP (CreateExtension with a
# first name and both passwords, then DeleteExtension) against the REST
# account-creation resource doing the same (POST and DELETE on
# /rest/domain/a.test/addacc, Basic credentials of the super administrator),
# each over one keep-alive connection of python3's http.client, one
# request at a time, in the same run on the same daemon. Prints both wall
# times and their ratio (SOAP / REST).
#
#   bench/soap_account_bench.sh [BINARY] [COUNT]  (default build/release/telsrvd, 1000)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:-$here/../build/release/telsrvd}")
count=${2:-1000}
for tool in python3 md5sum; do
    command -v "$tool" >/dev/null || { echo "$tool missing (scripts/install-deps.sh)" >&2; exit 1; }
done
work=$(mktemp -d)
chmod 755 "$work"
daemon=""
cleanup() {
    [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
source "$here/daemon_run.sh"

PYTHONPATH=$here python3 - "$work" <<'PY'
import sys
import row_files
work = sys.argv[1]
row_files.row_indexed(work, "domains", 1, [("name", "a.test")])
row_files.row_indexed(work, "domain_alias", 1, [("domain", "1"), ("name", "a.test")])
PY

port=$(free_port)
hash=$(printf '%s' bench-pw | md5sum | cut -c1-32)
start_daemon "127.0.0.1:$port" "" "<pw_user>admin</pw_user><pw_pass>$hash</pw_pass>"
wait_listening "$port"

python3 - "$port" "$count" <<'PY'
import base64, http.client, sys, time
port, count = int(sys.argv[1]), int(sys.argv[2])
auth = "Basic " + base64.b64encode(b"admin:bench-pw").decode()
envelope = ('<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/" '
            'xmlns:p="http://telsrvd.net/pbx"><soap:Body>%s</soap:Body></soap:Envelope>')

def run(requests):
    c = http.client.HTTPConnection("127.0.0.1", port)
    start = time.perf_counter()
    for method, path, body, headers, want in requests():
        c.request(method, path, body=body, headers=headers)
        r = c.getresponse()
        text = r.read().decode()
        if r.status != 200 or want not in text:
            sys.exit("unexpected answer to %s %s: %d %s" % (method, path, r.status, text[:200]))
    elapsed = time.perf_counter() - start
    c.close()
    return elapsed

def soap():
    h = {"Content-Type": "text/xml"}
    for i in range(count):
        n = 20000 + i
        yield ("POST", "/soap", envelope % ("<p:CreateExtension><Extension>%d</Extension><Domain>a.test</Domain>"
               "<first_name>First %d</first_name><password>Pw-%08x</password><web_pass>Wp-%08x</web_pass>"
               "</p:CreateExtension>" % (n, n, n, n)), h, "<Index>")
        yield ("POST", "/soap", envelope % ("<p:DeleteExtension><Extension>%d</Extension><domain>a.test</domain>"
               "</p:DeleteExtension>" % n), h, "<Ok>true</Ok>")

def rest():
    h = {"Content-Type": "application/json", "Authorization": auth}
    for i in range(count):
        n = 40000 + i
        yield ("POST", "/rest/domain/a.test/addacc", '{"type":"extensions","account_ext":"%d","first_name":"First %d",'
               '"password":"Pw-%08x","web_pass":"Wp-%08x"}' % (n, n, n, n), h, "{}")
        yield ("DELETE", "/rest/domain/a.test/addacc/%d" % n, None, h, "true")

s = run(soap)
r = run(rest)
print("SOAP create+delete x%d: %.3f s (%.0f us per pair)" % (count, s, s / count * 1e6))
print("REST create+delete x%d: %.3f s (%.0f us per pair)" % (count, r, r / count * 1e6))
print("ratio SOAP / REST: %.2f" % (s / r))
PY
