#!/usr/bin/env bash
# Checks the layering of the folders against one table: every include line
# of a production file, and every undefined symbol of a folder library (the
# defining library found by nm), must go to the file's own folder or to a
# folder its row allows. A sub-folder counts as its top folder (sip/message/
# is sip/). Start-up (startup/, TOP below) knows every folder, and no folder
# of the table may use it.
# Usage: scripts/check-layers.sh [<source folder> [<build folder>]]
# The source folder defaults to this checkout. Without a build folder only
# the includes are checked. Exit 1 with one line per offending edge.
set -euo pipefail
src=${1:-$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)}
build=${2:-}

# folder: the folders it may include and call. Three groups call each other
# both ways and are one unit each: core+runtime, store+config+net, sip+media.
ALLOWED='
core:         runtime
runtime:      core
formats:      core runtime
crypto:       core runtime formats
store:        core runtime formats crypto config net
config:       core runtime formats crypto store net
net:          core runtime formats crypto store config
sip:          core runtime formats crypto media net=SERVER_NET
media:        core runtime formats crypto sip net=SERVER_NET
calls:        core runtime formats crypto store config net sip
features:     core runtime formats crypto store config net calls
web:          core runtime formats crypto store config net calls
script:       core runtime formats crypto store config net calls
provisioning: core runtime formats crypto store config net calls
integrations: core runtime formats crypto store config net calls
services:     core runtime formats crypto store config net calls
'
# What the server side may use of net/: the DNS resolver and the SIP log
# filter, which run on the server side too.
SERVER_NET='net/dns.h net/sip_log_filter.h'
# calls/ is the one control-side folder that reads SIP messages (sip/message/
# is a stateless message layer); it never reaches the server side's state.

# Start-up: main and the steps that initialise every subsystem.
TOP=startup

cd "$src"
declare -A allow
while read -r folder rest; do
    [ -n "$folder" ] || continue
    allow[${folder%:}]=" $rest "
done <<<"$ALLOWED"

fail=0
# An edge the table does not allow.
offend() { # file to-folder message
    echo "$3"
    fail=1
}
is_top() { case "$1" in "$TOP"/*) return 0 ;; esac; return 1; }

# May folder $1 use $2 (a folder), through the file $3 (for net/ rows)?
may_use() {
    local from=$1 to=$2 file=${3:-}
    [ "$from" = "$to" ] && return 0
    local row=${allow[$from]:-}
    case "$row" in *" $to "*) return 0 ;; esac
    case "$row" in
    *" $to=SERVER_NET "*)
        [ -z "$file" ] && return 0 # symbols: the header list is checked by the includes
        case " $SERVER_NET " in *" $file "*) return 0 ;; esac ;;
    esac
    return 1
}

# --- includes of production files ---
while IFS= read -r line; do
    file=${line%%:*}
    target=${line#*\"}
    target=${target%%\"*}
    case "$file" in
    *_test.cpp | *_test_util.h | *_check.cpp | bench/* | fuzz/* | tests/* | cmake/* | scripts/*) continue ;;
    esac
    is_top "$file" && continue
    from=${file%%/*}
    to=${target%%/*}
    if [ "$to" = "$TOP" ] && [ -n "${allow[$from]+x}" ]; then
        offend "$file" "$to" "layers: $file includes $target (nothing below start-up may use $TOP/)"
        continue
    fi
    [ -n "${allow[$from]+x}" ] && [ -n "${allow[$to]+x}" ] || continue # not one of our folders
    if ! may_use "$from" "$to" "$target"; then
        offend "$file" "$to" "layers: $file includes $target ($from/ may not use $to/)"
    fi
done < <(git grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' -- '*.cpp' '*.h')

# --- undefined symbols of the folder libraries ---
if [ -n "$build" ]; then
    declare -A owner
    for folder in "${!allow[@]}"; do
        lib="$build/lib$folder.a"
        [ -f "$lib" ] || continue
        while read -r sym; do
            owner[$sym]=$folder
        done < <(nm --defined-only -g "$lib" 2>/dev/null | awk 'NF == 3 && $2 != "U" && $2 != "w" && $2 != "V" { print $3 }')
    done
    # Start-up's own library: nothing below may call into it.
    if [ -f "$build/libstartup.a" ]; then
        while read -r sym; do
            owner[$sym]=startup
        done < <(nm --defined-only -g "$build/libstartup.a" 2>/dev/null | awk 'NF == 3 && $2 != "U" && $2 != "w" && $2 != "V" { print $3 }')
    fi
    for folder in "${!allow[@]}"; do
        lib="$build/lib$folder.a"
        [ -f "$lib" ] || continue
        object=
        while IFS= read -r line; do
            case "$line" in
            *.o:) object=${line%:} ; continue ;;
            esac
            sym=${line##* }
            to=${owner[$sym]:-}
            [ -n "$to" ] || continue # libc, the pool, the version
            if ! may_use "$folder" "$to"; then
                offend "$folder/${object%.o}" "$to" \
                    "layers: $folder/${object%.o} calls $(c++filt "$sym") of $to/ ($folder/ may not use $to/)"
            fi
        done < <(nm -A -u "$lib" 2>/dev/null | sed 's/^[^:]*:\([^:]*\):[[:space:]]*U[[:space:]]*/\1: /' |
                 awk -F': ' '{ if ($1 != last) { print $1 ":"; last = $1 } print $2 }')
    done
fi

if [ "$fail" = 0 ]; then
    echo "layers: every include and call goes down the table"
fi
exit "$fail"
