#!/usr/bin/env bash
# Runs a command in a network namespace of its own that holds only the
# loopback interface (127.0.0.0/8 and ::1, brought up here), so nothing the
# command starts can reach another host, and its listeners never meet those
# of another run. Files stay shared, so the test-port locks under /tmp and
# the folder locks keep runs apart as before. Where no namespace can be
# made (no privilege, no unshare or ip), it says so and runs the command on
# the host's network.
# Usage: scripts/loopback-only.sh command [arguments...]
set -euo pipefail
if command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1 &&
    unshare --net true 2>/dev/null; then
    exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' loopback-only "$@"
fi
echo "loopback-only: no network namespace could be made; running on the host's network" >&2
exec "$@"
