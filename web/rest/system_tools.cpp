// /rest/system/trunks, the ringtone lists of the system and of a domain,
// /rest/system/swupdate and /rest/system/script: thin layers over the
// trunk table, the provisioning engine, the update engine and the script
// host.
//
// An update installs files fetched from the list's links, executables
// among them, so only a list fetched over https (the engine checks the
// server's certificate) is started; a plain http URL is refused with
// "false" and a log line. An empty URL still answers "true", as clients
// expect, with its own log line and nothing started.
#include "web/rest/rest_handlers.h"

#include "calls/web_services.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_walk.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_reply.h"

namespace {

const str& system_admins_line()
{
    static const str line = S("REST: Unsupported call for system admins");
    return line;
}

bool column_is_true(int trunk, const table_column& column)
{
    return equals_cstr(to_lower(get_ref(trunks, trunk, column)), "true");
}

str trunk_list()
{
    str out = S("{");
    for (int t = first(trunks); t != 0; t = next_row(trunks, t)) {
        str item;
        str_format6(item, "\"%j\":{\"name\":%j,\"type\":%j,\"domain\":%j,\"disabled\":%j,\"global\":%j}",
                    format_arg_int(t), format_arg_string(get(trunks, t, trunks_name)),
                    format_arg_string(get(trunks, t, trunks_type)),
                    format_arg_int(to_int(get(trunks, t, trunks_domain))),
                    format_arg_bool(column_is_true(t, trunks_dis)), format_arg_bool(column_is_true(t, trunks_global)));
        if (string_length(out) > 1)
            append_char(out, ',');
        append(out, item);
    }
    append_char(out, '}');
    return out;
}

str ringtones(int domain, const str& language)
{
    if (web_service_hooks.ringtones_json == nullptr)
        return S("[]");
    return web_service_hooks.ringtones_json(domain, language);
}

software_update_progress& update_progress()
{
    // Nothing runs without the engine; the flags still show what was asked.
    static software_update_progress own;
    if (web_service_hooks.software_update_status != nullptr)
        if (software_update_progress* p = web_service_hooks.software_update_status(); p != nullptr)
            return *p;
    return own;
}

str update_status()
{
    const software_update_progress& p = update_progress();
    str out;
    str_format5(out, "{\"total\":%j,\"done\":%j,\"initiated\":%j,\"finished\":%j,\"success\":%j}",
                format_arg_int(p.total), format_arg_int(p.done), format_arg_bool(p.initiated),
                format_arg_bool(p.finished), format_arg_bool(p.success));
    return out;
}

// "https://" (any case) and a host after it.
bool is_https_url(const str& url)
{
    return string_length(url) > 8 && equals_cstr(to_lower(str_left(url, 8)), "https://") &&
           str_data(url)[8] != '/';
}

void log_update_refused(int domain, const str& url)
{
    if (!log_wanted(LOG_WEBSERVER, 2, domain))
        return;
    str line;
    if (string_is_empty(url))
        line = S("REST: Software update without a URL, nothing started");
    else
        str_format1(line, "REST: Software update refused, %s is not an https URL", format_arg_string(url));
    log_add_message_both(LOG_WEBSERVER, 2, domain, line);
}

// The answer for a started update, or for an empty URL; false for a URL
// that is not https.
bool request_update(connection& c, const str& body)
{
    if (web_service_hooks.syslog_message != nullptr)
        web_service_hooks.syslog_message(S("Request software update"));
    json_value request;
    json_parse(request, body);
    str url = json_get_string(request, S("url"));
    if (string_is_empty(url)) {
        log_update_refused(c.domain_id, url);
        return true;
    }
    if (!is_https_url(url)) {
        log_update_refused(c.domain_id, url);
        return false;
    }
    software_update_progress& p = update_progress();
    p.initiated = true;
    p.finished = false;
    if (web_service_hooks.start_software_update != nullptr)
        web_service_hooks.start_software_update(url);
    return true;
}

} // namespace

void rest_system_trunks(connection& c, const str& method, const str&)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c, system_admins_line());
        return;
    }
    send_rest_json(c, trunk_list());
}

void rest_system_ringtones(connection& c, const str& method, const str& item)
{
    // The phones' ringtone names are no secret: the list needs no login.
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c, system_admins_line());
        return;
    }
    send_rest_json(c, ringtones(0, item));
}

void rest_domain_ringtones(connection& c, int domain, const str& method, const str& item)
{
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c, system_admins_line());
        return;
    }
    send_rest_json(c, ringtones(domain, item));
}

void rest_system_swupdate(connection& c, const str& method, const str& body)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    if (equals_cstr(method, "GET")) {
        send_rest_json(c, update_status());
        return;
    }
    if (equals_cstr(method, "PUT") || equals_cstr(method, "POST")) {
        send_rest_json(c, request_update(c, body) ? S("true") : S("false"));
        return;
    }
    rest_unsupported(c, S("REST: Unsupported call for software update"));
}

void rest_system_script(connection& c, const str& method, const str& body, const str&)
{
    // Scripts run with every right of the system: only the super
    // administrator, and never while no password protects that login.
    if (!rest_is_super_admin(c, true)) {
        rest_deny(c, REST_DENY_LOWER_D);
        return;
    }
    if (!equals_cstr(method, "POST")) {
        rest_unsupported(c, S("REST: Unsupported call for script"));
        return;
    }
    bool ran = web_service_hooks.js_run_script != nullptr && web_service_hooks.js_run_script(body);
    static const str ok = S("Ok");
    send_rest_response(c, 200, ok, S("text/plain"), ran ? S("true") : S("false"));
}
