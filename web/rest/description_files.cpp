// Reloading description files, and /rest/system/pagetemplate and
// /rest/system/pagedefault, with which a system administrator edits a
// file's system-level copy.
#include "web/rest/description_files.h"

#include "calls/trunks/area_codes.h"
#include "calls/trunks/phone_dial_plans.h"
#include "calls/web_services.h"
#include "config/settings.h"
#include "core/dates.h"
#include "core/file_layer.h"
#include "core/format.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "runtime/clock.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_handlers.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"

namespace {

// Templates count too, because the model list includes them: a changed template means loading the
// whole list again.
bool is_model_list_file(const str& name)
{
    if (equals(name, ctrl_read_registry(SETTING_PNP_DESCRIPTION)))
        return true;
    return web_service_hooks.is_pnp_template_file != nullptr && web_service_hooks.is_pnp_template_file(name);
}

// Looks for the domain-level row, the one with an empty user; a copy belonging to a single user
// does not count.
bool domain_has_own_model_list(int domain, const str& list)
{
    return find_row3(webpages, webpages_name.name, list, webpages_domain.name, str_from_int(domain),
                     webpages_user.name, empty_str) != 0;
}

// Calls the reload hook without a null test; reload_models has made it before coming here.
void load_domain_models(int domain, const str& list)
{
    if (!domain_has_own_model_list(domain, list))
        return;
    str text = find_file_plain(list, domain);
    if (!string_is_empty(text))
        web_service_hooks.reload_pnp_models(domain, text);
}

// The system's list is loaded first in either case. For domain 7 its text is loaded for 7,
// followed by 7's own list if there is one, so a domain whose copy was removed gets the system's
// text again. For 0, every domain with an own list is then loaded after it.
void reload_models(int domain)
{
    if (web_service_hooks.reload_pnp_models == nullptr)
        return;
    str list = ctrl_read_registry(SETTING_PNP_DESCRIPTION);
    web_service_hooks.reload_pnp_models(domain, find_system_file(list));
    if (domain != 0) {
        load_domain_models(domain, list);
        return;
    }
    for (int d : all_rows(domains))
        load_domain_models(d, list);
}

// The length test keeps n - 3 above zero and turns down a bare ".js"; "a.js" is the shortest name
// that passes.
bool is_script_name(const str& name)
{
    int n = string_length(name);
    return n >= 4 && equals_cstr(substr_from(name, n - 3), ".js");
}

} // namespace

// The model list is tested before the domain, as it is the only one that can differ per domain.
// The file names in settings are read at each call, so a changed setting counts from the next
// reload.
void reload_description_files(int domain, const str& name)
{
    if (is_model_list_file(name)) {
        reload_models(domain);
        return;
    }
    // What follows exists once for the whole system, so saving a domain's copy must not reload it.
    if (domain != 0)
        return;
    if (equals(name, ctrl_read_registry(SETTING_RING_DESCRIPTION))) {
        if (web_service_hooks.load_ringtones != nullptr)
            web_service_hooks.load_ringtones(find_system_file(name));
    } else if (equals(name, ctrl_read_registry(SETTING_DIALPLAN_DESCRIPTION))) {
        load_dialplans(find_system_file(name));
    } else if (equals_cstr(name, "areacodes.xml")) {
        load_area_codes(find_system_file(name));
    } else if (is_script_name(name)) {
        // The system's copy only: a domain's script must never run in the
        // context every domain shares.
        if (web_service_hooks.js_reload_file != nullptr)
            web_service_hooks.js_reload_file(name);
    }
}

void reload_all_description_files(const str& name)
{
    reload_description_files(0, name);
}

// Works on the row with empty domain and user, which is the system-level copy. GET reads through
// the file layer at domain 0; POST and PUT do the same thing, creating the row on the first save.
void rest_system_pagetemplate(connection& c, const str& method, const str& body, const str& item)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    // The name reaches the file layer, which reads disk with it.
    if (!is_safe_file_name(item)) {
        send_rest_bad_request(c);
        return;
    }
    if (equals_cstr(method, "GET")) {
        str timestamp;
        str text = find_file(item, timestamp, 0, 0);
        str out;
        str_format1(out, "%j", format_arg_string(text));
        send_rest_json(c, out);
    } else if (equals_cstr(method, "POST") || equals_cstr(method, "PUT")) {
        json_value v;
        json_parse(v, body);
        // The body is the file's whole text as one JSON string, not an object with members.
        str content = v.kind == JSON_STRING ? json_string(v) : str();
        int row = find_row3(webpages, webpages_name.name, item, webpages_domain.name, empty_str,
                            webpages_user.name, empty_str);
        // "original" takes the default text as it is when the row is created; later saves change
        // only the timestamp and the content.
        if (row == 0) {
            row = create_row(webpages, false);
            set(webpages, row, webpages_name, item, false, false);
            set(webpages, row, webpages_original, load_default_web_file(item, 0), false, false);
        }
        set(webpages, row, webpages_timestamp,
            format_http_date_numeric(static_cast<int64_t>(time_now() / 1000)), false, false);
        set(webpages, row, webpages_content, content, true, false);
        // Has to follow the storing of the content, because the loaders fetch the text by name
        // again and would otherwise read the previous one.
        reload_all_description_files(item);
        send_rest_json(c, S("{}"));
    } else {
        rest_unsupported(c, S("REST: Unsupported call for domain admins"), 0);
    }
}

// Answers with the default text even when a saved copy exists, unlike GET on pagetemplate. It
// changes nothing, so other methods are refused.
void rest_system_pagedefault(connection& c, const str& method, const str&, const str& item)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    // Checked before the method, since the name goes to load_default_web_file below.
    if (!is_safe_file_name(item)) {
        send_rest_bad_request(c);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c, S("REST: Unsupported call for domain admins"), 0);
        return;
    }
    str out;
    str_format1(out, "%j", format_arg_string(load_default_web_file(item, 0)));
    send_rest_json(c, out);
}
