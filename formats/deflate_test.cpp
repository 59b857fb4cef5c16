// The deflate codec against hand-built bit streams and against zlib, run
// through python3 (deflate_test.py beside this file).
#include "core/shell_test_util.h"
#include "formats/deflate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/test_util.h"
#include "formats/deflate_internal.h"

namespace {

// --- helpers -----------------------------------------------------------------

std::string script_path()
{
    return source_path("formats/deflate_test.py");
}

bool run_python(const std::string& op, const std::string& dir)
{
    std::string command = "python3 '" + script_path() + "' " + op + " " + dir;
    return std::system(command.c_str()) == 0;
}

// A fresh scratch folder under the test's working directory.
std::string scratch_dir(const std::string& name)
{
    std::string dir = "deflate_" + name;
    std::system(("rm -rf '" + dir + "'").c_str());
    mkdir(dir.c_str(), 0777);
    return dir;
}

std::string read_bytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_bytes(const std::string& path, const std::string& data)
{
    std::ofstream f(path, std::ios::binary);
    f << data;
}

std::string hex(const std::string& s)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

struct rng {
    uint64_t state;
    explicit rng(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 11);
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

std::string random_bytes(rng& r, size_t n)
{
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(r.next());
    return s;
}

std::string text(rng& r, size_t n)
{
    static const char* words[] = {"the", "call", "is", "forwarded", "to", "voicemail", "after",
                                  "thirty", "seconds", "and", "agent", "queue", "extension",
                                  "domain", "trunk", "registration", "failed", "answered"};
    std::string s;
    while (s.size() < n) {
        s += words[r.below(sizeof words / sizeof words[0])];
        s += r.below(12) == 0 ? ".\n" : " ";
    }
    s.resize(n);
    return s;
}

// Inputs shaped against the matcher. one_bucket: random four-byte strings
// whose hash all picks one bucket of the full head table, back to back,
// so a quarter of the positions share one chain and almost never match.
// near_repeats: copies of one random block, each with one byte changed,
// so that every candidate agrees for a long way.
std::string one_bucket(rng& r, size_t n)
{
    uint32_t inverse = DEFLATE_HASH_MULTIPLIER;  // Newton's iteration mod 2^32
    for (int i = 0; i < 5; i++)
        inverse *= 2 - DEFLATE_HASH_MULTIPLIER * inverse;
    std::string s;
    while (s.size() < n) {
        uint32_t key = ((777u << 17) | (r.next() & 0x1FFFF)) * inverse;
        s.append(reinterpret_cast<const char*>(&key), 4);
    }
    s.resize(n);
    return s;
}

std::string near_repeats(rng& r, size_t n)
{
    const std::string block = random_bytes(r, 200);
    std::string s;
    while (s.size() < n) {
        std::string b = block;
        b[r.below(200)] = static_cast<char>(r.next());
        s += b;
    }
    s.resize(n);
    return s;
}

std::string deflate_std(const std::string& in) { return to_std(deflate_buffer(from_std(in))); }

std::string inflate_whole(const std::string& in, bool raw = false)
{
    inflate_stream s;
    inflate_stream_init(s);
    if (raw)
        inflate_restart_raw(s);
    std::string out = to_std(inflate_buffer(s, from_std(in)));
    inflate_stream_destroy(s);
    return out;
}

// Feeds in chunks of the given size (0: whole) to one stream.
std::string inflate_chunks(inflate_stream& s, const std::string& in, size_t chunk)
{
    if (chunk == 0)
        return to_std(inflate_buffer(s, from_std(in)));
    std::string out;
    for (size_t at = 0; at < in.size(); at += chunk) {
        size_t n = std::min(chunk, in.size() - at);
        str decoded = inflate_buffer(s, str_from_bytes(in.data() + at, static_cast<int64_t>(n)));
        out.append(str_peek(decoded), static_cast<size_t>(string_length(decoded)));
    }
    return out;
}

std::string inflate_split(const std::string& in, size_t chunk)
{
    inflate_stream s;
    inflate_stream_init(s);
    std::string out = inflate_chunks(s, in, chunk);
    inflate_stream_destroy(s);
    return out;
}

// Writes bit streams as RFC 1951 3.1.1 packs them.
struct bit_stream {
    std::string bytes;
    uint32_t acc = 0;
    int n = 0;

    void bit(uint32_t b)
    {
        acc |= (b & 1) << n;
        if (++n == 8) {
            bytes += static_cast<char>(acc);
            acc = 0;
            n = 0;
        }
    }
    void put(uint32_t value, int count) // data elements: low bit first
    {
        for (int i = 0; i < count; i++)
            bit(value >> i);
    }
    void code(uint32_t value, int count) // Huffman codes: high bit first
    {
        for (int i = count - 1; i >= 0; i--)
            bit(value >> i);
    }
    int pad_bits() const { return (8 - n) % 8; }
    std::string done()
    {
        while (n != 0)
            bit(0);
        return bytes;
    }
};

void fixed_symbol(bit_stream& w, int sym)
{
    if (sym < 144)
        w.code(0x30 + sym, 8);
    else if (sym < 256)
        w.code(0x190 + sym - 144, 9);
    else if (sym < 280)
        w.code(sym - 256, 7);
    else
        w.code(0xC0 + sym - 280, 8);
}

void fixed_pair(bit_stream& w, int length, int distance)
{
    int li = 28;
    while (deflate_length_base[li] > length)
        li--;
    fixed_symbol(w, 257 + li);
    w.put(length - deflate_length_base[li], deflate_length_extra[li]);
    int di = 29;
    while (deflate_distance_base[di] > distance)
        di--;
    w.code(di, 5);
    w.put(distance - deflate_distance_base[di], deflate_distance_extra[di]);
}

// A literal (length 0) or a pair.
struct symbol_op {
    int length;
    int value; // the byte, or the distance
};

// What deflate_buffer must write: header, one fixed block, an empty stored block.
std::string zlib_fixed_block(const std::vector<symbol_op>& ops)
{
    bit_stream w;
    w.put(0, 1);
    w.put(1, 2);
    for (const auto& op : ops) {
        if (op.length == 0)
            fixed_symbol(w, op.value);
        else
            fixed_pair(w, op.length, op.value);
    }
    fixed_symbol(w, 256);
    w.put(0, 3);
    return std::string("\x78\x9C", 2) + w.done() + std::string("\x00\x00\xFF\xFF", 4);
}

// A match longer than 258 as the compressor cuts it (see the rows of
// WritesTheFixedBlockBytes for 259 to 261).
void long_match(std::vector<symbol_op>& ops, int length, int distance)
{
    while (length > 260) {
        ops.push_back({258, distance});
        length -= 258;
    }
    if (length == 259 || length == 260) {
        ops.push_back({length - 3, distance});
        length = 3;
    }
    ops.push_back({length, distance});
}

std::vector<symbol_op> literals(const std::string& s)
{
    std::vector<symbol_op> ops;
    for (unsigned char c : s)
        ops.push_back({0, c});
    return ops;
}

// The canonical codes of RFC 1951 3.2.2.
std::vector<std::pair<uint32_t, int>> canonical(const std::vector<int>& lengths)
{
    int count[16] = {};
    for (int l : lengths)
        count[l]++;
    count[0] = 0;
    uint32_t next[16] = {};
    uint32_t code = 0;
    for (int b = 1; b < 16; b++) {
        code = (code + count[b - 1]) << 1;
        next[b] = code;
    }
    std::vector<std::pair<uint32_t, int>> codes(lengths.size());
    for (size_t i = 0; i < lengths.size(); i++)
        if (lengths[i] != 0)
            codes[i] = {next[lengths[i]]++, lengths[i]};
    return codes;
}

// A dynamic block header whose code-length code gives all 19 symbols 5
// bits (symbol s has code s); items are code-length symbols, each with
// its extra bits (the repeat count minus the base) for 16, 17 and 18.
void dynamic_header(bit_stream& w, int hlit, int hdist, const std::vector<std::pair<int, int>>& items)
{
    w.put(0, 1);
    w.put(2, 2);
    w.put(hlit - 257, 5);
    w.put(hdist - 1, 5);
    w.put(19 - 4, 4);
    for (int i = 0; i < 19; i++)
        w.put(5, 3);
    for (const auto& [sym, extra] : items) {
        w.code(sym, 5);
        if (sym == 16)
            w.put(extra, 2);
        else if (sym == 17)
            w.put(extra, 3);
        else if (sym == 18)
            w.put(extra, 7);
    }
}

std::vector<std::pair<int, int>> plain_lengths(const std::vector<int>& lengths)
{
    std::vector<std::pair<int, int>> items;
    for (int l : lengths)
        items.push_back({l, 0});
    return items;
}

const std::string zlib_header("\x78\x9C", 2);

// --- compression -------------------------------------------------------------

// "abcdWXYZ", then fillers "abcd" + a unique byte, then "abcdWXYZ" again:
// the chain of "abcd" holds every filler, and the long match is its
// (fillers + 1)-th node.
std::string candidate_input(int fillers)
{
    std::string s = "abcdWXYZ";
    for (int i = 0; i < fillers; i++)
        s += std::string("abcd") + static_cast<char>(0x80 + i);
    return s + "abcdWXYZ";
}

std::string candidate_output(int fillers)
{
    auto ops = literals("abcdWXYZ");
    for (int i = 0; i < fillers; i++) {
        ops.push_back({4, i == 0 ? 8 : 5});
        ops.push_back({0, 0x80 + i});
    }
    const int far = 8 + 5 * fillers;
    if (fillers < DEFLATE_MAX_CHAIN) {
        ops.push_back({8, far});
    } else {
        // Out of reach: the nearest "abcd" is held, then "bcdWXYZ" beats it.
        ops.push_back({0, 'a'});
        ops.push_back({7, far});
    }
    return zlib_fixed_block(ops);
}

TEST(Deflate, WritesTheFixedBlockBytes)
{
    const std::string lazy = "abc!bcdef#abcdef";
    const struct {
        const char* name;
        std::string input;
        std::string want;
    } rows[] = {
        {"empty", "", ""},
        {"abc", "abc", std::string("\x78\x9C\x4A\x4C\x4A\x06\x00\x00\x00\xFF\xFF", 11)},
        {"ten equal bytes", std::string(10, 'a'), zlib_fixed_block({{0, 'a'}, {9, 1}})},
        {"300 equal bytes", std::string(300, 'a'), zlib_fixed_block({{0, 'a'}, {258, 1}, {41, 1}})},
        // A match of 260 leaves 3 for the last pair; 261 does not.
        {"match of 260", std::string(261, 'a'), zlib_fixed_block({{0, 'a'}, {257, 1}, {3, 1}})},
        {"match of 261", std::string(262, 'a'), zlib_fixed_block({{0, 'a'}, {258, 1}, {3, 1}})},
        {"match of 259", std::string(260, 'a'), zlib_fixed_block({{0, 'a'}, {256, 1}, {3, 1}})},
        // At the second "a" a 3-byte match is held; the next position has
        // "bcdef" (5 > 3 + 1), so "a" goes out as a literal.
        {"lazy match", lazy, [&] {
             auto ops = literals(lazy.substr(0, 11));
             ops.push_back({5, 7});
             return zlib_fixed_block(ops);
         }()},
        // The held match wins when the next one is at most one byte longer.
        {"held match", "abcd-abcd+bcde", [] {
             auto ops = literals("abcd-");
             ops.push_back({4, 5});
             ops.push_back({0, '+'});
             ops.push_back({3, 4});
             ops.push_back({0, 'e'});
             return zlib_fixed_block(ops);
         }()},
        {"next match one byte longer", "abc-bcde+abcde", [] {
             auto ops = literals("abc-bcde+");
             ops.push_back({3, 9});
             ops.push_back({0, 'd'});
             ops.push_back({0, 'e'});
             return zlib_fixed_block(ops);
         }()},
        // A search walks at most DEFLATE_MAX_CHAIN nodes of its chain.
        {"last node walked", candidate_input(DEFLATE_MAX_CHAIN - 1), candidate_output(DEFLATE_MAX_CHAIN - 1)},
        {"first node not walked", candidate_input(DEFLATE_MAX_CHAIN), candidate_output(DEFLATE_MAX_CHAIN)},
        // Three-byte matches come from the newest position of their bytes,
        // and only from within 4 KiB, where they cost fewer bits than
        // their literals.
        {"three bytes 4096 back", "xyz-" + std::string(4092, '.') + "xyz!", [] {
             auto ops = literals("xyz-.");
             long_match(ops, 4091, 1);
             ops.push_back({3, 4096});
             ops.push_back({0, '!'});
             return zlib_fixed_block(ops);
         }()},
        {"three bytes 4097 back", "xyz-" + std::string(4093, '.') + "xyz!", [] {
             auto ops = literals("xyz-.");
             long_match(ops, 4092, 1);
             auto tail = literals("xyz!");
             ops.insert(ops.end(), tail.begin(), tail.end());
             return zlib_fixed_block(ops);
         }()},
        {"nearest of equal matches", "xyz1xyz2xyz", zlib_fixed_block([] {
             auto ops = literals("xyz1");
             ops.push_back({3, 4});
             ops.push_back({0, '2'});
             ops.push_back({3, 4});
             return ops;
         }())},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(hex(deflate_std(r.input)), hex(r.want));
    }
}

TEST(Deflate, ReachesBackExactly32KiB)
{
    rng r(1);
    const std::string block = random_bytes(r, 32769 + 2000);
    const struct {
        size_t distance;
        bool reachable;
    } rows[] = {{32767, true}, {32768, true}, {32769, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.distance);
        std::string input = block.substr(0, row.distance) + block.substr(0, 2000);
        std::string out = deflate_std(input);
        // As literals the random prefix costs 8 or 9 bits a byte; the
        // repeat costs a few bytes when it is found and about 2000 when not.
        size_t prefix_bits = 0;
        for (size_t i = 0; i < row.distance; i++)
            prefix_bits += static_cast<unsigned char>(block[i]) < 144 ? 8 : 9;
        if (row.reachable)
            EXPECT_LT(out.size(), prefix_bits / 8 + 64);
        else
            EXPECT_GT(out.size(), prefix_bits / 8 + 1500);
        EXPECT_EQ(inflate_whole(out), input);
    }
}

TEST(Deflate, ZlibInflatesTheOutput)
{
    rng r(2);
    std::vector<std::pair<std::string, std::string>> cases;
    cases.push_back({"one", "a"});
    cases.push_back({"abc", "abc"});
    cases.push_back({"short", "hello hello hello, world"});
    std::string all_bytes;
    for (int i = 0; i < 256; i++)
        all_bytes += static_cast<char>(i);
    cases.push_back({"all_bytes", all_bytes + all_bytes});
    cases.push_back({"run_10", std::string(10, 'a')});
    cases.push_back({"run_300", std::string(300, 'a')});
    cases.push_back({"run_1m", std::string(1 << 20, 'x')});
    std::string ab;
    for (int i = 0; i < 100000; i++)
        ab += "ab";
    cases.push_back({"pairs", ab});
    cases.push_back({"random", random_bytes(r, 100000)});
    cases.push_back({"text_1m", text(r, 1 << 20)});
    const std::string far = random_bytes(r, 34000);
    for (size_t d : {32766, 32767, 32768, 32769, 32770})
        cases.push_back({"far_" + std::to_string(d), far.substr(0, d) + far.substr(0, 1200) +
                                                          far.substr(5, 300)});
    // Repeats longer than 258 bytes at mid distances, and runs in noise.
    std::string blocks = random_bytes(r, 5000);
    blocks = blocks + blocks + blocks.substr(17, 3000) + blocks;
    cases.push_back({"long_repeats", blocks});
    std::string mixed;
    for (int i = 0; i < 200; i++)
        mixed += random_bytes(r, r.below(50)) + std::string(r.below(600), static_cast<char>(r.next()));
    cases.push_back({"runs_in_noise", mixed});
    // Where the credit runs out, positions go out as literals unsearched.
    cases.push_back({"one_bucket", one_bucket(r, 300000)});
    cases.push_back({"near_repeats", near_repeats(r, 300000)});
    cases.push_back({"random_then_text", random_bytes(r, 200000) + text(r, 100000)});

    const std::string dir = scratch_dir("zlib_check");
    std::string manifest;
    for (const auto& [name, input] : cases) {
        write_bytes(dir + "/" + name + ".z", deflate_std(input));
        manifest += name + "\n";
    }
    write_bytes(dir + "/manifest.txt", manifest);
    ASSERT_TRUE(run_python("decompress", dir)) << "python3 reference failed";

    std::istringstream results(read_bytes(dir + "/results.txt"));
    size_t seen = 0;
    std::string name, state;
    int unused = 0;
    while (results >> name >> state >> unused) {
        SCOPED_TRACE(name);
        const auto& input = cases[seen++].second;
        EXPECT_EQ(state, "open");  // no final block: the stream continues
        EXPECT_EQ(unused, 0);
        std::string out = read_bytes(dir + "/" + name + ".out");
        EXPECT_EQ(out.size(), input.size());
        EXPECT_TRUE(out == input);
        EXPECT_TRUE(inflate_split(read_bytes(dir + "/" + name + ".z"), 0) == input);
    }
    EXPECT_EQ(seen, cases.size());
}

// The whole stream, as HTTP and PNG readers take it: zlib ends it, checks
// the Adler-32 and finds nothing behind it, also for no data at all.
TEST(Deflate, ZlibCompressWritesACompleteStream)
{
    rng r(5);
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "empty", "" }, { "one", "a" }, { "random", random_bytes(r, 5000) },
        { "text", text(r, 1 << 20) },
    };
    const std::string dir = scratch_dir("zlib_complete");
    std::string manifest;
    for (const auto& [name, input] : cases) {
        write_bytes(dir + "/" + name + ".z", to_std(zlib_compress(from_std(input))));
        manifest += name + "\n";
    }
    write_bytes(dir + "/manifest.txt", manifest);
    ASSERT_TRUE(run_python("decompress", dir)) << "python3 reference failed";
    std::istringstream results(read_bytes(dir + "/results.txt"));
    size_t seen = 0;
    std::string name, state;
    int unused = 0;
    while (results >> name >> state >> unused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(state, "end");
        EXPECT_EQ(unused, 0);
        EXPECT_TRUE(read_bytes(dir + "/" + name + ".out") == cases[seen++].second);
    }
    EXPECT_EQ(seen, cases.size());
}

TEST(Deflate, GzipMembersDecodeWithPythonsGzip)
{
    rng r(7);
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "empty", "" }, { "one", "a" }, { "random", random_bytes(r, 5000) }, { "text", text(r, 1 << 20) },
    };
    const std::string dir = scratch_dir("gzip_members");
    for (const auto& [name, input] : cases) {
        SCOPED_TRACE(name);
        write_bytes(dir + "/" + name + ".gz", to_std(gzip_compress(from_std(input))));
        // gzip.decompress checks the CRC-32 and the length of the trailer.
        std::string out = run_checked("python3 -c \"import gzip,sys;sys.stdout.buffer.write(gzip.decompress(open('" +
                                      dir + "/" + name + ".gz','rb').read()))\" > " + dir + "/" + name + ".out && echo ok");
        if (out.empty() && !run_ok("python3 -c 1"))
            GTEST_SKIP() << "python3 is missing";
        EXPECT_EQ(out, "ok\n");
        EXPECT_TRUE(read_bytes(dir + "/" + name + ".out") == input);
    }
}

// The work of the searches is paid from a credit that each consumed byte
// earns, so no input, however shaped, costs more per byte than a fixed
// amount; and whatever the credit skips, the output still decodes.
TEST(Deflate, WorkPerByteIsBoundedForAnyInput)
{
    rng r(5);
    std::string pairs;
    while (pairs.size() < 300000)
        pairs += static_cast<char>('a' + r.below(2));
    const struct {
        const char* name;
        std::string input;
    } rows[] = {
        {"one bucket", one_bucket(r, 1 << 20)},
        {"near repeats", near_repeats(r, 1 << 20)},
        {"random", random_bytes(r, 1 << 20)},
        {"two letters", pairs},
        {"text", text(r, 1 << 20)},
        {"run", std::string(1 << 20, 'x')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        int64_t work = 0;
        str z = deflate_buffer_counted(from_std(row.input), work);
        const int64_t n = static_cast<int64_t>(row.input.size());
        EXPECT_LE(work, n * DEFLATE_CREDIT_PER_BYTE + DEFLATE_CREDIT_CAP);
        EXPECT_TRUE(inflate_whole(to_std(z)) == row.input);
    }
}

// --- decompression -----------------------------------------------------------

TEST(Inflate, DecodesZlibStreamsInAnyChunks)
{
    const std::string dir = scratch_dir("zlib_streams");
    ASSERT_TRUE(run_python("streams", dir)) << "python3 reference failed";
    std::istringstream manifest(read_bytes(dir + "/manifest.txt"));
    std::string name;
    int count = 0;
    while (manifest >> name) {
        SCOPED_TRACE(name);
        count++;
        const std::string z = read_bytes(dir + "/" + name + ".z");
        const std::string want = read_bytes(dir + "/" + name + ".raw");
        EXPECT_TRUE(inflate_split(z, 0) == want) << "whole";
        EXPECT_TRUE(inflate_split(z, 300) == want) << "300-byte chunks";
        if (name.rfind("big_", 0) != 0) {
            EXPECT_TRUE(inflate_split(z, 1) == want) << "byte by byte";
        }
    }
    EXPECT_EQ(count, 7 * 10 * 4 + 3);
}

TEST(Inflate, RawMessagesShareOneWindow)
{
    const std::string dir = scratch_dir("raw_messages");
    ASSERT_TRUE(run_python("messages", dir)) << "python3 reference failed";
    std::istringstream manifest(read_bytes(dir + "/manifest.txt"));
    std::string name;
    int count = 0;
    int sets = 0;
    while (manifest >> name >> count) {
        sets++;
        for (size_t chunk : {0, 300, 1}) {
            SCOPED_TRACE(name + " in chunks of " + std::to_string(chunk));
            inflate_stream s;
            inflate_stream_init(s);
            for (int k = 0; k < count; k++) {
                SCOPED_TRACE(k);
                std::string base = dir + "/" + name + "." + std::to_string(k);
                inflate_restart_raw(s);
                EXPECT_TRUE(inflate_chunks(s, read_bytes(base + ".z"), chunk) == read_bytes(base + ".raw"));
            }
            inflate_stream_destroy(s);
        }
    }
    EXPECT_EQ(sets, 4);
}

TEST(Inflate, CappedOutputFailsPastTheCeiling)
{
    // 4 MiB of zeros packs into some KiB: a cap far below its size ends
    // the call empty with over set; the exact size passes.
    const std::string input(4 << 20, '\0');
    const std::string z = to_std(zlib_compress(from_std(input)));
    ASSERT_LT(z.size(), 65536u);
    static const struct {
        int64_t cap;
        bool over;
    } rows[] = { { 100000, true }, { (4 << 20) - 1, true }, { 4 << 20, false }, { INFLATE_MAX_OUTPUT, false } };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.cap);
        inflate_stream s;
        inflate_stream_init(s);
        bool over = !row.over;
        str out = inflate_buffer_capped(s, from_std(z.substr(0, z.size() - 4)), row.cap, over);
        EXPECT_EQ(over, row.over);
        EXPECT_EQ(string_length(out), row.over ? 0 : 4 << 20);
        inflate_stream_destroy(s);
    }
}

TEST(Inflate, ResumesAtEveryByte)
{
    rng r(3);
    const std::string input = text(r, 3000) + random_bytes(r, 500) + std::string(2000, 'z') + text(r, 3000);
    const std::string z = deflate_std(input);
    for (size_t chunk = 1; chunk <= 40; chunk++) {
        SCOPED_TRACE(chunk);
        EXPECT_TRUE(inflate_split(z, chunk) == input);
    }
}

struct malformed_row {
    const char* name;
    std::string stream;
    std::string whole;       // the output fed whole
    const char* prefix;      // fed byte by byte the output is a prefix of this; null: not checked
};

std::vector<malformed_row> malformed_rows()
{
    std::vector<malformed_row> rows;
    auto header = [](int cmf, int flg) { return std::string{static_cast<char>(cmf), static_cast<char>(flg)}; };
    auto flg_for = [](int cmf, int bits) {
        for (int flg = bits; flg < 256; flg += 1)
            if ((cmf * 256 + flg) % 31 == 0 && (flg & 0x20) == bits)
                return flg;
        return 0;
    };
    bit_stream hi;
    hi.put(0, 1);
    hi.put(1, 2);
    fixed_symbol(hi, 'h');
    fixed_symbol(hi, 'i');
    fixed_symbol(hi, 256);
    const std::string hi_block = hi.done();

    rows.push_back({"valid header", zlib_header + hi_block, "hi", "hi"});
    rows.push_back({"mod-31 check", header(0x78, 0x9D) + hi_block, "", nullptr});
    rows.push_back({"method 7", header(0x77, flg_for(0x77, 0)) + hi_block, "", nullptr});
    rows.push_back({"window 64 KiB", header(0x88, flg_for(0x88, 0)) + hi_block, "", nullptr});
    rows.push_back({"preset dictionary", header(0x78, flg_for(0x78, 0x20)) + hi_block, "", nullptr});

    rows.push_back({"stored check", zlib_header + std::string("\x00\x05\x00\x00\x00hello", 10), "", nullptr});
    rows.push_back({"stored block", zlib_header + std::string("\x00\x05\x00\xFA\xFFhello", 10) + hi_block,
                    "hellohi", "hellohi"});
    rows.push_back({"empty stored block", zlib_header + std::string("\x00\x00\x00\xFF\xFF", 5) + hi_block,
                    "hi", "hi"});
    {
        bit_stream w;
        w.put(0, 1);
        w.put(3, 2);  // reserved type: skipped
        w.put(0, 1);
        w.put(1, 2);
        fixed_symbol(w, 'o');
        fixed_symbol(w, 'k');
        fixed_symbol(w, 256);
        rows.push_back({"block type 3", zlib_header + w.done(), "ok", "ok"});
    }
    for (int bad : {30, 31}) {
        bit_stream w;
        w.put(0, 1);
        w.put(1, 2);
        fixed_symbol(w, 'a');
        fixed_symbol(w, 'b');
        fixed_symbol(w, 257);
        w.code(bad, 5);
        rows.push_back({bad == 30 ? "distance symbol 30" : "distance symbol 31", zlib_header + w.done(), "", "ab"});
    }
    {
        bit_stream w;
        w.put(0, 1);
        w.put(1, 2);
        fixed_symbol(w, 'a');
        fixed_symbol(w, 286);  // no length: skipped
        fixed_symbol(w, 'b');
        fixed_symbol(w, 287);
        fixed_symbol(w, 256);
        rows.push_back({"symbols 286 and 287", zlib_header + w.done(), "ab", "ab"});
    }
    {
        // Nothing was written yet: the copy reads the cleared window.
        bit_stream w;
        w.put(0, 1);
        w.put(1, 2);
        fixed_pair(w, 3, 1);
        fixed_pair(w, 258, 32768);
        fixed_symbol(w, 'z');
        fixed_symbol(w, 256);
        rows.push_back({"distance before the first byte", zlib_header + w.done(),
                        std::string(261, '\0') + "z", nullptr});
    }
    {
        // Literal code 'a' = 0, end of block = 10; 11 is no code.
        std::vector<int> lit(257, 0);
        lit['a'] = 1;
        lit[256] = 2;
        bit_stream w;
        dynamic_header(w, 257, 1, [&] {
            auto items = plain_lengths(lit);
            items.push_back({1, 0});
            return items;
        }());
        w.code(0, 1);
        w.code(0, 1);
        w.code(3, 2);
        rows.push_back({"incomplete code", zlib_header + w.done(), "", "aa"});
    }
    {
        // x = 0 and y = 1 fit; z and end of block do not and get no code,
        // so the padding zeros decode as x too.
        std::vector<int> lit(257, 0);
        lit['x'] = 1;
        lit['y'] = 1;
        lit['z'] = 1;
        lit[256] = 1;
        bit_stream w;
        dynamic_header(w, 257, 1, [&] {
            auto items = plain_lengths(lit);
            items.push_back({1, 0});
            return items;
        }());
        w.code(0, 1);
        w.code(1, 1);
        w.code(1, 1);
        w.code(0, 1);
        std::string want = "xyyx" + std::string(w.pad_bits(), 'x');
        rows.push_back({"over-subscribed code", zlib_header + w.done(), want, nullptr});
    }
    {
        std::vector<int> lit(258, 0);
        lit['a'] = 1;
        lit[257] = 1;
        bit_stream w;
        dynamic_header(w, 258, 1, [&] {
            auto items = plain_lengths(lit);
            items.push_back({0, 0});  // no distance code at all
            return items;
        }());
        w.code(0, 1);
        w.code(1, 1);
        rows.push_back({"empty distance code", zlib_header + w.done(), "", "a"});
    }
    {
        bit_stream w;
        dynamic_header(w, 257, 1, plain_lengths(std::vector<int>(258, 0)));
        w.code(0, 1);
        rows.push_back({"empty literal code", zlib_header + w.done(), "", ""});
    }
    {
        // HLIT 288 and HDIST 32: every symbol has a code, including the
        // literal/length symbols 286, 287 and the distances 30, 31.
        std::vector<int> lengths(288 + 32, 9);
        for (int i = 0; i < 32; i++)
            lengths[288 + i] = 5;
        std::vector<int> lit(lengths.begin(), lengths.begin() + 288);
        auto codes = canonical(lit);
        bit_stream w;
        dynamic_header(w, 288, 32, plain_lengths(lengths));
        w.code(codes['q'].first, 9);
        w.code(codes[287].first, 9);
        w.code(codes['r'].first, 9);
        w.code(codes[258].first, 9);  // length 4
        w.code(1, 5);                 // distance 2
        w.code(codes[256].first, 9);
        rows.push_back({"largest code counts", zlib_header + w.done(), "qrqrqr", "qrqrqr"});
    }
    return rows;
}

TEST(Inflate, ReportsMalformedStreamsWithAnEmptyResult)
{
    for (const auto& row : malformed_rows()) {
        SCOPED_TRACE(row.name);
        std::string whole = inflate_split(row.stream, 0);
        EXPECT_EQ(hex(whole), hex(row.whole));
        std::string bytewise = inflate_split(row.stream, 1);
        if (row.prefix != nullptr) {
            std::string prefix = row.prefix;
            EXPECT_TRUE(prefix.compare(0, bytewise.size(), bytewise) == 0 && bytewise.size() <= prefix.size())
                << hex(bytewise);
            if (!row.whole.empty()) {
                EXPECT_EQ(bytewise, row.whole);
            }
        }
    }
}

TEST(Inflate, TruncatedStreamGivesAPrefix)
{
    rng r(4);
    const std::string input = text(r, 4000);
    const std::string z = deflate_std(input);
    for (size_t cut : {size_t(1), size_t(2), size_t(3), z.size() / 3, z.size() / 2, z.size() - 5}) {
        SCOPED_TRACE(cut);
        std::string whole = inflate_split(z.substr(0, cut), 0);
        EXPECT_TRUE(input.compare(0, whole.size(), whole) == 0);
        EXPECT_TRUE(inflate_split(z.substr(0, cut), 1) == whole);
        EXPECT_TRUE(inflate_split(z.substr(0, cut), 300) == whole);
    }
    EXPECT_GT(inflate_split(z.substr(0, z.size() / 2), 0).size(), 1000u);
}

TEST(Inflate, DecodesRepeatedCodeLengths)
{
    // 16 at the first position repeats 0 three times; 18 fills the gaps;
    // the last 16 repeats distance length 1 six times, of which five fall
    // past HLIT + HDIST and are dropped.
    bit_stream w;
    std::vector<std::pair<int, int>> items = {
        {16, 0}, {18, 94 - 11}, {1, 0}, {18, 138 - 11}, {18, 20 - 11}, {1, 0}, {1, 0}, {16, 6 - 3},
    };
    dynamic_header(w, 257, 2, items);
    w.code(0, 1);  // 'a'
    w.code(0, 1);  // 'a'
    w.code(1, 1);  // end of block
    const std::string z = zlib_header + w.done();
    EXPECT_EQ(inflate_split(z, 0), "aa");
    EXPECT_EQ(inflate_split(z, 1), "aa");
}

TEST(Inflate, ErrorsLeaveTheStreamWhereTheyWereFound)
{
    // A bad header's 16 bits are consumed and a header is expected again.
    {
        inflate_stream s;
        inflate_stream_init(s);
        EXPECT_EQ(to_std(inflate_buffer(s, from_std(std::string("\x78\x9D", 2)))), "");
        EXPECT_EQ(to_std(inflate_buffer(s, from_std(deflate_std("hello")))), "hello");
        inflate_stream_destroy(s);
    }
    // A failed stored check consumed its value; the next 16 bits are checked.
    {
        inflate_stream s;
        inflate_stream_init(s);
        EXPECT_EQ(to_std(inflate_buffer(s, from_std(zlib_header + std::string("\x00\x05\x00\x00\x00", 5)))), "");
        EXPECT_EQ(to_std(inflate_buffer(s, from_std(std::string("\xFA\xFFhello", 7)))), "hello");
        inflate_stream_destroy(s);
    }
    // An undecodable code is not consumed: every later call fails again,
    // and the bytes decoded before the error in the same call are lost.
    {
        bit_stream w;
        w.put(0, 1);
        w.put(1, 2);
        fixed_symbol(w, 'a');
        fixed_symbol(w, 257);
        w.code(31, 5);
        inflate_stream s;
        inflate_stream_init(s);
        EXPECT_EQ(to_std(inflate_buffer(s, from_std(zlib_header + w.done()))), "");
        EXPECT_EQ(s.state, INFLATE_DISTANCE);
        EXPECT_EQ(to_std(inflate_buffer(s, from_std(std::string(100, '\0')))), "");
        EXPECT_EQ(s.state, INFLATE_DISTANCE);
        inflate_stream_destroy(s);
    }
}

// Restarting in the middle of a dynamic header or block must not leak
// the tables built so far (AddressSanitizer reports leaks at exit).
TEST(Inflate, RestartInsideDynamicBlocks)
{
    rng r(5);
    const std::string input = text(r, 2000);
    const std::string z = deflate_std(input);
    std::vector<int> lit(257, 0);
    lit['a'] = 1;
    lit[256] = 1;
    bit_stream w;
    dynamic_header(w, 257, 1, [&] {
        auto items = plain_lengths(lit);
        items.push_back({1, 0});
        return items;
    }());
    w.code(0, 1);
    const std::string dynamic = w.done();
    inflate_stream s;
    inflate_stream_init(s);
    for (size_t cut : {size_t(3), size_t(12), dynamic.size()}) {
        inflate_restart_raw(s);
        inflate_buffer(s, from_std(dynamic.substr(0, cut)));
    }
    inflate_restart_raw(s);
    EXPECT_TRUE(to_std(inflate_buffer(s, from_std(z.substr(2)))) == input);
    inflate_stream_destroy(s);
}

TEST(Inflate, SurvivesArbitraryInput)
{
    rng r(6);
    const std::string good = deflate_std(text(r, 3000) + random_bytes(r, 200));
    for (int round = 0; round < 3000; round++) {
        std::string in;
        switch (round % 3) {
        case 0:
            in = random_bytes(r, r.below(700));
            break;
        case 1: {
            // Random dynamic block headers: arbitrary code lengths.
            in = zlib_header + random_bytes(r, 1 + r.below(400));
            in[2] = static_cast<char>((in[2] & ~0x07) | 0x04);
            break;
        }
        default:
            in = good;
            for (int flips = 1 + r.below(4); flips > 0; flips--)
                in[r.below(static_cast<uint32_t>(in.size()))] ^= static_cast<char>(1u << r.below(8));
            break;
        }
        inflate_stream s;
        inflate_stream_init(s);
        if (r.below(2) == 0)
            inflate_restart_raw(s);
        size_t at = 0;
        while (at < in.size()) {
            size_t n = 1 + r.below(64);
            str out = inflate_buffer(s, from_std(in.substr(at, n)));
            ASSERT_LE(string_length(out), 1 << 20);
            at += n;
        }
        inflate_stream_destroy(s);
    }
}

TEST(InflateAll, GivesOneElementPerChunk)
{
    rng r(7);
    const std::string input = text(r, 20000);
    const std::string z = deflate_std(input);
    const struct {
        const char* name;
        std::string stream;
        std::string want; // the concatenation
    } rows[] = {
        {"valid", z, input},
        {"empty", "", ""},
        {"one short chunk", z.substr(0, 40), ""},
        {"bad header", std::string("\x78\x9D", 2) + z.substr(2), ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<str> chunks;
        chunks.push_back(str_from_cstr("kept"));
        inflate_all(from_std(row.stream), chunks);
        ASSERT_EQ(chunks.size(), 1 + (row.stream.size() + 299) / 300);
        EXPECT_EQ(to_std(chunks[0]), "kept");
        std::string joined;
        for (size_t i = 1; i < chunks.size(); i++)
            joined += to_std(chunks[i]);
        if (std::string(row.name) == "one short chunk")
            EXPECT_TRUE(input.compare(0, joined.size(), joined) == 0);
        else if (std::string(row.name) == "bad header")
            EXPECT_EQ(to_std(chunks[1]), "");
        else
            EXPECT_TRUE(joined == row.want);
    }
}

} // namespace
