/*
 * Turns a one-time token or a Google ID token into a web session. Issuing a token stores a
 * pending_login under a random key; using it removes that entry and builds the session from its
 * fields, and a timer removes an entry left unused. The Google path runs in two halves joined by
 * the connection's id: a request goes out, and its completion tries an administrator with the
 * answered email first, then an account. A session is added before its cookie is queued, and the
 * cookie before the reply is sent.
 */
#include "web/rest/delegated_login.h"

#include "calls/presence/registrar.h"
#include "calls/web_services.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "net/web_client.h"
#include "runtime/tcp.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_login.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_reply.h"
#include "web/server/http_sessions.h"

// Keyed by the token. An entry holds its own running timer, and std::map never moves its elements,
// so the timer stays at one address while other tokens come and go.
std::map<str, pending_login> pending_logins;

namespace {

// 30 s in nanoseconds. The LL suffix matters: 30,000,000,000 does not fit a 32-bit int.
constexpr int64_t TOKEN_LIFETIME_NS = 30LL * 1000 * 1000 * 1000;
// Also the length of the session ids made here.
constexpr int TOKEN_LENGTH = 20;

// An empty value leaves the variable unset, so a session from a domain token has no "id" at all
// rather than an empty one.
void set_if(http_session& s, const char* name, const str& value)
{
    if (!string_is_empty(value))
        s.variables[S(name)] = value;
}

void send_json_string(connection& c, const str& text)
{
    str answer;
    str_format1(answer, "%j", format_arg_string(text));
    send_rest_json(c, answer);
}

// Reads c.session_id, so the session must already have been added to the connection.
void queue_cookie(connection& c)
{
    c.extra_headers.push_back(session_cookie(c, c.session_id));
}

// Google's endpoint writes "email_verified" as the string "true"; a JSON
// boolean is taken as well.
bool email_verified(const json_value& answer)
{
    if (json_has_bool(answer, S("email_verified")))
        return json_get_bool(answer, S("email_verified"));
    return equals_cstr(json_get_string(answer, S("email_verified")), "true");
}

// The empty test comes first: with no client id configured, an answer lacking "aud" would
// otherwise compare equal, empty to empty.
bool client_id_matches(const str& expected, const str& aud)
{
    return !string_is_empty(expected) && rest_secret_equals(aud, expected);
}

// The client id an administrator row's login must carry: its domain's, or
// the system's for a system administrator.
str admin_client_id(int row)
{
    str domain = get(admins, row, admins_domain);
    if (string_is_empty(domain))
        return ctrl_read_registry(SETTING_GOOGLE_CLIENT_ID);
    return get(domains, to_int(domain), domains_google_client_id);
}

// False when the administrator's domain no longer exists; no session has been started then, and
// the caller goes on to look for an account.
bool admin_login(connection& c, int row)
{
    http_session s;
    str name = get(admins, row, admins_name);
    str domain = get(admins, row, admins_domain);
    s.admin_id = static_cast<uint32_t>(row);
    s.variables[S("login_admin")] = name;
    if (string_is_empty(domain)) {
        s.level = SESSION_ADMIN;
        s.variables[S("login_name")] = name;
    } else {
        int d = to_int(domain);
        if (!row_exists(domains, d))
            return false;
        s.level = SESSION_DOMAIN;
        s.variables[S("domain")] = str_from_int(d);
        s.variables[S("login_domain")] = str_from_int(d);
        str shown;
        // Name "ops" in domain "alpha" is shown as "[ops@alpha]"; "login_admin" keeps the bare
        // name.
        str_format2(shown, "[%s@%s]", format_arg_string(name), format_arg_string(domain_name(d)));
        s.variables[S("login_name")] = shown;
    }
    // The address trust, "ip", the login history and the session cookie.
    rest_start_session(c, s, name);
    return true;
}

// Sets "ip" and queues the cookie itself, since it adds the session directly and not through
// rest_start_session as admin_login does.
void user_login(connection& c, int account)
{
    http_session s;
    s.level = SESSION_USER;
    int d = account_domain(account);
    s.variables[S("id")] = str_from_int(account);
    s.variables[S("login_id")] = str_from_int(account);
    s.variables[S("domain")] = str_from_int(d);
    s.variables[S("login_domain")] = str_from_int(d);
    s.variables[S("login_name")] = account_address(account);
    s.variables[S("ip")] = format_ip_port(tcp_peer_address(c.tcp));
    if (registrar_hooks.update_last_call != nullptr)
        registrar_hooks.update_last_call(account);
    add_http_session(c, s, random_alnum(TOKEN_LENGTH));
    queue_cookie(c);
}

} // namespace

// Erasing by key does nothing when the token is already gone.
void expire_pending_login(const str& token)
{
    pending_logins.erase(token);
}

void rest_issue_login_token(connection& c, const json_value& body)
{
    if (!rest_is_system_admin(c)) {
        send_rest_json(c, str_from_cstr("false"));
        return;
    }
    int d = find_domain(json_get_string(body, S("domain")));
    int account = find_account(d, json_get_string(body, S("username")));
    pending_login p;
    p.issuer_level = SESSION_LOGIN;
    p.admin_row = 0;
    // Only a JSON boolean counts. The administrator case is tested before the account, so
    // "username" has no effect when "admin" is true.
    if (json_has_bool(body, S("admin")) && json_get_bool(body, S("admin"))) {
        p.level_word = S("admin");
        p.issuer_level = rest_is_super_admin(c, false) ? SESSION_ADMINISTRATOR : SESSION_ADMIN;
        // The session works as its issuer's row: its own name and password.
        if (p.issuer_level == SESSION_ADMIN)
            p.admin_row = http_session_exists(c) && find_http_session(c).level == SESSION_ADMIN
                              ? find_http_session(c).admin_id
                              : static_cast<uint32_t>(rest_header_admin_row(c));
        // The domain is optional here: an unknown or absent one leaves the fields empty, and the
        // token is still issued.
        if (d != 0) {
            p.domain = str_from_int(d);
            p.login_domain = p.domain;
        }
    } else if (account != 0) {
        p.level_word = S("user");
        p.issuer_level = SESSION_USER;
        p.account = str_from_int(account);
        p.login_account = p.account;
        p.domain = str_from_int(d);
        p.login_domain = p.domain;
        if (registrar_hooks.update_last_call != nullptr)
            registrar_hooks.update_last_call(account);
    } else if (!json_has_string(body, S("username")) && d != 0) {
        p.level_word = S("domain");
        p.issuer_level = SESSION_DOMAIN;
        p.domain = str_from_int(d);
        p.login_domain = p.domain;
    } else {
        static const str reason = str_from_cstr("Not Found");
        send_rest_response(c, 404, reason, empty_str, empty_str);
        return;
    }
    // Reached only when one of the cases fitted, so a 404 leaves no entry behind.
    str token = random_alnum(TOKEN_LENGTH);
    pending_login& stored = pending_logins[token];
    stored.level_word = p.level_word;
    stored.issuer_level = p.issuer_level;
    stored.admin_row = p.admin_row;
    stored.account = p.account;
    stored.domain = p.domain;
    stored.login_account = p.login_account;
    stored.login_domain = p.login_domain;
    // Armed on the stored entry, not on the local p, which ends with this function. The token
    // travels as the argument so that the timer can find the entry again.
    callback(stored.expiry, ctrl_timer_queue, TOKEN_LIFETIME_NS, callback_argument_str(expire_pending_login, token));
    send_json_string(c, token);
}

void rest_use_login_token(connection& c, const str& token)
{
    auto it = pending_logins.find(token);
    if (string_is_empty(token) || it == pending_logins.end()) {
        send_rest_json(c, str_from_cstr("false"));
        return;
    }
    const pending_login& p = it->second;
    http_session s;
    if (equals_cstr(p.level_word, "admin")) {
        s.level = p.issuer_level == SESSION_ADMINISTRATOR ? SESSION_ADMINISTRATOR : SESSION_ADMIN;
        if (s.level == SESSION_ADMIN)
            s.admin_id = p.admin_row;
    } else
        s.level = equals_cstr(p.level_word, "domain") ? SESSION_DOMAIN : SESSION_USER;
    // A user token for account 57 in domain 3 gives "id" and "login_id" 57, "domain" and
    // "login_domain" 3.
    set_if(s, "id", p.account);
    set_if(s, "domain", p.domain);
    set_if(s, "login_id", p.login_account);
    set_if(s, "login_domain", p.login_domain);
    // Makes the token good for one login. p refers into this entry, so it must not be read after
    // this line.
    pending_logins.erase(it);
    add_http_session(c, s, random_alnum(TOKEN_LENGTH));
    queue_cookie(c);
    send_rest_json(c, str_from_cstr("true"));
}

// Replies at once only for an empty token; otherwise the callback sends the answer. The connection
// is passed as its id, not as a pointer, because it may close while the request runs.
void rest_google_login(connection& c, const str& id_token)
{
    if (string_is_empty(id_token)) {
        send_rest_json(c, str_from_cstr("false"));
        return;
    }
    str path;
    str_format1(path, "/oauth2/v3/tokeninfo?id_token=%r", format_arg_string(id_token));
    header_list none;
    // The token is a credential: the log lines show the path alone.
    http_client_request_ex(c.domain_id, str_from_int(c.id), str_from_cstr("https"),
                           ctrl_read_registry(SETTING_GOOGLE_TOKEN_HOST), path, str_from_cstr("GET"), empty_str,
                           none, rest_google_login_callback, 5000, 5000, 1, true, false,
                           str_from_cstr("/oauth2/v3/tokeninfo"));
}

// The status code is not looked at: a failed request is recognised by a body that has no verified
// email.
void rest_google_login_callback(const str& tag, const str&, const str&, int, const str& body, const header_list&)
{
    connection* c = find_connection(to_int(tag));
    if (c == nullptr)
        return;
    json_value answer;
    json_parse(answer, body);
    str email = json_get_string(answer, S("email"));
    str aud = json_get_string(answer, S("aud"));
    if (answer.kind != JSON_OBJECT || string_is_empty(email) || !email_verified(answer)) {
        send_rest_json(*c, str_from_cstr("false"));
        return;
    }
    int row = find_row(admins, admins_email.name, email);
    // admin_login stands last because it starts the session, so the client id and the address must
    // have passed by then. When a test fails, the same email is still tried as an account's.
    if (row != 0 && client_id_matches(admin_client_id(row), aud) &&
        rest_address_allowed(*c, get(admins, row, admins_adr)) && admin_login(*c, row)) {
        send_json_string(*c, c->session_id);
        return;
    }
    int account = web_service_hooks.find_account_by_email != nullptr ? web_service_hooks.find_account_by_email(email)
                                                                      : 0;
    // Account 0 is ruled out first, so the domain lookup runs only for an account that was found.
    if (account == 0 ||
        !client_id_matches(get(domains, account_domain(account), domains_google_client_id), aud)) {
        send_rest_json(*c, str_from_cstr("false"));
        return;
    }
    user_login(*c, account);
    send_json_string(*c, c->session_id);
}
