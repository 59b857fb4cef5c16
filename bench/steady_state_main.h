// A benchmark main that first puts glibc in the steady state of a
// long-lived process: large blocks come from the heap and the heap is not
// trimmed. Otherwise the pool's refills at the top of the heap make glibc
// trim and regrow it around every call, and a reference library's time is
// mostly page faults.
#pragma once
#include <malloc.h>

#include <benchmark/benchmark.h>

inline int run_benchmarks_in_steady_state(int argc, char** argv)
{
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
