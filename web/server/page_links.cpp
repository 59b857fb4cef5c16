// The verbs of "ajax.htm" and the three links that carry their own
// credentials.
#include "web/server/page_links.h"

#include "calls/control/call_hooks.h"
#include "calls/control/call_wide.h"
#include "calls/presence/dialog_state.h"
#include "calls/presence/registration_contacts.h"
#include "calls/web_services.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/call_tag.h"
#include "core/encoding.h"
#include "core/http_session.h"
#include "core/lists.h"
#include "core/phone_number.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "net/access_list.h"
#include "net/connection.h"
#include "runtime/clock.h"
#include "runtime/tcp.h"
#include "runtime/timer.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/pages/click_to_dial.h"
#include "web/pages/page_answers.h"
#include "web/soap/soap_request.h"
#include "web/rest/second_factor.h"
#include "web/server/http_auth.h"
#include "web/server/http_reply.h"
#include "web/server/http_sessions.h"
#include "web/server/router.h"
#include "web/server/static_files.h"

namespace {

// A missing parameter and one sent with an empty value both come back as the empty string, so the
// callers test for emptiness alone.
str param(const std::map<str, str>& p, const char* name)
{
    auto it = p.find(S(name));
    return it == p.end() ? str() : it->second;
}

str header_value(const str& request, const char* name)
{
    return header_block_value(request, S(name), ':', blank_chars);
}

// The page a link answers with once it did its work.
void answer_page(connection& c, const str& page)
{
    serve_file(c, page, empty_str, 0, 0);
    bind_http_session(c, empty_str);
}

// A refused credential: counted against the client and held, so guessing
// a web password or token costs time.
void penalise(connection& c)
{
    acl_check_address(ctrl_timer_queue.clock(), tcp_peer_address(c.tcp), get_dos_score(c.request_host),
                      ACL_TRANSPORT_HTTP, S("HTTP"), empty_str);
    slowdown(c, REFUSED_LINK_HOLD_S);
}

void refuse_link(connection& c, const str& user, bool presented)
{
    // send_auth_challenge counts the score itself; a link that showed
    // credentials is held as well.
    send_auth_challenge(c, field(user, 1, '@'), get_dos_score(c.request_host), false);
    // A browser's first request normally carries no credentials and needs the 401 to ask for them,
    // so that round gets the challenge without the hold.
    if (presented)
        slowdown(c, REFUSED_LINK_HOLD_S);
    bind_http_session(c, empty_str);
}

// "name:password" of a Basic Authorization header, a bare name completed
// to user's address on a system of one domain; empty without the header.
str basic_credentials(const str& request, const str& user)
{
    str authorization = header_value(request, "Authorization");
    if (string_is_empty(authorization))
        return str();
    // Field 1 is the Base64 text after the scheme word, as in "Basic xxxx"; trimming first keeps a
    // leading blank from shifting the fields.
    str decoded = base64_decode(field(trim(authorization, blank_chars), 1, ' '));
    int colon = find_char(decoded, ':');
    // Text without a colon is handed on as it is and cannot match later, because credentials_match
    // always compares against a string with a ':' in it.
    if (colon < 0)
        return decoded;
    str name = str_left(decoded, colon);
    if (!contains_char(name, '@') && row_count(domains) == 1 && equals(name, field(user, 0, '@'))) {
        str out = user;
        append(out, substr_from(decoded, colon));
        return out;
    }
    return decoded;
}

// Compares the whole "user:secret" string, so the name in the credentials must be the link's user
// exactly. An account without a secret is refused first; otherwise "user:" with nothing behind it
// would match.
bool credentials_match(const str& credentials, const str& user, const str& secret)
{
    if (string_is_empty(secret))
        return false;
    str expected = user;
    append_char(expected, ':');
    append(expected, secret);
    return secrets_equal(credentials, expected);
}

// --- ajax.htm ---

// The first search field of "search_suggest" whose value is not empty.
str suggest_answer(const std::map<str, str>& p, const str& domain, const http_session& s, bool& found)
{
    // The table order decides when several fields are filled: "extension=&speed=9" skips the empty
    // extension and reaches the speed dials. These handlers need just the text and the domain; the
    // two that also take the account id are tried after the loop.
    static const struct {
        const char* field;
        str (*handler)(const str& text, const str& domain);
    } plain[] = {
        { "extension", ajax_suggest_extensions },   { "autoattendant", ajax_suggest_attendants },
        { "conference", ajax_suggest_conferences }, { "serviceflag", ajax_suggest_service_flags },
        { "ivr", ajax_suggest_ivr_nodes },          { "speed", ajax_suggest_speed_dials },
    };
    found = true;
    for (const auto& entry : plain) {
        str text = param(p, entry.field);
        if (!string_is_empty(text))
            return entry.handler(text, domain);
    }
    // The account id comes from the session and not from a parameter, so the request cannot name
    // somebody else's account for these two searches.
    str id = session_variable(s, S("id"));
    str text = param(p, "adrbook");
    if (!string_is_empty(text))
        return ajax_suggest_adrbook(text, domain, id);
    text = param(p, "accounts");
    if (!string_is_empty(text))
        return ajax_suggest_accounts(text, domain, id);
    // With no field filled, the caller turns this into a 404, while a search that ran but found
    // nothing still answers 200.
    found = false;
    return str();
}

} // namespace

std::map<str, str> ajax_query(const str& request)
{
    std::map<str, str> out;
    // Blanks separate the request line, so field 1 of "GET /ajax.htm?a=1 HTTP/1.1" is the path
    // with its query.
    str target = field(request, 1, ' ');
    int question = find_char(target, '?');
    if (question < 0)
        return out;
    for (const str& piece : split(substr_from(target, question + 1), '&')) {
        int equal = find_char(piece, '=');
        // A piece without '=' counts as a name with an empty value: "b" is stored, "=x" is
        // dropped.
        str name = equal < 0 ? piece : str_left(piece, equal);
        if (string_is_empty(name))
            continue;
        // Values are decoded after the split, so a "%26" inside a value becomes '&' without
        // cutting it in two. Names are not decoded, and a repeated name keeps its last value.
        out[name] = equal < 0 ? str() : url_decode_form(substr_from(piece, equal + 1), true);
    }
    return out;
}

// Each branch either fills answer or clears answered, and the end of the function sends the
// matching reply. The branches for "acd_calls" and a complete "csta" send their own and return
// early, so code added at the end does not run for them.
void page_action_request(connection& c, const str& request)
{
    static const str xml = S("text/xml");
    std::map<str, str> p = ajax_query(request);
    http_session& s = find_http_session(c);
    str domain = str_from_int(c.domain_id);
    str action = param(p, "action");
    str answer;
    bool answered = true;
    if (equals_cstr(action, "verify_agents")) {
        answer = ajax_verify_agents(param(p, "accounts"), domain);
    } else if (equals_cstr(action, "verify_extension")) {
        answer = ajax_verify_extension(param(p, "extension"), domain);
    } else if (equals_cstr(action, "verify_service_flag")) {
        answer = ajax_verify_service_flag(param(p, "service_flag"), domain);
    } else if (equals_cstr(action, "search_suggest")) {
        answer = suggest_answer(p, domain, s, answered);
    } else if (equals_cstr(action, "acd_calls")) {
        // The queue is taken from the session; a session without one gives 0 and so the 404.
        int queue = to_int(session_variable(s, S("queue")));
        answered = queue != 0;
        if (answered) {
            answer = ajax_acd_calls(queue, s, param(p, "f"), param(p, "c"), param(p, "r"), param(p, "w"));
            // The session id is copied before the answer goes out, so the timer is re-armed for
            // that session whatever sending does to the connection.
            str id = c.session_id;
            send_http_response(c, 200, S("Ok"), xml, answer);
            rearm_http_session_timer(c, id);
            return;
        }
    } else if (equals_cstr(action, "csta")) {
        str cmd = param(p, "cmd");
        str body = message_body(request);
        if ((equals_cstr(cmd, "MakeCall") || equals_cstr(cmd, "ClearCall") || equals_cstr(cmd, "DirectedPickup")) &&
            !string_is_empty(body)) {
            // The page's own verb only, for the session's own devices: a
            // user's web login must not reach another user's calls or the
            // administration operations through this route.
            int status = 200;
            str reason;
            soap_request_limit limit;
            limit.operation = cmd;
            // Status, reason and body all come from the SOAP side, so its failures reach the page
            // with their own status instead of the 404 used for unknown verbs.
            soap_request_limited(s, body, &limit, status, reason, answer);
            send_http_response(c, status, reason, S("application/xml"), answer);
            return;
        }
        answered = false;
    } else if (equals_cstr(action, "get_user_id")) {
        answer = ajax_get_user_id(domain, param(p, "user"));
    } else if (equals_cstr(action, "get_user_type")) {
        answer = ajax_get_user_type(domain, param(p, "user"));
    } else if (equals_cstr(action, "load_template")) {
        str d = param(p, "domain");
        str u = param(p, "user");
        // A "domain" or "user" that is missing or not a number falls back to the connection's
        // domain and the session's account. The session's level and the connection's own domain
        // are passed beside the requested ones.
        answer = ajax_load_template(is_number(d) ? to_int(d) : c.domain_id,
                                    is_number(u) ? to_int(u) : to_int(session_variable(s, S("id"))),
                                    param(p, "page"), equals_cstr(param(p, "default"), "true"), s.level,
                                    equals_cstr(param(p, "remove"), "true"), c.domain_id);
    } else if (equals_cstr(action, "load_translation")) {
        answer = ajax_load_translation(param(p, "page"), equals_cstr(param(p, "default"), "true"),
                                       param(p, "lang"), s.level);
    } else {
        answered = false;
    }
    // The flag decides and not the text: a verb that ran and produced nothing still answers 200
    // with an empty body.
    if (answered)
        send_http_response(c, 200, S("Ok"), xml, answer);
    else
        send_http_response(c, 404, S("Not Found"), empty_str, empty_str);
}

bool signed_link_valid(const str& user, const str& web_pass, const str& destination, const str& time,
                       const str& duration, const str& auth, int64_t now_s)
{
    if (string_is_empty(web_pass) || string_is_empty(destination) || !is_number(time))
        return false;
    // The fields are joined without separators and in this order, which the signer must repeat:
    // user "u@d", password "pw", number "200", time "1000" and duration "60" are hashed as
    // "u@dpw200100060".
    str signed_text = user;
    append(signed_text, web_pass);
    append(signed_text, destination);
    append(signed_text, time);
    append(signed_text, duration);
    // Lower-casing auth accepts a signature written with upper-case hex digits.
    if (!secrets_equal(to_lower(auth), md5_hex(signed_text)))
        return false;
    int64_t start = to_long(time);
    // For time 1000 and duration 60 the link holds from 700 to 1059 and is out at 1060. Moving a
    // digit, to 10006 and 0, keeps the signature but fails the first test at any time near 1000.
    return start <= now_s + SIGNED_LINK_AHEAD_S && now_s < start + to_long(duration);
}

namespace {

// Tries a logged-in session first, then a signed link ("extension=true"), then Basic credentials
// or "auth". A session without an account or a usable destination does not end the request; it
// goes on to the credential checks.
void click_to_dial_link(connection& c, const str& page, const str& request)
{
    const std::map<str, str>& p = c.variables;
    if (http_session_is_valid(c, true)) {
        int account = to_int(session_variable(find_http_session(c), S("id")));
        if (account != 0) {
            str destination = normalize_phone_number(account_domain(account), param(p, "dest"));
            if (!string_is_empty(destination)) {
                str source = param(p, "src");
                if (string_is_empty(source))
                    source = account_name(account);
                click_to_dial_call_no_prompt(new_call_tag(), account, source, destination, empty_str);
                answer_page(c, page);
                return;
            }
        }
    }
    str user = param(p, "user");
    int a = find_account_by_address(user);
    // An unknown user is refused as if credentials had been shown, so trying out names is held
    // like trying out passwords.
    if (a == 0 || !is_extension(a)) {
        refuse_link(c, user, true);
        return;
    }
    // From here on the normalised number is used, also for the signature check: a link signed over
    // "2-0-0" fails where one signed over "200" holds.
    str destination = normalize_phone_number(account_domain(a), param(p, "dest"));
    str source = param(p, "src");
    if (string_is_empty(source))
        source = account_name(a);
    if (contact_sets_empty(account_contacts(a))) {
        // The row exists to hand domain, source and destination to the hook and is deleted right
        // after it, so a hook must not keep the row number.
        int row = create_row(cobjs, false);
        set(cobjs, row, cobjs_domain, str_from_int(account_domain(a)), false, false);
        set(cobjs, row, cobjs_from, source, false, false);
        set(cobjs, row, cobjs_to, destination, false, false);
        if (call_hooks.js_call_error_notavailable != nullptr)
            call_hooks.js_call_error_notavailable(row, 0, a);
        delete_row(cobjs, row);
        // Nothing is answered; closing lets the client see that at once
        // instead of waiting for its own time-out.
        bind_http_session(c, empty_str);
        c.close_after_output = 1;
        connection_flush(c);
        return;
    }
    str web_pass = get_account_setting(a, S("web_pass"));
    if (equals_cstr(param(p, "extension"), "true")) {
        // time_now counts milliseconds, while "time" and "duration" in the link are seconds.
        int64_t now_s = static_cast<int64_t>(time_now() / 1000);
        // The second factor is asked after the signature held, so a bad link never gets that far.
        if (signed_link_valid(user, web_pass, destination, param(p, "time"), param(p, "duration"),
                              param(p, "auth"), now_s) &&
            check_second_factor(a, empty_str)) {
            click_to_dial_call_no_prompt(new_call_tag(), a, source, destination, empty_str);
            answer_page(c, page);
            return;
        }
        refuse_link(c, user, true);
        return;
    }
    str credentials = basic_credentials(request, user);
    bool presented = !string_is_empty(credentials) || !string_is_empty(param(p, "auth"));
    // The header wins over "auth". The parameter must be Base64 of the full "user:password"; a
    // bare name is not completed here.
    if (string_is_empty(header_value(request, "Authorization")))
        credentials = base64_decode(param(p, "auth"));
    // Either the web password or the account's "password" setting opens the link, but a missing
    // destination refuses even correct credentials.
    bool valid = !string_is_empty(destination) &&
                 (credentials_match(credentials, user, web_pass) ||
                  credentials_match(credentials, user, get_account_setting(a, S("password"))));
    if (valid && check_second_factor(a, empty_str)) {
        if (equals_cstr(param(p, "connect"), "true"))
            click_to_dial_call_no_prompt(new_call_tag(), a, source, destination, empty_str);
        else
            click_to_dial_call(new_call_tag(), a, source, destination, empty_str);
        answer_page(c, page);
        return;
    }
    refuse_link(c, user, presented);
}

// Unknown domain, unknown user and wrong secret all end in the same 404 page, so the answer does
// not tell which one failed.
void call_state_link(connection& c)
{
    const std::map<str, str>& p = c.variables;
    int d = find_domain(param(p, "domain"));
    int a = d == 0 ? 0 : find_account(d, param(p, "user"));
    bool allowed = false;
    if (a != 0) {
        str web_pass = get_account_setting(a, S("web_pass"));
        str token = ctrl_read_registry(SETTING_PRESENCE_AUTH_TOKEN);
        // Each secret counts only when it is set, since an absent parameter would otherwise equal
        // an empty setting. The web password opens its own account, the token any account.
        allowed = (!string_is_empty(web_pass) && secrets_equal(param(p, "password"), web_pass)) ||
                  (!string_is_empty(token) && secrets_equal(param(p, "token"), token));
    }
    if (!allowed) {
        send_error_page(c, S("404 Not Found"),
                        S("Please provide the parameters \"domain\", \"user\", \"password\". \"number\" and "
                          "\"expires\" are optional"),
                        empty_str);
        // This page carries no challenge, so the score that send_auth_challenge counts in
        // refuse_link is counted by penalise here.
        penalise(c);
        bind_http_session(c, empty_str);
        return;
    }
    str number = param(p, "number");
    set_account_setting(a, S("extcall"), number);
    str end;
    if (!string_is_empty(number)) {
        // Seconds; missing, zero or negative values take the domain's maximum call duration.
        int64_t expires = to_long(param(p, "expires"));
        if (expires <= 0)
            expires = domain_max_call_duration(d);
        // Stored as an absolute time in nanoseconds, written in hex: "expires=60" is now plus
        // 60000000000.
        end = u64_to_hex(static_cast<uint64_t>(clock_now_ns() + expires * 1000000000LL));
    }
    // An empty number leaves end empty, so clearing the call also clears its old deadline.
    set_account_setting(a, S("extts"), end);
    // Runs after both settings are written, so the state is worked out from a number and deadline
    // that belong together.
    calculate_dialog_state(a);
    send_http_response(c, 200, S("Ok"), empty_str, empty_str);
    bind_http_session(c, empty_str);
}

void paging_link(connection& c, const str& page, const str& request)
{
    const std::map<str, str>& p = c.variables;
    str file = param(p, "file");
    if (http_session_is_valid(c, true)) {
        int account = to_int(session_variable(find_http_session(c), S("id")));
        if (account != 0) {
            int domain = account_domain(account);
            str destination = normalize_phone_number(domain, param(p, "dest"));
            // A logged-in user gets the page even if destination or file is missing; then nothing
            // is paged. The credential route below refuses the same request.
            if (!string_is_empty(destination) && !string_is_empty(file) &&
                web_service_hooks.hoot_request != nullptr)
                web_service_hooks.hoot_request(account, domain, destination, file, false);
            answer_page(c, page);
            return;
        }
    }
    str user = param(p, "user");
    int a = find_account_by_address(user);
    bool presented = !string_is_empty(header_value(request, "Authorization")) || !string_is_empty(param(p, "auth"));
    if (a != 0 && is_extension(a)) {
        str credentials = basic_credentials(request, user);
        // Unlike in click_to_dial_link, "auth" is taken as plain "user:password" text and not
        // Base64-decoded.
        if (string_is_empty(header_value(request, "Authorization")))
            credentials = param(p, "auth");
        // Only the web password opens this link; the account's "password" setting is not tried.
        if (credentials_match(credentials, user, get_account_setting(a, S("web_pass")))) {
            int domain = account_domain(a);
            str destination = normalize_phone_number(domain, param(p, "dest"));
            // Correct credentials with no destination or file drop out to refuse_link and are
            // held, because presented is already true.
            if (!string_is_empty(destination) && !string_is_empty(file)) {
                if (web_service_hooks.hoot_request != nullptr)
                    web_service_hooks.hoot_request(a, domain, destination, file, false);
                answer_page(c, page);
                return;
            }
        }
    }
    refuse_link(c, user, presented);
}

} // namespace

// Every name other than the first two is treated as the paging link, so a new page needs its own
// branch before the last else.
void page_link_request(connection& c, const str& page, const str& request)
{
    if (equals_cstr(page, "remote_call.htm"))
        click_to_dial_link(c, page, request);
    else if (equals_cstr(page, "call_state.htm"))
        call_state_link(c);
    else
        paging_link(c, page, request);
}
