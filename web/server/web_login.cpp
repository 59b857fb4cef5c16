// The web logins.
#include "web/server/web_login.h"

#include <cstring>
#include <map>

#include "calls/presence/registrar.h"
#include "calls/trunks/web_language.h"
#include "calls/web_services.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/phone_number.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "net/access_list.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "runtime/tcp.h"
#include "runtime/timer.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/pages/form_posts.h"
#include "web/pending.h"
#include "web/rest/login_history.h"
#include "web/rest/rest_permissions.h"
#include "web/rest/second_factor.h"
#include "web/server/admin_session.h"
#include "web/server/http_auth.h"
#include "web/server/http_reply.h"
#include "web/server/http_sessions.h"
#include "web/server/recording_control.h"
#include "web/server/router.h"
#include "web/server/static_files.h"
#include "web/server/translations.h"
#include "web/server/web_log.h"

namespace {

// A refused credential holds the answer this long: a guesser gets one try
// per five seconds on the connection.
constexpr int REFUSED_LOGIN_HOLD_S = 5;

// A parameter that is absent and one that is present but empty both come back as an empty string;
// use has_parameter where the difference matters.
str parameter(const connection& c, const char* name)
{
    auto it = c.variables.find(S(name));
    return it == c.variables.end() ? str() : it->second;
}

bool has_parameter(const connection& c, const char* name)
{
    return c.variables.find(S(name)) != c.variables.end();
}

void set_variable(http_session& s, const char* name, const str& value)
{
    s.variables[S(name)] = value;
}

str client_address(const connection& c)
{
    return format_ip_address(tcp_peer_address(c.tcp).address, true);
}

str header(const str& request, const char* name)
{
    return header_block_value(request, S(name), ':', blank_chars);
}

// The trust of a logged-in client: its address and port, for a session's
// lifetime.
void add_access_entry(connection& c, const str& name)
{
    // The prefix length counts bits: 8 for each address byte plus 16 for the port. A 4-byte
    // address gives 48 and a 16-byte one 144, so the entry covers one address and one port, not a
    // network.
    socket_address peer = tcp_peer_address(c.tcp);
    str comment = str_from_cstr("HTTP ");
    append(comment, name);
    acl_add_address(peer, 8 * string_length(peer.address) + 16, true, ACL_TRANSPORT_HTTP, session_timeout_seconds(),
                    comment);
}

// Shared by the refusing paths of the logins: the peer goes through the access list check with the
// request host's score, then the connection is slowed down. The caller still has to send its own
// answer.
void refuse(connection& c)
{
    acl_check_address(ctrl_timer_queue.clock(), tcp_peer_address(c.tcp), get_dos_score(c.request_host),
                      ACL_TRANSPORT_HTTP, S("HTTP"), empty_str);
    slowdown(c, REFUSED_LOGIN_HOLD_S);
}

// The settings' administrator password: the stored MD5 (lower-case hex) of
// a password that is not empty.
bool system_password_matches(const str& password)
{
    // The stored hash is lower-cased because the comparison is exact and an upper-case hex digest
    // would otherwise not match. An empty setting matches nothing, so without a stored password
    // this login is closed.
    str stored = to_lower(ctrl_read_registry(SETTING_PW_PASS));
    return !string_is_empty(stored) && !string_is_empty(password) && secrets_equal(md5_hex(password), stored);
}

bool password_matches(const str& stored, const str& given)
{
    // Two empty strings do not count as a match: a row or account without a password cannot be
    // logged in to by leaving the field blank.
    return !string_is_empty(stored) && !string_is_empty(given) && secrets_equal(given, stored);
}

// The first "admins" row of the name and domain text (empty: a system
// administrator) whose password is the given one; 0 when none.
int admin_row_with_password(const str& name, const str& domain, const str& password)
{
    // Several rows may share the name and domain, so the search goes on past a row whose password
    // differs and stops at the first that fits.
    for (int row : find_rows2(admins, admins_name.name, name, admins_domain.name, domain))
        if (password_matches(get(admins, row, admins_password), password))
            return row;
    return 0;
}

void log_web(connection& c, int level, const str& line)
{
    // The test is repeated here although web_log tests again, so a line nobody keeps costs no
    // further work.
    if (web_log_wanted(LOG_WEBSERVER, level, c.domain_id))
        web_log(LOG_WEBSERVER, level, c.domain_id, line, empty_str);
}

void syslog_line(const str& line)
{
    // The hook is optional; without one the line is dropped.
    if (web_service_hooks.syslog_message != nullptr)
        web_service_hooks.syslog_message(line);
}

void update_last_call(int account)
{
    if (registrar_hooks.update_last_call != nullptr)
        registrar_hooks.update_last_call(account);
}

str language_or(const str& language, const str& fallback)
{
    // The fallback applies only to an empty language. pick_language then gets lang together with
    // the configured web languages, and what it leaves in lang is the result.
    str lang = string_is_empty(language) ? fallback : language;
    pick_language(ctrl_read_registry(SETTING_LANGUAGES_WEB), lang);
    return lang;
}

// The page of a request: its path up to the query, without leading
// slashes; "welcome.htm" for none.
str request_page(const str& request)
{
    // The second word of the request line is the path. For "GET /usr_index.htm?x=1 HTTP/1.1" the
    // loop stops at '?' and the page is "usr_index.htm"; a bare "/" ends up empty and becomes
    // "welcome.htm". An '&' ends the path as well.
    str path = word_by_set(request, 1, space_str);
    int end = 0;
    while (end < string_length(path) && string_char_at(path, end) != '?' && string_char_at(path, end) != '&')
        end++;
    str page = trim_left_set(str_left(path, end), slash_str);
    return string_is_empty(page) ? str_from_cstr("welcome.htm") : page;
}

// A session id the logins make: 20 of [0-9a-z].
str new_session_id()
{
    return random_alnum(20);
}

// --- the login page ------------------------------------------------------------------

bool is_login_page_file(const str& page)
{
    // These files and the three folders below can be fetched before anyone is logged in, because
    // the login page itself needs them. Adding a name here makes that file public.
    for (const char* name : { "welcome.htm", "pbx.js", "makecall.htm", "makecall.js" })
        if (equals_cstr(page, name))
            return true;
    str folder = field(page, 0, '/');
    // The slash is required, so a page called just "img" does not pass, while "img/logo.png" does.
    // Only the first folder counts.
    return contains_char(page, '/') &&
           (equals_cstr(folder, "img") || equals_cstr(folder, "css") || equals_cstr(folder, "js"));
}

// "+1" and the digits of the name, when that is an alias of an enabled
// account: "extension@domain".
str name_by_extension(const str& name, const str& extension)
{
    // Everything but digits is dropped: "(555) 010-0123" becomes "+15550100123".
    str number = str_from_cstr("+1");
    for (int i = 0; i < string_length(name); i++) {
        int ch = string_char_at(name, i);
        if (ch >= '0' && ch <= '9')
            append_char(number, static_cast<uint8_t>(ch));
    }
    int alias = find_row(user_alias, user_alias_name.name, number);
    int account = to_int(get(user_alias, alias, user_alias_user));
    // When the number is no alias, or its account is missing or disabled, the name goes back
    // unchanged and the login carries on with what was typed.
    if (alias == 0 || account == 0 || equals_cstr(get(users, account, users_disabled), "true"))
        return name;
    str out;
    str_format2(out, "%s@%s", format_arg_string(extension), format_arg_string(domain_name(account_domain(account))));
    return out;
}

// LOGIN_TRY_ON means this step does not apply and the next one should look at the credentials;
// LOGIN_REFUSED ends the chain, so later steps are not tried.
enum login_outcome { LOGIN_REFUSED, LOGIN_ACCEPTED, LOGIN_TRY_ON };

// Steps 6 and 7: an administrator of the settings or of "admins".
login_outcome system_administrator(connection& c, http_session& s, const str& name, const str& password,
                                   const str& language, str& start)
{
    str address = client_address(c);
    // The name is compared as typed, before any domain is appended. Password, name and address
    // rule must all hold; if one fails, the "admins" rows are tried next.
    if (system_password_matches(password) && equals(name, ctrl_read_registry(SETTING_PW_USER)) &&
        rest_address_allowed(c, ctrl_read_registry(SETTING_PW_ADR))) {
        start = start_admin_session(c, s, language, 0);
        str line;
        str_format1(line, "Administrator logged in from %s", format_arg_string(address));
        syslog_line(line);
        str_format1(line, "Administrator logged in from IP address %s", format_arg_string(address));
        log_web(c, 0, line);
        set_variable(s, "ip", address);
        return LOGIN_ACCEPTED;
    }
    // The empty domain text selects the administrators who belong to no domain.
    int row = admin_row_with_password(name, empty_str, password);
    // A wrong password or address is not refused here, since the same name may still be a domain
    // administrator or a user. Those later steps decide and apply the hold.
    if (row == 0 || !rest_address_allowed(c, get(admins, row, admins_adr)))
        return LOGIN_TRY_ON;
    start = start_admin_session(c, s, language, row);
    str line;
    str_format2(line, "Administrator %s logged in from %s", format_arg_string(name), format_arg_string(address));
    syslog_line(line);
    log_web(c, 0, line);
    set_variable(s, "ip", address);
    return LOGIN_ACCEPTED;
}

// Step 8: an administrator of the domain the completed name names.
login_outcome domain_administrator(connection& c, http_session& s, const str& full_name, const str& password,
                                   const str& language, str& start)
{
    // A name without '@' is taken whole as the user, and the domain lookup gets an empty name.
    // With "ann@shop" the user is "ann" and the domain text "shop".
    int at = find_char(full_name, '@');
    str user = at < 0 ? full_name : str_left(full_name, at);
    int domain = find_domain(at < 0 ? str() : substr_from(full_name, at + 1));
    // The domain column holds the row number as text, so domain 3 is searched as "3". An unknown
    // domain skips the search and leaves row at 0.
    int row = domain == 0 ? 0 : find_row2(admins, admins_name.name, user, admins_domain.name, str_from_int(domain));
    if (row == 0)
        return LOGIN_TRY_ON;
    str address = client_address(c);
    // From here on the name belongs to a domain administrator, so a failure is final: a user
    // account of the same name in that domain is not tried.
    if (!password_matches(get(admins, row, admins_password), password) ||
        !rest_address_allowed(c, get(admins, row, admins_adr))) {
        set_variable(s, "wrong_password", S("true"));
        str line;
        str_format1(line, "Login attempt with wrong password from IP address %s", format_arg_string(address));
        log_web(c, 3, line);
        refuse(c);
        return LOGIN_REFUSED;
    }
    // The domain is read back from the row and must still exist, because the session, the language
    // and the log lines below are all tied to it.
    int own = to_int(get(admins, row, admins_domain));
    if (!row_exists(domains, own)) {
        set_variable(s, "wrong_password", S("true"));
        str line;
        str_format1(line, "Login attempt for %s on domain that does not exist", format_arg_string(full_name));
        log_web(c, 3, line);
        refuse(c);
        return LOGIN_REFUSED;
    }
    str row_name = get(admins, row, admins_name);
    add_access_entry(c, row_name);
    s.level = SESSION_DOMAIN;
    str domain_text = str_from_int(own);
    str login_name;
    str_format2(login_name, "[%s@%s]", format_arg_string(row_name), format_arg_string(domain_name(own)));
    // A domain administrator acts for no account, so ids left in the session by earlier use are
    // emptied; c.account_id is reset below for the same reason.
    set_variable(s, "id", str());
    set_variable(s, "login_id", str());
    set_variable(s, "domain", domain_text);
    set_variable(s, "login_domain", domain_text);
    set_variable(s, "login_name", login_name);
    set_variable(s, "ipadr", address);
    set_variable(s, "ip", address);
    c.account_id = 0;
    c.domain_id = own;
    set_variable(s, "lang", language_or(language, domain_web_language(own)));
    // This is the link the login form sent, stored by login_page_request before this step. It may
    // be empty; the caller then falls back to the index page for the level.
    start = session_variable(s, S("dom_link"));
    record_web_login(c, s, true);
    return LOGIN_ACCEPTED;
}

// Step 9: a user of the domain.
login_outcome user_login(connection& c, http_session& s, const str& name_given, const str& full_name,
                         const str& password, const str& language, str& start)
{
    int at = find_char(full_name, '@');
    str user = at < 0 ? full_name : str_left(full_name, at);
    int domain = find_domain(at < 0 ? str() : substr_from(full_name, at + 1));
    int account = find_account(domain, user);
    str address = client_address(c);
    // The order matters: check_second_factor runs only once the account is an extension, the
    // password fits and web use is not switched off. Only the exact text "false" switches it off;
    // an empty setting leaves it on.
    bool accepted = is_extension(account) &&
                    password_matches(get_account_setting(account, S("web_pass")), password) &&
                    !equals_cstr(get_account_setting(account, S("use_web")), "false") &&
                    check_second_factor(account, empty_str);
    str domain_text = str_from_int(domain);
    if (!accepted) {
        // A page asked for before any login offered no credential to refuse.
        if (!string_is_empty(name_given) || !string_is_empty(password))
            refuse(c);
        // The attempted domain, name and address go into the session before record_web_login, so
        // the failed attempt is recorded with them. The level is left alone, and that is what
        // sends the browser back to the login page.
        set_variable(s, "login_domain", domain_text);
        set_variable(s, "login_name", account_address(account));
        set_variable(s, "ipadr", address);
        record_web_login(c, s, false);
        return LOGIN_REFUSED;
    }
    str account_text = str_from_int(account);
    add_access_entry(c, account_address(account));
    set_variable(s, "name", account_text);
    // Emptied because this session may carry the value from earlier use, and a user login must not
    // inherit it.
    set_variable(s, "admin", str());
    set_variable(s, "id", account_text);
    set_variable(s, "domain", domain_text);
    set_variable(s, "login_id", account_text);
    set_variable(s, "login_domain", domain_text);
    set_variable(s, "login_name", account_address(account));
    set_variable(s, "ipadr", address);
    set_variable(s, "user", account_text);
    c.account_id = account;
    c.domain_id = domain;
    s.level = SESSION_USER;
    set_variable(s, "lang", language_or(language, account_web_language(account)));
    set_variable(s, "location", get(users, account, users_location));
    start = str_from_cstr("usr_index.htm");
    update_last_call(account);
    // Recorded last, when the session, its level and the connection's account and domain all
    // describe the new login.
    record_web_login(c, s, true);
    return LOGIN_ACCEPTED;
}

// The raised session moves to a new id: the id the browser held before the
// login may have been planted or seen, so it must not become a logged-in
// session. The expiry is armed afresh under the new id.
str move_to_new_id(connection& c)
{
    str old_id = c.session_id;
    auto it = http_session_map.find(old_id);
    if (it == http_session_map.end())
        return old_id;
    // The entry is copied out before it is erased, since erasing destroys the original. The copy's
    // expiry is cleared so that the new entry does not carry the timer made for the old id.
    http_session kept;
    http_session_copy(kept, it->second);
    clear(kept.expiry);
    http_session_map.erase(it);
    str id = new_session_id();
    http_session_copy(http_session_map[id], kept);
    // The connection must follow the session to its new id, or later lookups by c.session_id would
    // miss it. References and pointers to the old map entry are invalid from here on.
    c.session_id = id;
    rearm_http_session_timer(c, id);
    return session_cookie(c, id);
}

} // namespace

// Turns what was typed into "user@domain". A name that is empty or already has an '@' is returned
// as it is.
str complete_login_name(const str& name, const str& host)
{
    if (string_is_empty(name) || contains_char(name, '@'))
        return name;
    // Only names of six characters or more are tried as phone numbers: "12345" goes straight to
    // the host rule below, "123456" is first looked up in the domains.
    if (string_length(name) > 5) {
        for (int domain : all_rows(domains)) {
            str number = normalize_phone_number(domain, name);
            // A name that does not normalize to a '+' number under this domain's rules is skipped.
            // The first domain with a matching account wins, so the order of the domains decides
            // when two could match.
            if (string_char_at(number, 0) != '+')
                continue;
            int account = find_account(domain, number);
            if (account != 0)
                return account_address(account);
        }
    }
    str out;
    // The fallback joins the name and the request's host: "40" on host "shop" becomes "40@shop".
    str_format2(out, "%s@%s", format_arg_string(name), format_arg_string(host));
    return out;
}

// Serves the login page's own files directly; otherwise tries the credentials as system
// administrator, domain administrator and user, in that order, then either shows the welcome page
// again or redirects to the start page under a new session id.
void login_page_request(connection& c, const str& request)
{
    str page = find_http_session(c).page;
    if (is_login_page_file(page)) {
        serve_file(c, page, if_modified_since(request), 0, 0);
        bind_http_session(c, empty_str);
        return;
    }
    http_session& s = find_http_session(c);
    str password = parameter(c, "login_password");
    str name = parameter(c, "login_account");
    str language = parameter(c, "lang");
    str extension = parameter(c, "login_extension");
    if (!string_is_empty(extension))
        name = name_by_extension(name, extension);
    // A non-empty "login" parameter marks a submitted form. Its name and links go into the session
    // now, because the login steps take the start page from there; a link the form lacks is stored
    // as empty and overwrites an older one.
    if (!string_is_empty(parameter(c, "login"))) {
        set_variable(s, "login_account", name);
        for (const char* link : { "reg_link", "dom_link", "usr_link" })
            set_variable(s, link, parameter(c, link));
    }
    // "reg_", "dom_" and "usr_": the index pages' names up to their '_'.
    set_variable(s, "reg_prefix", S("reg_"));
    set_variable(s, "dom_prefix", S("dom_"));
    set_variable(s, "usr_prefix", S("usr_"));

    str start;
    // The system step gets the name as typed; only afterwards is it completed with a domain, so a
    // system administrator's plain name is not turned into "name@host" first.
    login_outcome outcome = system_administrator(c, s, name, password, language, start);
    if (outcome == LOGIN_TRY_ON) {
        str full_name = complete_login_name(name, c.request_host);
        outcome = domain_administrator(c, s, full_name, password, language, start);
        if (outcome == LOGIN_TRY_ON)
            outcome = user_login(c, s, name, full_name, password, language, start);
    }

    // The session is looked up again by id, as it may have gone from the map while the login was
    // being checked. From here on the code uses stored and no longer the reference s.
    http_session* stored = find_http_session_by_id(c.session_id);
    if (stored == nullptr) {
        static const str line = str_from_cstr("Session expired during waiting");
        log_web(c, 5, line);
        bind_http_session(c, empty_str);
        return;
    }
    // The session's level decides, not the outcome: a session still at SESSION_LOGIN gets the
    // welcome page again.
    if (stored->level == SESSION_LOGIN) {
        // The error mark is set only when a name was entered, so a first visit without a form
        // shows the page without it.
        if (!string_is_empty(parameter(c, "login_account")))
            set_variable(*stored, "wrong_password", S("true"));
        serve_file(c, web_text.welcome_page, empty_str, 0, 0);
        bind_http_session(c, empty_str);
        return;
    }
    // Ticking the cookie option replaces the session's lifetime with the configured duration. This
    // comes before the move to a new id, so the copied session keeps it.
    if (equals_cstr(parameter(c, "login_cookie"), "true"))
        stored->lifetime = static_cast<uint32_t>(to_unsigned(ctrl_read_registry(SETTING_COOKIE_DURATION)));
    // A form without its links still lands on the level's index page.
    if (string_is_empty(start))
        start = stored->level <= SESSION_ADMIN ? web_text.reg_index
              : stored->level == SESSION_DOMAIN ? web_text.dom_index
                                                : web_text.usr_index;
    // This must stay after the last use of stored and s: the move erases the map entry both refer
    // to. The redirect then carries the cookie for the new id.
    str cookie = move_to_new_id(c);
    send_redirect_with_cookie(c, start, cookie);
    bind_http_session(c, empty_str);
}

// Logs in a system administrator from the "username" and "password" parameters and answers with
// the start page in the same request. The session is tied to the domain of the request's host.
// False means refused, and no page has been sent.
bool parameter_login(connection& c, const str& request)
{
    int row = admin_row_with_password(parameter(c, "username"), empty_str, parameter(c, "password"));
    int domain = find_domain(c.request_host);
    // The host must name an existing domain as well; valid credentials on an unknown host are
    // refused like wrong ones.
    if (row == 0 || !row_exists(domains, domain) || !rest_address_allowed(c, get(admins, row, admins_adr))) {
        refuse(c);
        return false;
    }
    str row_name = get(admins, row, admins_name);
    add_access_entry(c, row_name);
    // The account is optional. Without a "user" parameter it is 0, and the session's ids stay
    // empty.
    int account = has_parameter(c, "user") ? find_account(domain, parameter(c, "user")) : 0;
    http_session session;
    str id = new_session_id();
    c.session_id = id;
    // The requested page takes the place of the form's "reg_link" and is set before
    // start_admin_session, which returns the page to serve.
    set_variable(session, "reg_link", parameter(c, "page"));
    // English is used only when "lang" is absent; a "lang" that is present but empty is passed on
    // empty.
    str language = has_parameter(c, "lang") ? parameter(c, "lang") : str_from_cstr("en");
    str start = start_admin_session(c, session, language, row);
    str account_text = account == 0 ? str() : str_from_int(account);
    str domain_text = str_from_int(domain);
    str login_name;
    str_format2(login_name, "[%s@%s]", format_arg_string(row_name), format_arg_string(domain_name(domain)));
    set_variable(session, "id", account_text);
    set_variable(session, "login_id", account_text);
    set_variable(session, "domain", domain_text);
    set_variable(session, "login_domain", domain_text);
    set_variable(session, "login_name", login_name);
    set_variable(session, "ipadr", client_address(c));
    // Here "ip" holds the address with its port, while "ipadr" holds the address alone.
    set_variable(session, "ip", format_ip_port(tcp_peer_address(c.tcp)));
    c.account_id = 0;
    c.domain_id = domain;
    // The session was built as a local object and joins the shared sessions only now, complete.
    // The login record below needs it there, as it looks the session up through the connection.
    add_http_session(c, session, id);
    record_web_login(c, find_http_session(c), true);
    // The cookie has to be queued before serve_file, which sends the headers along with the page.
    c.extra_headers.push_back(session_cookie(c, id));
    // The parameters, the password among them, are removed before the page is served.
    c.variables.clear();
    serve_file(c, start, if_modified_since(request), 0, 0);
    return true;
}

namespace {

// Which account settings a one-request login may change: a column and the
// user permission switch (a template condition) that guards it. Others,
// "credit" and "max_cdrs" among them, are the administrators' to set.
const struct {
    const char* column;
    const char* keyword;
} user_settings[] = {
    { "password", "usr_change_sippass" },   { "web_pass", "usr_change_webpass" },
    { "mb_enable", "usr_change_mbe" },       { "cfn_timeout", "usr_change_cfnat" },
    { "adrbook_pref", "usr_change_adrbook" },
};

// A column that is not in the list is refused outright. A listed one depends on its switch:
// "web_pass" may be changed only if the condition "usr_change_webpass" holds for this connection.
bool user_may_change(connection& c, const str& column)
{
    for (const auto& s : user_settings)
        if (equals_cstr(column, s.column))
            return template_condition(c, S(s.keyword));
    return false;
}

void change_account_setting(connection& c, int account, const http_session& s, const str& name, const str& value)
{
    // A forbidden change is logged and skipped, not reported as an error: the caller still goes on
    // to serve the page.
    if (!user_may_change(c, name)) {
        if (web_log_wanted(LOG_WEBSERVER, 3, c.domain_id)) {
            str line;
            str_format1(line, "Login: setting %s is not the user's to change, ignored", format_arg_string(name));
            web_log(LOG_WEBSERVER, 3, c.domain_id, line, empty_str);
        }
        return;
    }
    set_account_setting(account, name, value);
    // A password in the change log would be one more copy in the clear.
    const table* own = find_table(get(users, account, users_type));
    // For an encrypted column the log text reads "Set parameter password to ***" instead of
    // showing the value.
    bool secret = own != nullptr && is_encrypted(*own, name);
    str text;
    str_format2(text, "Set parameter %s to %s", format_arg_string(name),
                format_arg_string(secret ? str_from_cstr("***") : value));
    log_account_change(account, s, text);
}

} // namespace

// Serves one page to a user who sends credentials with the request itself. A session is made for
// that page alone and erased afterwards. On the way the request may change one setting and control
// a recording.
void one_request_login(connection& c, const str& request)
{
    str credentials = header(request, "Authorization");
    // The header wins. The parameter stands for the part after "Basic ", so it is given that
    // prefix and checked in the same way as a header.
    if (string_is_empty(credentials) && !string_is_empty(parameter(c, "authorization")))
        str_format1(credentials, "Basic %s", format_arg_string(parameter(c, "authorization")));
    int account = 0;
    int domain = 0;
    bool device = false;
    // The check runs only when there are credentials, and fills in account, domain and device.
    // Success without an account also gets the challenge, so below this point account is not 0.
    if (string_is_empty(credentials) || !check_digest_auth(c, request, credentials, account, domain, device) ||
        account == 0) {
        send_auth_challenge(c, ctrl_read_registry(SETTING_APP_PRODUCT), get_dos_score(c.request_host), false);
        return;
    }
    str id = new_session_id();
    bind_http_session(c, id);
    update_last_call(account);
    str account_text = str_from_int(account);
    str domain_text = str_from_int(domain);
    // Indexing creates the entry. The reference stays valid while other sessions come and go, but
    // not past the erase of this id.
    http_session& s = http_session_map[id];
    s.level = SESSION_USER;
    set_variable(s, "lang", language_or(account_web_language(account), str()));
    set_variable(s, "id", account_text);
    set_variable(s, "login_id", account_text);
    set_variable(s, "domain", domain_text);
    set_variable(s, "login_domain", domain_text);
    set_variable(s, "login_name", account_address(account));
    set_variable(s, "ipadr", client_address(c));
    c.account_id = account;
    c.domain_id = domain;
    str path = word_by_set(request, 1, space_str);
    // Unlike request_page, this keeps the query: "/a.htm?x=1" is stored as "a.htm?x=1".
    set_variable(s, "filename", trim_left_set(path, slash_str));
    set_variable(s, "host", c.request_host);
    set_variable(s, "http_host", header(request, "Host"));
    set_variable(s, "scheme", str_from_cstr(c.tls ? "https://" : "http://"));
    set_variable(s, "user", account_text);
    s.parameters = c.variables;
    // The change needs the session's level, account and domain already set, because the permission
    // check and the change record work from the connection and the session. It happens before the
    // page is served.
    str name = parameter(c, "name");
    if (!string_is_empty(name))
        change_account_setting(c, account, s, name, parameter(c, "value"));
    str record = parameter(c, "rec");
    if (!string_is_empty(record))
        web_recording_control(account, record);
    // The id is copied while the connection is known to exist. Serving may end the connection,
    // after which c must not be read, not even for its id.
    int32_t connection_id = c.id;
    serve_file(c, request_page(request), empty_str, 0, 0);
    http_session_map.erase(id);
    // Only the address of c is compared here. The session is unbound if the id still leads to this
    // same object; otherwise the connection is gone and c is left alone.
    if (find_connection(connection_id) == &c)
        bind_http_session(c, empty_str);
}

// Lets the settings' administrator have one file handled by naming user, password and file in the
// request. Like one_request_login, it makes a session for this request only and erases it at the
// end.
void upload_with_credentials(connection& c, const str&)
{
    str user = ctrl_read_registry(SETTING_PW_USER);
    str file = parameter(c, "file");
    // An empty administrator name in the settings closes this way in, even for a request that
    // leaves "user" empty too.
    bool qualifies = !string_is_empty(user) && !string_is_empty(file) && equals(parameter(c, "user"), user) &&
                     system_password_matches(parameter(c, "pass")) &&
                     rest_address_allowed(c, ctrl_read_registry(SETTING_PW_ADR));
    if (!qualifies) {
        refuse(c);
        static const str status = str_from_cstr("404 Not Found");
        static const str heading = str_from_cstr(
            "Please use parameters \"user\", \"pass\" and \"file\" to provide credentals and to specify which file to fetch");
        send_error_page(c, status, heading, empty_str);
        return;
    }
    http_session session;
    session.level = SESSION_ADMINISTRATOR;
    add_access_entry(c, S("post.htm"));
    set_variable(session, "lang", system_web_language());
    set_variable(session, "type", S("admin"));
    set_variable(session, "ip", client_address(c));
    // The domain is optional: if it is missing or unknown, the session stays an administrator's
    // without a domain, and the "account" parameter is not looked at.
    int domain = find_domain(parameter(c, "domain"));
    if (domain != 0) {
        str domain_text = str_from_int(domain);
        str login_name;
        str_format1(login_name, "[%s]", format_arg_string(user));
        set_variable(session, "domain", domain_text);
        set_variable(session, "login_domain", domain_text);
        set_variable(session, "login_name", login_name);
        c.domain_id = domain;
        // The account is searched only inside the given domain. If none is found, the session
        // keeps the domain and has no account ids.
        int account = string_is_empty(parameter(c, "account")) ? 0 : find_account(domain, parameter(c, "account"));
        if (account != 0) {
            str account_text = str_from_int(account);
            set_variable(session, "id", account_text);
            set_variable(session, "login_id", account_text);
            set_variable(session, "name", account_text);
            c.account_id = account;
        }
    }
    str language = session_variable(session, S("lang"));
    pick_language(ctrl_read_registry(SETTING_LANGUAGES_WEB), language);
    set_variable(session, "lang", language);
    str id = new_session_id();
    c.session_id = id;
    // The map receives a copy, so the session has to be complete here: later changes to the local
    // object would not reach post_file.
    http_session_map[id] = session;
    // The id is kept for the test after post_file, which may outlast the connection; the session
    // is erased by its own id whether or not the connection survives.
    int32_t connection_id = c.id;
    post_file(c, file);
    http_session_map.erase(id);
    if (find_connection(connection_id) == &c)
        bind_http_session(c, empty_str);
}
