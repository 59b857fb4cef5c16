// Events to scripts (see events.h).
#include "script/events.h"

#include <stdexcept>

#include "config/accounts.h"
#include "core/format.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "duktape.h"
#include "runtime/log.h"
#include "runtime/resource_usage.h"
#include "script/engine.h"
#include "script/natives.h"
#include "script/values.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

// How one column becomes a property.
enum js_property_kind {
    JS_TEXT,    // the stored text unchanged
    JS_INT,     // to_int of the text, as a number
    JS_ACCOUNT, // account_name of the stored id
    JS_DOMAIN,  // domain_name of the stored id
    JS_WORDS,   // split at blanks, empty pieces skipped, as an array of texts
};

struct js_property {
    const char* name;
    const char* column;
    js_property_kind kind;
};

// The call record and the four lists that share its Call-ID, in the order
// scripts see them.
static const js_property cdr_properties[] = {
    { "callid", "i", JS_TEXT }, { "from", "f", JS_TEXT },    { "to", "t", JS_TEXT },
    { "wuc", "w", JS_TEXT },    { "rating", "r", JS_TEXT },  { "start", "t0", JS_INT },
    { "connect", "t1", JS_INT }, { "end", "t2", JS_INT },
};
static const js_property recording_properties[] = {
    { "time", "t", JS_INT },           { "file", "f", JS_TEXT },
    { "log", "l", JS_TEXT },           { "account", "a", JS_ACCOUNT },
    { "extension", "e", JS_ACCOUNT },
};
static const js_property state_properties[] = {
    { "type", "y", JS_TEXT },          { "from", "f", JS_TEXT },
    { "to", "t", JS_TEXT },            { "language", "l", JS_TEXT },
    { "code", "c", JS_INT },           { "start", "s", JS_INT },
    { "durationivr", "di", JS_INT },   { "durationring", "dr", JS_INT },
    { "durationtalk", "dt", JS_INT },  { "durationhold", "dh", JS_INT },
    { "durationidle", "dl", JS_INT },  { "missed", "im", JS_WORDS },
    { "reason", "r", JS_TEXT },        { "account", "u", JS_ACCOUNT },
    { "accountuser", "u", JS_TEXT },   { "extension", "e", JS_ACCOUNT },
    { "extensionuser", "e", JS_TEXT },
};
static const js_property trunk_leg_properties[] = {
    { "direction", "o", JS_TEXT }, { "from", "f", JS_TEXT },       { "to", "t", JS_TEXT },
    { "remoteparty", "r", JS_TEXT }, { "localparty", "l", JS_TEXT }, { "trunk", "i", JS_TEXT },
    { "cost", "u", JS_TEXT },      { "start", "s", JS_INT },       { "connect", "c", JS_INT },
    { "end", "e", JS_INT },        { "code", "k", JS_INT },        { "ipadr", "p", JS_TEXT },
    { "quality", "vq", JS_TEXT },  { "cmc", "cmc", JS_TEXT },      { "extension", "x", JS_ACCOUNT },
    { "codec", "tc", JS_TEXT },    { "mos", "mos", JS_TEXT },
};
static const js_property extension_leg_properties[] = {
    { "callid", "i", JS_TEXT },     { "from", "f", JS_TEXT },     { "to", "t", JS_TEXT },
    { "direction", "o", JS_TEXT },  { "extension", "u", JS_ACCOUNT }, { "redirect", "r", JS_TEXT },
    { "idle", "idle", JS_INT },     { "start", "s", JS_INT },     { "connect", "c", JS_INT },
    { "end", "e", JS_INT },         { "ipadr", "p", JS_TEXT },    { "quality", "vq", JS_TEXT },
    { "type", "ct", JS_TEXT },      { "read", "rd", JS_TEXT },    { "deleted", "dl", JS_TEXT },
    { "cmc", "cmc", JS_TEXT },      { "codec", "xc", JS_TEXT },
};

static const js_property call_properties[] = {
    { "id", "id", JS_TEXT },       { "leg", "leg", JS_INT },     { "ofrom", "ofrom", JS_TEXT },
    { "oto", "oto", JS_TEXT },     { "from", "from", JS_TEXT },  { "to", "to", JS_TEXT },
    { "t0", "t0", JS_TEXT },       { "t1", "t1", JS_TEXT },      { "sc", "sc", JS_INT },
    { "ss", "ss", JS_INT },        { "st", "st", JS_TEXT },      { "dw", "dw", JS_INT },
    { "dr", "dr", JS_INT },        { "dt", "dt", JS_INT },       { "hs", "hs", JS_INT },
    { "dh", "dh", JS_INT },        { "tr", "tr", JS_TEXT },      { "state", "state", JS_TEXT },
    { "type", "type", JS_TEXT },   { "is", "is", JS_TEXT },      { "if", "if", JS_TEXT },
    { "i1", "i1", JS_TEXT },       { "i2", "i2", JS_TEXT },      { "i3", "i3", JS_TEXT },
    { "i4", "i4", JS_TEXT },       { "i5", "i5", JS_TEXT },      { "i6", "i6", JS_TEXT },
    { "i7", "i7", JS_TEXT },       { "i8", "i8", JS_TEXT },      { "iu", "iu", JS_ACCOUNT },
    { "il", "il", JS_ACCOUNT },    { "ia", "ia", JS_ACCOUNT },   { "domain", "domain", JS_DOMAIN },
    { "clip", "clip", JS_TEXT },   { "disa", "disa", JS_TEXT },  { "lang", "lang", JS_TEXT },
    { "diversion", "diversion", JS_TEXT }, { "loop", "loop", JS_INT }, { "cmc", "cmc", JS_TEXT },
    { "priority", "priority", JS_TEXT }, { "tp", "tp", JS_TEXT }, { "cdrid", "cdrid", JS_TEXT },
    { "dialplan", "dialplan", JS_TEXT }, { "history", "history", JS_TEXT },
    { "wuc", "wuc", JS_TEXT },     { "score", "score", JS_TEXT },
};

// After `ref` and `leg`, which come from the row id rather than a column.
static const js_property leg_properties[] = {
    { "id", "id", JS_TEXT },         { "cid", "cid", JS_TEXT },       { "ext", "ext", JS_ACCOUNT },
    { "trunk", "trunk", JS_TEXT },   { "reg", "reg", JS_TEXT },       { "inbound", "inbound", JS_TEXT },
    { "from", "from", JS_TEXT },     { "to", "to", JS_TEXT },         { "ppi", "ppi", JS_TEXT },
    { "pai", "pai", JS_TEXT },       { "rpi", "rpi", JS_TEXT },       { "state", "state", JS_TEXT },
    { "code", "code", JS_TEXT },     { "start", "start", JS_TEXT },   { "connect", "connect", JS_TEXT },
    { "stamp", "stamp", JS_TEXT },   { "last", "last", JS_TEXT },     { "dtmfhist", "dtmfhist", JS_TEXT },
    { "cu", "cu", JS_TEXT },         { "cr", "cr", JS_TEXT },         { "cl", "cl", JS_TEXT },
    { "cp", "cp", JS_TEXT },         { "cd", "cd", JS_TEXT },         { "cc", "cc", JS_TEXT },
    { "rate", "rate", JS_TEXT },     { "cn", "cn", JS_TEXT },         { "sec", "sec", JS_TEXT },
    { "codec", "codec", JS_TEXT },   { "tap", "tap", JS_TEXT },       { "listener", "listener", JS_TEXT },
    { "source", "source", JS_TEXT }, { "reci", "reci", JS_TEXT },     { "rm", "rm", JS_TEXT },
    { "prio", "prio", JS_TEXT },     { "stat", "stat", JS_TEXT },     { "number", "number", JS_TEXT },
    { "party", "party", JS_TEXT },   { "reason", "reason", JS_TEXT }, { "redirect", "redirect", JS_TEXT },
    { "cell_leg", "cell_leg", JS_TEXT }, { "history", "history", JS_TEXT },
};

static void put_property(duk_context* ctx, const js_property& p, const str& value)
{
    switch (p.kind) {
    case JS_TEXT:
        js_put_prop_string(ctx, -1, p.name, value);
        return;
    case JS_INT:
        js_put_prop_int_cname(ctx, -1, p.name, to_int(value));
        return;
    case JS_ACCOUNT:
        js_put_prop_string(ctx, -1, p.name, account_name(to_int(value)));
        return;
    case JS_DOMAIN:
        js_put_prop_string(ctx, -1, p.name, domain_name(to_int(value)));
        return;
    case JS_WORDS: {
        duk_push_array(ctx);
        duk_uarridx_t n = 0;
        int length = string_length(value);
        int start = 0;
        for (int i = 0; i <= length; i++) {
            if (i < length && string_char_at(value, i) != ' ')
                continue;
            if (i > start) {
                js_push_str(ctx, substr(value, start, i - start));
                duk_put_prop_index(ctx, -2, n++);
            }
            start = i + 1;
        }
        duk_put_prop_string(ctx, -2, p.name);
        return;
    }
    }
}

template <size_t N>
static void put_table_row(duk_context* ctx, const table& t, int id, const js_property (&props)[N])
{
    for (const js_property& p : props)
        put_property(ctx, p, get(t, id, str_from_cstr(p.column)));
}

template <size_t N>
static void put_paged_row(duk_context* ctx, paged_table& t, int id, const js_property (&props)[N])
{
    for (const js_property& p : props)
        put_property(ctx, p, paged_get(t, id, str_from_cstr(p.column)));
}

template <size_t N>
static void put_paged_list(duk_context* ctx, const char* name, paged_table& t, const char* column,
                           const str& call_id, const js_property (&props)[N])
{
    duk_push_array(ctx);
    resultset rows = paged_find_rows(t, str_from_cstr(column), call_id);
    duk_uarridx_t n = 0;
    for (int row : rows) {
        duk_push_object(ctx);
        put_paged_row(ctx, t, row, props);
        duk_put_prop_index(ctx, -2, n++);
    }
    duk_put_prop_string(ctx, -2, name);
}

void js_push_call_object(duk_context* ctx, int call)
{
    duk_push_object(ctx);
    put_table_row(ctx, cobjs, call, call_properties);
}

void js_push_leg_object(duk_context* ctx, int leg)
{
    duk_push_object(ctx);
    js_put_prop_int_cname(ctx, -1, "ref", to_int(get(legs, leg, legs_ref)));
    js_put_prop_int_cname(ctx, -1, "leg", leg);
    put_table_row(ctx, legs, leg, leg_properties);
}

// --- the emit step ------------------------------------------------------------

namespace {

// What a call of a missing system.emit threw, from the one place in the
// engine where nothing else shapes it: from no script frame, with no error
// hooks. Its log line is then the same for every event, so the next event
// in that state logs it without building its objects or calling at all
// (the one-domain set-up without system scripts logs one per call event).
struct missing_emit {
    duk_context* ctx = nullptr;
    js_error_origin origin;
};
missing_emit missing;

duk_ret_t get_emit(duk_context* ctx, void*)
{
    duk_get_prop_string(ctx, -1, "emit");
    return 1;
}

// Whether the error a call of the non-callable value would throw can only
// be the one of the same state: no script frame on the stack, no error
// hooks set.
bool plain_failure(duk_context* ctx)
{
    duk_inspect_callstack_entry(ctx, -1);
    bool frames = !duk_is_undefined(ctx, -1);
    duk_pop(ctx);
    if (frames || !duk_get_global_string(ctx, "Duktape") || !duk_is_object(ctx, -1)) {
        duk_pop(ctx);
        return false;
    }
    duk_get_prop_string(ctx, -1, "errCreate");
    duk_get_prop_string(ctx, -2, "errThrow");
    bool hooked = !duk_is_undefined(ctx, -1) || !duk_is_undefined(ctx, -2);
    duk_pop_3(ctx);
    return !hooked;
}

} // namespace

bool js_emit_event(duk_context* ctx, const str& name, const js_emit_labels& labels,
                   void (*build)(duk_context* ctx, const void* data), const void* data)
{
    if (ctx == nullptr)
        return false;
    bool ran = false;
    js_entry_scope entry;
    resource_usage scope;
    resource_usage_begin(scope, labels.scope_label);
    duk_idx_t top = duk_get_top(ctx);
    try {
        duk_push_global_object(ctx);
        duk_get_prop_string(ctx, -1, "system");
        duk_idx_t system = duk_get_top_index(ctx);
        // system.emit is looked up once, protected (a getter may throw),
        // and called as a method: what a property call does.
        bool looked_up = false, lookup_failed = false;
        if (duk_is_object(ctx, system)) {
            duk_dup(ctx, system);
            looked_up = duk_safe_call(ctx, get_emit, nullptr, 1, 1) == DUK_EXEC_SUCCESS;
            lookup_failed = !looked_up;
        }
        bool callable = looked_up && duk_is_callable(ctx, -1);
        bool plain = looked_up && !callable && plain_failure(ctx);
        if (lookup_failed) {
            js_report_error(ctx, labels.error_label);
        } else if (plain && missing.ctx == ctx) {
            js_log_error_origin(missing.origin, labels.error_label);
        } else if (callable) {
            duk_dup(ctx, system);
            js_push_str(ctx, name);
            build(ctx, data);
            if (duk_pcall_method(ctx, 2) != DUK_EXEC_SUCCESS)
                js_report_error(ctx, labels.error_label);
            else
                ran = !(duk_is_number(ctx, -1) && duk_get_number(ctx, -1) == 0);
        } else {
            // The engine blames a failed property call differently from a
            // failed call of a value: what cannot be called is called as
            // a property, for the same line.
            duk_push_string(ctx, "emit");
            js_push_str(ctx, name);
            // Nothing reads the event of a call that cannot run.
            if (plain)
                duk_push_undefined(ctx);
            else
                build(ctx, data);
            if (duk_pcall_prop(ctx, system, 2) != DUK_EXEC_SUCCESS) {
                js_error_origin origin = js_read_error_origin(ctx);
                if (plain)
                    missing = { ctx, origin };
                js_log_error_origin(origin, labels.error_label);
            } else {
                ran = !(duk_is_number(ctx, -1) && duk_get_number(ctx, -1) == 0);
            }
        }
        duk_set_top(ctx, top);
    } catch (const std::runtime_error&) {
        duk_set_top(ctx, top);
        js_log_line(1, labels.catch_all);
        if (labels.log_domain >= 1 && log_enabled_domain(LOG_SCRIPT, 1, labels.log_domain))
            log_add_message_domain(LOG_SCRIPT, 1, labels.log_domain, labels.catch_all, empty_str);
    }
    resource_usage_end(scope);
    return ran;
}

// --- the call record ------------------------------------------------------------

struct cdr_source {
    int domain;
    int row;
};

static void build_cdr(duk_context* ctx, const void* data)
{
    const cdr_source& s = *static_cast<const cdr_source*>(data);
    str call_id = paged_get(cdr, s.row, cdr_i.name);
    duk_push_object(ctx);
    js_put_prop_string(ctx, -1, "domain", domain_name(s.domain));
    put_paged_row(ctx, cdr, s.row, cdr_properties);
    put_paged_list(ctx, "recordings", recs, "c", call_id, recording_properties);
    put_paged_list(ctx, "states", cdri, "cid", call_id, state_properties);
    put_paged_list(ctx, "trunklegs", cdrt, "cid", call_id, trunk_leg_properties);
    put_paged_list(ctx, "extensionlegs", cdre, "cid", call_id, extension_leg_properties);
}

void js_emit_cdr(int domain, int cdr_row)
{
    js_emit_labels labels;
    labels.scope_label = S("Emit CDR");
    labels.error_label = S("CDR");
    labels.catch_all = S("JavaScript threw error emit CDR");
    labels.log_domain = domain;
    cdr_source source = { domain, cdr_row };
    js_emit_event(js_global_context, S("cdr"), labels, build_cdr, &source);
}

// --- call actions -----------------------------------------------------------------

struct call_action_source {
    int call;
    int leg;
    int account;
};

static void build_call_action(duk_context* ctx, const void* data)
{
    const call_action_source& s = *static_cast<const call_action_source*>(data);
    duk_push_object(ctx);
    js_push_leg_object(ctx, s.leg);
    duk_put_prop_string(ctx, -2, "leg");
    js_push_call_object(ctx, s.call);
    duk_put_prop_string(ctx, -2, "call");
    js_put_prop_int_cname(ctx, -1, "user", s.account);
}

void js_emit_call_action(duk_context* ctx, const char* event, int call, int leg, int account)
{
    js_emit_labels labels;
    str_format1(labels.scope_label, "Action %s", format_arg_cstr(event));
    labels.error_label = labels.scope_label;
    labels.catch_all = S("JavaScript threw error emit call action");
    call_action_source source = { call, leg, account };
    js_emit_event(ctx, str_from_cstr(event), labels, build_call_action, &source);
}

#define TELSRVD_CALL_ACTION(function, event)                                  \
    void function(duk_context* ctx, int call, int leg, int account)          \
    {                                                                         \
        js_emit_call_action(ctx, event, call, leg, account);                  \
    }
TELSRVD_CALL_ACTION(js_call_received, "call-received")
TELSRVD_CALL_ACTION(js_call_answered, "call-answered")
TELSRVD_CALL_ACTION(js_call_missed, "call-missed")
TELSRVD_CALL_ACTION(js_call_dialed_ringing, "call-dialed-ringing")
TELSRVD_CALL_ACTION(js_call_dialed_answered, "call-dialed-answered")
TELSRVD_CALL_ACTION(js_call_dialed_missed, "call-dialed-missed")
TELSRVD_CALL_ACTION(js_call_error_rejected, "call-error-rejected")
TELSRVD_CALL_ACTION(js_call_hungup, "call-hungup")
TELSRVD_CALL_ACTION(js_call_dialed, "call-dialed")
TELSRVD_CALL_ACTION(js_call_error_notavailable, "call-error-notavailable")
TELSRVD_CALL_ACTION(js_call_error_invalid, "call-error-invalid")
#undef TELSRVD_CALL_ACTION

// --- the general forms ---------------------------------------------------------------

static void build_text_map(duk_context* ctx, const void* data)
{
    duk_push_object(ctx);
    for (const auto& entry : *static_cast<const std::map<str, str>*>(data))
        js_put_prop_str(ctx, -1, entry.first, entry.second);
}

void js_emit(const str& name, const std::map<str, str>& values)
{
    js_emit_labels labels;
    str_format1(labels.scope_label, "Emit %s", format_arg_string(name));
    labels.error_label = labels.scope_label;
    str_format1(labels.catch_all, "JavaScript threw error for emit %s", format_arg_string(name));
    js_emit_event(js_global_context, name, labels, build_text_map, &values);
}

static void build_calls(duk_context* ctx, const void* data)
{
    duk_push_object(ctx);
    js_put_prop_int_cname(ctx, -1, "calls", *static_cast<const int*>(data));
}

void js_emit_calls(duk_context* ctx, const str& name, int count)
{
    js_emit_labels labels;
    labels.scope_label = S("Pbx Calls");
    str_format1(labels.error_label, "Calls %s", format_arg_string(name));
    labels.catch_all = S("JavaScript threw error emit calls");
    js_emit_event(ctx, name, labels, build_calls, &count);
}
