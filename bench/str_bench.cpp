// The string type and the pool against std::string and glibc malloc.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/pool.h"
#include "core/str.h"
#include "runtime/trace_mutex.h"

namespace {

// Runs the same small job twice, once on str or the pool and once on std::string or malloc, so the
// figures are to be read in Str/Std pairs. Source strings are made before the loop and only the
// operation itself is timed. ThreadRange(1, 8) repeats a benchmark on 1, 2, 4 and 8 threads; each
// thread runs the function with its own locals, and UseRealTime rates it by wall clock. A change
// to one half of a pair needs the same change in the other.
const char short_text[] = "INVITE sip";
const std::string long_text(200, 'x');

void StrCopyShort(benchmark::State& state)
{
    str s = str_from_cstr(short_text);
    for (auto _ : state) {
        str c(s);
        benchmark::DoNotOptimize(c.block);
    }
}
BENCHMARK(StrCopyShort)->ThreadRange(1, 8)->UseRealTime();

void StdCopyShort(benchmark::State& state)
{
    // Ten characters fit in the buffer inside std::string in the common standard libraries, so
    // this copy allocates nothing; the 200 characters of long_text do not fit, and each copy of
    // them allocates.
    std::string s(short_text);
    for (auto _ : state) {
        std::string c(s);
        benchmark::DoNotOptimize(c.data());
    }
}
BENCHMARK(StdCopyShort)->ThreadRange(1, 8)->UseRealTime();

void StrCopyLong(benchmark::State& state)
{
    str s = str_from_bytes(long_text.data(), static_cast<int64_t>(long_text.size()));
    for (auto _ : state) {
        str c(s);
        benchmark::DoNotOptimize(c.block);
    }
}
BENCHMARK(StrCopyLong)->ThreadRange(1, 8)->UseRealTime();

void StdCopyLong(benchmark::State& state)
{
    std::string s(long_text);
    for (auto _ : state) {
        std::string c(s);
        benchmark::DoNotOptimize(c.data());
    }
}
BENCHMARK(StdCopyLong)->ThreadRange(1, 8)->UseRealTime();

void StrSubstring(benchmark::State& state)
{
    str s = str_from_bytes(long_text.data(), static_cast<int64_t>(long_text.size()));
    for (auto _ : state) {
        str c = substr(s, 20, 40);
        benchmark::DoNotOptimize(c.block);
    }
}
BENCHMARK(StrSubstring);

void StdSubstring(benchmark::State& state)
{
    std::string s(long_text);
    for (auto _ : state) {
        // Takes 40 characters from offset 20, too many for the in-place buffer, so an allocation
        // is part of the time.
        std::string c = s.substr(20, 40);
        benchmark::DoNotOptimize(c.data());
    }
}
BENCHMARK(StdSubstring);

void StrAppend(benchmark::State& state)
{
    // The string starts empty in each iteration and nothing is reserved, so growth to 160 bytes is
    // part of the measurement.
    for (auto _ : state) {
        str s;
        for (int i = 0; i < 20; i++)
            append_bytes(s, "abcdefgh", 8);
        benchmark::DoNotOptimize(s.block);
    }
}
BENCHMARK(StrAppend)->ThreadRange(1, 8)->UseRealTime();

void StdAppend(benchmark::State& state)
{
    for (auto _ : state) {
        // With libstdc++ the capacity goes 15, 30, 60, 120, 240 on the way to 160 bytes, which
        // makes four allocations per iteration.
        std::string s;
        for (int i = 0; i < 20; i++)
            s.append("abcdefgh", 8);
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(StdAppend)->ThreadRange(1, 8)->UseRealTime();

void StrFind(benchmark::State& state)
{
    // The needle sits at offset 1000, after a run that holds none of its first letter, so the
    // search has to cross the whole text before it succeeds.
    std::string text(1000, 'a');
    text += "Content-Length";
    str s = str_from_bytes(text.data(), static_cast<int64_t>(text.size()));
    str needle = str_from_cstr("Content-Length");
    for (auto _ : state)
        benchmark::DoNotOptimize(find(s, needle));
}
BENCHMARK(StrFind);

void StdFind(benchmark::State& state)
{
    std::string text(1000, 'a');
    text += "Content-Length";
    std::string needle("Content-Length");
    for (auto _ : state)
        benchmark::DoNotOptimize(text.find(needle));
}
BENCHMARK(StdFind);

void StrCompare(benchmark::State& state)
{
    // Equal contents are the slow case: no early difference ends the comparison, and since equals
    // is true the && goes on to less_than as well.
    std::string t(64, 'k');
    str a = str_from_bytes(t.data(), 64);
    str b = str_from_bytes(t.data(), 64);
    for (auto _ : state)
        benchmark::DoNotOptimize(equals(a, b) && !less_than(a, b));
}
BENCHMARK(StrCompare);

void StdCompare(benchmark::State& state)
{
    std::string a(64, 'k'), b(64, 'k');
    for (auto _ : state)
        benchmark::DoNotOptimize(a == b && !(a < b));
}
BENCHMARK(StdCompare);

// Mixed sizes as the system allocates them: many small, some medium.
const size_t mixed_sizes[16] = { 16, 24, 40, 64, 100, 32, 200, 48, 500, 16, 1000, 80, 2000, 24, 300, 120 };

// All 64 blocks are live at once, each entry of mixed_sizes being used four times, and they are
// freed in the order they were allocated. One item is an allocation together with its free.
void PoolAllocFree(benchmark::State& state)
{
    void* blocks[64];
    for (auto _ : state) {
        for (int i = 0; i < 64; i++)
            blocks[i] = pool_malloc(mixed_sizes[i % 16]);
        for (int i = 0; i < 64; i++)
            pool_free(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(PoolAllocFree)->ThreadRange(1, 8)->UseRealTime();

void MallocFree(benchmark::State& state)
{
    void* blocks[64];
    for (auto _ : state) {
        for (int i = 0; i < 64; i++)
            blocks[i] = malloc(mixed_sizes[i % 16]);
        for (int i = 0; i < 64; i++)
            free(blocks[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(MallocFree)->ThreadRange(1, 8)->UseRealTime();

// Strings made per packet: build, copy into a queue, drop.
void StrPacketRound(benchmark::State& state)
{
    std::vector<str> queue;
    // Room for the 16 entries is made once and clear() keeps it, so the vector's own growth stays
    // out of the timing.
    queue.reserve(16);
    for (auto _ : state) {
        for (int i = 0; i < 16; i++) {
            str p = str_from_bytes(long_text.data(), 160);
            queue.push_back(p);
        }
        queue.clear();
    }
    state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(StrPacketRound)->ThreadRange(1, 8)->UseRealTime();

void StdPacketRound(benchmark::State& state)
{
    std::vector<std::string> queue;
    queue.reserve(16);
    for (auto _ : state) {
        for (int i = 0; i < 16; i++) {
            std::string p(long_text.data(), 160);
            // The copy allocates again, as 160 bytes do not fit in place: two allocations per
            // string, 32 per iteration.
            queue.push_back(p);
        }
        queue.clear();
    }
    state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(StdPacketRound)->ThreadRange(1, 8)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Comes before RunSpecifiedBenchmarks, which starts the threads that ThreadRange asks for;
    // BENCHMARK_MAIN would leave no place for this call.
    mutex_threads_started();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
