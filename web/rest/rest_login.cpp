// The REST login, the logout and the verbs of /rest/system/session.
#include "web/rest/rest_login.h"

#include <map>
#include <vector>

#include "calls/presence/registrar.h"
#include "calls/web_services.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "crypto/constant_time.h"
#include "crypto/hash.h"
#include "formats/json_value.h"
#include "net/access_list.h"
#include "net/connection.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/tcp.h"
#include "runtime/timer.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/rest/delegated_login.h"
#include "web/rest/login_history.h"
#include "web/rest/rest_clock.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/rest/second_factor.h"
#include "web/rest/session_documents.h"
#include "web/server/http_sessions.h"
#include "web/server/router.h"
#include "web/server/web_log.h"

namespace {

// Token nonces already used, with the end of their validity (seconds).
std::map<str, uint64_t> used_nonces;

// The map compares the pointers, not the texts, so pass string literals only: the address must
// stay valid and keep its text. The same literal at two addresses just makes two equal entries.
const str& key(const char* name)
{
    // The few attribute names of a login, built once each.
    static std::map<const char*, str> names;
    auto it = names.find(name);
    if (it == names.end())
        it = names.emplace(name, str_from_cstr(name)).first;
    return it->second;
}


// CR and LF of a user's text would start a forged line of the log.
str loggable(const str& text)
{
    // Each line break becomes two visible characters, a backslash and a letter, so the text stays
    // on one line.
    str out;
    for (int i = 0; i < string_length(text); i++) {
        uint8_t ch = string_char_at(text, i);
        if (ch == '\r')
            append(out, str_from_cstr("\\r"));
        else if (ch == '\n')
            append(out, str_from_cstr("\\n"));
        else
            append_char(out, ch);
    }
    return out;
}

void log_line(int level, int domain, const str& line)
{
    if (web_log_wanted(LOG_WEBSERVER, level, domain))
        web_log(LOG_WEBSERVER, level, domain, line, empty_str);
}

// Seconds that rest_record_failed_login passes to slowdown.
constexpr int REFUSED_REST_LOGIN_HOLD_S = 5;

// Runs the peer's address through the access list with the score that get_dos_score gives for the
// host, so failed logins count against that address.
void penalise(connection& c, const str& host)
{
    acl_check_address(ctrl_timer_queue.clock(), tcp_peer_address(c.tcp), get_dos_score(host), ACL_TRANSPORT_HTTP,
                      str_from_cstr("HTTP"), empty_str);
}

// An admins row of that exact name and domain whose password's md5_hex is
// hash, with the client inside its address filter.
int admin_row_for(connection& c, const str& name, const str& domain, const str& hash)
{
    // Row 0 means no such row. System administrators are looked up with an empty domain, domain
    // administrators with the domain's number as text.
    int row = find_row2(admins, admins_name.name, name, admins_domain.name, domain);
    if (row == 0)
        return 0;
    str password = get(admins, row, admins_password);
    // A row without a password never matches, not even with the hash of an empty text. The address
    // filter comes last and refuses in the same way as a wrong password.
    if (string_is_empty(password) || !rest_secret_equals(hash, md5_hex(password)) ||
        !rest_address_allowed(c, get(admins, row, admins_adr)))
        return 0;
    return row;
}

bool token_fresh(const str& nonce, const str& start, const str& validity)
{
    uint32_t end = static_cast<uint32_t>(to_int(start)) + static_cast<uint32_t>(to_int(validity));
    uint32_t now = static_cast<uint32_t>(rest_now_ms() / 1000);
    // The end itself is too late: with start 1000 and validity 60 a token is good at 1059 and
    // refused at 1060.
    if (!(now < end))
        return false;
    // Dropping old nonces before the search loses nothing, because a token whose time is over was
    // already refused by the test above.
    forget_expired_login_nonces();
    // A token serves one login: a copied one is refused while it lives.
    return used_nonces.find(nonce) == used_nonces.end();
}

// The temporary password of "web_recover": "<password> <expiry> reset".
bool temporary_password(int account, const str& hash)
{
    static const str web_recover = str_from_cstr("web_recover");
    std::vector<str> words = split(get_account_setting(account, web_recover), ' ');
    // The word count is tested first because words[2] and words[1] are read after it. The value
    // "true", which user_stage stores after use, splits into one word and so matches no more.
    return words.size() > 2 && equals_cstr(words[2], "reset") && rest_secret_equals(hash, md5_hex(words[0])) &&
           rest_now_ms() < parse_sec_ms(words[1]);
}

// user_stage fills the session only with STAGE_ACCEPTED. STAGE_FACTOR comes only from the password
// form; a token with a wrong code is simply STAGE_REFUSED.
enum stage_result {
    STAGE_REFUSED,
    STAGE_ACCEPTED,
    STAGE_FACTOR, // the password was right, the code is missing or wrong
};

// Stage 4. methods: with STAGE_FACTOR the account's second-factor channels.
stage_result user_stage(http_session& s, const str& user, const str& name, int domain, const str& hash,
                        const str& secret, bool token_form, const str& nonce, const str& start,
                        const str& validity, str& trust_name, str& methods)
{
    static const str web_pass = str_from_cstr("web_pass");
    static const str use_web = str_from_cstr("use_web");
    static const str web_recover = str_from_cstr("web_recover");
    int account = find_account(domain, name);
    // The lookup by e-mail takes the whole user text, since the part behind the @ need not be a
    // domain here. The domain then becomes the account's own; it is a copy, so rest_login still
    // records a failure under the domain it worked out itself.
    if (account == 0 && web_service_hooks.find_account_by_email != nullptr) {
        account = web_service_hooks.find_account_by_email(user);
        domain = account_domain(account);
    }
    // Only the exact text "false" shuts an account out of the web; other values let it go on.
    if (!is_extension(account) || equals_cstr(get_account_setting(account, use_web), "false"))
        return STAGE_REFUSED;
    str password = get_account_setting(account, web_pass);
    if (token_form) {
        // The client must hash the same texts in the same order: user as sent, password, nonce,
        // start, validity. Start and validity are inside the hash, so changing either one breaks
        // the match.
        str joined = user;
        append(joined, password);
        append(joined, nonce);
        append(joined, start);
        append(joined, validity);
        // The tests run from left to right, so the second factor is checked only for a token that
        // is genuine, in time and unused.
        if (string_is_empty(password) || string_is_empty(nonce) || !rest_secret_equals(hash, md5_hex(joined)) ||
            !token_fresh(nonce, start, validity) || !check_second_factor(account, secret))
            return STAGE_REFUSED;
        // Noted only after all tests have passed, so a wrong code does not use up the token. The
        // sum is the one in token_fresh, so the nonce is kept exactly as long as its token could
        // still be accepted.
        used_nonces[nonce] = static_cast<uint32_t>(to_int(start)) + static_cast<uint32_t>(to_int(validity));
    } else if (!string_is_empty(password) && rest_secret_equals(hash, md5_hex(password))) {
        // The password is already known to be right here, so the channels are named only to
        // someone who has it.
        if (!check_second_factor(account, secret)) {
            methods = second_factor_method(account);
            return STAGE_FACTOR;
        }
    } else if (temporary_password(account, hash)) {
        // The mailed password stands for the second factor as well: a code
        // can only be asked for with the password that was forgotten.
        str line;
        str_format1(line, "User %s logged in with temporary password", format_arg_string(loggable(name)));
        log_line(4, domain, line);
        // Overwrites the temporary password, which makes it good for one login.
        set_account_setting(account, web_recover, str_from_cstr("true"));
    } else {
        return STAGE_REFUSED;
    }
    // Reached by all three ways in. id and login_id start out equal, as do domain and
    // login_domain.
    s.level = SESSION_USER;
    s.variables[key("id")] = str_from_int(account);
    s.variables[key("login_id")] = str_from_int(account);
    s.variables[key("domain")] = str_from_int(domain);
    s.variables[key("login_domain")] = str_from_int(domain);
    s.variables[key("login_name")] = account_address(account);
    trust_name = account_address(account);
    return STAGE_ACCEPTED;
}

void logout(connection& c)
{
    // The session leaves the map while c.session_id still names it; only then is the connection
    // bound to the empty id. Without a session the answer is the same empty object.
    if (!string_is_empty(c.session_id))
        http_session_map.erase(c.session_id);
    bind_http_session(c, empty_str);
    send_rest_json(c, str_from_cstr("{}"));
}

void answer_auth(connection& c, const json_value& body, const str& host)
{
    // The value is "user hash", or "user hash true nonce start validity" for a token login.
    std::vector<str> words = split(json_get_string(body, key("value")), ' ');
    if (words.size() < 2) {
        send_rest_json(c, str_from_cstr("false"));
        return;
    }
    // With a session member this only asks about that session; rest_login is not called and no new
    // session starts.
    if (json_has_string(body, key("session"))) {
        send_rest_json(c, rest_session_info(c, json_get_string(body, key("session")), words[0], words[1],
                                             json_get_string(body, key("secret"))));
        return;
    }
    if (string_is_empty(words[0])) {
        send_rest_json(c, str_from_cstr("\"\""));
        return;
    }
    // All six words and a nonce that is not empty are needed. With "bob h true n1 1000" there are
    // only five, so h is taken as a plain password hash.
    bool token_form = words.size() >= 6 && equals_cstr(words[2], "true") && !string_is_empty(words[3]);
    str result = rest_login(c, words[0], words[1], json_get_string(body, key("secret")), host, token_form,
                            token_form ? words[3] : str(), token_form ? words[4] : str(),
                            token_form ? words[5] : str());
    str answer;
    // rest_login returns "true", "false" or the second-factor channels. The client gets the
    // session id as a JSON string, an empty string, or an object with 2fac. The id is there to
    // read because rest_start_session has run by then.
    if (equals_cstr(result, "true"))
        str_format1(answer, "%j", format_arg_string(c.session_id));
    else if (equals_cstr(result, "false"))
        answer = str_from_cstr("\"\"");
    else
        str_format1(answer, "{\"2fac\":%j}", format_arg_string(result));
    send_rest_json(c, answer);
}

} // namespace

void rest_start_session(connection& c, http_session& s, const str& trust_name)
{
    // The client's address and port are trusted for a session's time.
    socket_address peer = tcp_peer_address(c.tcp);
    str comment;
    str_format1(comment, "REST %s", format_arg_string(trust_name));
    acl_add_address(peer, 8 * string_length(peer.address) + 16, true, ACL_TRANSPORT_HTTP,
                    to_int(ctrl_read_registry(SETTING_SESSION_TIMEOUT)), comment);
    // Set before record_web_login, which is handed the session and its variables.
    s.variables[key("ip")] = format_ip_port(peer);
    record_web_login(c, s, true);
    // Only a user session is sure to carry an account number in id; the administrator stages of
    // rest_login set none.
    if (s.level == SESSION_USER && registrar_hooks.update_last_call != nullptr)
        registrar_hooks.update_last_call(to_int(s.variables[key("id")]));
    // Only a login binds the page's Origin to the session.
    static const str origin_name = str_from_cstr("Origin");
    s.origin = header_block_value(c.request_headers, origin_name, ':', blank_chars);
    // The request being answered takes the new session's Origin as well.
    c.request_origin = s.origin;
    // The session is complete by now; level, variables and origin must be set before it is handed
    // over. The cookie is made afterwards, from the connection's session_id.
    add_http_session(c, s, random_alnum(20));
    c.extra_headers.push_back(session_cookie(c, c.session_id));
}

void forget_expired_login_nonces()
{
    // Whole seconds, as in the stored ends. An entry goes at the very second token_fresh begins to
    // refuse its token.
    uint64_t now = rest_now_ms() / 1000;
    for (auto it = used_nonces.begin(); it != used_nonces.end();)
        it = it->second <= now ? used_nonces.erase(it) : std::next(it);
}

int login_domain_of(const str& user, const str& host, str& name)
{
    name = to_lower(trim(field(user, 0, '@'), blank_chars));
    str domain = to_lower(trim(field(user, 1, '@'), blank_chars));
    if (string_is_empty(domain)) {
        domain = address_host_part(host);
        int n = string_length(domain);
        // An IPv6 host comes in brackets: "[::1]" has length 5, and the 3 characters from index 1
        // are "::1".
        if (n >= 2 && string_char_at(domain, 0) == '[' && string_char_at(domain, n - 1) == ']')
            domain = substr(domain, 1, n - 2);
    }
    return find_domain(domain);
}

void rest_record_failed_login(connection& c, const str& user, const str& host, int domain)
{
    str line;
    str_format1(line, "Login failed for %s", format_arg_string(loggable(user)));
    log_line(4, domain, line);
    http_session s;
    // Domain 0 means none was found or none applies; login_domain is then left out.
    if (domain > 0)
        s.variables[key("login_domain")] = str_from_int(domain);
    // This session is never added to the map. It only carries the name, domain and address to
    // record_web_login, where false marks a failure.
    s.variables[key("login_name")] = user;
    s.variables[key("ip")] = format_ip_port(tcp_peer_address(c.tcp));
    record_web_login(c, s, false);
    penalise(c, host);
    // Held as a refused page login is: each guess costs the guesser the
    // time, whatever connection it comes on.
    slowdown(c, REFUSED_REST_LOGIN_HOLD_S);
}

str rest_login(connection& c, const str& user, const str& hash, const str& secret, const str& host,
               bool token_form, const str& nonce, const str& start, const str& validity)
{
    // Four stages are tried in order, and each later one runs only while the level is still
    // SESSION_LOGIN, so the first match decides. Returns "true" with a session started, "false"
    // when refused, or the second-factor channels with no session.
    http_session s;
    str trust_name;
    // 1. The super administrator of the settings.
    if (equals(user, ctrl_read_registry(SETTING_PW_USER)) && rest_secret_equals(hash, ctrl_read_registry(SETTING_PW_PASS)) &&
        rest_address_allowed(c, ctrl_read_registry(SETTING_PW_ADR))) {
        s.level = SESSION_ADMINISTRATOR;
        s.variables[key("login_name")] = user;
        trust_name = user;
    }
    // 2. A system administrator.
    if (s.level == SESSION_LOGIN) {
        // The name is compared as typed, with an empty domain; only the later stages use the
        // lower-case name without its domain part.
        int row = admin_row_for(c, user, empty_str, hash);
        if (row != 0) {
            s.level = SESSION_ADMIN;
            s.admin_id = static_cast<uint32_t>(row);
            s.variables[key("login_name")] = user;
            trust_name = get(admins, row, admins_name);
        }
    }
    str name;
    // Worked out even when an earlier stage has matched, which does no harm; stages 3 and 4 and
    // the failure record need it.
    int domain = login_domain_of(user, host, name);
    // 3. A domain administrator.
    if (s.level == SESSION_LOGIN && domain != 0) {
        int row = admin_row_for(c, name, str_from_int(domain), hash);
        if (row != 0) {
            s.level = SESSION_DOMAIN;
            s.variables[key("domain")] = str_from_int(domain);
            s.variables[key("login_domain")] = str_from_int(domain);
            s.variables[key("login_admin")] = name;
            str shown;
            str_format2(shown, "[%s@%s]", format_arg_string(get(admins, row, admins_name)),
                        format_arg_string(domain_name(domain)));
            s.variables[key("login_name")] = shown;
            trust_name = get(admins, row, admins_name);
        }
    }
    // 4. A user.
    if (s.level == SESSION_LOGIN) {
        str methods;
        stage_result result = user_stage(s, user, name, domain, hash, secret, token_form, nonce, start, validity,
                                         trust_name, methods);
        if (result == STAGE_FACTOR) {
            // A wrong code is a failed attempt; a missing one only asks.
            if (!string_is_empty(secret))
                rest_record_failed_login(c, user, host, domain);
            // Returns before rest_start_session, so a right password alone opens nothing; the
            // client must log in again with the code.
            return methods;
        }
        if (result == STAGE_REFUSED) {
            // The super administrator's own name has no domain.
            bool system_name = equals(user, ctrl_read_registry(SETTING_PW_USER));
            rest_record_failed_login(c, user, host, system_name ? 0 : domain);
            return str_from_cstr("false");
        }
    }
    // Only accepted logins get here, each with its level, variables and trust_name set.
    rest_start_session(c, s, trust_name);
    return str_from_cstr("true");
}

void rest_system_session(connection& c, const str& method, const str& body, const str& host)
{
    if (equals_cstr(method, "GET")) {
        send_rest_json(c, session_document(c, host));
        return;
    }
    if (equals_cstr(method, "DELETE")) {
        logout(c);
        return;
    }
    if (!equals_cstr(method, "POST") && !equals_cstr(method, "PUT")) {
        rest_unsupported(c);
        return;
    }
    json_value v;
    // The 400 is already sent. A blank body passes, since the plain reader takes it as null.
    if (!rest_json_body(c, body, v))
        return;
    str name = json_get_string(v, key("name"));
    str value = json_get_string(v, key("value"));
    // The name member picks the action. Each branch must answer exactly once, either here or in
    // the function it hands the connection to.
    if (equals_cstr(name, "auth")) {
        answer_auth(c, v, host);
    } else if (equals_cstr(name, "delete")) {
        logout(c);
    } else if (equals_cstr(name, "id") || equals_cstr(name, "domain") || equals_cstr(name, "lang")) {
        // These three go to session_switch, which gets the name to tell them apart.
        send_rest_json(c, str_from_cstr(session_switch(c, name, value) ? "true" : "false"));
    } else if (equals_cstr(name, "reset")) {
        send_rest_json(c, str_from_cstr(send_password_reset(c, value, host) ? "true" : "false"));
    } else if (equals_cstr(name, "2fac")) {
        bool sent = send_second_factor_code(c, value, host, json_get_string(v, key("method")),
                                            json_get_string(v, key("hash")));
        send_rest_json(c, str_from_cstr(sent ? "true" : "false"));
    } else if (equals_cstr(name, "3rd")) {
        // This branch and the next two send nothing here; the called functions get the connection
        // and answer themselves.
        rest_issue_login_token(c, v);
    } else if (equals_cstr(name, "session")) {
        rest_use_login_token(c, value);
    } else if (equals_cstr(name, "google")) {
        rest_google_login(c, value);
    } else {
        // An unknown or missing name is no error status: the client gets 200 with the JSON value
        // false.
        send_rest_json(c, str_from_cstr("false"));
    }
}
