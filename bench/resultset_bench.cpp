// The integer set against std::set<int> and a sorted std::vector<int>:
// building, walking and intersecting sets of row ids. Ids are drawn from
// [0, 4 n), about one in four present, as a table with deletions looks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <set>
#include <vector>

#include "core/resultset.h"

namespace {

// count ids from [0, 4 range).
std::vector<int32_t> random_ids_in(int64_t count, int64_t range, uint32_t seed)
{
    // A fixed seed gives the same ids on each call, so competing containers that use the same seed
    // work on equal data.
    std::mt19937 rng(seed);
    // Both bounds are inclusive, hence the -1. The range must be at least 1, and at most 2^29 for
    // the upper bound to fit an int32_t.
    std::uniform_int_distribution<int32_t> dist(0, static_cast<int32_t>(4 * range - 1));
    std::vector<int32_t> ids(static_cast<size_t>(count));
    // Drawn with replacement, so duplicates can occur and count is the number of draws, not of
    // distinct ids.
    for (auto& v : ids)
        v = dist(rng);
    return ids;
}

std::vector<int32_t> random_ids(int64_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    // For n = 10000 the ids lie in 0 to 39999. Repeated draws leave roughly 8850 distinct ones,
    // about 22 percent of the range.
    std::uniform_int_distribution<int32_t> dist(0, static_cast<int32_t>(4 * n - 1));
    std::vector<int32_t> ids(static_cast<size_t>(n));
    for (auto& v : ids)
        v = dist(rng);
    return ids;
}

// Inserts one id at a time in the order given. It serves as untimed preparation for some
// benchmarks and as the timed body of the insert ones, so a change here changes what those
// measure.
resultset make_resultset(const std::vector<int32_t>& ids)
{
    resultset s;
    for (int32_t v : ids)
        resultset_insert(s, v);
    return s;
}

// Sorts its own copy. The sort must come first because std::unique drops only neighbouring
// duplicates: 7 3 7 becomes 3 7 7, then 3 7. The binary searches and merges below rely on this
// order.
std::vector<int32_t> make_sorted(std::vector<int32_t> ids)
{
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// --- insert (random order) ---------------------------------------------------

void ResultsetInsert(benchmark::State& state)
{
    // Seed 1 is shared by the insert benchmarks, and the draw stays outside the timed loop.
    auto ids = random_ids(state.range(0), 1);
    for (auto _ : state) {
        resultset s = make_resultset(ids);
        benchmark::DoNotOptimize(s.body);
    }
    // Counts ids offered, duplicates included, so the figure is 10000 per pass even though the
    // finished set is smaller.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ResultsetInsert)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void StdSetInsert(benchmark::State& state)
{
    auto ids = random_ids(state.range(0), 1);
    for (auto _ : state) {
        // Built and destroyed within the pass, so the time includes allocating and freeing the
        // nodes.
        std::set<int32_t> s(ids.begin(), ids.end());
        benchmark::DoNotOptimize(s.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(StdSetInsert)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// A sorted vector cannot take ids one by one at this size: it appends,
// then sorts and drops duplicates once.
void SortedVectorInsert(benchmark::State& state)
{
    auto ids = random_ids(state.range(0), 1);
    for (auto _ : state) {
        // A fresh copy for each pass: sorting ids itself would hand later passes input that is
        // already sorted.
        std::vector<int32_t> v(ids);
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(SortedVectorInsert)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// Row ids of a growing table arrive in ascending order.
void ResultsetInsertAscending(benchmark::State& state)
{
    // Sorting also removes duplicates, which is why the item count below comes from ids.size() and
    // not from the argument.
    auto ids = make_sorted(random_ids(state.range(0), 1));
    for (auto _ : state) {
        resultset s = make_resultset(ids);
        benchmark::DoNotOptimize(s.body);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ids.size()));
}
BENCHMARK(ResultsetInsertAscending)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void StdSetInsertAscending(benchmark::State& state)
{
    auto ids = make_sorted(random_ids(state.range(0), 1));
    for (auto _ : state) {
        std::set<int32_t> s;
        // Inserted singly and without a hint, so each id pays for its own search in the tree, as
        // it would when rows arrive one by one.
        for (int32_t v : ids)
            s.insert(v);
        benchmark::DoNotOptimize(s.size());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ids.size()));
}
BENCHMARK(StdSetInsertAscending)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void SortedVectorInsertAscending(benchmark::State& state)
{
    auto ids = make_sorted(random_ids(state.range(0), 1));
    for (auto _ : state) {
        // Nothing is reserved, so the reallocations of a growing vector are part of the cost. The
        // input is ascending and free of duplicates, so appending alone keeps the vector a valid
        // sorted set.
        std::vector<int32_t> v;
        for (int32_t id : ids)
            v.push_back(id);
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ids.size()));
}
BENCHMARK(SortedVectorInsertAscending)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// --- iterate ------------------------------------------------------------------

void ResultsetIterate(benchmark::State& state)
{
    // Built once before the loop; only the walk is timed.
    const resultset s = make_resultset(random_ids(state.range(0), 2));
    for (auto _ : state) {
        // The sum needs 64 bits: at a million draws it is around 1.8 * 10^12. Handing it to
        // DoNotOptimize below keeps the walk from being removed as unused work.
        int64_t sum = 0;
        for (int32_t v : s)
            sum += v;
        benchmark::DoNotOptimize(sum);
    }
    // Counts the ids really visited, which are fewer than the draws because duplicates are gone.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(resultset_size(s)));
}
BENCHMARK(ResultsetIterate)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void StdSetIterate(benchmark::State& state)
{
    auto ids = random_ids(state.range(0), 2);
    // Filled from the same seed 2 as the other walks, so each container yields the same sum.
    const std::set<int32_t> s(ids.begin(), ids.end());
    for (auto _ : state) {
        int64_t sum = 0;
        for (int32_t v : s)
            sum += v;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.size()));
}
BENCHMARK(StdSetIterate)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void SortedVectorIterate(benchmark::State& state)
{
    const auto v = make_sorted(random_ids(state.range(0), 2));
    for (auto _ : state) {
        int64_t sum = 0;
        for (int32_t id : v)
            sum += id;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(v.size()));
}
BENCHMARK(SortedVectorIterate)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// --- intersect two sets of n ids each -----------------------------------------

void ResultsetIntersect(benchmark::State& state)
{
    // Different seeds give two independent sets. With n = 10000, each holds about 22 percent of
    // the range, so about 5 percent of it, near 1960 ids, is common to both.
    const resultset a = make_resultset(random_ids(state.range(0), 3));
    const resultset b = make_resultset(random_ids(state.range(0), 4));
    for (auto _ : state) {
        resultset r = resultset_intersection(a, b);
        benchmark::DoNotOptimize(r.body);
    }
    // Counts n per pass, not 2n, in all three versions, so their rates can be compared with one
    // another.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ResultsetIntersect)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void StdSetIntersect(benchmark::State& state)
{
    auto ia = random_ids(state.range(0), 3);
    auto ib = random_ids(state.range(0), 4);
    const std::set<int32_t> a(ia.begin(), ia.end());
    const std::set<int32_t> b(ib.begin(), ib.end());
    for (auto _ : state) {
        std::set<int32_t> r;
        // Matches come out in ascending order, so the end of r is the right hint and each
        // insertion avoids a search from the root.
        std::set_intersection(a.begin(), a.end(), b.begin(), b.end(),
                              std::inserter(r, r.end()));
        benchmark::DoNotOptimize(r.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(StdSetIntersect)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void SortedVectorIntersect(benchmark::State& state)
{
    const auto a = make_sorted(random_ids(state.range(0), 3));
    const auto b = make_sorted(random_ids(state.range(0), 4));
    for (auto _ : state) {
        std::vector<int32_t> r;
        // A linear merge that needs both inputs ascending, which make_sorted has ensured. The
        // result is therefore sorted as well.
        std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(r));
        benchmark::DoNotOptimize(r.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(SortedVectorIntersect)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// A small set against a large one, as a filter of a few accounts against a
// whole table: the page look-ups of the smaller operand decide the cost.
void ResultsetIntersectSmallWithLarge(benchmark::State& state)
{
    const resultset large = make_resultset(random_ids(state.range(0), 5));
    // 100 draws from the same range as the large set, so about 22 of them are found in it whatever
    // the argument is.
    const resultset small = make_resultset(random_ids_in(100, state.range(0), 6));
    for (auto _ : state) {
        resultset r = resultset_intersection(small, large);
        benchmark::DoNotOptimize(r.body);
    }
}
// No unit is given, so the library reports nanoseconds here, unlike the larger intersections
// above.
BENCHMARK(ResultsetIntersectSmallWithLarge)->Arg(10000)->Arg(1000000);

void StdSetIntersectSmallWithLarge(benchmark::State& state)
{
    auto il = random_ids(state.range(0), 5);
    auto is = random_ids_in(100, state.range(0), 6);
    const std::set<int32_t> large(il.begin(), il.end());
    const std::set<int32_t> small(is.begin(), is.end());
    for (auto _ : state) {
        std::set<int32_t> r;
        // Walks the small set and looks up in the large one, so the cost is about 100 tree
        // searches instead of a pass over the large set. The small set is ascending, which makes
        // r.end() a correct hint.
        for (int32_t v : small)
            if (large.count(v) != 0)
                r.insert(r.end(), v);
        benchmark::DoNotOptimize(r.size());
    }
}
BENCHMARK(StdSetIntersectSmallWithLarge)->Arg(10000)->Arg(1000000);

void SortedVectorIntersectSmallWithLarge(benchmark::State& state)
{
    const auto large = make_sorted(random_ids(state.range(0), 5));
    const auto small = make_sorted(random_ids_in(100, state.range(0), 6));
    for (auto _ : state) {
        std::vector<int32_t> r;
        // About 100 binary searches of some 20 steps each in the larger case. Matches are appended
        // in order, so r stays sorted.
        for (int32_t v : small)
            if (std::binary_search(large.begin(), large.end(), v))
                r.push_back(v);
        benchmark::DoNotOptimize(r.data());
    }
}
BENCHMARK(SortedVectorIntersectSmallWithLarge)->Arg(10000)->Arg(1000000);

// --- copy (a snapshot handed out by a search) -------------------------------------

void ResultsetCopy(benchmark::State& state)
{
    const resultset s = make_resultset(random_ids(state.range(0), 7));
    for (auto _ : state) {
        resultset c(s);
        benchmark::DoNotOptimize(c.body);
    }
}
// Reported in the default nanoseconds, while the std::set copy below is in microseconds; allow for
// the factor of 1000 when comparing them.
BENCHMARK(ResultsetCopy)->Arg(1000000);

void StdSetCopy(benchmark::State& state)
{
    auto ids = random_ids(state.range(0), 7);
    const std::set<int32_t> s(ids.begin(), ids.end());
    for (auto _ : state) {
        // Copying allocates a node for each id, and freeing them at the end of the pass is timed
        // too.
        std::set<int32_t> c(s);
        benchmark::DoNotOptimize(c.size());
    }
}
BENCHMARK(StdSetCopy)->Arg(1000000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
