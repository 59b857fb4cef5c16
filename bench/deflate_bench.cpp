// The deflate codec against zlib: compression speed and size on a web
// page and a JSON document, and inflate speed. zlib is linked into this
// benchmark only, as the yardstick.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/str.h"
#include "formats/deflate.h"
#include "formats/deflate_internal.h"
#include "bench/steady_state_main.h"

namespace {

// Generates text and crafted byte strings, then times the deflate codec and zlib on them,
// reporting throughput, output size and seconds per megabyte. Each generator starts a fresh rng
// from the same fixed seed, so repeated runs of one build measure the same bytes. sample() builds
// the inputs once and lends out references; the benchmarks choose one by the number in range(0),
// which also chooses the label. The inflate benchmarks first compress a sample through
// inflate_input, outside the timed loop, and count their throughput in plain bytes, not compressed
// ones.
struct rng {
    uint64_t state = 88172645463325252ull;
    uint32_t next()
    {
        // Xorshift step: shifts and xors alone can never leave the state zero, so the seed must
        // stay nonzero or each draw would return 0.
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 11);
    }
    // n must not be 0; the result runs from 0 to n - 1.
    uint32_t below(uint32_t n) { return next() % n; }
};

const char* words[] = {"account", "extension", "voicemail", "queue", "agent", "conference", "trunk",
                       "domain", "registration", "forward", "busy", "available", "offline", "call",
                       "record", "settings", "ringing", "hold", "transfer", "park"};
constexpr int word_count = sizeof words / sizeof words[0];

// A table-heavy admin page of about the given size (100 KB as served,
// 1 MB to set beside the crafted inputs of that size).
std::string web_page(size_t size = 100000)
{
    rng r;
    std::string s = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Accounts</title>"
                    "<link rel=\"stylesheet\" href=\"/css/main.css\"></head>\n<body><table class=\"list\">\n";
    int row = 0;
    // The size is tested before each row, so the page ends up to one row, plus the closing tags,
    // above the request.
    while (s.size() < size) {
        s += "<tr class=\"" + std::string(row % 2 ? "odd" : "even") + "\"><td><a href=\"/account.htm?id=" +
             std::to_string(1000 + row) + "\">" + std::to_string(100 + r.below(900)) + "</a></td><td>";
        for (int w = 1 + r.below(4); w > 0; w--) {
            s += words[r.below(word_count)];
            s += ' ';
        }
        s += "</td><td><span class=\"state-" + std::string(words[r.below(word_count)]) + "\">" +
             words[r.below(word_count)] + "</span></td><td><input type=\"checkbox\" name=\"sel" +
             std::to_string(row) + "\"></td></tr>\n";
        row++;
    }
    return s + "</table></body></html>\n";
}

// About 2 MB of REST-style records.
std::string json_document()
{
    rng r;
    std::string s = "[";
    int id = 0;
    while (s.size() < 2000000) {
        if (id > 0)
            s += ",";
        s += "{\"id\":" + std::to_string(id) + ",\"name\":\"" + words[r.below(word_count)] + " " +
             words[r.below(word_count)] + "\",\"extension\":\"" + std::to_string(100 + r.below(9000)) +
             "\",\"domain\":\"pbx" + std::to_string(r.below(20)) + ".example.com\",\"state\":\"" +
             words[r.below(word_count)] + "\",\"calls\":" + std::to_string(r.below(100000)) +
             ",\"enabled\":" + (r.below(2) ? "true" : "false") + "}";
        id++;
    }
    return s + "]";
}

// Crafted inputs. additive_bucket: random three-byte strings that all
// fall into one bucket of the additive hash that the matcher once used
// (257 b0 + 263 b1 + 269 b2 mod 2039), back to back. one_bucket: random
// four-byte strings whose multiplicative hash all picks one bucket of the
// full head table. near_repeats: copies of one random 200-byte block,
// each with one byte changed, so that every candidate agrees for a long
// way. random: incompressible bytes, a search at every position.
std::string additive_bucket()
{
    // Keeps the triples whose sum is a multiple of 2039, with b0 in the low byte of t. Bytes 32,
    // 23, 0 qualify: 257 * 32 + 263 * 23 = 14273 = 7 * 2039.
    std::vector<uint32_t> bucket;
    for (uint32_t t = 0; t < (1u << 24); t++)
        if ((257 * (t & 255) + 263 * ((t >> 8) & 255) + 269 * (t >> 16)) % 2039 == 0)
            bucket.push_back(t);
    rng r;
    std::string s;
    while (s.size() < 1000000) {
        uint32_t t = bucket[r.below(static_cast<uint32_t>(bucket.size()))];
        // Low byte first, the same order in which the filter above weighted b0, b1 and b2; another
        // order would leave the bucket.
        s += static_cast<char>(t & 255);
        s += static_cast<char>((t >> 8) & 255);
        s += static_cast<char>(t >> 16);
    }
    return s;
}

std::string one_bucket()
{
    // The multiplier has to be odd to have an inverse. An odd number is its own inverse mod 8, so
    // the start value has 3 correct bits and each round doubles them: 6, 12, 24, then all 32 by
    // the fourth round.
    uint32_t inverse = DEFLATE_HASH_MULTIPLIER;  // Newton's iteration mod 2^32
    for (int i = 0; i < 5; i++)
        inverse *= 2 - DEFLATE_HASH_MULTIPLIER * inverse;
    rng r;
    std::string s;
    while (s.size() < 1000000) {
        // Multiplying this key by DEFLATE_HASH_MULTIPLIER cancels the inverse and gives back the
        // bracketed value, whose top 15 bits are 777 whatever the 17 random low bits are. The keys
        // therefore differ while those top bits agree.
        uint32_t key = ((777u << 17) | (r.next() & 0x1FFFF)) * inverse;
        // The key is stored in the host's byte order, so a four-byte load on the same machine
        // reads it back unchanged.
        s.append(reinterpret_cast<const char*>(&key), 4);
    }
    return s;
}

std::string near_repeats()
{
    rng r;
    std::string block;
    for (int i = 0; i < 200; i++)
        block += static_cast<char>(r.next());
    std::string s;
    while (s.size() < 1000000) {
        // Each copy starts from the untouched block, so changes don't pile up and two copies
        // differ in at most two bytes. 5000 copies make exactly 1,000,000 bytes.
        std::string b = block;
        b[r.below(200)] = static_cast<char>(r.next());
        s += b;
    }
    return s;
}

std::string random_bytes()
{
    rng r;
    std::string s;
    while (s.size() < 1000000)
        s += static_cast<char>(r.next());
    return s;
}

// The values index names[] in sample_name, and DeflateOurs runs from PAGE to RANDOM, so a new
// input must go between those two and into both functions at the matching place.
enum { PAGE, JSON, PAGE_1M, ONE_BUCKET, ADDITIVE_BUCKET, NEAR_REPEATS, RANDOM };

const std::string& sample(int which)
{
    // The first call builds all seven inputs, whichever one is asked for. Callers fetch their
    // sample before the timed loop, so this cost isn't measured, and the references stay valid
    // until the program exits.
    static const std::string page = web_page();
    static const std::string json = json_document();
    static const std::string page_1m = web_page(1000000);
    static const std::string one = one_bucket();
    static const std::string additive = additive_bucket();
    static const std::string near = near_repeats();
    static const std::string noise = random_bytes();
    switch (which) {
    case PAGE: return page;
    case JSON: return json;
    case PAGE_1M: return page_1m;
    case ONE_BUCKET: return one;
    case ADDITIVE_BUCKET: return additive;
    case NEAR_REPEATS: return near;
    default: return noise;
    }
}

const char* sample_name(int which)
{
    static const char* const names[] = {"page_100k", "json_2m", "page_1m", "one_bucket_1m",
                                        "additive_bucket_1m", "near_repeats_1m", "random_1m"};
    // No range check: which must be one of the enum values.
    return names[which];
}

std::string zlib_compress(const std::string& in, int level, int strategy)
{
    // The zeroed struct selects zlib's default allocator. Window bits of 15 mean a 32 KB window
    // with the zlib header and trailer around the data.
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy);
    // deflateBound needs the initialised stream, and its result is large enough for the single
    // Z_FINISH call below to complete without a loop for more output.
    std::string out(deflateBound(&z, in.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// s_per_MB: the time per megabyte of input (1e6 bytes), so crafted and
// ordinary inputs compare directly.
void report(benchmark::State& state, size_t in, size_t out)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in));
    state.counters["out_pct"] = 100.0 * static_cast<double>(out) / static_cast<double>(in);
    // The rate is megabytes times iterations over time, and kInvert turns it over. With 2 MB of
    // input and 10 iterations in 0.4 s, the rate is 50 MB/s and the counter shows 0.02.
    state.counters["s_per_MB"] = benchmark::Counter(static_cast<double>(in) / 1e6,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel(sample_name(static_cast<int>(state.range(0))));
}

void DeflateOurs(benchmark::State& state)
{
    const std::string& in = sample(static_cast<int>(state.range(0)));
    // Converted once before the loop, so the copy into a str isn't timed.
    str input = str_from_bytes(in.data(), static_cast<int64_t>(in.size()));
    int out = 0;
    for (auto _ : state) {
        str z = deflate_buffer(input);
        out = string_length(z);
        benchmark::DoNotOptimize(z.block);
    }
    report(state, in.size(), static_cast<size_t>(out));
}
// DenseRange includes both ends, so all seven inputs run.
BENCHMARK(DeflateOurs)->DenseRange(PAGE, RANDOM)->Unit(benchmark::kMillisecond);

void DeflateZlibFixed(benchmark::State& state)
{
    const std::string& in = sample(static_cast<int>(state.range(0)));
    size_t out = 0;
    for (auto _ : state) {
        // Z_FIXED keeps zlib from building dynamic Huffman codes, which matches the fixed block
        // our side writes. Stream setup and the output allocation are part of the time.
        std::string z = zlib_compress(in, static_cast<int>(state.range(1)), Z_FIXED);
        out = z.size();
        benchmark::DoNotOptimize(z.data());
    }
    report(state, in.size(), out);
}
// Level 6 covers all seven inputs; level 1 is added for the ordinary page and the JSON only.
BENCHMARK(DeflateZlibFixed)
    ->Args({PAGE, 1})->Args({PAGE, 6})->Args({JSON, 1})->Args({JSON, 6})
    ->Args({PAGE_1M, 6})->Args({ONE_BUCKET, 6})->Args({ADDITIVE_BUCKET, 6})->Args({NEAR_REPEATS, 6})->Args({RANDOM, 6})
    ->Unit(benchmark::kMillisecond);

// Inflate inputs: 0 our deflate of the JSON (one fixed block), 1 zlib
// level 6 of the JSON (dynamic blocks), 2 zlib level 6 of the page.
std::string inflate_input(int which)
{
    if (which == 0) {
        const std::string& in = sample(JSON);
        str z = deflate_buffer(str_from_bytes(in.data(), static_cast<int64_t>(in.size())));
        return std::string(str_peek(z), static_cast<size_t>(string_length(z)));
    }
    std::string z = zlib_compress(sample(which == 1 ? JSON : PAGE), 6, Z_DEFAULT_STRATEGY);
    // The four bytes cut off are the Adler-32 checksum that ends a zlib stream.
    return z.substr(0, z.size() - 4);  // the trailer is never read
}

const char* inflate_name(int which)
{
    return which == 0 ? "ours_json_2m" : which == 1 ? "zlib6_json_2m" : "zlib6_page_100k";
}

// Must pick the same sample as inflate_input does for this number, or the throughput would be
// computed from the wrong size.
size_t plain_size(int which) { return sample(which == 2 ? PAGE : JSON).size(); }

void InflateOurs(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    const std::string z = inflate_input(which);
    str input = str_from_bytes(z.data(), static_cast<int64_t>(z.size()));
    for (auto _ : state) {
        // Decoding changes the stream state, so each pass needs a new one, and its init and
        // destroy are timed too.
        inflate_stream s;
        inflate_stream_init(s);
        str out = inflate_buffer(s, input);
        benchmark::DoNotOptimize(out.block);
        inflate_stream_destroy(s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain_size(which)));
    state.SetLabel(inflate_name(which));
}
BENCHMARK(InflateOurs)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The dictionary file and PNG readers feed 300-byte chunks.
void InflateAllOurs(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    const std::string z = inflate_input(which);
    str input = str_from_bytes(z.data(), static_cast<int64_t>(z.size()));
    for (auto _ : state) {
        // A new vector for each pass, so growing it and freeing the chunks count towards the time.
        std::vector<str> chunks;
        inflate_all(input, chunks);
        benchmark::DoNotOptimize(chunks.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain_size(which)));
    state.SetLabel(inflate_name(which));
}
BENCHMARK(InflateAllOurs)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void InflateZlib(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    const std::string z = inflate_input(which);
    // One buffer serves all passes, so its allocation isn't timed. The 64 spare bytes keep the
    // output from filling up exactly at the end of the data.
    std::string out(plain_size(which) + 64, '\0');
    for (auto _ : state) {
        z_stream zs{};
        inflateInit(&zs);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(z.data()));
        zs.avail_in = static_cast<uInt>(z.size());
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = static_cast<uInt>(out.size());
        // Z_SYNC_FLUSH writes out as much as it can in one call. Where inflate_input cut the
        // checksum, the stream can't report its end, so the return value isn't a test of success
        // here.
        inflate(&zs, Z_SYNC_FLUSH);
        benchmark::DoNotOptimize(zs.total_out);
        inflateEnd(&zs);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain_size(which)));
    state.SetLabel(inflate_name(which));
}
BENCHMARK(InflateZlib)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return run_benchmarks_in_steady_state(argc, argv);
}
