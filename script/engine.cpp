// The script host (see engine.h).
#include "script/engine.h"

#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "core/file_layer.h"
#include "core/format.h"
#include "core/pool.h"
#include "formats/json_value.h"
#include "runtime/log.h"
#include "runtime/resource_usage.h"
#include "script/natives.h"
#include "script/values.h"

// Hosts the script engine: makes heaps whose memory is counted, compiles and runs texts in them,
// and calls script functions for host code. The loader, the REST runner and the hook call share
// one pattern: open an entry scope, note the stack top, run the script in a protected call, and on
// an engine exception restore the top and log a line. The byte counter, the limits and the entry
// depth are process-wide variables without a lock, so callers must already be serialised. Until
// js_create_context has set the global context, entries that fall back on it do nothing.
duk_context* js_global_context = nullptr;
int64_t js_heap_bytes = 0;
int64_t js_heap_limit_bytes = 512LL << 20;
int64_t js_time_limit_ms = 5000;

std::map<duk_context*, std::map<str, str>>& js_loaded_scripts()
{
    static std::map<duk_context*, std::map<str, str>> loaded;
    return loaded;
}

void js_log_line(int level, const str& line)
{
    if (log_enabled(LOG_SCRIPT, level))
        log_add_message_global(LOG_SCRIPT, level, 0, line, empty_str);
}

static void log_with_name(int level, const char* format, const str& name)
{
    if (!log_enabled(LOG_SCRIPT, level))
        return;
    str line;
    str_format1(line, format, format_arg_string(name));
    log_add_message_global(LOG_SCRIPT, level, 0, line, empty_str);
}

// --- the counted allocator ---------------------------------------------------

// The cap counts the bytes asked for against what all heaps hold; the
// engine answers a refusal with a collection and then an error. Blocks
// below 64 KiB may use a reserve past the cap, so that the error object
// itself can still be made and the script sees it.
static bool over_heap_limit(size_t more)
{
    // A cap of zero switches the check off; the bytes are still counted.
    if (js_heap_limit_bytes <= 0)
        return false;
    int64_t limit = js_heap_limit_bytes;
    // The reserve is a sixteenth of the cap but at least 1 MiB: a 512 MiB cap gives 32 MiB, a 4
    // MiB cap gives 1 MiB.
    if (more < 65536)
        limit += js_heap_limit_bytes / 16 > (1 << 20) ? js_heap_limit_bytes / 16 : (1 << 20);
    return js_heap_bytes + static_cast<int64_t>(more) > limit;
}

void* js_heap_alloc(void*, size_t size)
{
    if (size == 0 || over_heap_limit(size))
        return nullptr;
    void* p = pool_malloc(size);
    // The block's real size is counted, not the size asked for, because js_heap_free gets no size
    // and must subtract the same amount.
    if (p != nullptr)
        js_heap_bytes += static_cast<int64_t>(pool_block_size(p));
    return p;
}

void* js_heap_realloc(void* udata, void* p, size_t size)
{
    if (p == nullptr)
        return js_heap_alloc(udata, size);
    // Size zero is a free, so the null returned here does not mean that the old block still
    // stands.
    if (size == 0) {
        js_heap_free(udata, p);
        return nullptr;
    }
    // Read before pool_realloc, which may release p.
    int64_t old_size = static_cast<int64_t>(pool_block_size(p));
    // Growth alone is checked, and by the difference: a 1 MiB block growing by 4 KiB is a small
    // request that may use the reserve. Shrinking passes even over the cap.
    if (static_cast<int64_t>(size) > old_size && over_heap_limit(size - static_cast<size_t>(old_size)))
        return nullptr; // the engine keeps the old block
    void* q = pool_realloc(p, size);
    if (q == nullptr)
        return nullptr;
    // The change is negative when the block shrank.
    js_heap_bytes += static_cast<int64_t>(pool_block_size(q)) - old_size;
    return q;
}

void js_heap_free(void*, void* p)
{
    if (p == nullptr)
        return;
    // The size must be read while the block is still allocated.
    js_heap_bytes -= static_cast<int64_t>(pool_block_size(p));
    pool_free(p);
}

// --- the time budget ---------------------------------------------------------

static int entry_depth = 0;
static int64_t entry_deadline_ns = 0; // 0: no budget running
// Keeps the log to one line per outermost entry, although the check below goes on answering 1.
static bool budget_reported = false;

// The monotonic clock does not jump when the system time is set, so such a change neither
// stretches nor cuts a running budget.
static int64_t monotonic_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

js_entry_scope::js_entry_scope()
{
    // A nested entry, such as a hook called by a native while a script runs, shares the outer
    // deadline and cannot extend it.
    if (entry_depth++ == 0) {
        budget_reported = false;
        // With 5000 ms the deadline lies 5,000,000,000 ns ahead. A limit of 0 stores 0, which the
        // check reads as no budget.
        entry_deadline_ns = js_time_limit_ms > 0 ? monotonic_ns() + js_time_limit_ms * 1000000LL : 0;
    }
}

js_entry_scope::~js_entry_scope()
{
    // The destructor also runs when an exception unwinds the entry, so the depth stays balanced
    // and no old deadline reaches the next one.
    if (--entry_depth == 0)
        entry_deadline_ns = 0;
}

// The engine asks this every few thousand instructions. Once the budget is
// spent it must keep saying so until the entry has unwound, or a script's
// catch would swallow the stop and go on looping.
int js_exec_timeout_check(void*)
{
    if (entry_deadline_ns == 0 || monotonic_ns() < entry_deadline_ns)
        return 0;
    if (!budget_reported) {
        budget_reported = true;
        if (log_enabled(LOG_SCRIPT, 1)) {
            str line;
            str_format1(line, "Script ran longer than %s ms, stopped",
                        format_arg_string(str_from_long(js_time_limit_ms)));
            log_add_message_global(LOG_SCRIPT, 1, 0, line, empty_str);
        }
    }
    return 1;
}

// --- errors ------------------------------------------------------------------

static str safe_text(duk_context* ctx, int index)
{
    duk_size_t length = 0;
    // Converts the value in place, so the stack slot holds a string afterwards. A conversion that
    // itself throws gives that error's text instead of raising.
    const char* p = duk_safe_to_lstring(ctx, index, &length);
    return str_from_bytes(p, static_cast<int64_t>(length));
}

js_error_origin js_read_error_origin(duk_context* ctx)
{
    js_error_origin origin;
    // The code is nonzero for Error objects and zero for other values, so throw 'plain' or throw
    // 42 ends here without an origin.
    origin.coded = duk_get_error_code(ctx, -1) != 0;
    if (!origin.coded)
        return origin;
    duk_get_prop_string(ctx, -1, "fileName");
    origin.file = safe_text(ctx, -1);
    // The thrown value has moved to -2, because the fileName text lies on top of it.
    duk_get_prop_string(ctx, -2, "lineNumber");
    origin.line = safe_text(ctx, -1);
    duk_pop_2(ctx);
    return origin;
}

void js_log_error_origin(const js_error_origin& origin, const str& context_text)
{
    if (!origin.coded) {
        log_with_name(2, "Script error %s", context_text);
        return;
    }
    if (log_enabled(LOG_SCRIPT, 2)) {
        str line;
        str_format3(line, "Script error %s (%s:%s)", format_arg_string(context_text),
                    format_arg_string(origin.file), format_arg_string(origin.line));
        log_add_message_global(LOG_SCRIPT, 2, 0, line, empty_str);
    }
}

void js_report_error(duk_context* ctx, const str& context_text)
{
    js_log_error_origin(js_read_error_origin(ctx), context_text);
}

// --- loading -----------------------------------------------------------------

static const char* const system_scripts[] = {
    "polyfills.js", "internals.js", "mysql.js", "model.js", "oauth.js", "freshbooks.js", "crm.js",
    "google.js", "acme.js", "guestlogin.js", "counterpath.js", "zoiper.js", "stats.js",
};

static int64_t limit_from_environment(const char* name, int64_t fallback)
{
    // Unset, empty, negative or partly numeric text keeps the fallback: "100x" is refused as a
    // whole, while "0" is accepted and switches the limit off.
    const char* text = getenv(name);
    if (text == nullptr || *text == 0)
        return fallback;
    char* end = nullptr;
    long long value = strtoll(text, &end, 10);
    return *end == 0 && value >= 0 ? value : fallback;
}

duk_context* js_create_heap()
{
    return duk_create_heap(js_heap_alloc, js_heap_realloc, js_heap_free, nullptr, nullptr);
}

duk_context* js_create_context()
{
    if (js_global_context != nullptr)
        return js_global_context;
    js_time_limit_ms = limit_from_environment("TELSRVD_SCRIPT_TIME_LIMIT_MS", js_time_limit_ms);
    // The variable is in MiB and the limit in bytes: the default goes in as 512 and comes back
    // unchanged, and "64" becomes 67108864.
    js_heap_limit_bytes = limit_from_environment("TELSRVD_SCRIPT_HEAP_LIMIT_MB", js_heap_limit_bytes >> 20) << 20;
    duk_context* ctx = js_create_heap();
    // The global stays null on failure, so a later call tries again.
    if (ctx == nullptr) {
        js_log_line(1, str_from_cstr("Script engine could not be created, scripts stay off"));
        return nullptr;
    }
    // Set before any script is loaded, so a hook without its own context that runs during loading
    // already finds it.
    js_global_context = ctx;
    js_register_globals(ctx);
    // The global stash is out of reach of script code. Its objects are made before the first
    // script runs, so they exist for whatever that script calls.
    duk_push_global_stash(ctx);
    for (const char* kind : { "webclient", "timeout", "mysql", "cgiclient" }) {
        duk_push_object(ctx);
        duk_put_prop_string(ctx, -2, kind);
    }
    duk_pop(ctx);

    // Array order is load order. A missing file reads as empty text, which js_load_file skips on a
    // first load.
    for (const char* name : system_scripts)
        js_load_file_by_name(ctx, str_from_cstr(name));
    js_load_manifest(ctx);
    return ctx;
}

void js_load_manifest(duk_context* ctx)
{
    // The manifest's object keeps its members in byte order, the load order.
    str manifest = find_system_file(str_from_cstr("manifest.json"));
    // Checked as a whole before parsing, so a truncated manifest loads nothing rather than its
    // first few members.
    if (!json_text_is_valid(manifest))
        return;
    json_value names;
    json_parse(names, manifest);
    if (names.kind != JSON_OBJECT)
        return;
    const json_member* members = json_object_members(names);
    // The member values are ignored: {"b.js":1,"a.js":0} loads both files, a.js first.
    for (uint32_t i = 0; i < json_object_size(names); i++)
        js_load_file_by_name(ctx, json_member_name(members[i]));
}

void js_load_file(duk_context* ctx, const str& name, const str& text)
{
    // Needed because js_reload_file and js_pbx_init pass the global context on without testing it.
    if (ctx == nullptr)
        return;
    // A name not loaded before gets an empty entry here, so empty text counts as unchanged. A file
    // emptied after a load does differ, and then system.off is called.
    str& stored = js_loaded_scripts()[ctx][name];
    if (equals(stored, text))
        return;
    stored = text; // before compiling: a broken text is not compiled again

    // Opened after the change check; system.off and the new text share this one budget.
    js_entry_scope entry;
    resource_usage scope;
    str label;
    str_format1(label, "load %s", format_arg_string(name));
    resource_usage_begin(scope, label);
    duk_idx_t top = duk_get_top(ctx);
    try {
        // The global "filename" is set first so that system.off can tell which file is being
        // replaced.
        duk_push_global_object(ctx);
        js_push_str(ctx, name);
        duk_put_prop_string(ctx, -2, "filename");
        duk_get_prop_string(ctx, -1, "system");
        duk_get_prop_string(ctx, -1, "off");
        // A missing system.off is passed over silently, and one that throws is reported without
        // stopping the load.
        if (duk_is_function(ctx, -1) && duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS) {
            str context_text;
            str_format1(context_text, "Turn off %s", format_arg_string(name));
            js_report_error(ctx, context_text);
        }
        // The global object, system, and either off or what its call left: three values on each
        // path.
        duk_pop_3(ctx);

        js_push_str(ctx, text);
        // The name given to the compiler comes back as fileName in errors, as in "foo.js:12".
        js_push_str(ctx, name);
        if (duk_pcompile(ctx, 0) != 0) {
            if (log_enabled(LOG_SCRIPT, 1)) {
                str line;
                str_format2(line, "Compilation for %s failed: %s", format_arg_string(name),
                            format_arg_string(safe_text(ctx, -1)));
                log_add_message_global(LOG_SCRIPT, 1, 0, line, empty_str);
            }
        } else if (duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS) {
            str context_text;
            str_format1(context_text, "Load %s", format_arg_string(name));
            js_report_error(ctx, context_text);
        }
        // One value is left in each case: the compile error, the thrown value or the script's
        // result.
        duk_pop(ctx);
    } catch (const std::runtime_error&) {
        // An exception can leave any number of values behind, so the stack is cut back to the
        // noted height.
        duk_set_top(ctx, top);
        log_with_name(1, "JavaScript threw error for loading file %s", name);
    }
    resource_usage_end(scope);
}

void js_load_file_by_name(duk_context* ctx, const str& name)
{
    js_load_file(ctx, name, find_system_file(name));
}

void js_reload_file(const str& name)
{
    js_load_file_by_name(js_global_context, name);
}

bool js_run_script(const str& text)
{
    duk_context* ctx = js_global_context;
    if (ctx == nullptr)
        return false;
    js_entry_scope entry;
    resource_usage scope;
    resource_usage_begin(scope, str_from_cstr("REST API command"));
    // Turns true after both compiling and running succeeded. There is no change check here, so the
    // same text runs again on each call.
    bool ok = false;
    duk_idx_t top = duk_get_top(ctx);
    try {
        js_push_str(ctx, text);
        duk_push_string(ctx, "script");
        if (duk_pcompile(ctx, 0) != 0) {
            log_with_name(1, "Compilation failed: %s", safe_text(ctx, -1));
        } else if (duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS) {
            js_report_error(ctx, str_from_cstr("Load script"));
        } else {
            ok = true;
        }
        duk_pop(ctx);
    } catch (const std::runtime_error&) {
        duk_set_top(ctx, top);
        js_log_line(1, str_from_cstr("JavaScript threw error for run script"));
        ok = false;
    }
    resource_usage_end(scope);
    return ok;
}

void js_pbx_init()
{
    js_load_file_by_name(js_global_context, str_from_cstr("pbxinit.js"));
    js_hook_call call;
    call.function = "pbxInit";
    // Guarded, so a pbxinit.js that defines no pbxInit passes without a report.
    call.guarded = true;
    call.scope_label = str_from_cstr("PBX Init");
    call.error_label = str_from_cstr("pbxInit");
    call.catch_all = str_from_cstr("JavaScript threw error for PBX init");
    js_call_hook(call);
}

// --- hooks -------------------------------------------------------------------

// Leaves the function's parent object and the function on the stack (two
// values more): for "a.b" system.a and system.a.b; for "f" system and
// system.f. The parent of a missing member is undefined.
static void push_parent_and_key(duk_context* ctx, const char* path)
{
    duk_get_prop_string(ctx, -1, "system");
    const char* dot = strchr(path, '.');
    // For "sms.recv" one round replaces system with system.sms and leaves path at "recv"; a name
    // without a dot skips the loop.
    while (dot != nullptr) {
        duk_push_lstring(ctx, path, static_cast<duk_size_t>(dot - path));
        // Reading a property of undefined or null would raise outside a protected call, so
        // undefined is passed along as the next parent instead.
        if (duk_is_object_coercible(ctx, -2))
            duk_get_prop(ctx, -2);
        else
            duk_push_undefined(ctx), duk_remove(ctx, -2);
        duk_remove(ctx, -2);
        path = dot + 1;
        dot = strchr(path, '.');
    }
    // The last part stays a key: the guarded style looks it up itself, and duk_pcall_prop wants
    // the key.
    duk_push_string(ctx, path);
}

bool js_call_hook(const js_hook_call& call)
{
    duk_context* ctx = call.ctx != nullptr ? call.ctx : js_global_context;
    if (ctx == nullptr)
        return false;
    // Loaded before the entry scope opens, so in an outermost call the load and the hook have
    // separate budgets.
    if (call.script_file != nullptr)
        js_load_file_by_name(ctx, str_from_cstr(call.script_file));
    js_entry_scope entry;
    resource_usage scope;
    bool scoped = !string_is_empty(call.scope_label);
    if (scoped)
        resource_usage_begin(scope, call.scope_label);
    bool ok = false;
    duk_idx_t top = duk_get_top(ctx);
    try {
        duk_push_global_object(ctx);
        push_parent_and_key(ctx, call.function);
        // An absolute index, which stays right while the arguments are pushed above it.
        duk_idx_t parent = duk_get_top_index(ctx) - 1;
        if (call.guarded) {
            // [global parent key] -> [global parent function]
            if (duk_is_object_coercible(ctx, parent))
                duk_get_prop(ctx, parent);
            else
                duk_pop(ctx), duk_push_undefined(ctx);
            // When the value is not callable, push and read are both skipped and the result is a
            // silent false.
            if (duk_is_function(ctx, -1)) {
                int n = call.push != nullptr ? call.push(ctx, call.data) : 0;
                if (duk_pcall(ctx, n) == DUK_EXEC_SUCCESS)
                    ok = true;
                else
                    js_report_error(ctx, call.error_label);
                // read runs outside the protected call, so an error it raises lands in the catch
                // below.
                if (ok && call.read != nullptr)
                    call.read(ctx, call.data);
            }
        } else {
            int n = call.push != nullptr ? call.push(ctx, call.data) : 0;
            // The parent becomes this: system for "f", system.sms for "sms.recv". A missing
            // function fails inside the protected call and is reported.
            if (duk_pcall_prop(ctx, parent, n) == DUK_EXEC_SUCCESS)
                ok = true;
            else
                js_report_error(ctx, call.error_label);
            if (ok && call.read != nullptr)
                call.read(ctx, call.data);
        }
        duk_set_top(ctx, top);
    } catch (const std::runtime_error&) {
        duk_set_top(ctx, top);
        // ok may already be true when read is what raised.
        ok = false;
        js_log_line(1, call.catch_all);
    }
    if (scoped)
        resource_usage_end(scope);
    return ok;
}
