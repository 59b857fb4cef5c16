// The session documents, the session switches and the apps' session
// information.
#include "web/rest/session_documents.h"

#include <vector>

#include "calls/presence/registrar.h"
#include "calls/trunks/web_language.h"
#include "calls/web_services.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/carddav_account.h"
#include "core/dictionary.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "crypto/constant_time.h"
#include "crypto/hash.h"
#include "net/access_list.h"
#include "net/connection.h"
#include "runtime/clock.h"
#include "runtime/tcp.h"
#include "runtime/timer.h"
#include "runtime/version.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/pages/web_links.h"
#include "web/rest/call_history.h"
#include "web/rest/login_history.h"
#include "web/rest/rest_clock.h"
#include "web/rest/rest_login.h"
#include "web/rest/rest_permissions.h"
#include "web/rest/second_factor.h"
#include "web/server/http_sessions.h"
#include "web/server/router.h"

namespace {

// The outside providers' app registrations that the CRM connector uses as
// well (integrations/), used while the settings name none. The CardDAV
// client's scope and redirect defaults are core/carddav_account.h's; its
// client id is always the setting (no registration is built in), so the
// apps and the CardDAV client ask the service with the same one.
const char* const builtin_zoho_client_id = "1000.TELSRVDCRMCLIENT";

str key(const char* name)
{
    return str_from_cstr(name);
}

str attribute(const http_session& s, const char* name)
{
    return session_variable(s, key(name));
}

// The domain of the Host, its port and brackets dropped.
int host_domain(const str& host)
{
    str name;
    return login_domain_of(str(), host, name);
}

str secure_port(const connection& c, int domain)
{
    if (c.tls)
        return str();
    str scheme, host, port;
    if (!domain_web_address(domain, scheme, host, port) || !equals_cstr(scheme, "https"))
        return str();
    return string_is_empty(port) ? str_from_cstr("443") : port;
}

bool reset_offered()
{
    return !string_is_empty(ctrl_read_registry(SETTING_EMAIL_SMTP)) && web_service_hooks.email_index_in_use != nullptr &&
           web_service_hooks.email_index_in_use();
}

// Members appended in order, each as `"key":value`.
struct json_object_writer {
    str out = str_from_cstr("{");
    bool first = true;

    void name(const char* k)
    {
        if (!first)
            append_char(out, ',');
        first = false;
        str quoted;
        str_format1(quoted, "%j:", format_arg_string(str_from_cstr(k)));
        append(out, quoted);
    }
    void text(const char* k, const str& value)
    {
        name(k);
        str v;
        str_format1(v, "%j", format_arg_string(value));
        append(out, v);
    }
    void flag(const char* k, bool value)
    {
        name(k);
        append(out, str_from_cstr(value ? "true" : "false"));
    }
    void number(const char* k, int64_t value)
    {
        name(k);
        append(out, str_from_int(static_cast<int>(value)));
    }
    str done()
    {
        append_char(out, '}');
        return out;
    }
};

str login_page_document(const connection& c, const str& host)
{
    int domain = host_domain(host);
    str out;
    str_format6(out, "{\"lang\":%j,\"secure\":%j,\"app_store_link\":%j,\"app_store_link2\":%j,\"pwreset\":%j,\"twostep\":%j}",
                format_arg_string(domain_web_language(domain)), format_arg_string(secure_port(c, domain)),
                format_arg_string(ctrl_read_registry(SETTING_APP_STORE_LINK)),
                format_arg_string(ctrl_read_registry(SETTING_APP_STORE_LINK2)), format_arg_bool(reset_offered()),
                format_arg_string(ctrl_read_registry(SETTING_TWO_STEP_AUTH)));
    return out;
}

str level_type(int level)
{
    switch (level) {
    case SESSION_ADMINISTRATOR:
    case SESSION_ADMIN: return str_from_cstr("admin");
    case SESSION_DOMAIN: return str_from_cstr("domain");
    case SESSION_USER: return str_from_cstr("user");
    default: return str();
    }
}

str full_session_document(connection& c, http_session& s, const str& host)
{
    int host_dom = host_domain(host);
    if (string_is_empty(attribute(s, "lang")))
        s.variables[key("lang")] = domain_web_language(host_dom);
    int login_domain = to_int(attribute(s, "login_domain"));
    int pin = 0;
    if (login_domain > 0 && row_exists(domains, login_domain))
        pin = to_int(get(domains, login_domain, domains_mb_pinsize));
    if (pin == 0)
        pin = to_int(ctrl_read_registry(SETTING_MB_PINSIZE));
    str scope = ctrl_read_registry(SETTING_CDAV_SCOPE);
    bool builtin = string_is_empty(scope);
    json_object_writer w;
    w.text("lang", attribute(s, "lang"));
    w.text("secure", secure_port(c, host_dom));
    w.text("type", level_type(s.level));
    w.text("version", str_from_cstr(telsrvd_version));
    w.flag("superadmin", s.level == SESSION_ADMINISTRATOR);
    w.text("password_policy", ctrl_read_registry(SETTING_PASSWORD_POLICY));
    w.number("pinlength", pin);
    w.text("allow_empty_passwords", ctrl_read_registry(SETTING_ALLOW_EMPTY_PASSWORDS));
    w.text("code_rec", get(domains, c.domain_id, domains_code_rec));
    w.flag("edit", equals_cstr(attribute(s, "editmode"), "true"));
    w.text("cuser", account_name(c.account_id));
    w.text("cdomain", domain_name(c.domain_id));
    w.text("luser", account_name(to_int(attribute(s, "login_id"))));
    w.text("ldomain", domain_name(login_domain));
    w.text("country", get(domains, c.domain_id, domains_country_code));
    w.text("area", get(domains, c.domain_id, domains_area_code));
    w.text("os", str_from_cstr(telsrvd_system_tag));
    w.flag("standby", web_service_hooks.failover_configured != nullptr && web_service_hooks.failover_configured());
    w.text("cdav_scope", builtin ? str_from_cstr(CARDDAV_SCOPE_URL) : scope);
    w.text("cdav_clientid", ctrl_read_registry(SETTING_CDAV_CLIENTID));
    w.text("cdav_redirect", builtin ? str_from_cstr(CARDDAV_OOB_REDIRECT) : ctrl_read_registry(SETTING_CDAV_REDIRECT));
    w.text("crm_public", get(domains, c.domain_id, domains_crm_public));
    w.text("zoho_client_id", str_from_cstr(builtin_zoho_client_id));
    w.text("google_clientid", get(domains, c.domain_id, domains_google_client_id));
    w.number("duration", timer_remaining_seconds(s.expiry));
    w.text("branding", ctrl_read_registry(SETTING_APP_ICON));
    w.text("maxring", ctrl_read_registry(SETTING_MAX_RING_DURATION));
    w.text("emergency", equals_cstr(ctrl_read_registry(SETTING_NATIVE911), "false")
                            ? str()
                            : get(domains, login_domain, domains_e911));
    w.flag("pwreset", reset_offered());
    w.text("twostep", ctrl_read_registry(SETTING_TWO_STEP_AUTH));
    return w.done();
}


// A new level-3 session for the account, as the login's user stage makes.
void login_afresh(connection& c, int account, int domain)
{
    http_session s;
    s.level = SESSION_USER;
    s.variables[key("id")] = str_from_int(account);
    s.variables[key("login_id")] = str_from_int(account);
    s.variables[key("domain")] = str_from_int(domain);
    s.variables[key("login_domain")] = str_from_int(domain);
    s.variables[key("login_name")] = account_address(account);
    rest_start_session(c, s, account_address(account));
}

int missed_calls(int account)
{
    uint64_t now = rest_now_ms();
    resultset rows = paged_find_rows(cdre, cdre_u.name, str_from_int(account));
    int n = 0;
    for (resultset_iterator it = resultset_begin(rows); it.value >= 0; resultset_iterator_next(it)) {
        int row = it.value;
        if (!string_is_empty(paged_get(cdre, row, cdre_rd.name)) || !string_is_empty(paged_get(cdre, row, cdre_dl.name)) ||
            !equals_cstr(paged_get(cdre, row, cdre_ct.name), "m"))
            continue;
        if (missed_call_within_span(row, missed_call_span_seconds(), now))
            n++;
    }
    return n;
}

int new_voicemails(int account)
{
    int n = 0;
    for (int row : find_rows(messages, messages_user.name, str_from_int(account)))
        if (equals_cstr(get(messages, row, messages_new), "true") && equals_cstr(get(messages, row, messages_type), "vmail"))
            n++;
    return n;
}

} // namespace

str session_document(connection& c, const str& host)
{
    if (!http_session_exists(c))
        return login_page_document(c, host);
    return full_session_document(c, find_http_session(c), host);
}

bool session_switch(connection& c, const str& name, const str& value)
{
    if (!http_session_exists(c))
        return false;
    http_session& s = find_http_session(c);
    if (equals_cstr(name, "lang")) {
        s.variables[key("lang")] = value;
        return true;
    }
    if (equals_cstr(name, "id")) {
        if (!session_can_admin_domain(s, c.domain_id))
            return false;
        if (string_is_empty(value)) {
            s.variables[key("id")] = str();
            return true;
        }
        int account = find_account(c.domain_id, value);
        if (account == 0)
            return false;
        s.variables[key("id")] = str_from_int(account);
        return true;
    }
    if (!session_is_system_admin(s))
        return false;
    if (string_is_empty(value)) {
        s.variables[key("domain")] = str();
        s.variables[key("id")] = str();
        c.domain_id = 0;
        c.account_id = 0;
        return true;
    }
    int target = find_domain(value);
    if (target == 0 || target == to_int(attribute(s, "domain")))
        return false;
    if (equals_cstr(get(domains, target, domains_visible), "false") && !rest_is_super_admin(c, false))
        return false;
    s.variables[key("domain")] = str_from_int(target);
    s.variables[key("id")] = str();
    c.domain_id = target;
    c.account_id = 0;
    return true;
}

str rest_session_info(connection& c, const str& session_id, const str& user, const str& hash, const str& secret)
{
    static const str use_app = str_from_cstr("use_app");
    static const str web_pass = str_from_cstr("web_pass");
    static const str refused = str_from_cstr("false");
    std::vector<str> parts = split(user, '@');
    if (parts.size() != 2)
        return refused;
    int domain = find_domain(parts[1]);
    int account = find_account(domain, parts[0]);
    if (!is_extension(account) || equals_cstr(get_account_setting(account, use_app), "false"))
        return refused;
    str password = get_account_setting(account, web_pass);
    if (string_is_empty(password) || !rest_secret_equals(hash, md5_hex(password)))
        return refused;
    // The app proves the second factor as every other login does.
    if (!check_second_factor(account, secret))
        return refused;
    http_session* known = find_http_session_by_id(session_id);
    // A session id re-attaches only to a session of that account: an id
    // guessed or taken from another user's app gets nothing of theirs.
    if (known != nullptr && to_int(session_variable(*known, key("login_id"))) == account) {
        bind_http_session(c, session_id);
        rearm_connection_session_timer(c);
    } else {
        login_afresh(c, account, domain);
    }
    bool sms = false;
    if (!string_is_empty(ctrl_read_registry(SETTING_SMS_PROVIDER))) {
        str enabled = get(domains, c.domain_id, domains_sms_enabled);
        if (string_is_empty(enabled))
            enabled = ctrl_read_registry(SETTING_SMS_DEFAULT_ENABLED);
        sms = equals_cstr(enabled, "true");
    }
    str tail;
    str icon = ctrl_read_registry(SETTING_APP_ICON);
    if (!string_is_empty(icon))
        str_format1(tail, ",\"branding\":%j", format_arg_string(icon));
    str emergency = equals_cstr(ctrl_read_registry(SETTING_NATIVE911), "false") ? str() : get(domains, domain, domains_e911);
    int chats = static_cast<int>(resultset_size(paged_find_rows2(chist, chist_l.name, str_from_int(account), chist_r.name,
                                                                  str_from_cstr("true"))));
    str out;
    str_format15(out,
                 "{\"missed\":%d,\"missedspan\":%d,\"messages\":%d,\"chats\":%d,\"sms\":%j,\"session\":%j,\"name\":%j,"
                 "\"number\":%j,\"duration\":%j,\"maxring\":%j,\"build\":%j,\"country\":%j,\"area\":%j,\"emergency\":%j%s}",
                 format_arg_int(missed_calls(account)), format_arg_int(missed_call_span_seconds()),
                 format_arg_int(new_voicemails(account)), format_arg_int(chats), format_arg_bool(sms),
                 format_arg_string(c.session_id), format_arg_string(account_name_addr(account, str())),
                 format_arg_string(account_name(account)),
                 format_arg_int(to_int(ctrl_read_registry(SETTING_SESSION_TIMEOUT))),
                 format_arg_int(to_int(ctrl_read_registry(SETTING_MAX_RING_DURATION))),
                 format_arg_string(web_version_tag), format_arg_string(get(domains, domain, domains_country_code)),
                 format_arg_string(get(domains, domain, domains_area_code)), format_arg_string(emergency),
                 format_arg_string(tail));
    return out;
}
