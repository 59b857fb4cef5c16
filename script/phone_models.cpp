// The phone-model and redirection-service hooks (see phone_models.h).
#include "script/phone_models.h"

#include "config/accounts.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/resultset.h"
#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "duktape.h"
#include "net/listen_ports.h"
#include "script/engine.h"
#include "script/values.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

str labelled(const char* format, const str& a, const str& b)
{
    str out;
    str_format2(out, format, format_arg_string(a), format_arg_string(b));
    return out;
}

struct model_answer {
    str* vendor = nullptr;
    str* model = nullptr;
    str* version = nullptr;
    bool object = false;
};

// Reads the three common properties of an object answer.
void read_common(duk_context* ctx, model_answer& a)
{
    if (!duk_is_object(ctx, -1) || duk_is_function(ctx, -1))
        return;
    a.object = true;
    *a.vendor = js_get_prop_string(ctx, -1, "vendor");
    *a.model = js_get_prop_string(ctx, -1, "model");
    *a.version = js_get_prop_string(ctx, -1, "version");
}

struct dhcp_call {
    const str* args[4];
    model_answer answer;
};

int push_texts4(duk_context* ctx, void* p)
{
    dhcp_call& d = *static_cast<dhcp_call*>(p);
    for (const str* a : d.args)
        js_push_str(ctx, *a);
    return 4;
}

} // namespace

bool js_model_dhcp(const str& mac, const str& vendor_class, const str& host_name, const str& ip, str& vendor,
                   str& model, str& version)
{
    dhcp_call data;
    data.args[0] = &mac;
    data.args[1] = &vendor_class;
    data.args[2] = &host_name;
    data.args[3] = &ip;
    data.answer.vendor = &vendor;
    data.answer.model = &model;
    data.answer.version = &version;
    js_hook_call call;
    call.script_file = "model.js";
    call.function = "getVendorModelDhcp";
    call.scope_label = labelled("Model DHCP %s %s", vendor, model);
    call.error_label = labelled("Model DHCP %s %s", vendor_class, host_name);
    str_format4(call.catch_all, "JavaScript threw error for DHCP(%s %s %s %s)", format_arg_string(mac),
                format_arg_string(vendor_class), format_arg_string(host_name), format_arg_string(ip));
    call.push = push_texts4;
    call.read = [](duk_context* ctx, void* p) { read_common(ctx, static_cast<dhcp_call*>(p)->answer); };
    call.data = &data;
    return js_call_hook(call) && data.answer.object;
}

namespace {

struct http_call {
    const str* mac;
    const str* user_agent;
    model_answer answer;
};

} // namespace

bool js_model_http(const str& mac, const str& user_agent, str& vendor, str& model, str& version)
{
    http_call data{ &mac, &user_agent, {} };
    data.answer.vendor = &vendor;
    data.answer.model = &model;
    data.answer.version = &version;
    js_hook_call call;
    call.script_file = "model.js";
    call.function = "getVendorModelHttp";
    call.scope_label = labelled("Model Http %s %s", mac, user_agent);
    call.error_label = labelled("Model HTTP %s %s", mac, user_agent);
    call.catch_all = labelled("JavaScript threw error for HTTP(%s %s)", mac, user_agent);
    call.push = [](duk_context* ctx, void* p) {
        http_call& d = *static_cast<http_call*>(p);
        js_push_str(ctx, *d.mac);
        js_push_str(ctx, *d.user_agent);
        return 2;
    };
    call.read = [](duk_context* ctx, void* p) { read_common(ctx, static_cast<http_call*>(p)->answer); };
    call.data = &data;
    return js_call_hook(call) && data.answer.object;
}

namespace {

struct tftp_call {
    const str* file_name;
    const str* user;
    model_answer answer;
    str* mac;
    str* response;
    str* encoding;
    bool* show;
};

} // namespace

bool js_model_tftp(const str& file_name, const str& user, str& vendor, str& model, str& version, str& mac,
                   str& response, str& encoding, bool& show)
{
    show = false;
    tftp_call data{ &file_name, &user, {}, &mac, &response, &encoding, &show };
    data.answer.vendor = &vendor;
    data.answer.model = &model;
    data.answer.version = &version;
    js_hook_call call;
    call.script_file = "model.js";
    call.function = "getVendorModelTftp";
    call.scope_label = labelled("Model Tftp %s %s", vendor, model);
    str_format1(call.error_label, "Model TFTP %s", format_arg_string(file_name));
    call.catch_all = labelled("JavaScript threw error for TFTP(%s %s)", file_name, user);
    call.push = [](duk_context* ctx, void* p) {
        tftp_call& d = *static_cast<tftp_call*>(p);
        js_push_str(ctx, *d.file_name);
        js_push_str(ctx, *d.user);
        return 2;
    };
    call.read = [](duk_context* ctx, void* p) {
        tftp_call& d = *static_cast<tftp_call*>(p);
        read_common(ctx, d.answer);
        if (!d.answer.object)
            return;
        *d.mac = js_get_prop_string(ctx, -1, "mac");
        *d.response = js_get_prop_string(ctx, -1, "response");
        *d.encoding = js_get_prop_string(ctx, -1, "encoding");
        *d.show = string_is_empty(*d.response) || js_get_prop_bool(ctx, -1, "show", false);
    };
    call.data = &data;
    bool ok = js_call_hook(call) && data.answer.object;
    if (!ok)
        show = false;
    return ok;
}

namespace {

struct sip_call {
    const str* args[4];
    model_answer answer;
    str* url;
    bool* notify;
    bool* contact;
};

} // namespace

bool js_model_sip(const str& mac, const str& vendor_in, const str& model_in, const str& version_in, str& vendor,
                  str& model, str& version, str& url, bool& notify, bool& contact)
{
    notify = false;
    contact = false;
    sip_call data{ { &vendor_in, &model_in, &version_in, &mac }, {}, &url, &notify, &contact };
    data.answer.vendor = &vendor;
    data.answer.model = &model;
    data.answer.version = &version;
    js_hook_call call;
    call.script_file = "model.js";
    call.function = "getVendorModelSip";
    call.scope_label = labelled("Model SIP %s %s", vendor, model);
    str_format3(call.error_label, "Model SIP %s %s %s", format_arg_string(vendor_in), format_arg_string(model_in),
                format_arg_string(version_in));
    str_format3(call.catch_all, "JavaScript threw error for SIP(%s %s %s)", format_arg_string(vendor_in),
                format_arg_string(model_in), format_arg_string(version_in));
    call.push = [](duk_context* ctx, void* p) {
        sip_call& d = *static_cast<sip_call*>(p);
        for (const str* a : d.args)
            js_push_str(ctx, *a);
        return 4;
    };
    call.read = [](duk_context* ctx, void* p) {
        sip_call& d = *static_cast<sip_call*>(p);
        read_common(ctx, d.answer);
        if (!d.answer.object)
            return;
        *d.url = js_get_prop_string(ctx, -1, "url");
        *d.notify = js_get_prop_bool(ctx, -1, "notify", false);
        *d.contact = js_get_prop_bool(ctx, -1, "contact", false);
    };
    call.data = &data;
    bool ok = js_call_hook(call) && data.answer.object;
    if (!ok)
        notify = contact = false;
    return ok;
}

// --- redirection services -----------------------------------------------------

namespace {

bool redirection_configured()
{
    for (const char* name : { "provuser", "provuser2", "provuser3", "provuser4", "provuser5", "provuser6",
                              "provuser9" }) {
        int index = setting_index_by_name(str_from_cstr(name));
        if (index < SETTING_COUNT && !string_is_empty(ctrl_read_registry(index)))
            return true;
    }
    return false;
}

struct rps_call {
    const str* operation;
    const str* mac;
    const str* domain_name;
    int http_port;
    int https_port;
};

str upper_letters(const str& text)
{
    str out;
    for (int i = 0; i < string_length(text); i++) {
        int ch = string_char_at(text, i);
        append_char(out, static_cast<uint8_t>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch));
    }
    return out;
}

void rps_add(const str& mac, int domain)
{
    js_rps(str_from_cstr("add"), mac, domain_name(domain), http_port_number(), https_port_number());
}

} // namespace

void js_rps(const str& operation, const str& mac, const str& domain_name, int http_port, int https_port)
{
    if (!redirection_configured())
        return;
    rps_call data{ &operation, &mac, &domain_name, http_port, https_port };
    js_hook_call call;
    call.script_file = "rps.js";
    call.function = "rps";
    str_format1(call.scope_label, "RPS %s", format_arg_string(mac));
    str_format3(call.error_label, "RPS %s %s %s", format_arg_string(operation), format_arg_string(mac),
                format_arg_string(domain_name));
    str_format3(call.catch_all, "JavaScript threw error for RPS(%s %s %s)", format_arg_string(operation),
                format_arg_string(mac), format_arg_string(domain_name));
    call.push = [](duk_context* ctx, void* p) {
        rps_call& d = *static_cast<rps_call*>(p);
        js_push_str(ctx, *d.operation);
        js_push_str(ctx, *d.mac);
        js_push_str(ctx, *d.domain_name);
        duk_push_int(ctx, d.http_port);
        duk_push_int(ctx, d.https_port);
        return 5;
    };
    call.data = &data;
    js_call_hook(call);
}

void rps_update_macs(int domain, const str& macs_list, int add)
{
    for (const str& piece : split(macs_list, ' ')) {
        if (string_is_empty(piece))
            continue;
        str mac = upper_letters(piece);
        if (add != 0)
            rps_add(mac, domain);
        else
            js_rps(str_from_cstr("sub"), mac, str(), 0, 0);
    }
}

void rps_reset_all()
{
    js_rps(str_from_cstr("reset"), str(), str(), 0, 0);
    for (int device : all_rows(macs))
        rps_add(get(macs, device, macs_adr), to_int(get(macs, device, macs_domain)));
}

void rps_add_domain_devices(int domain)
{
    for (int device : find_rows(macs, macs_domain.name, str_from_int(domain)))
        rps_add(get(macs, device, macs_adr), domain);
}

void rps_add_account_devices(int domain, int account)
{
    for (int device : find_rows(macs, macs_domain.name, str_from_int(domain)))
        for (const str& piece : split(get(macs, device, macs_user), ' '))
            if (!string_is_empty(piece) && to_int(piece) == account)
                rps_add(get(macs, device, macs_adr), to_int(get(macs, device, macs_domain)));
}
