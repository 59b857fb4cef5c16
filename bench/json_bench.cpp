// The JSON reader on a 1 MB REST-style document and on 200-byte client
// commands, and the writer on the same document.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

#include "core/str.h"
#include "formats/json_value.h"

// An array of call-record-like objects: short strings, integers and
// decimals, booleans, a nested object and a small array each.
static std::string make_document(size_t target_bytes)
{
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> digit(0, 9);
    std::string out = "[";
    char buf[512];
    for (int k = 0; out.size() < target_bytes; k++) {
        if (k > 0)
            out += ",\n";
        snprintf(buf, sizeof buf,
                 "{\"id\":%d,\"domain\":\"tenant%d.example.com\",\"from\":\"\\\"Caller %d\\\" "
                 "<sip:%d@tenant.example.com>\",\"to\":\"+1555%07d\",\"start\":\"2024-05-%02d "
                 "12:%02d:%02d\",\"duration\":%d.%d,\"answered\":%s,\"codec\":{\"name\":\"opus\","
                 "\"rate\":48000,\"mos\":4.%d},\"tags\":[\"inbound\",\"trunk\",%d],\"note\":null}",
                 k, k % 37, k, 100 + k % 900, k * 7919 % 10000000, 1 + k % 28, k % 60,
                 (k * 7) % 60, digit(rng) * 37, digit(rng), (k & 1) ? "true" : "false",
                 digit(rng), k % 5);
        out += buf;
    }
    out += "]";
    return out;
}

static void BM_JsonParse_Document1MB(benchmark::State& state)
{
    const std::string text = make_document(1 << 20);
    str input = str_from_bytes(text.data(), static_cast<int64_t>(text.size()));
    for (auto _ : state) {
        json_value v;
        json_parse(v, input);
        benchmark::DoNotOptimize(v.array.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_JsonParse_Document1MB)->Unit(benchmark::kMillisecond);

// A web-client command of about 200 bytes, as the WebSocket handler gets it.
static void BM_JsonParse_Command200B(benchmark::State& state)
{
    const std::string text =
        "{\"action\":\"make-call\",\"session\":\"8f14e45fceea167a5a36dedd4bea2543\","
        "\"from\":\"41\",\"to\":\"+15551234567\",\"options\":{\"video\":false,"
        "\"record\":true,\"timeout\":30,\"priority\":1.5},\"tags\":[\"desk\",\"app\"]}";
    str input = str_from_bytes(text.data(), static_cast<int64_t>(text.size()));
    for (auto _ : state) {
        json_value v;
        json_parse(v, input);
        benchmark::DoNotOptimize(v.object.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_JsonParse_Command200B);

static void BM_JsonToString_Document1MB(benchmark::State& state)
{
    const std::string text = make_document(1 << 20);
    json_value v;
    json_parse(v, str_from_bytes(text.data(), static_cast<int64_t>(text.size())));
    int64_t written = 0;
    for (auto _ : state) {
        str out = json_to_string(v);
        written += string_length(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(written);
}
BENCHMARK(BM_JsonToString_Document1MB)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
