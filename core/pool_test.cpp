// The pooled allocator itself (this test is always linked with the real
// pool, also in the sanitizer build).
#include "core/pool.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "core/str.h"
#include "core/test_util.h"
#include "runtime/trace_mutex.h"

namespace {

// The static instance makes this call during static initialisation, so it has happened before any
// test body here starts a thread.
struct threads_on {
    threads_on() { mutex_threads_started(); }
} threads_on_instance;

TEST(Pool, SizeClassBoundaries)
{
    // Class k holds 2^(k+6) - 32 bytes, so class 0 ends at 32, class 1 at 96 and class 2 at 224.
    // The rows sit on both sides of such edges; 21 is no class but the answer for a large block.
    static const struct { int64_t n; int k; } rows[] = {
        { -5, 0 }, { 0, 0 }, { 1, 0 }, { 32, 0 }, { 33, 1 }, { 96, 1 }, { 97, 2 },
        { 224, 2 }, { 4064, 6 }, { 4065, 7 }, { 8160, 7 }, { 67108832, 20 }, { 67108833, 21 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.n);
        EXPECT_EQ(size_class_of(r.n), r.k);
    }
    // The 32 bytes taken off are the block header, so header and payload together fill a power of
    // two: class 4 is 1024 - 32 = 992.
    for (int k = 0; k < POOL_CLASS_COUNT; k++)
        EXPECT_EQ(size_class_payload(k), (1 << (k + 6)) - 32);
}

TEST(Pool, ReleasedBlockIsHandedOutAgain)
{
    void* p = pool_malloc(40);
    pool_free(p);
    // Must follow the free directly on the same thread: another class 1 allocation in between
    // could take the block first.
    void* q = pool_malloc(40);
    EXPECT_EQ(p, q);
    pool_free(q);
}

TEST(Pool, ReallocKeepsBlockWithinItsClass)
{
    char* p = static_cast<char*>(pool_malloc(40));
    ASSERT_NE(p, nullptr);
    // 40 bytes fall in class 1, and a fresh block reports the whole class payload, not the size
    // asked for.
    EXPECT_EQ(pool_block_size(p), 96u);
    for (int i = 0; i < 90; i++)
        p[i] = static_cast<char>(i);
    // 90 still fits the 96 bytes of class 1, so the block stays where it is and only its recorded
    // capacity changes, from 96 to 90.
    char* q = static_cast<char*>(pool_realloc(p, 90));
    EXPECT_EQ(q, p);
    EXPECT_EQ(pool_block_size(q), 90u);
    // 100 exceeds class 1, so the bytes move to a class 2 block, which reports 224 again. The loop
    // below checks that the 90 written bytes came along.
    char* r = static_cast<char*>(pool_realloc(q, 100));
    EXPECT_NE(r, q);
    EXPECT_EQ(pool_block_size(r), 224u);
    for (int i = 0; i < 90; i++)
        ASSERT_EQ(r[i], static_cast<char>(i));
    // Resizing to 0 ends the life of r, so it is not freed again below.
    EXPECT_EQ(pool_realloc(r, 0), nullptr);
    EXPECT_EQ(pool_malloc(0), nullptr);
    EXPECT_EQ(pool_block_size(nullptr), 0u);
    pool_free(nullptr);
    // A null pointer makes realloc act as a plain allocation; 10 bytes land in class 0.
    void* s = pool_realloc(nullptr, 10);
    EXPECT_EQ(pool_block_size(s), 32u);
    pool_free(s);
}

TEST(Pool, ObjectBlocksArePinnedObjects)
{
    void* p = pool_malloc(10);
    // The header lies directly before the payload, so stepping back its 32 bytes reaches it.
    auto* b = reinterpret_cast<cstring*>(static_cast<char*>(p) - 32);
    // 1 | 4 gives 5. The owner is null because no string shares an object block.
    EXPECT_EQ(b->flags.load(), CSTRING_PINNED | CSTRING_OBJECT);
    EXPECT_EQ(b->owner, nullptr);
    pool_free(p);
}

TEST(Pool, ZeroByteNewIsUniqueAndNotNull)
{
    // C++ demands a distinct non-null pointer even for zero bytes, while pool_malloc(0) is null,
    // so operator new cannot hand a zero size straight through.
    char* a = new char[0];
    char* b = new char[0];
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_NE(a, b);
    delete[] a;
    delete[] b;
    int* none = nullptr;
    delete none;
}

TEST(Pool, LargeBlocksGoBackToTheSystem)
{
    // The counters cover the whole process, so the test compares differences rather than absolute
    // values.
    int32_t large_before = pool_large_block_count();
    uint64_t taken_before = pool_sys_bytes_taken();
    uint64_t returned_before = pool_sys_bytes_returned();
    // One byte more than class 20 holds. The payload is rounded up to 2048 * 32768 = 67108864, and
    // the system counters add the 32-byte header.
    void* p = pool_malloc(67108833);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pool_block_size(p), 67108864u);
    EXPECT_EQ(pool_large_block_count(), large_before + 1);
    EXPECT_EQ(pool_sys_bytes_taken() - taken_before, 67108864u + 32);
    pool_free(p);
    EXPECT_EQ(pool_large_block_count(), large_before);
    EXPECT_EQ(pool_sys_bytes_returned() - returned_before, 67108864u + 32);

    void* q = pool_malloc(100000000);
    EXPECT_EQ(pool_block_size(q), 100007936u); // next multiple of 32768
    pool_free(q);
}

// A class refill takes refill-count blocks in one system allocation.
TEST(Pool, RefillCreatesRefillCountBlocks)
{
    // A new thread starts with an empty cache of its own, so blocks cached by the main thread
    // cannot delay the refill.
    std::thread t([] {
        int64_t size, before, after;
        get_buffer_count(4, size, before);
        EXPECT_EQ(size, 992 + 96);
        std::vector<void*> blocks;
        // The vector's storage comes from the pool too. Reserving it before the byte counter is
        // read keeps its growth out of the measured difference.
        blocks.reserve(1000);
        uint64_t taken_before = pool_sys_bytes_taken();
        after = before;
        // Free blocks from earlier work are used up first, so allocation goes on until the created
        // count moves. The limit of 1000 ends the loop if it never does.
        while (after == before && blocks.size() < 1000) {
            blocks.push_back(pool_malloc(900));
            get_buffer_count(4, size, after);
        }
        // One refill makes 8 blocks of 992 + 32 bytes, which is the 8 * 1024 checked next.
        EXPECT_EQ(after - before, 8);
        EXPECT_EQ(pool_sys_bytes_taken() - taken_before, 8u * 1024);
        for (void* p : blocks)
            pool_free(p);
    });
    t.join();
}

static std::vector<std::string> split_words(const std::string& s)
{
    std::istringstream in(s);
    std::vector<std::string> out;
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

TEST(Pool, MeminfoListsEveryClass)
{
    std::string text = to_std(str_get_meminfo());
    std::vector<std::string> words = split_words(text);
    SCOPED_TRACE(text);
    // One total ending in a colon, 21 entries of payload/created, and the large block count.
    ASSERT_EQ(words.size(), 23u);
    ASSERT_EQ(words[0].back(), ':');
    long long total = 0;
    for (int k = 0; k < POOL_CLASS_COUNT; k++) {
        const std::string& w = words[1 + k];
        size_t slash = w.find('/');
        ASSERT_NE(slash, std::string::npos);
        EXPECT_EQ(std::stoll(w.substr(0, slash)), size_class_payload(k));
        total += static_cast<long long>(size_class_payload(k)) * std::stoll(w.substr(slash + 1));
    }
    // stoll stops at the colon, so the word needs no trimming.
    EXPECT_EQ(std::stoll(words[0]), total);
    EXPECT_EQ(std::stoll(words[22]), pool_large_block_count());
    int64_t size, count;
    get_buffer_count(99, size, count); // clamped to class 20
    EXPECT_EQ(size, 67108832 + 96);
}

// Blocks freed by another thread are reused, not leaked into its cache for
// good: when that thread ends its cache goes back to the shared lists.
TEST(Pool, BlocksMoveBetweenThreads)
{
    const int n = 3000;
    std::vector<void*> blocks(n);
    std::thread producer([&] {
        for (int i = 0; i < n; i++)
            blocks[i] = pool_malloc(200);
    });
    // Joining before the next thread starts lets the vector pass between them without a lock.
    producer.join();
    std::thread consumer([&] {
        for (void* p : blocks)
            pool_free(p);
    });
    consumer.join();
    int64_t size, before, after;
    // Both threads have ended, so their 3000 class 2 blocks are back in the shared lists. An
    // unchanged count afterwards proves the third thread created none.
    get_buffer_count(2, size, before);
    std::thread again([&] {
        for (int i = 0; i < n; i++)
            blocks[i] = pool_malloc(200);
        for (void* p : blocks)
            pool_free(p);
    });
    again.join();
    get_buffer_count(2, size, after);
    EXPECT_EQ(after, before);
}

TEST(Pool, ConcurrentAllocationKeepsBlocksApart)
{
    const int threads = 8;
    std::vector<std::thread> workers;
    std::atomic<int> bad{ 0 };
    for (int t = 0; t < threads; t++) {
        workers.emplace_back([t, &bad] {
            std::vector<std::pair<unsigned char*, size_t>> mine;
            for (int round = 0; round < 200; round++) {
                for (int i = 0; i < 50; i++) {
                    // i * 37 + round peaks at 49 * 37 + 199 = 2012, so sizes run from 1 to 2013
                    // and cover classes 0 to 5.
                    size_t size = static_cast<size_t>(1 + (i * 37 + round) % 3000);
                    auto* p = static_cast<unsigned char*>(pool_malloc(size));
                    // Each worker fills its blocks with its own number; a block given to two
                    // workers would show a foreign byte.
                    memset(p, t, size);
                    mine.emplace_back(p, size);
                }
                std::vector<std::pair<unsigned char*, size_t>> keep;
                for (size_t i = 0; i < mine.size(); i++) {
                    auto [p, size] = mine[i];
                    // Sampling starts at byte 0, so even a one-byte block is checked.
                    for (size_t j = 0; j < size; j += 97)
                        if (p[j] != t)
                            bad++;
                    // Half are freed and the rest are checked again next round, so reuse mixes
                    // with long-lived blocks; at most 49 survive a round.
                    if (i % 2 == 0)
                        pool_free(p);
                    else
                        keep.emplace_back(p, size);
                }
                mine.swap(keep);
            }
            for (auto& e : mine)
                pool_free(e.first);
        });
    }
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(bad.load(), 0);
}

static std::string read_all(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(Pool, DumpsWritePrivateFilesWithUsedSpansOnly)
{
    quick_dump();
    struct stat st;
    ASSERT_EQ(stat("dump", &st), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The counter starts at 1.
    ASSERT_EQ(stat("dump/quickinfo_1.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_all("dump/quickinfo_1.txt").find(':') != std::string::npos, true);

    // A block whose earlier owner left other bytes behind: only the span of
    // the current strings is written.
    str s = str_from_cstr("0123456789abcdefghij");
    // The copies share one block, but each has its own start and end, so narrowing the view leaves
    // s at 0..20.
    str view(s);
    view.start += 5;
    view.end -= 5;
    str whole(s);
    cleanup(s);
    cleanup(whole); // only the view remains: span 5..15
    dump_everything();
    // The file name carries the block address and, as its last two numbers, the used span.
    char name[96];
    snprintf(name, sizeof name, "dump/s%p-%02d-%03d-%03d.bin", static_cast<void*>(view.block), 1,
             5, 15);
    ASSERT_EQ(stat(name, &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_all(name), "56789abcde");
    EXPECT_NE(read_all("dump/info.txt").find(':'), std::string::npos);
}

} // namespace
