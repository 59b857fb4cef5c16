// The JSON reader and writer against RapidJSON on a 1 MB REST-style
// document and on a 189-byte web-client command, in the same run.
// RapidJSON is linked into this benchmark only, as the yardstick.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <random>
#include <string>

#include "core/str.h"
#include "formats/json_value.h"
#include "bench/steady_state_main.h"

namespace {

// An array of call-record-like objects: short strings, integers and
// decimals, booleans, a nested object and a small array each.
std::string make_document(size_t target_bytes)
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

// A web-client command as the WebSocket handler gets it.
const std::string command_text =
    "{\"action\":\"make-call\",\"session\":\"8f14e45fceea167a5a36dedd4bea2543\","
    "\"from\":\"41\",\"to\":\"+15551234567\",\"options\":{\"video\":false,"
    "\"record\":true,\"timeout\":30,\"priority\":1.5},\"tags\":[\"desk\",\"app\"]}";

const std::string& sample(int which)
{
    static const std::string document = make_document(1 << 20);
    return which == 0 ? document : command_text;
}

const char* sample_name(int which) { return which == 0 ? "document_1m" : "command_189b"; }

void report(benchmark::State& state, const std::string& text)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.SetLabel(sample_name(static_cast<int>(state.range(0))));
}

void JsonParseOurs(benchmark::State& state)
{
    const std::string& text = sample(static_cast<int>(state.range(0)));
    str input = str_from_bytes(text.data(), static_cast<int64_t>(text.size()));
    for (auto _ : state) {
        json_value v;
        json_parse(v, input);
        benchmark::DoNotOptimize(v.kind);
    }
    report(state, text);
}
BENCHMARK(JsonParseOurs)->Arg(0)->Arg(1);

void JsonParseRapidjson(benchmark::State& state)
{
    const std::string& text = sample(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse(text.data(), text.size());
        benchmark::DoNotOptimize(d.IsArray());
    }
    report(state, text);
}
BENCHMARK(JsonParseRapidjson)->Arg(0)->Arg(1);

// Throughput of the writers is given in bytes of the parsed text, so the
// two rows compare per document.
void JsonWriteOurs(benchmark::State& state)
{
    const std::string& text = sample(static_cast<int>(state.range(0)));
    json_value v;
    json_parse(v, str_from_bytes(text.data(), static_cast<int64_t>(text.size())));
    int64_t written = 0;
    for (auto _ : state) {
        str out = json_to_string(v);
        written = string_length(out);
        benchmark::DoNotOptimize(out.block);
    }
    report(state, text);
    state.counters["out_bytes"] = static_cast<double>(written);
}
BENCHMARK(JsonWriteOurs)->Arg(0)->Arg(1);

void JsonWriteRapidjson(benchmark::State& state)
{
    const std::string& text = sample(static_cast<int>(state.range(0)));
    rapidjson::Document d;
    d.Parse(text.data(), text.size());
    size_t written = 0;
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        d.Accept(writer);
        written = buffer.GetSize();
        benchmark::DoNotOptimize(buffer.GetString());
    }
    report(state, text);
    state.counters["out_bytes"] = static_cast<double>(written);
}
BENCHMARK(JsonWriteRapidjson)->Arg(0)->Arg(1);

} // namespace

int main(int argc, char** argv)
{
    return run_benchmarks_in_steady_state(argc, argv);
}
