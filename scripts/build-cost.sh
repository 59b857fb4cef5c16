#!/usr/bin/env bash
# Builds the test tree (AddressSanitizer + UBSan, as `make test`) from a fresh
# clone of HEAD in a scratch folder with ccache disabled, runs ctest, and
# prints what it cost. Usage: scripts/build-cost.sh [jobs] [scratch-dir]
set -euo pipefail
src=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
jobs=${1:-$(nproc)}
scratch=${2:-$(mktemp -d /tmp/telsrvd-cost.XXXXXX)}
export CCACHE_DISABLE=1

"$src/scripts/install-deps.sh"
rm -rf "$scratch/src"
git clone -q "$src" "$scratch/src"
cd "$scratch/src"

lines=$(git ls-files '*.cpp' '*.h' | xargs cat | wc -l)

cpu_of() {   # runs "$@", prints "user+sys wall" of it and everything it waited for
    local t0 t1 out
    out=$(mktemp)
    t0=$(date +%s.%N)
    /usr/bin/time -f '%U %S' -o "$out" "$@" >"$scratch/log.txt" 2>&1 || { cat "$scratch/log.txt" | tail -40; exit 1; }
    t1=$(date +%s.%N)
    awk -v w="$(echo "$t1 - $t0" | bc)" '{ printf "%.1f %.1f\n", $1 + $2, w }' "$out"
    rm -f "$out"
}

read -r conf_cpu conf_wall < <(cpu_of cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTELSRVD_SANITIZE=ON)
read -r build_cpu build_wall < <(cpu_of cmake --build build/test -j "$jobs")
programs=$(find build/test -maxdepth 1 -type f -executable ! -name telsrvd | wc -l)
entries=$(cd build/test && ctest -N | sed -n 's/^Total Tests: //p')
read -r test_cpu test_wall < <(cd build/test && cpu_of ctest -j "$jobs" --output-on-failure)

printf 'lines of C++ (*.cpp, *.h):   %d\n' "$lines"
printf 'configure CPU-s:             %s\n' "$conf_cpu"
printf 'build CPU-s (wall s):        %s (%s) with %s jobs\n' "$build_cpu" "$build_wall" "$jobs"
printf 'CPU-s per 1,000 lines:       %.2f\n' "$(echo "$build_cpu * 1000 / $lines" | bc -l)"
printf 'test programs:               %d (%s ctest entries)\n' "$programs" "$entries"
printf 'ctest CPU-s (wall s):        %s (%s)\n' "$test_cpu" "$test_wall"
echo "scratch: $scratch"
