// Phone buttons over REST: a domain's button templates with their preview
// and the provisioning script's catalogue, the layouts of a user's phones,
// and the history of the files provisioning generated for the user. The
// parsed button caches follow every stored change at once.
#include "web/rest/rest_handlers.h"

#include <vector>

#include "calls/presence/dialog_info.h"
#include "calls/presence/pickup_state.h"
#include "calls/presence/registration_contacts.h"
#include "calls/web_services.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/resultset.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/rest/query_args.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_reply.h"

namespace {

const str& ok_reason()
{
    static const str reason = str_from_cstr("Ok");
    return reason;
}

// A decimal id; 0 for anything else ("all", junk, nothing).
int decimal_id(const str& text)
{
    return is_decimal_number(text) ? to_int(text) : 0;
}

bool template_of_domain(int row, int domain)
{
    return row > 0 && row_exists(btmpl, row) && to_int(get(btmpl, row, btmpl_domain)) == domain;
}

// The device row of a MAC, as stored or in lower case (how phones and the
// device pages write it).
int device_by_mac(const str& mac)
{
    if (string_is_empty(mac))
        return 0;
    int row = find_row(macs, macs_adr.name, mac);
    return row != 0 ? row : find_row(macs, macs_adr.name, to_lower(mac));
}

// Both caches of a template: its parsed list and the domain's default
// layouts it gives.
void refresh_template_caches(int domain, int row, const str& buttons, const str& defaults)
{
    load_domain_buttons(row, buttons);
    if (web_service_hooks.set_model_button_defaults != nullptr)
        web_service_hooks.set_model_button_defaults(domain, row, defaults);
}

str template_list(int domain)
{
    str out = str_from_cstr("[");
    for (int row : find_rows(btmpl, btmpl_domain.name, str_from_int(domain))) {
        if (string_length(out) > 1)
            append_char(out, ',');
        str item;
        str_format5(item, "{\"id\":%d,\"name\":%j,\"models\":%j,\"defaults\":%j,\"buttons\":%j}", format_arg_int(row),
                    format_arg_string(get(btmpl, row, btmpl_name)), format_arg_string(get(btmpl, row, btmpl_models)),
                    format_arg_string(get(btmpl, row, btmpl_defaults)),
                    format_arg_string(get(btmpl, row, btmpl_buttons)));
        append(out, item);
    }
    append_char(out, ']');
    return out;
}

// A preview shows one tenant's layout to its own administrators only: the
// template must be the domain's (or none) and the device the domain's.
str template_preview(int domain, int row, const str& mac, const str& user)
{
    static const str refused = str_from_cstr("false");
    if (row != 0 && !template_of_domain(row, domain))
        return refused;
    int device = device_by_mac(mac);
    if (device == 0 || to_int(get(macs, device, macs_domain)) != domain)
        return refused;
    if (web_service_hooks.buttons_to_json == nullptr)
        return refused;
    str out = web_service_hooks.buttons_to_json(domain, find_account(domain, user), row, mac);
    return string_is_empty(out) ? refused : out;
}

void store_template(connection& c, int domain, int row, const str& body)
{
    json_value doc;
    if (!rest_json_body_object(c, body, doc))
        return;
    str name = json_get_string(doc, S("name"));
    str models = json_get_string(doc, S("models"));
    str buttons = json_get_string(doc, S("buttons"));
    str defaults = json_get_string(doc, S("defaults"));
    bool complete = !string_is_empty(name) && !string_is_empty(buttons);
    if (template_of_domain(row, domain)) {
        if (complete) {
            set(btmpl, row, btmpl_name, name, false, false);
            set(btmpl, row, btmpl_models, models, false, false);
            set(btmpl, row, btmpl_defaults, defaults, false, false);
            set(btmpl, row, btmpl_buttons, buttons, true, true);
            refresh_template_caches(domain, row, buttons, defaults);
        } else {
            // An empty name or layout is how a client deletes a template.
            delete_row(btmpl, row);
            refresh_template_caches(domain, row, str(), str());
        }
    } else if (complete) {
        // Another domain's id is never changed: the request makes a new
        // template of this domain.
        int created = create_row(btmpl, false);
        if (created != 0) {
            set(btmpl, created, btmpl_name, name, false, false);
            set(btmpl, created, btmpl_models, models, false, false);
            set(btmpl, created, btmpl_defaults, defaults, false, false);
            set(btmpl, created, btmpl_domain, str_from_int(domain), false, false);
            set(btmpl, created, btmpl_buttons, buttons, true, true);
            refresh_template_caches(domain, created, buttons, defaults);
            row = created;
        }
    }
    send_rest_json(c, str_from_int(row));
}

// Whether the account may change the device: it is assigned to it, and a
// template that exists is of the account's domain.
bool may_change_device(int account, int device, int template_row)
{
    bool assigned = false;
    str id = str_from_int(account);
    for (const str& word : split(get(macs, device, macs_user), ' '))
        if (equals(word, id))
            assigned = true;
    if (!assigned)
        return false;
    if (template_row == 0 || !row_exists(btmpl, template_row))
        return true;
    return to_int(get(btmpl, template_row, btmpl_domain)) == account_domain(account);
}

// "template" is sent as a string; a number is taken too.
int template_member(const json_value& doc)
{
    static const str key = str_from_cstr("template");
    if (json_has_string(doc, key))
        return to_int(json_get_string(doc, key));
    return json_get_int(doc, key);
}

} // namespace

void rest_domain_button_templates(connection& c, int domain, const str& method, const str& body, const str& query)
{
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    str id_text, mac, user, vendor, model;
    query_args5(query, S("id"), id_text, S("mac"), mac, S("user"), user, S("vendor"), vendor, S("model"), model);
    int row = decimal_id(id_text);
    if (equals_cstr(method, "GET")) {
        if (!string_is_empty(mac) && !string_is_empty(id_text)) {
            send_rest_json(c, template_preview(domain, row, mac, user));
        } else if (!string_is_empty(vendor) && !string_is_empty(model)) {
            str text = web_service_hooks.js_get_buttons != nullptr ? web_service_hooks.js_get_buttons(vendor, model, true)
                                                                   : str();
            send_rest_json(c, text);
        } else if (equals_cstr(id_text, "all")) {
            str text = web_service_hooks.js_get_vendor_and_models != nullptr
                           ? web_service_hooks.js_get_vendor_and_models()
                           : str();
            send_rest_json(c, text);
        } else if (template_of_domain(row, domain)) {
            str out;
            str_format3(out, "{\"id\":%d,\"name\":%j,\"buttons\":%j}", format_arg_int(row),
                        format_arg_string(get(btmpl, row, btmpl_name)),
                        format_arg_string(get(btmpl, row, btmpl_buttons)));
            send_rest_json(c, out);
        } else {
            send_rest_json(c, template_list(domain));
        }
        return;
    }
    if (equals_cstr(method, "POST")) {
        store_template(c, domain, row, body);
        return;
    }
    static const str line = str_from_cstr("REST: Unsupported call for domain button templates");
    rest_unsupported(c, line);
}

void rest_user_buttons(connection& c, int user, const str& method, const str& body)
{
    if (!rest_can_access_account(c, user)) {
        rest_deny(c);
        return;
    }
    if (equals_cstr(method, "GET")) {
        resultset devices = resultset_create();
        account_devices(user, devices);
        bool migrate = equals_cstr(ctrl_read_registry(SETTING_MIGRATE_BUTTONS), "true");
        str out = str_from_cstr("[");
        for (int device : devices) {
            str buttons = get(macs, device, macs_buttons);
            str templ = get(macs, device, macs_templ);
            str vendor = get(macs, device, macs_vendor);
            str model = get(macs, device, macs_model);
            // Shown converted, not stored: the row changes only when the
            // user saves a layout.
            if (migrate && string_is_empty(buttons) && string_is_empty(templ) &&
                web_service_hooks.load_buttons_with_upgrade != nullptr)
                buttons = web_service_hooks.load_buttons_with_upgrade(account_domain(user), user, vendor, model);
            if (string_length(out) > 1)
                append_char(out, ',');
            str item;
            str_format6(item, "{\"mac\":%j,\"buttons\":%j,\"template\":%j,\"vendor\":%j,\"model\":%j,\"version\":%j}",
                        format_arg_string(get(macs, device, macs_adr)), format_arg_string(buttons),
                        format_arg_string(templ), format_arg_string(vendor), format_arg_string(model),
                        format_arg_string(get(macs, device, macs_version)));
            append(out, item);
        }
        append_char(out, ']');
        send_rest_json(c, out);
        return;
    }
    if (equals_cstr(method, "POST")) {
        json_value doc;
        if (!rest_json_body_object(c, body, doc))
            return;
        str mac = json_get_string(doc, S("mac"));
        str buttons = json_get_string(doc, S("buttons"));
        int template_row = template_member(doc);
        int device = string_is_empty(mac) ? 0 : find_row(macs, macs_adr.name, mac);
        if (device == 0) {
            send_rest_json(c, str_from_cstr("false"));
            return;
        }
        // A refused change answers "true" as well: clients read the device
        // back to see what it holds.
        if (may_change_device(user, device, template_row)) {
            set(macs, device, macs_buttons, buttons, false, true);
            set(macs, device, macs_templ, str_from_int(template_row), true, true);
            load_account_buttons(device, buttons, template_row);
            resync_accounts(user);
        }
        send_rest_json(c, str_from_cstr("true"));
        return;
    }
    rest_unsupported(c);
}

void rest_user_generated(connection& c, int user, const str& method, const str&, const str& query)
{
    int domain = account_domain(user);
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        static const str line = str_from_cstr("REST: Unsupported call for domain userlist");
        rest_unsupported(c, line, domain >= 1 ? domain : 0);
        return;
    }
    str id, reset;
    query_args2(query, S("id"), id, S("reset"), reset);
    if (!string_is_empty(reset)) {
        if (web_service_hooks.pnp_history_reset != nullptr)
            web_service_hooks.pnp_history_reset(user);
        send_rest_json(c, str_from_cstr("true"));
        return;
    }
    // Generated files carry SIP and web passwords, and the list the phones'
    // request headers: none of it goes into the reply log, which the
    // domain's administrators read.
    if (string_is_empty(id)) {
        str list = web_service_hooks.pnp_history_json != nullptr ? web_service_hooks.pnp_history_json(user) : str();
        if (string_is_empty(list))
            list = str_from_cstr("{\"count\":0,\"history\":[]}");
        send_rest_response_unlogged(c, 200, ok_reason(), rest_json_type, list);
        return;
    }
    int record = to_int(id);
    str type = web_service_hooks.pnp_history_content_type != nullptr
                   ? web_service_hooks.pnp_history_content_type(user, record)
                   : str();
    if (string_is_empty(type))
        type = str_from_cstr("text/plain");
    str text = web_service_hooks.pnp_history_entry != nullptr ? web_service_hooks.pnp_history_entry(user, record) : str();
    send_rest_response_unlogged(c, 200, ok_reason(), type, text);
}
