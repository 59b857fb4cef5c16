// Per-trunk script contexts (see trunk_scripts.h).
#include "script/trunk_scripts.h"

#include <stdexcept>

#include "calls/party_text.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "duktape.h"
#include "runtime/resource_usage.h"
#include "script/engine.h"
#include "script/events.h"
#include "script/natives.h"
#include "script/values.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

// Runs JavaScript that belongs to a trunk, to supply header values for outgoing calls and the DID
// and ANI of incoming ones. A trunk with a code gets its own Duktape heap, made on first use and
// kept in this map until drop_trunk_script_context removes it. Both entry points load the files,
// call the global function "header" or "number" with one object, and copy its answer into the
// caller's outputs. Their result tells whether the trunk has a code, not whether the script
// succeeded.
std::map<int, duk_context*> trunk_script_contexts;

// The trunk's context with both files loaded; null for a trunk without a
// code (or when no heap could be made).
static duk_context* trunk_context(int trunk, const str& code)
{
    auto it = trunk_script_contexts.find(trunk);
    duk_context* ctx = nullptr;
    if (it != trunk_script_contexts.end()) {
        ctx = it->second;
    } else {
        ctx = js_create_heap();
        // Nothing has been stored in the map yet, so the next call for this trunk tries again to
        // make a heap.
        if (ctx == nullptr)
            return nullptr;
        js_register_globals(ctx);
        // Loaded once for each heap, after the globals are registered and before the trunk files,
        // which can then rely on both.
        js_load_file_by_name(ctx, S("polyfills.js"));
        trunk_script_contexts[trunk] = ctx;
    }
    // Requested on every use, also for a context that already exists. On a fresh heap the trunk's
    // own file comes last, so it can redefine functions from trunks.js; for the code "acme" it is
    // trunk-acme.js.
    js_load_file_by_name(ctx, S("trunks.js"));
    str file;
    str_format1(file, "trunk-%s.js", format_arg_string(code));
    js_load_file_by_name(ctx, file);
    return ctx;
}

// Does nothing for a trunk without a context, so calling it twice is harmless; the next call for
// the trunk builds a new heap. It must not run while a function of this heap is still executing.
void drop_trunk_script_context(int trunk)
{
    auto it = trunk_script_contexts.find(trunk);
    if (it == trunk_script_contexts.end())
        return;
    // The record is keyed by the context pointer and goes together with the heap: a later heap
    // could get the same address and would then inherit the old record.
    js_loaded_scripts().erase(it->second);
    duk_destroy_heap(it->second);
    trunk_script_contexts.erase(it);
}

// The trunk's columns in name order, without the encrypted ones and
// "domain".
static void push_trunk_settings(duk_context* ctx, int trunk)
{
    duk_push_object(ctx);
    for (const table_column_ref& column : trunks.columns) {
        if (equals_cstr(column.name, "domain") || is_encrypted(trunks, column.name))
            continue;
        js_put_prop_str(ctx, -1, column.name, get(trunks, trunk, column.name));
    }
}

// scope names the resource measurement and catch_all is the log line for a C++ exception. The
// label for an error thrown by the script itself is passed separately.
struct trunk_call_labels {
    str code;
    str scope;
    str catch_all;
};

// Runs the global function `name` of the context with the one argument
// object that build pushes; read sees the answer on top. The stack is
// left as found.
static void call_trunk_function(duk_context* ctx, const char* name, const trunk_call_labels& labels,
                                const str& error_label, void (*build)(duk_context*, const void*),
                                void (*read)(duk_context*, void*), const void* in, void* out)
{
    js_entry_scope entry;
    resource_usage scope;
    resource_usage_begin(scope, labels.scope);
    duk_idx_t top = duk_get_top(ctx);
    try {
        duk_push_global_object(ctx);
        duk_get_prop_string(ctx, -1, name);
        // Without such a function neither build nor read runs and out keeps its values, so a
        // script may define just one of "header" and "number".
        if (duk_is_function(ctx, -1)) {
            build(ctx, in);
            // duk_pcall takes the function and one argument off the stack and leaves the result or
            // the error in their place, so build must push exactly one value.
            if (duk_pcall(ctx, 1) != DUK_EXEC_SUCCESS)
                js_report_error(ctx, error_label);
            else
                read(ctx, out);
        }
        duk_set_top(ctx, top);
    } catch (const std::runtime_error&) {
        // An exception can leave half-built values behind, so the height is reset here too;
        // control then goes on to resource_usage_end as after a normal call.
        duk_set_top(ctx, top);
        js_log_line(1, labels.catch_all);
    }
    resource_usage_end(scope);
}

static trunk_call_labels labels_for(const str& code, const char* catch_all)
{
    trunk_call_labels labels;
    labels.code = code;
    str_format1(labels.scope, "Trunk header %s", format_arg_string(code));
    // catch_all is a format with one %s, which takes the trunk's code.
    str_format1(labels.catch_all, catch_all, format_arg_string(code));
    return labels;
}

// --- outgoing calls: header values -------------------------------------------------

struct header_arguments {
    int trunk, account, call;
    bool clip;
    const str *uri, *ani, *cnam, *number;
};

static void build_header_argument(duk_context* ctx, const void* p)
{
    const header_arguments& a = *static_cast<const header_arguments*>(p);
    duk_push_object(ctx);
    js_push_call_object(ctx, a.call);
    duk_put_prop_string(ctx, -2, "cobj");
    // Filled even when the search finds no legs, so the script gets an empty array then.
    duk_push_array(ctx);
    resultset rows = find_rows(legs, legs_ref.name, str_from_int(a.call));
    duk_uarridx_t n = 0;
    for (int leg : rows) {
        js_push_leg_object(ctx, leg);
        duk_put_prop_index(ctx, -2, n++);
    }
    duk_put_prop_string(ctx, -2, "legs");
    push_trunk_settings(ctx, a.trunk);
    duk_put_prop_string(ctx, -2, "settings");
    js_put_prop_string(ctx, -1, "uri", *a.uri);
    js_put_prop_string(ctx, -1, "ani", *a.ani);
    js_put_prop_string(ctx, -1, "cnam", *a.cnam);
    js_put_prop_string(ctx, -1, "number", *a.number);
    js_put_prop_bool_cname(ctx, -1, "clip", a.clip);
    js_put_prop_string(ctx, -1, "user", account_name(a.account));
}

static void read_header_answer(duk_context* ctx, void* p)
{
    auto& out = *static_cast<std::map<str, str>*>(p);
    // A function that returns nothing, or a plain string, adds nothing to out. The value left on
    // the stack is removed by call_trunk_function.
    if (!duk_is_object(ctx, -1))
        return;
    duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY);
    // duk_next expects the enumerator on top and pushes a key and its value above it, so both have
    // to be popped before the next round.
    while (duk_next(ctx, -1, 1)) {
        str key = js_get_string(ctx, -2);
        str value;
        // A header value may be a ready string or an object such as { name: 'Bob', uri: 'sip:b@h'
        // }, whose two properties are joined into one text.
        if (duk_is_object(ctx, -1))
            value = format_name_and_uri(js_get_prop_string(ctx, -1, "name"),
                                        js_get_prop_string(ctx, -1, "uri"));
        else
            value = js_get_string(ctx, -1);
        // Replaces an entry the caller already had under this name; entries the script does not
        // mention stay.
        out[key] = value;
        duk_pop_2(ctx);
    }
    duk_pop(ctx);
}

bool js_trunk_headers(int trunk, int account, int call, bool clip, const str& uri, const str& ani,
                      const str& cnam, const str& number, std::map<str, str>& out)
{
    str code = get(trunks, trunk, trunks_code);
    if (string_is_empty(code))
        return false;
    duk_context* ctx = trunk_context(trunk, code);
    // Still true, with out unchanged: the trunk has a code, even though no heap could be made for
    // it.
    if (ctx == nullptr)
        return true;
    header_arguments a = { trunk, account, call, clip, &uri, &ani, &cnam, &number };
    call_trunk_function(ctx, "header", labels_for(code, "JavaScript threw error for trunk headers %s"),
                        S("Trunk headers"), build_header_argument, read_header_answer, &a, &out);
    return true;
}

// --- incoming calls: DID and ANI -----------------------------------------------------

struct caller_id_arguments {
    int trunk;
    const str *uri, *to, *from, *pai, *ppi, *rpi;
};

// Points to the caller's two results, so the reader writes to them directly.
struct caller_id_answer {
    str* did;
    str* ani;
};

bool js_trunk_caller_id(int trunk, const str& uri_user, const str& to_user, const str& from_user,
                        const str& pai_user, const str& ppi_user, const str& rpi_user, str& did,
                        str& ani)
{
    str code = get(trunks, trunk, trunks_code);
    if (string_is_empty(code))
        return false;
    duk_context* ctx = trunk_context(trunk, code);
    if (ctx == nullptr)
        return true;
    caller_id_arguments a = { trunk, &uri_user, &to_user, &from_user, &pai_user, &ppi_user, &rpi_user };
    caller_id_answer answer = { &did, &ani };
    str error_label;
    // Script errors are reported under the trunk's name, while the scope and the catch-all line
    // use its code.
    str_format1(error_label, "Trunk headers %s", format_arg_string(get(trunks, trunk, trunks_name)));
    call_trunk_function(
        ctx, "number", labels_for(code, "JavaScript threw error for trunk caller-ID %s"), error_label,
        [](duk_context* c, const void* p) {
            const caller_id_arguments& a = *static_cast<const caller_id_arguments*>(p);
            duk_push_object(c);
            push_trunk_settings(c, a.trunk);
            duk_put_prop_string(c, -2, "settings");
            js_put_prop_string(c, -1, "uri", *a.uri);
            js_put_prop_string(c, -1, "to", *a.to);
            js_put_prop_string(c, -1, "from", *a.from);
            js_put_prop_string(c, -1, "pai", *a.pai);
            js_put_prop_string(c, -1, "ppi", *a.ppi);
            js_put_prop_string(c, -1, "rpi", *a.rpi);
        },
        [](duk_context* c, void* p) {
            caller_id_answer& r = *static_cast<caller_id_answer*>(p);
            // An answer that is no object leaves did and ani as the caller set them; with an
            // object both are assigned, even when it has just one of the two properties.
            if (!duk_is_object(c, -1))
                return;
            *r.did = js_get_prop_string(c, -1, "did");
            *r.ani = js_get_prop_string(c, -1, "ani");
        },
        &a, &answer);
    return true;
}
