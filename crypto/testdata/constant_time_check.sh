#!/usr/bin/env bash
# Builds crypto/constant_time_check without sanitizers in a tree of its own
# and runs it under valgrind's memcheck: any branch or address that depends
# on a marked secret is an error. Exit 77 (skipped) without valgrind or its
# headers. Usage: constant_time_check.sh <source> <build folder>
set -euo pipefail
src=$1
out=$2
if ! command -v valgrind >/dev/null || [ ! -f /usr/include/valgrind/memcheck.h ]; then
    echo "valgrind or its headers are missing: skipped"
    exit 77
fi
if [ ! -f "$out/build.ninja" ]; then
    # The daemon's optimisation, with line tables only: a report needs lines,
    # and full debug information would double the cost of this tree.
    cmake -S "$src" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELSRVD_TESTS=OFF \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
        -DTELSRVD_CONSTANT_TIME_CHECK=ON >"$out.configure.log" 2>&1 || { cat "$out.configure.log"; exit 1; }
fi
cmake --build "$out" --target constant_time_check -j 3
# First the harness itself: memcheck must see a branch on a marked byte.
if valgrind -q --error-exitcode=1 "$out/constant_time_check" --branch-on-secret >/dev/null 2>&1; then
    echo "memcheck did not report a branch on a marked secret: the check proves nothing"
    exit 1
fi
valgrind -q --error-exitcode=1 --track-origins=yes "$out/constant_time_check"
