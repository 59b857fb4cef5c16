// The session map, binding, expiry, the app session restore and the
// template conditions.
#include "web/server/http_sessions.h"

#include "calls/messaging/sip_client_send.h"
#include "calls/presence/registrar.h"
#include "calls/presence/registration_contacts.h"
#include "calls/call_records.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/ip_address.h"
#include "core/records.h"
#include "core/resultset.h"
#include "core/setting_names.h"
#include "net/access_list.h"
#include "net/connection.h"
#include "net/sip_output.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/startup_options.h"
#include "runtime/tcp.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"
#include "store/schema_tables.h"
#include "store/table_search.h"
#include "web/pending.h"
#include "web/rest/login_history.h"
#include "web/rest/query_args.h"
#include "web/server/translations.h"
#include "web/server/web_log.h"

std::map<str, http_session> http_session_map;

// Attribute and query names.
static const str& key_id() { static const str k = str_from_cstr("id"); return k; }
static const str& key_domain() { static const str k = str_from_cstr("domain"); return k; }
static const str& key_lang() { static const str k = str_from_cstr("lang"); return k; }
static const str& key_ipadr() { static const str k = str_from_cstr("ipadr"); return k; }
static const str& key_login_id() { static const str k = str_from_cstr("login_id"); return k; }
static const str& key_login_domain() { static const str k = str_from_cstr("login_domain"); return k; }
static const str& key_login_name() { static const str k = str_from_cstr("login_name"); return k; }
static const str& key_ip() { static const str k = str_from_cstr("ip"); return k; }
static const str& key_user() { static const str k = str_from_cstr("user"); return k; }

// The text that stands for a session id in every log line.
static const char* const masked_id = "***";

int session_timeout_seconds()
{
    int seconds = to_int(ctrl_read_registry(SETTING_SESSION_TIMEOUT));
    return seconds < 1 ? 3600 : seconds;
}

static void arm_expiry(http_session& s, const str& id, int64_t seconds)
{
    callback(s.expiry, ctrl_timer_queue, seconds * 1000000000LL,
             callback_argument_str(http_session_expired, id));
}

static http_session& store_session(connection& c, const http_session& session, const str& id,
                                   int64_t seconds, bool always_pick_language)
{
    http_session& stored = http_session_map[id];
    stored = session;
    str& lang = stored.variables[key_lang()];
    if (always_pick_language || !string_is_empty(lang))
        pick_language(ctrl_read_registry(SETTING_LANGUAGES_WEB), lang);
    arm_expiry(stored, id, seconds);
    stored.variables[key_ipadr()] = format_ip_address(tcp_peer_address(c.tcp).address, true);
    bind_http_session(c, id);
    return stored;
}

void add_http_session(connection& c, const http_session& session, const str& id)
{
    store_session(c, session, id, session_timeout_seconds(), false);
}

void add_http_session_timeout(connection& c, const http_session& session, const str& id,
                              uint32_t seconds)
{
    store_session(c, session, id, seconds, true);
}

http_session* find_http_session_by_id(const str& id)
{
    auto it = http_session_map.find(id);
    return it == http_session_map.end() ? nullptr : &it->second;
}

http_session& find_http_session(connection& c)
{
    if (http_session* s = find_http_session_by_id(c.session_id))
        return *s;
    // One record for every caller without a session; its origin stays so
    // that the router's origin rule still sees what a site first used.
    static http_session* empty_session = new http_session;
    http_session_clear(*empty_session);
    return *empty_session;
}

bool http_session_exists(const connection& c)
{
    return http_session_map.count(c.session_id) > 0;
}

bool http_session_is_valid(const connection& c, bool check_login)
{
    const http_session* s = find_http_session_by_id(c.session_id);
    if (s == nullptr)
        return false;
    return !check_login || s->level != SESSION_LOGIN;
}

void bind_http_session(connection& c, const str& id)
{
    c.session_id = id;
    const http_session* s = find_http_session_by_id(id);
    if (s == nullptr) {
        c.account_id = 0;
        c.domain_id = 0;
        return;
    }
    c.account_id = to_int(session_variable(*s, key_id()));
    c.domain_id = to_int(session_variable(*s, key_domain()));
}

static bool level_at_most(const connection& c, int highest)
{
    const http_session* s = find_http_session_by_id(c.session_id);
    return s != nullptr && s->level >= SESSION_ADMINISTRATOR && s->level <= highest;
}

bool http_session_is_system_admin(const connection& c)
{
    return level_at_most(c, SESSION_ADMIN);
}

bool http_session_is_domain_admin(const connection& c)
{
    return level_at_most(c, SESSION_DOMAIN);
}

bool http_session_is_user(const connection& c)
{
    return level_at_most(c, SESSION_USER);
}

int http_session_count()
{
    return static_cast<int>(http_session_map.size());
}

void rearm_http_session_timer(connection& c, const str& id)
{
    http_session* s = find_http_session_by_id(c.session_id);
    if (s == nullptr)
        return;
    int64_t seconds = session_timeout_seconds();
    if (s->lifetime > seconds)
        seconds = s->lifetime;
    arm_expiry(*s, id, seconds);
}

void http_session_expired(const str& id)
{
    auto it = http_session_map.find(id);
    int domain = it == http_session_map.end() ? 0 : to_int(session_variable(it->second, key_domain()));
    if (web_log_wanted(LOG_WEBSERVER, 8, domain)) {
        str line;
        str_format1(line, "Remove http session %s", format_arg_cstr(masked_id));
        web_log(LOG_WEBSERVER, 8, domain, line, empty_str);
    }
    if (it != http_session_map.end())
        http_session_map.erase(it);
}

str session_cookie(const connection& c, const str& id)
{
    str cookie;
    str_format2(cookie, "session=%s; Path=/; HttpOnly; SameSite=Lax%s", format_arg_string(id),
                format_arg_cstr(c.tls ? "; Secure" : ""));
    return cookie;
}

int end_account_sessions(int account, const str& keep_id)
{
    mutex_must_own(ctrl_run_mutex, "end_account_sessions", 1);
    static const str login_id = str_from_cstr("login_id");
    int ended = 0;
    for (auto it = http_session_map.begin(); it != http_session_map.end();) {
        const http_session& s = it->second;
        str login = session_variable(s, login_id);
        int of = to_int(string_is_empty(login) ? session_variable(s, key_id()) : login);
        bool own = s.level == SESSION_USER && of == account;
        if (!own || equals(it->first, keep_id)) {
            ++it;
            continue;
        }
        int domain = to_int(session_variable(s, key_domain()));
        if (web_log_wanted(LOG_WEBSERVER, 5, domain)) {
            str line;
            str_format1(line, "Session of %s ended by a password change",
                        format_arg_string(session_variable(s, str_from_cstr("login_name"))));
            web_log(LOG_WEBSERVER, 5, domain, line, empty_str);
        }
        it = http_session_map.erase(it);
        ended++;
    }
    return ended;
}

// --- restoring a woken app's session ---------------------------------------------

// The form of the ids the logins make: 20 of [0-9a-z]. Anything else was
// never handed out, so it is not restored.
static bool has_login_id_form(const str& id)
{
    if (string_length(id) != 20)
        return false;
    for (int i = 0; i < 20; i++) {
        int ch = string_char_at(id, i);
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z')))
            return false;
    }
    return true;
}

// The user and host of a name-addr's URI ("Name" <sip:100@pbx.example;x>).
static bool uri_user_host(const str& name_addr, str& user, str& host)
{
    str uri = name_addr;
    int open = find_char(uri, '<');
    if (open >= 0) {
        uri = substr_from(uri, open + 1);
        int close = find_char(uri, '>');
        if (close >= 0)
            uri = str_left(uri, close);
    } else {
        int semicolon = find_char(uri, ';');
        if (semicolon >= 0)
            uri = str_left(uri, semicolon);
    }
    int colon = find_char(uri, ':');
    int at = find_char(uri, '@');
    if (colon < 0 || at < colon)
        return false;
    user = substr(uri, colon + 1, at - colon - 1);
    int parameter = find_char(user, ';');
    if (parameter >= 0)
        user = str_left(user, parameter);
    host = substr_from(uri, at + 1);
    for (int i = 0; i < string_length(host); i++) {
        int ch = string_char_at(host, i);
        if (ch == ':' || ch == ';' || ch == '?') {
            host = str_left(host, i);
            break;
        }
    }
    return !string_is_empty(user) && !string_is_empty(host);
}

// Whether a call waiting for a woken app rings this account: the To of
// its INVITE names the account in the domain.
static bool app_call_waits_for(int account, int domain)
{
    static const str to_name = str_from_cstr("To");
    static const str to_compact = str_from_cstr("t");
    static const str transport = str_from_cstr("tls");
    for (const auto& [port, wakeup] : app_wakeups) {
        (void)port;
        str method;
        str text = render_outgoing_sip(wakeup.message, socket_address(), wakeup.media_port,
                                       transport, method);
        str user, host;
        str to = header_block_value_ex(text, to_name, to_compact, ':', blank_chars);
        if (!uri_user_host(to, user, host))
            continue;
        if (find_domain(host) == domain && find_account(domain, user) == account)
            return true;
    }
    return false;
}

static str user_agent_of(const connection& c)
{
    static const str name = str_from_cstr("User-Agent");
    str agent = header_block_value(c.request_headers, name, ':', blank_chars);
    return string_is_empty(agent) ? c.user_agent : agent;
}

static str query_of(const str& path)
{
    for (int i = 0; i < string_length(path); i++) {
        int ch = string_char_at(path, i);
        if (ch == '?' || ch == '&')
            return substr_from(path, i + 1);
    }
    return str();
}

bool restore_http_session(connection& c, const str& path)
{
    if (http_session_exists(c))
        return true;
    if (string_is_empty(c.session_id))
        return false;
    if (!equals_cstr(word_by_set(user_agent_of(c), 0, space_str), "OrvikPhone/13"))
        return false;
    if (log_enabled(LOG_WEBSERVER, 8)) {
        static const str line = str_from_cstr("Check if we should restore the session");
        log_add_message_global(LOG_WEBSERVER, 8, c.domain_id, line, empty_str);
    }
    int64_t uptime = ns_diff_seconds(ctrl_timer_queue.clock(), start_monotonic_time);
    int timeout_setting = to_int(ctrl_read_registry(SETTING_SESSION_TIMEOUT));
    // A timeout below 1 restores nothing, also in the first half second.
    if (timeout_setting < 1 || timeout_setting < uptime)
        return false;
    str domain_name_text, user_name;
    query_args2(query_of(path), key_domain(), domain_name_text, key_user(), user_name);
    int domain = find_domain(domain_name_text);
    int account = find_account(domain, user_name);
    if (account == 0 || app_wakeups.empty() || !has_login_id_form(c.session_id) ||
        !app_call_waits_for(account, domain))
        return false;
    contact_sets contacts = account_contacts(account);
    if (resultset_size(contacts.push) == 0)
        return false;

    c.domain_id = domain;
    c.account_id = account;
    socket_address peer = tcp_peer_address(c.tcp);
    str address_name = account_address(account);
    str comment;
    str_format1(comment, "REST %s", format_arg_string(address_name));
    acl_add_address(peer, 8 * string_length(peer.address) + 16, true, ACL_TRANSPORT_HTTP,
                    session_timeout_seconds(), comment);

    http_session session;
    session.level = SESSION_USER;
    session.variables[key_id()] = str_from_int(account);
    session.variables[key_login_id()] = str_from_int(account);
    session.variables[key_domain()] = str_from_int(domain);
    session.variables[key_login_domain()] = str_from_int(domain);
    session.variables[key_login_name()] = address_name;
    session.variables[key_ip()] = format_ip_port(peer);
    record_web_login(c, session, true);
    if (registrar_hooks.update_last_call != nullptr)
        registrar_hooks.update_last_call(account);
    str id = c.session_id;
    add_http_session(c, session, id);
    if (log_enabled(LOG_WEBSERVER, 3)) {
        str line;
        str_format3(line, "Restored session %s (%d < %d)", format_arg_cstr(masked_id),
                    format_arg_long_as_int(uptime), format_arg_int(timeout_setting));
        log_add_message_global(LOG_WEBSERVER, 3, c.domain_id, line, empty_str);
    }
    return true;
}

// --- template conditions -----------------------------------------------------------

enum condition_kind {
    CONDITION_LEVEL_0_1,        // the session exists at level 0 or 1
    CONDITION_LEVEL_0,
    CONDITION_LEVEL_1,
    CONDITION_ONE_DOMAIN,       // one domain and no alias "localhost"
    CONDITION_NOT_FALSE_OR_ROOT, // the setting is not "false", or level 0/1
    CONDITION_NOT_TRUE,         // the setting is not "true"
    CONDITION_TRUE,             // the setting is "true"
    CONDITION_NOT_FALSE,        // the setting is not "false"
    CONDITION_ALWAYS,
    CONDITION_NEVER,
};

static const struct {
    const char* keyword;
    condition_kind kind;
    int setting;
} template_conditions[] = {
    { "root", CONDITION_LEVEL_0_1, 0 },
    { "super_admin", CONDITION_LEVEL_0, 0 },
    { "system_admin", CONDITION_LEVEL_1, 0 },
    { "localhost", CONDITION_ONE_DOMAIN, 0 },
    { "trunks", CONDITION_NOT_FALSE_OR_ROOT, SETTING_TRUNK_DOM_ADMIN },
    { "dialplans", CONDITION_NOT_FALSE_OR_ROOT, SETTING_DP_DOM_ADMIN },
    { "accounts", CONDITION_NOT_FALSE_OR_ROOT, SETTING_AC_DOM_ADMIN },
    { "email_global", CONDITION_NOT_TRUE, SETTING_EMAIL_GLOBAL },
    { "cdr_url_global", CONDITION_NOT_TRUE, SETTING_CDR_URL_GLOBAL },
    { "usr_change_watch", CONDITION_TRUE, SETTING_USR_CHANGE_WATCH },
    { "passedit", CONDITION_NOT_FALSE, SETTING_PERM_SIP_PASS },
    { "usr_change_sippass", CONDITION_NOT_FALSE, SETTING_USR_CHANGE_SIPPASS },
    { "usr_change_webpass", CONDITION_NOT_FALSE, SETTING_USR_CHANGE_WEBPASS },
    { "usr_change_iac", CONDITION_NOT_FALSE, SETTING_USR_CHANGE_IAC },
    { "usr_change_cfnat", CONDITION_NOT_FALSE, SETTING_USR_CHANGE_CFNAT },
    { "usr_change_mbe", CONDITION_NOT_FALSE, SETTING_USR_CHANGE_MBE },
    { "usr_change_tumpu", CONDITION_NOT_FALSE, SETTING_USR_CHANGE_TUMPU },
    { "usr_change_mnom", CONDITION_NOT_FALSE, SETTING_USR_CHANGE_MNOM },
    { "usr_change_mea", CONDITION_NOT_FALSE, SETTING_USR_CHANGE_MEA },
    { "usr_change_sammbe", CONDITION_NOT_FALSE, SETTING_USR_CHANGE_SAMMBE },
    { "usr_change_asam", CONDITION_NOT_FALSE, SETTING_USR_CHANGE_ASAM },
    { "usr_change_adrbook", CONDITION_NOT_FALSE, SETTING_USR_CHANGE_ADRBOOK },
    { "usr_del_recs", CONDITION_NOT_FALSE, SETTING_USR_DEL_RECS },
    { "linux", CONDITION_ALWAYS, 0 },
    { "not_mini", CONDITION_ALWAYS, 0 },
    { "filelog", CONDITION_ALWAYS, 0 },
    { "thirdparty", CONDITION_ALWAYS, 0 },
    { "windows", CONDITION_NEVER, 0 },
    { "sheeva", CONDITION_NEVER, 0 },
};

static bool session_level_is(connection& c, int low, int high)
{
    const http_session* s = find_http_session_by_id(c.session_id);
    return s != nullptr && s->level >= low && s->level <= high;
}

bool template_condition(connection& c, const str& keyword)
{
    for (const auto& row : template_conditions) {
        if (!equals_cstr(keyword, row.keyword))
            continue;
        switch (row.kind) {
        case CONDITION_LEVEL_0_1:
            return session_level_is(c, SESSION_ADMINISTRATOR, SESSION_ADMIN);
        case CONDITION_LEVEL_0:
            return session_level_is(c, SESSION_ADMINISTRATOR, SESSION_ADMINISTRATOR);
        case CONDITION_LEVEL_1:
            return session_level_is(c, SESSION_ADMIN, SESSION_ADMIN);
        case CONDITION_ONE_DOMAIN: {
            static const str localhost = str_from_cstr("localhost");
            return row_count(domains) == 1 && find_row(domain_alias, domain_alias_name.name, localhost) == 0;
        }
        case CONDITION_NOT_FALSE_OR_ROOT:
            return !equals_cstr(ctrl_read_registry(row.setting), "false") ||
                   session_level_is(c, SESSION_ADMINISTRATOR, SESSION_ADMIN);
        case CONDITION_NOT_TRUE:
            return !equals_cstr(ctrl_read_registry(row.setting), "true");
        case CONDITION_TRUE:
            return equals_cstr(ctrl_read_registry(row.setting), "true");
        case CONDITION_NOT_FALSE:
            return !equals_cstr(ctrl_read_registry(row.setting), "false");
        case CONDITION_ALWAYS:
            return true;
        case CONDITION_NEVER:
            return false;
        }
    }
    return false;
}
