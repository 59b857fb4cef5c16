// The certificate, billing, ACD, performance-mail and emergency-number
// hooks (see admin_hooks.h).
#include "script/admin_hooks.h"

#include <algorithm>

#include "calls/script_services.h"
#include "calls/trunks/header_templates.h"
#include "config/account_entry.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/phone_number.h"
#include "core/resultset.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "duktape.h"
#include "script/engine.h"
#include "script/hooks.h"
#include "script/natives.h"
#include "script/values.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

str labelled(const char* format, const str& a)
{
    str out;
    str_format1(out, format, format_arg_string(a));
    return out;
}

std::vector<int> ascending(const resultset& rows)
{
    std::vector<int> ids;
    for (int id : rows)
        ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// --- certificates ------------------------------------------------------------------

struct acme_call {
    const std::vector<str>* names;
    const str* operation;
    const str* token;
    str answer;
};

void acme_operations(const std::vector<str>& names, const char* operation)
{
    if (js_global_context == nullptr)
        return;
    js_load_file_by_name(js_global_context, S("acme.js"));
    str op = str_from_cstr(operation);
    for (const str& name : names)
        js_acme_operation({ name }, op);
}

} // namespace

str js_acme_challenge(const str& target)
{
    acme_call data = { nullptr, nullptr, &target, {} };
    js_hook_call call;
    call.script_file = "acme.js";
    call.function = "acme";
    call.scope_label = S("ACME challenge");
    call.error_label = S("ACME Challenge");
    call.catch_all = S("JavaScript threw error ACME challenge");
    call.push = [](duk_context* ctx, void* p) {
        acme_call& d = *static_cast<acme_call*>(p);
        duk_push_object(ctx);
        js_put_prop_string(ctx, -1, "operation", S("challenge"));
        js_put_prop_string(ctx, -1, "token", *d.token);
        return 1;
    };
    call.read = [](duk_context* ctx, void* p) { static_cast<acme_call*>(p)->answer = js_get_string(ctx, -1); };
    call.data = &data;
    js_call_hook(call);
    return data.answer;
}

void js_acme_operation(const std::vector<str>& names, const str& operation)
{
    acme_call data = { &names, &operation, nullptr, {} };
    js_hook_call call;
    call.function = "acme";
    call.scope_label = labelled("ACME %s", operation);
    call.error_label = S("ACME Domain");
    call.catch_all = S("JavaScript threw error ACME operation");
    call.push = [](duk_context* ctx, void* p) {
        acme_call& d = *static_cast<acme_call*>(p);
        duk_push_object(ctx);
        js_put_prop_string(ctx, -1, "operation", *d.operation);
        duk_push_array(ctx);
        duk_uarridx_t n = 0;
        for (const str& name : *d.names) {
            // An empty name keeps no place in the array.
            if (string_is_empty(name))
                continue;
            js_push_str(ctx, name);
            duk_put_prop_index(ctx, -2, n++);
        }
        duk_put_prop_string(ctx, -2, "names");
        return 1;
    };
    call.data = &data;
    js_call_hook(call);
}

void acme_create(const std::vector<str>& names)
{
    acme_operations(names, "create");
}

void acme_refresh(const std::vector<str>& names)
{
    acme_operations(names, "refresh");
}

void acme_delete(const std::vector<str>& names)
{
    acme_operations(names, "delete");
}

// --- billing, ACD information, performance mail ---------------------------------

namespace {

duk_ret_t billing_callback(duk_context* ctx)
{
    int32_t id = duk_is_number(ctx, 0) ? js_to_int32(duk_get_number(ctx, 0)) : 0;
    int status = duk_is_number(ctx, 1) ? js_to_int32(duk_get_number(ctx, 1)) : 0;
    str body = js_get_string(ctx, 2);
    if (id != 0 && script_service_hooks.billing_reply != nullptr)
        script_service_hooks.billing_reply(id, status, body);
    return 0;
}

struct bill_call {
    int32_t id;
    int domain;
    const str *action, *json;
};

struct acd_call {
    int32_t id;
    int account, domain;
    const str* data;
};

} // namespace

void js_load_billing()
{
    if (js_global_context != nullptr)
        js_load_file_by_name(js_global_context, S("billing.js"));
}

void js_bill_account(int32_t connection_id, int domain, const str& action, const str& json)
{
    bill_call data = { connection_id, domain, &action, &json };
    js_hook_call call;
    call.script_file = "billing.js";
    call.function = "bill";
    call.guarded = true;
    call.scope_label = labelled("jsBillAccount %s", domain_name(domain));
    call.error_label = S("system.bill");
    call.catch_all = S("JavaScript threw error bill account");
    call.push = [](duk_context* ctx, void* p) {
        bill_call& d = *static_cast<bill_call*>(p);
        duk_push_object(ctx);
        js_put_prop_int_cname(ctx, -1, "id", d.id);
        js_put_prop_string(ctx, -1, "domain", domain_name(d.domain));
        js_put_prop_string(ctx, -1, "action", *d.action);
        if (!string_is_empty(*d.json))
            js_put_prop_string(ctx, -1, "json", *d.json);
        duk_push_c_function(ctx, billing_callback, 3);
        duk_put_prop_string(ctx, -2, "callback");
        return 1;
    };
    call.data = &data;
    js_call_hook(call);
}

void js_get_acd_info(int32_t connection_id, int account, int domain, const str& text)
{
    acd_call data = { connection_id, account, domain, &text };
    // restApiCallback answers it once.
    js_expect_answer(connection_id);
    js_hook_call call;
    call.function = "getAcdInfo";
    call.guarded = true;
    call.scope_label = S("Get ACD Info");
    call.error_label = S("system.getAcdInfo");
    call.catch_all = S("JavaScript threw error for get ACD info");
    call.push = [](duk_context* ctx, void* p) {
        acd_call& d = *static_cast<acd_call*>(p);
        duk_push_object(ctx);
        js_put_prop_int_cname(ctx, -1, "id", d.id);
        js_put_prop_int_cname(ctx, -1, "user", d.account);
        js_put_prop_int_cname(ctx, -1, "domain", d.domain);
        js_put_prop_string(ctx, -1, "data", *d.data);
        return 1;
    };
    call.data = &data;
    // Without the function, or when it threw, no callback will come: the
    // client must not wait for ever.
    if (!js_call_hook(call))
        js_answer_not_found(connection_id);
}

void js_performance_email()
{
    js_hook_call call;
    call.script_file = "emails.js";
    call.function = "emails.performance";
    call.guarded = true;
    call.scope_label = S("Send performance email");
    call.error_label = S("system.emails.performance");
    call.catch_all = S("JavaScript threw error for send system status");
    js_call_hook(call);
}

// --- emergency numbers and locations --------------------------------------------

namespace {

struct eani_call {
    const str *domain, *account, *number;
};

struct location_call {
    int domain;
    const str* operation;
    int id;
};

void push_location_event(duk_context* ctx, const location_call& d)
{
    duk_push_object(ctx);
    js_put_prop_string(ctx, -1, "operation", *d.operation);
    js_put_prop_int_cname(ctx, -1, "domain", d.domain);
    const str& op = *d.operation;
    bool by_location = equals_cstr(op, "add") || equals_cstr(op, "delete") || equals_cstr(op, "change");
    bool by_account = equals_cstr(op, "assign") || equals_cstr(op, "revoke") || equals_cstr(op, "move");
    if (!by_location && !by_account)
        return;
    js_put_prop_int_cname(ctx, -1, "id", d.id);
    if (equals_cstr(op, "add") || equals_cstr(op, "delete")) {
        duk_push_array(ctx);
        duk_uarridx_t n = 0;
        for (int account : ascending(find_rows2(users, users_domain.name, str_from_int(d.domain), users_type.name,
                                                S("extensions"))))
            if (account_location(d.domain, account) == d.id) {
                duk_push_int(ctx, account);
                duk_put_prop_index(ctx, -2, n++);
            }
        duk_put_prop_string(ctx, -2, "affected");
    } else if (equals_cstr(op, "assign")) {
        js_put_prop_int_cname(ctx, -1, "location", account_location(d.domain, d.id));
    }
}

str last_blank_part(const str& text)
{
    int at = -1;
    for (int64_t i = 0; i < string_length(text); i++)
        if (str_peek(text)[i] == ' ')
            at = static_cast<int>(i);
    return at < 0 ? text : substr_from(text, at + 1);
}

} // namespace

void js_eani_change(int domain, int account, const str& ani, bool emergency)
{
    if (js_global_context == nullptr || string_is_empty(ctrl_read_registry(SETTING_LOCATION_PROVIDER)))
        return;
    js_load_file_by_name(js_global_context, S("eani.js"));
    if (!emergency) {
        // The emergency number, when set, is what the provider knows.
        if (account != 0 && !string_is_empty(get_account_setting(account, S("eani"))))
            return;
        if (account == 0 && !string_is_empty(get(domains, domain, domains_e911_ani)))
            return;
    }
    if (string_is_empty(ani))
        return;
    str number = normalize_phone_number(domain, last_blank_part(ani));
    str dname = domain_name(domain);
    str aname = account != 0 ? account_name(account) : str();
    eani_call data = { &dname, &aname, &number };
    js_hook_call call;
    call.function = "eani";
    call.guarded = true;
    call.scope_label = labelled("EANI %s change", ani);
    call.error_label = S("EANI change");
    call.catch_all = S("JavaScript threw error for EANI changed");
    call.push = [](duk_context* ctx, void* p) {
        eani_call& d = *static_cast<eani_call*>(p);
        js_push_str(ctx, *d.domain);
        js_push_str(ctx, *d.account);
        js_push_str(ctx, *d.number);
        return 3;
    };
    call.data = &data;
    js_call_hook(call);
}

void js_sync_eani()
{
    if (string_is_empty(ctrl_read_registry(SETTING_LOCATION_PROVIDER)))
        return;
    std::vector<int> domain_rows = ascending(all_rows(domains));
    std::vector<int> accounts = ascending(find_active_accounts(users_type.name, S("extensions")));
    int wanted = static_cast<int>(domain_rows.size() + accounts.size());
    int allowed = to_int(ctrl_read_registry(SETTING_MAX_WEB_REQUESTS));
    if (allowed < wanted) {
        str line;
        str_format2(line, "Sync EANI: Increasing the number of web requests from %d to %d", format_arg_int(allowed),
                    format_arg_int(wanted));
        js_log_line(1, line);
        ctrl_write_registry(SETTING_MAX_WEB_REQUESTS, str_from_int(wanted), true);
    }
    for (int d : domain_rows) {
        str emergency = get(domains, d, domains_e911_ani);
        str plain = get(domains, d, domains_ani);
        if (!string_is_empty(emergency))
            js_eani_change(d, 0, emergency, true);
        else if (!string_is_empty(plain))
            js_eani_change(d, 0, plain, false);
    }
    for (int a : accounts) {
        int d = account_domain(a);
        str emergency = get_account_setting(a, S("eani"));
        str plain = get(users, a, users_ani);
        if (!string_is_empty(emergency))
            js_eani_change(d, a, emergency, true);
        else if (!string_is_empty(plain))
            js_eani_change(d, a, plain, false);
    }
}

void js_location_change(int domain, const str& operation, int id)
{
    if (js_global_context == nullptr)
        return;
    location_call data = { domain, &operation, id };
    js_hook_call call;
    call.script_file = "eani.js";
    call.function = "location";
    call.guarded = true;
    call.scope_label = labelled("location %s change", get(locations, id, locations_name));
    call.error_label = S("Location change");
    call.catch_all = S("JavaScript threw error for EANI operation");
    call.push = [](duk_context* ctx, void* p) {
        push_location_event(ctx, *static_cast<location_call*>(p));
        return 1;
    };
    call.data = &data;
    js_call_hook(call);
}
