// The script service hooks of phones and provisioning (see hooks.h).
#include "script/hooks.h"

#include <map>

#include "calls/presence/pickup_state.h"
#include "calls/script_services.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "duktape.h"
#include "script/engine.h"
#include "script/natives.h"
#include "script/values.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// Holds the text a script function answered. Each hook in this file keeps its inputs and answer in
// a local struct and passes its address to js_call_hook as data; the push and read callbacks cast
// that pointer back. When read never runs, because the script is missing or throws, the text stays
// empty, and that is what the hook returns.
struct text_answer {
    str text;
};

// Reads the value on top of the stack and leaves it there. An answer of another type, such as 7 or
// {}, gives the empty text without a log line.
void read_text(duk_context* ctx, void* data)
{
    static_cast<text_answer*>(data)->text = js_get_string(ctx, -1);
}

// Outside any protected call a wrong type raises the engine's error, which
// js_call_hook's catch-all takes: the empty text.
void read_text_or_bytes(duk_context* ctx, void* data)
{
    // Byte answers count as text here: new Uint8Array([0x6f, 0x6b]) gives "ok".
    static_cast<text_answer*>(data)->text = js_get_string_or_buffer(ctx, -1);
}

// The number of %s in format must match the overload: one here, two in the next.
str labelled(const char* format, const str& a)
{
    str out;
    str_format1(out, format, format_arg_string(a));
    return out;
}

str labelled(const char* format, const str& a, const str& b)
{
    str out;
    str_format2(out, format, format_arg_string(a), format_arg_string(b));
    return out;
}

// Looks for either character alone, so a lone "\n" is found as well as the pair "\r\n".
bool has_line_break(const str& text)
{
    return contains_char(text, '\r') || contains_char(text, '\n');
}

} // namespace

// --- check-sync --------------------------------------------------------------

struct check_sync_call {
    // Points at the caller's string. That suffices because js_call_hook runs the callbacks before
    // it returns, while the caller's arguments still live.
    const str* user_agent;
    bool reboot;
    text_answer answer;
};

// Calls system.checksync(user agent, reboot) and passes its text through one check before
// returning it. "check-sync;reboot=true" comes back as it is, while a text with a line break, a
// number or a failing script all give the empty text.
str js_check_sync(const str& user_agent, bool reboot)
{
    check_sync_call data = { &user_agent, reboot, {} };
    js_hook_call call;
    call.script_file = "checksync.js";
    call.function = "checksync";
    // With guarded set, a missing file, a missing function or a missing system object is no error:
    // the hook returns its empty answer and logs nothing. Without it the same cases log "Script
    // error" with error_label.
    call.guarded = true;
    call.scope_label = labelled("Check Sync %s", user_agent);
    call.error_label = S("jsCheckSync");
    // Logged when the engine raises an error outside the script function's own call; an exception
    // thrown inside the function is logged under error_label instead.
    call.catch_all = labelled("JavaScript threw error for check-sync %s", user_agent);
    // The lambda captures nothing, so its inputs must come through p. It returns how many
    // arguments it pushed, which must match the pushes above the return.
    call.push = [](duk_context* ctx, void* p) {
        check_sync_call& d = *static_cast<check_sync_call*>(p);
        js_push_str(ctx, *d.user_agent);
        duk_push_boolean(ctx, d.reboot);
        return 2;
    };
    call.read = [](duk_context* ctx, void* p) {
        read_text(ctx, &static_cast<check_sync_call*>(p)->answer);
    };
    call.data = &data;
    js_call_hook(call);
    // The text becomes the NOTIFY's Event header.
    if (has_line_break(data.answer.text)) {
        // The whole text is dropped, not cut at the break, because a line break inside a header
        // would end it and let the rest be read as another header.
        js_log_line(2, S("Script error jsCheckSync: the event text holds a line break, dropped"));
        return str();
    }
    return data.answer.text;
}

// The answer starts as false and changes only when the script ran and read was called.
struct one_text_call {
    const str* text;
    bool answer;
};

// Calls system.subscribe(text). A missing or throwing script gives false, so only a script that
// answers true can turn a subscription down.
bool js_reject_subscribe(const str& text)
{
    one_text_call data = { &text, false };
    js_hook_call call;
    call.script_file = "checksync.js";
    call.function = "subscribe";
    call.guarded = true;
    call.scope_label = labelled("Reject Subscribe %s", text);
    call.error_label = S("RejectSubscribe");
    call.catch_all = labelled("JavaScript threw error for reject subscribe %s", text);
    call.push = [](duk_context* ctx, void* p) {
        js_push_str(ctx, *static_cast<one_text_call*>(p)->text);
        return 1;
    };
    call.read = [](duk_context* ctx, void* p) {
        // The type test comes first so that nothing is coerced: 1 or 'true' counts as false, and
        // only a real boolean true gives true.
        static_cast<one_text_call*>(p)->answer = duk_is_boolean(ctx, -1) && duk_get_boolean(ctx, -1);
    };
    call.data = &data;
    js_call_hook(call);
    return data.answer;
}

// --- phone models and buttons ------------------------------------------------

struct vendor_model_call {
    // Shared by the hooks that start with a vendor and a model. Only js_get_buttons passes the
    // flag on to its script; the others fill it with false and never push it.
    const str* vendor;
    const str* model;
    bool flag;
    text_answer answer;
};

// Pushes the first two arguments. A caller that adds more ignores this count and returns its own
// total.
static int push_vendor_model(duk_context* ctx, void* p)
{
    vendor_model_call& d = *static_cast<vendor_model_call*>(p);
    js_push_str(ctx, *d.vendor);
    js_push_str(ctx, *d.model);
    return 2;
}

// Expects p to be a vendor_model_call itself, so js_upgrade_buttons, whose data is a larger
// struct, needs a reader of its own.
static void read_vendor_model_text(duk_context* ctx, void* p)
{
    read_text(ctx, &static_cast<vendor_model_call*>(p)->answer);
}

str js_get_buttons(const str& vendor, const str& model, bool flag)
{
    vendor_model_call data = { &vendor, &model, flag, {} };
    js_hook_call call;
    call.script_file = "model.js";
    call.function = "getButtons";
    call.guarded = true;
    call.scope_label = labelled("Get buttons for %s %s", vendor, model);
    call.error_label = S("jsGetButtons");
    call.catch_all = labelled("JavaScript threw error for get buttons %s %s", vendor, model);
    // The flag becomes the third argument, after vendor and model, hence the count of 3.
    call.push = [](duk_context* ctx, void* p) {
        push_vendor_model(ctx, p);
        duk_push_boolean(ctx, static_cast<vendor_model_call*>(p)->flag);
        return 3;
    };
    call.read = read_vendor_model_text;
    call.data = &data;
    js_call_hook(call);
    return data.answer.text;
}

// Sets no push callback, so the script function is called with no arguments. The data is a bare
// text_answer, which lets read_text serve as the reader directly.
str js_get_vendor_and_models()
{
    text_answer data;
    js_hook_call call;
    call.script_file = "model.js";
    call.function = "getVendorAndModels";
    call.guarded = true;
    call.scope_label = S("Vendor and Models");
    call.error_label = S("jsGetVendorAndModels");
    call.catch_all = S("JavaScript threw error for vendor and models");
    call.read = read_text;
    call.data = &data;
    js_call_hook(call);
    return data.text;
}

// Leaves guarded unset: a missing upgrade.js or oldModelName logs "Script error Model DHCP" and
// gives the empty text.
str js_upgrade_vendor_model(const str& vendor, const str& model)
{
    vendor_model_call data = { &vendor, &model, false, {} };
    js_hook_call call;
    call.script_file = "upgrade.js";
    call.function = "oldModelName";
    call.scope_label = labelled("GetOldVendorModel %s %s", vendor, model);
    call.error_label = S("Model DHCP");
    call.catch_all = S("JavaScript threw error for upgrading vendor and model");
    call.push = push_vendor_model;
    call.read = read_vendor_model_text;
    call.data = &data;
    js_call_hook(call);
    return data.answer.text;
}

struct upgrade_buttons_call {
    vendor_model_call names;
    int domain;
    const std::vector<button>* buttons;
};

// Leaves one object on the stack, keyed by button number. Buttons numbered 1, 2, 1 give two
// members, "1" holding the third button.
static void push_legacy_buttons(duk_context* ctx, const std::vector<button>& buttons)
{
    duk_push_object(ctx);
    for (const button& b : buttons) {
        duk_push_object(ctx);
        js_put_prop_string(ctx, -1, "type", b.type);
        js_put_prop_string(ctx, -1, "parameter", b.parameter);
        js_put_prop_string(ctx, -1, "pickup", b.pickup);
        js_put_prop_string(ctx, -1, "label", b.label);
        js_put_prop_string(ctx, -1, "identity", b.identity);
        js_put_prop_string(ctx, -1, "mode", b.mode);
        // A repeated number replaces the earlier member's value.
        js_push_str(ctx, b.number);
        // The stack holds outer object, button, number, but duk_put_prop wants the key below the
        // value. After the swap the outer object is at -3, and the put removes both key and value.
        duk_swap_top(ctx, -2);
        duk_put_prop(ctx, -3);
    }
}

// Leaves one object on the stack that maps the account names of this domain to their type, such as
// {"40":"extensions","50":"hunts"}.
static void push_domain_accounts(duk_context* ctx, int domain)
{
    duk_push_object(ctx);
    resultset rows = find_rows(users, users_domain.name, str_from_int(domain));
    for (int account : rows) {
        // The key is pushed before the value here, so no swap is needed.
        js_push_str(ctx, account_name(account));
        js_push_str(ctx, get(users, account, users_type));
        duk_put_prop(ctx, -3);
    }
}

str js_upgrade_buttons(int domain, const std::vector<button>& buttons, const str& vendor,
                       const str& model)
{
    upgrade_buttons_call data = { { &vendor, &model, false, {} }, domain, &buttons };
    // The conversion may use the phone-model functions.
    js_load_file_by_name(js_global_context, S("upgrade.js"));
    js_hook_call call;
    call.script_file = "model.js";
    call.function = "upgradeButtons";
    call.scope_label = labelled("ConvertOldButtons %s %s", vendor, model);
    call.error_label = S("ConvertOldButtons");
    call.catch_all = S("JavaScript threw error for upgrading buttons");
    call.push = [](duk_context* ctx, void* p) {
        upgrade_buttons_call& d = *static_cast<upgrade_buttons_call*>(p);
        // push_vendor_model casts its pointer to vendor_model_call, so it gets the address of
        // names and not p.
        push_vendor_model(ctx, &d.names);
        push_legacy_buttons(ctx, *d.buttons);
        push_domain_accounts(ctx, d.domain);
        return 4;
    };
    call.read = [](duk_context* ctx, void* p) {
        read_text_or_bytes(ctx, &static_cast<upgrade_buttons_call*>(p)->names.answer);
    };
    call.data = &data;
    js_call_hook(call);
    return data.names.answer.text;
}

// --- time zones ----------------------------------------------------------------

struct timezones_call {
    const str* flavour;
    const str* server_address;
    const str* zone;
    text_answer answer;
};

// Calls system.timezones(flavour, parameters). The parameters are gathered inside push, from the
// zone and server address, which the script doesn't receive as arguments of their own.
str js_timezones(const str& flavour, const str& server_address, const str& zone)
{
    timezones_call data = { &flavour, &server_address, &zone, {} };
    js_hook_call call;
    call.script_file = "timezones.js";
    call.function = "timezones";
    call.guarded = true;
    call.scope_label = S("Calculate timezone data");
    call.error_label = S("system.timezones");
    call.catch_all = S("JavaScript threw error for get timezone");
    call.push = [](duk_context* ctx, void* p) {
        timezones_call& d = *static_cast<timezones_call*>(p);
        std::map<str, str> texts;
        std::map<str, int> numbers;
        // The hook is optional. When it is unset, or knows nothing of the zone, both maps stay
        // empty and the script gets {}.
        if (script_service_hooks.get_parameters != nullptr)
            script_service_hooks.get_parameters(*d.zone, *d.server_address, texts, numbers);
        js_push_str(ctx, *d.flavour);
        duk_push_object(ctx);
        // Texts go in before numbers, each in the map's key order. An empty name is skipped, and a
        // name in both maps ends up with the number.
        for (const auto& t : texts)
            if (!string_is_empty(t.first))
                js_put_prop_str(ctx, -1, t.first, t.second);
        for (const auto& n : numbers)
            if (!string_is_empty(n.first))
                js_put_prop_int(ctx, -1, n.first, n.second);
        return 2;
    };
    call.read = [](duk_context* ctx, void* p) {
        read_text(ctx, &static_cast<timezones_call*>(p)->answer);
    };
    call.data = &data;
    js_call_hook(call);
    return data.answer.text;
}

// --- phone application pages ------------------------------------------------------

struct app_call {
    // The pointers code, reason, type and answer lead straight to the caller's variables, which
    // read_app_answer fills.
    int domain, account;
    const str *method, *base, *path, *body, *content_type;
    int* code;
    str *reason, *type, *answer;
};

// Default explanations for answers that give none. A code not listed, such as 302, becomes
// "Unknown".
static const struct {
    int code;
    const char* explanation;
} app_explanations[] = {
    { 200, "Ok" }, { 401, "Unauthorized" }, { 403, "Forbidden" }, { 404, "Not Found" },
};

// Writes the four results together at the end, after the answer proved to be an object, so a
// refused answer leaves the caller's values untouched.
static void read_app_answer(duk_context* ctx, void* p)
{
    app_call& d = *static_cast<app_call*>(p);
    // The engine counts functions as objects, so they are excluded separately. An answer such as 5
    // or 'text' is reported and ends here.
    if (!duk_is_object(ctx, -1) || duk_is_function(ctx, -1)) {
        js_report_error(ctx, S("system.app"));
        return;
    }
    duk_get_prop_string(ctx, -1, "code");
    // Only a real number counts: { code: 403 } gives 403, while { code: '403' } or no code gives
    // 200.
    int code = duk_is_number(ctx, -1) ? js_to_int32(duk_get_number(ctx, -1)) : 200;
    // Puts the answer object back on top, where the reads below look for it at -1.
    duk_pop(ctx);
    str explanation = js_get_prop_string(ctx, -1, "explanation");
    if (string_is_empty(explanation)) {
        explanation = S("Unknown");
        for (const auto& e : app_explanations)
            if (e.code == code)
                explanation = str_from_cstr(e.explanation);
    }
    *d.code = code;
    *d.reason = explanation;
    *d.type = js_get_prop_string(ctx, -1, "content-type");
    *d.answer = js_get_prop_string(ctx, -1, "body");
}

// The caller must preset code, reason, type and answer, since they keep those values whenever the
// script is missing, throws or answers something other than an object.
void js_app_request(int domain, int account, const str& method, const str& base, const str& path,
                    const str& body, const str& content_type, int& code, str& reason, str& type,
                    str& answer)
{
    app_call data = { domain, account, &method, &base, &path, &body, &content_type,
                      &code, &reason, &type, &answer };
    js_hook_call call;
    call.script_file = "app.js";
    call.function = "app";
    call.guarded = true;
    call.error_label = S("system.app");
    call.catch_all = S("JavaScript threw error for XML app");
    // The script gets a single request object; user and domain are the numbers passed in, not
    // names.
    call.push = [](duk_context* ctx, void* p) {
        app_call& d = *static_cast<app_call*>(p);
        duk_push_object(ctx);
        js_put_prop_string(ctx, -1, "method", *d.method);
        js_put_prop_string(ctx, -1, "path", *d.path);
        js_put_prop_string(ctx, -1, "body", *d.body);
        js_put_prop_string(ctx, -1, "content-type", *d.content_type);
        js_put_prop_string(ctx, -1, "base", *d.base);
        js_put_prop_int_cname(ctx, -1, "user", d.account);
        js_put_prop_int_cname(ctx, -1, "domain", d.domain);
        return 1;
    };
    call.read = read_app_answer;
    call.data = &data;
    js_call_hook(call);
}

// --- QR codes ----------------------------------------------------------------------

struct qrcode_call {
    const str* text;
    int size;
    text_answer answer;
};

// Calls system.qrcode(text, size). The result may hold binary data; an answer that is neither text
// nor bytes logs the catch-all line and gives the empty text.
str js_qrcode(const str& text, int size)
{
    qrcode_call data = { &text, size, {} };
    js_hook_call call;
    call.script_file = "qrcode.js";
    call.function = "qrcode";
    call.guarded = true;
    call.error_label = S("qrcode");
    call.catch_all = S("JavaScript threw error for QR code");
    call.push = [](duk_context* ctx, void* p) {
        qrcode_call& d = *static_cast<qrcode_call*>(p);
        js_push_str(ctx, *d.text);
        duk_push_int(ctx, d.size);
        return 2;
    };
    call.read = [](duk_context* ctx, void* p) {
        read_text_or_bytes(ctx, &static_cast<qrcode_call*>(p)->answer);
    };
    call.data = &data;
    js_call_hook(call);
    return data.answer.text;
}
