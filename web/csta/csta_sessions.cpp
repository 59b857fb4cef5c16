/*
 * Opens, renews and ends CSTA sessions, each a record in the shared http_session_map with an
 * expiry timer on the control timer queue. A login is checked first, then gets a fresh id, a
 * record and a timer; a start for a trusted peer needs only a known account and then takes the
 * same steps. Renewal replaces the timer, while a stop request and the timer itself both end in
 * csta_remove_session, which deletes the session's monitor rows before its record. Renew and stop
 * act only on an id equal to that of the connection. The monitor table must be set up before any
 * of this runs.
 */
#include "web/csta/csta_sessions.h"

#include "config/accounts.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/timer.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/csta/csta_internal.h"
#include "web/csta/csta_link.h"
#include "web/csta/csta_names.h"
#include "web/csta/csta_params.h"
#include "web/rest/rest_permissions.h"
#include "web/rest/second_factor.h"
#include "web/server/http_sessions.h"

table csta_session_table;
// The index of -1 marks a column that is not yet in the table. csta_init_session_table looks at
// this column's index to tell whether its work is already done.
table_column csta_session_i = { str_from_cstr("i"), -1 };
table_column csta_session_u = { str_from_cstr("u"), -1 };
table_column csta_session_d = { str_from_cstr("d"), -1 };
table_column csta_session_m = { str_from_cstr("m"), -1 };

static const int CSTA_SESSION_ID_LENGTH = 20;

void csta_init_session_table()
{
    if (csta_session_i.index >= 0)
        return;
    table_init(csta_session_table, false);
    // The columns i and u are indexed because rows are searched by them: by session when it ends,
    // by account when its monitors are wanted. The columns d and m are not searched here.
    add_column(csta_session_table, csta_session_i, true, false);
    add_column(csta_session_table, csta_session_u, true, false);
    add_column(csta_session_table, csta_session_d, false, false);
    add_column(csta_session_table, csta_session_m, false, false);
}

resultset csta_monitor_rows(int account)
{
    // Account ids are stored as decimal text, so the number is converted before the search.
    return find_rows(csta_session_table, csta_session_u.name, str_from_int(account));
}

bool csta_monitors_account(int account)
{
    return !resultset_empty(csta_monitor_rows(account));
}

str csta_session_key(int row)
{
    // The row id doubles as the monitor's cross-reference id and may be used after the monitor is
    // gone, so both its range and its existence are checked before the read.
    if (row <= 0 || !row_exists(csta_session_table, row))
        return str();
    return get(csta_session_table, row, csta_session_i);
}

int csta_max_session_seconds()
{
    int most = to_int(ctrl_read_registry(SETTING_WEB_TIMEOUT));
    return most < 1 ? 60 : most;
}

// With a maximum of 300, a request for 1000 gets 300, one for 45 gets 45, and one that is not a
// number gets 0. The given flag keeps a missing element, which gets the full 300, apart from one
// whose text reads as 0.
int csta_session_seconds(const str& requested, bool given)
{
    int most = csta_max_session_seconds();
    if (!given)
        return most;
    int seconds = to_int(requested);
    return seconds > most ? most : seconds;
}

// A fresh id that no live session of the shared map has.
static str new_session_id()
{
    // The search covers the whole shared map, not just CSTA sessions. It matters because
    // create_session would otherwise find the existing record under that id and initialise it
    // again, destroying another session's login.
    for (;;) {
        str id = random_alnum(CSTA_SESSION_ID_LENGTH);
        if (http_session_map.find(id) == http_session_map.end())
            return id;
    }
}

// The timer carries the session id and not the record, so when it fires csta_remove_session looks
// the session up afresh. A session that already has a timer must have it cleared before this is
// called.
static void arm_session_timer(http_session& s, const str& id, int seconds)
{
    // A delay of 0 or less fires at the queue's next run.
    callback(s.expiry, ctrl_timer_queue, seconds_to_ns(seconds), callback_argument_str(csta_remove_session, id));
}

// The record in the map with the attributes both kinds of session have;
// account 0 for a domain-level login.
static http_session& create_session(const str& id, int domain, int account, int connection_id)
{
    // Indexing the map creates the record, so the id has to come from new_session_id. No timer is
    // set here; each caller arms it once the remaining attributes are in.
    http_session& s = http_session_map[id];
    http_session_init(s);
    s.level = SESSION_USER;
    str domain_text = str_from_int(domain);
    s.variables[S("domain")] = domain_text;
    s.variables[S("login_domain")] = domain_text;
    // A domain-level login leaves these four attributes unset instead of storing a 0. For an
    // account, "user", "id" and "login_id" all hold the same decimal id.
    if (account > 0) {
        str account_text = str_from_int(account);
        s.variables[S("login_name")] = account_address(account);
        s.variables[S("user")] = account_text;
        s.variables[S("id")] = account_text;
        s.variables[S("login_id")] = account_text;
    }
    s.variables[S("tcp_socket")] = str_from_int(connection_id);
    return s;
}

static void log_line(int level, int domain, const str& text, bool domain_too)
{
    csta_log(LOG_CSTA, level, domain, text, empty_str, domain_too);
}

// The failed-login lines carry the user and the domain's name.
static void log_login_failed(const char* format, const str& user, int domain)
{
    // Asked first so that the line is not put together, nor the domain's name looked up, when
    // nobody wants it.
    if (!csta_log_wanted(LOG_CSTA, 5, domain, false))
        return;
    str line;
    str_format2(line, format, format_arg_string(user), format_arg_string(domain_name(domain)));
    log_line(5, domain, line, false);
}

// Whether the login holds: an account's web password (and no second
// factor asked), else the domain's own CSTA credentials and address.
static int check_login(int domain, const str& user, const str& password, const str& peer, bool& ok)
{
    // Starts as false so that every early return is a refusal. Callers must go by ok and not by
    // the returned number: 0 is returned for a good domain-level login as well as for a bad one,
    // and an account's id is returned even when its password was wrong.
    ok = false;
    int account = find_account(domain, user);
    // An account's name takes precedence over the domain's CSTA user name. If both are the same,
    // only the account's web password is tried, and a wrong one does not fall through to the
    // domain's credentials.
    if (account > 0) {
        static const str web_pass = str_from_cstr("web_pass");
        str stored = get_account_setting(account, web_pass);
        // An account without a web password is refused before the comparison; otherwise an empty
        // password in the request would match the empty stored one.
        ok = !string_is_empty(stored) && rest_secret_equals(password, stored) &&
             check_second_factor(account, empty_str);
        if (!ok)
            log_login_failed("StartApplicationSession Request failed for user %s@%s", user, domain);
        return account;
    }
    if (!equals(user, get(domains, domain, domains_csta_username))) {
        log_login_failed("StartApplicationSession Request failed for %s@%s (not found)", user, domain);
        return 0;
    }
    str stored = get(domains, domain, domains_csta_password);
    // The same rule as for accounts: an empty stored password means no login, not a login without
    // a password.
    if (string_is_empty(stored) || !rest_secret_equals(password, stored)) {
        log_login_failed("StartApplicationSession Request failed for %s@%s (incorrect password)", user, domain);
        return 0;
    }
    // Checked last, so an "address mismatch" line in the log tells that the user name and password
    // were right.
    if (!address_pattern_matches(get(domains, domain, domains_csta_address), peer)) {
        log_login_failed("StartApplicationSession Request failed for %s@%s (address mismatch)", user, domain);
        return 0;
    }
    ok = true;
    return 0;
}

static str pos_response(const char* element, const str& inner)
{
    str out;
    // The inner text is finished markup and has to bring its own line ends, because the closing
    // tag follows it directly.
    str_format6(out, "%s\r\n<%s xmlns=\"%s\" xmlns:xsi=\"%s\">\r\n%s</%s>", format_arg_cstr(CSTA_XML_DECL),
                format_arg_cstr(element), format_arg_cstr(CSTA_NS_APPL_SESSION), format_arg_cstr(CSTA_NS_XSI),
                format_arg_string(inner), format_arg_cstr(element));
    return out;
}

// Shared by the start and the reset answers. It reports the seconds granted, which can be fewer
// than the client asked for.
static str duration_line(int seconds)
{
    str out;
    str_format1(out, "  <actualSessionDuration>%m</actualSessionDuration>\r\n",
                format_arg_string(str_from_int(seconds)));
    return out;
}

void csta_start_application_session(const str& header, const str& content, int& status, str& error,
                                    str& answer, str& session_id, int connection_id, const str& peer,
                                    str* domain_name_out)
{
    csta_params request, info, specific, login;
    csta_params_read(request, content);
    // Each level is read out of the one before it, so these three calls must keep their order. The
    // login data sits three levels below the request.
    csta_params_nested(info, request, "applicationinfo");
    csta_params_nested(specific, info, "applicationspecificinfo");
    csta_params_nested(login, specific, "sessionlogininfo");
    // The application id is looked for inside the application info first and directly in the
    // request second.
    str application = csta_param_text(info, "applicationid");
    if (string_is_empty(application))
        application = csta_param_text(request, "applicationid");
    str user = csta_param_text(login, "username");
    str password = csta_param_text(login, "password");
    str domain_text = csta_param_text(login, "domain");
    // The cleanup delay and the protocol versions are read and not used:
    // every answer speaks edition 4.
    bool duration_given = csta_param_present(request, "requestedsessionduration");
    str duration_text = csta_param_text(request, "requestedsessionduration");

    if (string_is_empty(domain_text)) {
        int at = find_char(user, '@');
        if (at >= 0) {
            domain_text = substr_from(user, at + 1);
            user = substr(user, 0, at);
        }
    }
    // Filled in before any check, so the caller learns the requested domain even when the login is
    // refused.
    if (domain_name_out != nullptr)
        *domain_name_out = domain_text;
    int domain = find_domain(domain_text);
    if (csta_log_wanted(LOG_CSTA, 8, domain, true)) {
        str line;
        str_format5(line, "StartApplicationSession Request from %s@%s, App id=%s, invoke id=%x, timeout=%s",
                    format_arg_string(user), format_arg_string(domain_text), format_arg_string(application),
                    format_arg_string(csta_invoke_id(header)), format_arg_string(duration_text));
        log_line(8, domain, line, true);
    }
    bool ok = false;
    int account = 0;
    if (domain > 0)
        account = check_login(domain, user, password, peer, ok);
    // An unknown domain skips check_login and leaves ok false, so it gets the same answer as a
    // wrong user, password or address. The reason is told in the log only.
    if (!ok) {
        status = 500;
        error = str_from_cstr(CSTA_ERR_SERVER_RESOURCES_BUSY);
        answer = csta_error_reply(header, error);
        return;
    }
    str id = new_session_id();
    session_id = id;
    http_session& s = create_session(id, domain, account, connection_id);
    s.variables[S("appid")] = application;
    int seconds = csta_session_seconds(duration_text, duration_given);
    // The duration may be 0, which makes the session due at the queue's next run. The answer below
    // is therefore built from the local id and seconds and no longer touches the record.
    arm_session_timer(s, id, seconds);

    str inner;
    str_format3(inner, "  <sessionID>%m</sessionID>\r\n  <actualProtocolVersion>%m</actualProtocolVersion>\r\n%s",
                format_arg_string(id), format_arg_string(str_from_cstr(CSTA_NS_ED4)),
                format_arg_string(duration_line(seconds)));
    answer = csta_frame_message(csta_invoke_id(header), pos_response("StartApplicationSessionPosResponse", inner));
}

bool csta_start_trusted_session(const str& domain_text, const str& user, str& session_id, int connection_id)
{
    // No password is checked here, so deciding which peers may use this is up to the caller. The
    // user has to be an account: unlike a login, the domain's own CSTA user name is not accepted.
    int domain = find_domain(domain_text);
    if (domain <= 0)
        return false;
    int account = find_account(domain, user);
    if (account <= 0)
        return false;
    str id = new_session_id();
    session_id = id;
    http_session& s = create_session(id, domain, account, connection_id);
    // Granted by the administrator for the whole domain (csta_calls.h).
    s.variables[S("csta_trusted")] = S("true");
    // There is no request that could ask for a duration, so the session gets the longest one.
    arm_session_timer(s, id, csta_max_session_seconds());
    return true;
}

// "invoke id=%x" lines of the two session requests.
static void log_session_request(const char* format, const str& header, int domain)
{
    if (!csta_log_wanted(LOG_CSTA, 8, domain, true))
        return;
    str line;
    str_format2(line, format, format_arg_string(csta_invoke_id(header)), format_arg_cstr(CSTA_HIDDEN_ID));
    log_line(8, domain, line, true);
}

void csta_reset_application_session_timer(int domain, int, const str& header, const str& content,
                                          int& status, str& error, str& answer, const str& session_id)
{
    csta_params request;
    csta_params_read(request, content);
    str given = csta_param_text(request, "sessionid");
    bool duration_given = csta_param_present(request, "requestedsessionduration");
    str duration_text = csta_param_text(request, "requestedsessionduration");
    http_session* s = nullptr;
    // Only the connection's own session can be renewed. The id of another live session is answered
    // just like an unknown one, and so is the connection's own id once its session has ended.
    if (!string_is_empty(given) && equals(given, session_id))
        s = find_http_session_by_id(given);
    if (s == nullptr) {
        if (log_enabled(LOG_CSTA, 8)) {
            str line;
            str_format2(line, "ResetApplicationSessionTimer Request from invoke id=%x, session id=%s not found",
                        format_arg_string(csta_invoke_id(header)), format_arg_cstr(CSTA_HIDDEN_ID));
            log_line(8, domain, line, false);
        }
        status = 500;
        error = str_from_cstr(CSTA_ERR_INVALID_SESSION_ID);
        answer = csta_error_reply(header, error);
        return;
    }
    log_session_request("ResetApplicationSessionTimer Request from invoke id=%x, session id=%s", header,
                        to_int(session_variable(*s, S("domain"))));
    // The old timer has to go first, or its earlier deadline would still end the renewed session.
    // The new time counts from now and is not added to the rest: with 40 seconds left, a reset to
    // 60 ends the session 60 seconds from now.
    clear(s->expiry);
    int seconds = csta_session_seconds(duration_text, duration_given);
    arm_session_timer(*s, given, seconds);
    answer = csta_frame_message(csta_invoke_id(header),
                                pos_response("ResetApplicationSessionTimerPosResponse", duration_line(seconds)));
}

void csta_stop_application_session(int domain, int, const str& header, const str& content, int&, str&,
                                   str& answer, const str& session_id)
{
    csta_params request;
    csta_params_read(request, content);
    str given = csta_param_text(request, "sessionid");
    // The wording keeps the misspelling that log readers search for.
    log_session_request("StopApplicaitonSession Request from invoke id=%x, session id %s", header, domain);
    // An id that is not the connection's own removes nothing, yet the answer below is positive
    // either way and status and error stay untouched.
    if (!string_is_empty(given) && equals(given, session_id))
        csta_remove_session(given);
    str out;
    str_format3(out, "%s\r\n<StopApplicationSessionPosResponse xmlns=\"%s\" xmlns:xsi=\"%s\" />",
                format_arg_cstr(CSTA_XML_DECL), format_arg_cstr(CSTA_NS_APPL_SESSION), format_arg_cstr(CSTA_NS_XSI));
    answer = csta_frame_message(csta_invoke_id(header), out);
}

void csta_remove_session(const str& session_id)
{
    if (string_is_empty(session_id))
        return;
    // The id may be the bytes of the very timer entry being fired: keep
    // a copy of its own.
    str id = str_copy(session_id);
    str hidden = str_from_cstr(CSTA_HIDDEN_ID);
    // Monitors go before the record. Finding none is normal for a session that never set one up,
    // so the function logs it and goes on to the record.
    resultset rows = find_rows(csta_session_table, csta_session_i.name, id);
    if (!resultset_empty(rows)) {
        delete_row_list(csta_session_table, rows);
        str line;
        str_format1(line, "Deleted session map entry for %s", format_arg_string(hidden));
        // Domain 0 is given because the session's domain is known only from its record, which is
        // looked up further down.
        log_line(8, 0, line, false);
    } else {
        str line;
        str_format1(line, "Could not find session map entry for %s", format_arg_string(hidden));
        log_line(5, 0, line, false);
    }
    auto it = http_session_map.find(id);
    // A session that has already ended stops here, so a second removal of the same id does no more
    // than write log lines.
    if (it == http_session_map.end()) {
        str line;
        str_format1(line, "Invalid session id=%s", format_arg_string(hidden));
        log_line(8, 0, line, false);
        return;
    }
    // Read before the erase, since the domain is stored in the record itself.
    int domain = to_int(session_variable(it->second, S("domain")));
    str line;
    str_format1(line, "Remove HTTP session %s", format_arg_string(hidden));
    log_line(8, domain, line, true);
    // The timer layer disarms a fired entry before its callback runs, so
    // erasing the record from its own callback is safe.
    http_session_map.erase(it);
}
