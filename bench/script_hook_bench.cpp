// The script host's hook call against a bare protected method call on the
// same heap (the engine's own floor for calling system.f), and the change
// check that every hook call pays for its script file.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/steady_state_main.h"
#include "core/str.h"
#include "duktape.h"
#include "script/engine.h"
#include "script/values.h"

namespace {

const char hook_script[] =
    "system.answer = function (text, n) { return text.length + n > 0 ? 'yes' : 'no'; };";

duk_context* bench_context()
{
    static duk_context* ctx = [] {
        duk_context* c = js_create_heap();
        js_register_globals(c);
        js_global_context = c;
        duk_eval_string_noresult(c, hook_script);
        return c;
    }();
    return ctx;
}

struct call_data {
    str text;
    str result;
};

int push_args(duk_context* ctx, void* data)
{
    js_push_str(ctx, static_cast<call_data*>(data)->text);
    duk_push_int(ctx, 7);
    return 2;
}

void read_result(duk_context* ctx, void* data)
{
    static_cast<call_data*>(data)->result = js_get_string(ctx, -1);
}

void HookMethodStyle(benchmark::State& state)
{
    bench_context();
    call_data data{ str_from_cstr("sip:41@pbx.example"), str() };
    js_hook_call call;
    call.function = "answer";
    call.scope_label = str_from_cstr("Answer hook");
    call.error_label = str_from_cstr("answer");
    call.catch_all = str_from_cstr("JavaScript threw error for answer");
    call.push = push_args;
    call.read = read_result;
    call.data = &data;
    for (auto _ : state) {
        bool ok = js_call_hook(call);
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(HookMethodStyle);

void BarePcallProp(benchmark::State& state)
{
    duk_context* ctx = bench_context();
    str text = str_from_cstr("sip:41@pbx.example");
    str result;
    for (auto _ : state) {
        duk_push_global_object(ctx);
        duk_get_prop_string(ctx, -1, "system");
        duk_push_string(ctx, "answer");
        duk_push_lstring(ctx, str_peek(text), static_cast<duk_size_t>(string_length(text)));
        duk_push_int(ctx, 7);
        if (duk_pcall_prop(ctx, -4, 2) == DUK_EXEC_SUCCESS) {
            duk_size_t length = 0;
            const char* p = duk_get_lstring(ctx, -1, &length);
            result = str_from_bytes(p, static_cast<int64_t>(length));
        }
        duk_pop_3(ctx);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BarePcallProp);

// A hook names its file on every call: an unchanged 100 KB text costs one
// comparison with what was loaded last.
void ChangeCheck100KB(benchmark::State& state)
{
    duk_context* ctx = bench_context();
    std::string text = "// ";
    while (text.size() < 100 * 1024)
        text += "var filler = 'the quick brown fox jumps over the lazy dog';\n";
    str loaded = str_from_bytes(text.data(), static_cast<int64_t>(text.size()));
    str name = str_from_cstr("big.js");
    js_load_file(ctx, name, loaded);
    // A separate copy of the bytes, as a file read gives.
    str again = str_from_bytes(text.data(), static_cast<int64_t>(text.size()));
    for (auto _ : state)
        js_load_file(ctx, name, again);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(ChangeCheck100KB)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return run_benchmarks_in_steady_state(argc, argv);
}
