// Provisioning files and device applications over HTTP.
#include "web/server/http_provisioning.h"

#include <algorithm>
#include <vector>

#include "calls/web_services.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "crypto/hmac.h"
#include "net/access_list.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "runtime/tcp.h"
#include "runtime/timer.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/server/http_auth.h"
#include "web/server/http_reply.h"
#include "web/server/router.h"
#include "web/server/web_log.h"

namespace {

// After a provisioned file the phone's next files come unchallenged for
// this long.
constexpr int PROVISIONED_TRUST_S = 10;

// Indexing creates an empty entry for an absent name, so this serves writes. Reads go through
// value_of(), which leaves the map as it is and so adds no stray names to the template's
// variables.
str& variable(std::map<str, str>& parameters, const char* name)
{
    return parameters[str_from_cstr(name)];
}

// An absent name and an empty value look the same to the caller, which fits the tests made on the
// result here: string_is_empty() or a comparison with "true".
str value_of(const std::map<str, str>& parameters, const char* name)
{
    auto it = parameters.find(str_from_cstr(name));
    return it == parameters.end() ? str() : it->second;
}

// Empty and twelve zeros both mean that the file belongs to no particular device. The request is
// then served by account instead of by a row of "macs".
bool is_device_mac(const str& mac)
{
    return !string_is_empty(mac) && !equals_cstr(mac, "000000000000");
}

// The level is tested here as well as in the callers that format a line. Their own test spares the
// formatting when nobody wants the line; this one covers any caller that passes a ready text.
void prov_log(connection& c, int level, const str& line, const str& detail)
{
    if (web_log_wanted(LOG_PROV, level, c.domain_id))
        web_log(LOG_PROV, level, c.domain_id, line, detail);
}

// One failed attempt of score 1 against the address.
void count_failure(connection& c, const str& head)
{
    static const str label = str_from_cstr("PROV");
    acl_check_address(ctrl_timer_queue.clock(), tcp_peer_address(c.tcp), 1, ACL_TRANSPORT_HTTP, label,
                      loggable_headers(head));
}

void send_page(connection& c, const char* status, const str& heading)
{
    send_error_page(c, str_from_cstr(status), heading, empty_str);
}

// An engine without this hook gives an empty list, which callers handle like a device that serves
// nobody. known_user tells the engine whether a login or the engine itself has already established
// who is asking.
std::vector<int> device_accounts(int domain, const str& mac, const str& peer, bool known_user, const str& user_agent)
{
    if (web_service_hooks.pnp_device_accounts == nullptr)
        return {};
    return web_service_hooks.pnp_device_accounts(domain, mac, peer, known_user, user_agent);
}

// A known device's file goes only to its own accounts (and, by the other
// paths, to the domain's administrators): another account of the domain
// would read the device's passwords. False after answering 403.
bool serves_account(connection& c, int device, const std::vector<int>& served, int account, const str& file,
                    const str& head)
{
    // Row 0 means the MAC has no row, so there is no stored device to protect and any account
    // passes. A true result therefore does not prove that the account is in served; the login path
    // below tests that again.
    if (device == 0 || std::find(served.begin(), served.end(), account) != served.end())
        return true;
    if (web_log_wanted(LOG_PROV, 4, c.domain_id)) {
        str line;
        str_format3(line, "HTTP: %s is not an account of device %s, file %s refused", format_arg_string(account_address(account)),
                    format_arg_string(get(macs, device, macs_adr)), format_arg_string(file));
        prov_log(c, 4, line, empty_str);
    }
    send_page(c, "403 Forbidden", str_from_cstr("This account may not load the device's file"));
    count_failure(c, head);
    return false;
}

} // namespace

void http_provisioning_file(connection& c, const str& file, const str& request, std::map<str, str>& parameters)
{
    // The URL query filled the map: what this entry sets or trusts comes
    // from here, never from the query. A query's "mac" stays usable only
    // behind the domain's own credentials (step 7).
    str explicit_mac = value_of(parameters, "mac");
    // "mac" had to be read before this loop, which drops it with the rest. From here on, a value
    // under one of these names was put there by this function or by an engine hook.
    for (const char* name : { "curr_user", "challenge", "auth", "ip", "mac", "macauth", "https", "header" })
        parameters.erase(str_from_cstr(name));

    // Without a header end, the whole request is taken as the head, so the header lookup and the
    // log lines still have text to work on.
    int head_end = find_header_end(request);
    str head = head_end > 0 ? str_left(request, head_end) : request;
    socket_address peer = tcp_peer_address(c.tcp);
    // Two forms of the address are in use: this readable text goes to the log, while the raw bytes
    // in peer.address go to the engine and the access lists.
    str address = format_ip_address(peer.address, true);
    // The engine may let an address trusted by an earlier file through.
    variable(parameters, "ip") = peer.address;
    static const str authorization_name = str_from_cstr("Authorization");
    str authorization = header_block_value(head, authorization_name, ':', blank_chars);
    if (web_log_wanted(LOG_PROV, 8, c.domain_id)) {
        str line;
        str_format2(line, "HTTP: Received request for file %s from %s", format_arg_string(file),
                    format_arg_string(address));
        prov_log(c, 8, line, loggable_headers(head));
    }
    variable(parameters, "authorization") = authorization;

    pnp_file_answer answer;
    str user_agent = value_of(parameters, "user-agent");
    // The engine fills answer (MAC, template, match, whether credentials are needed and of which
    // kind) and may also write to parameters. A missing hook counts as an unknown file and ends in
    // the same 404.
    bool known = web_service_hooks.pnp_authenticate != nullptr &&
                 web_service_hooks.pnp_authenticate(c.domain_id, file, str_from_cstr(c.tls ? "https" : "http"),
                                                    user_agent, parameters, answer);
    if (!known) {
        str heading;
        str_format1(heading, "File %s not found", format_arg_string(file));
        send_page(c, "404 Not Found", heading);
        if (web_log_wanted(LOG_PROV, 7, c.domain_id)) {
            str line;
            str_format2(line, "HTTP: Error finding %s, Send back 404 Not Found to %s", format_arg_string(file),
                        format_arg_string(address));
            prov_log(c, 7, line, empty_str);
        }
        count_failure(c, head);
        return;
    }
    // The query's own "curr_user" was erased above, so a value found now was set by the engine,
    // and the connection may take it as its account.
    str current = value_of(parameters, "curr_user");
    if (!string_is_empty(current))
        c.account_id = to_int(current);

    str mac = answer.mac;
    bool has_mac = is_device_mac(mac);
    int device = has_mac ? find_row(macs, macs_adr.name, mac) : 0;
    // A MAC without a row is reported to the engine at this point, before any credentials are
    // checked, so a new device is noted even if its request is refused later.
    if (device == 0 && has_mac && web_service_hooks.record_http_device != nullptr)
        web_service_hooks.record_http_device(mac, user_agent, peer.address);

    // The accounts the file is made for. Whether this list is empty steers the rest: an empty one
    // leads to the credentials check, counts a failure and gives the template auth "false"; a
    // filled one opens the trust window and gives "true".
    std::vector<int> candidates;
    if (has_mac) {
        if (web_log_wanted(LOG_PROV, 8, c.domain_id)) {
            str line;
            str_format2(line, "Provisioning file %s looking for MAC %s", format_arg_string(file), format_arg_string(mac));
            prov_log(c, 8, line, empty_str);
        }
        candidates = device_accounts(c.domain_id, mac, peer.address, c.account_id != 0, user_agent);
        if (c.account_id != 0 && !serves_account(c, device, candidates, c.account_id, file, head))
            return;
    } else if (c.account_id != 0) {
        candidates.push_back(c.account_id);
    }

    // Set by check_digest_auth() alone and handed to the template as "macauth". It stays false
    // when the accounts were found without a login, even though "auth" is then "true".
    bool device_authenticated = false;
    // When the engine asks for no credentials, for example because the address is still trusted,
    // the request goes on with an empty list and the file is made for no account.
    if (candidates.empty() && answer.auth_required) {
        // The header's value was copied into the map above, so the second source differs from the
        // first only if the engine wrote an "authorization" of its own.
        str given = string_is_empty(authorization) ? value_of(parameters, "authorization") : authorization;
        int account = 0;
        int domain = 0;
        // A successful check has three outcomes, handled in turn below: an account, a whole
        // domain, or neither. On failure the challenge takes its own score from the host, so
        // count_failure() is not called as well.
        if (!check_digest_auth(c, request, given, account, domain, device_authenticated)) {
            send_auth_challenge(c, ctrl_read_registry(SETTING_APP_PRODUCT),
                                get_dos_score(value_of(parameters, "host")), answer.digest);
            return;
        }
        if (account != 0) {
            if (has_mac) {
                std::vector<int> served = device_accounts(c.domain_id, mac, peer.address, true, user_agent);
                if (!serves_account(c, device, served, account, file, head))
                    return;
                // serves_account() also passes when the MAC has no row, so membership is tested
                // again. An account outside the list leaves candidates empty instead of receiving
                // the accounts of others.
                if (std::find(served.begin(), served.end(), account) != served.end())
                    candidates = served;
            } else {
                candidates.push_back(account);
            }
        } else if (domain != 0) {
            // The domain's provisioning credentials stand for its
            // administrator: any device of that domain, named by the query
            // or by the file, gets its accounts, with or without a window.
            str wanted = string_is_empty(explicit_mac) && has_mac ? mac : explicit_mac;
            int row = string_is_empty(wanted) ? 0 : find_row(macs, macs_adr.name, wanted);
            // The row must belong to the domain that logged in. With credentials of domain 3 and a
            // device of domain 5, candidates stays empty and the file is made with auth "false".
            if (row != 0 && to_int(get(macs, row, macs_domain)) == domain) {
                candidates = device_accounts(c.domain_id, wanted, peer.address, true, user_agent);
                if (web_log_wanted(LOG_PROV, 9, c.domain_id)) {
                    str line;
                    str_format2(line, "HTTP: Found %d users for domain authenticated account with explicit mac %s",
                                format_arg_int(static_cast<int>(candidates.size())), format_arg_string(wanted));
                    prov_log(c, 9, line, empty_str);
                }
            }
        } else {
            // A device that proved itself but serves nobody.
            send_page(c, "400 Check Authorization", str_from_cstr("Check the password settings on your device"));
            count_failure(c, head);
            return;
        }
    }
    // Having no accounts counts as a failure even if a file still goes out below, and it opens no
    // new trust window. A phone living on an earlier window thus cannot prolong it with such
    // requests.
    if (candidates.empty()) {
        count_failure(c, head);
    } else {
        str comment = str_from_cstr("PROV ");
        append(comment, account_address(candidates[0]));
        // The prefix length is in bits and covers exactly one host: a 4-byte IPv4 address gives 8
        // * 4 = 32, a 16-byte IPv6 address 128. The comment names the first account only, even if
        // the device serves several.
        acl_add_address(peer, 8 * string_length(peer.address), true, ACL_TRANSPORT_HTTP, PROVISIONED_TRUST_S,
                        comment);
    }

    // Written a second time because the engine held the map in between and may have changed the
    // entry.
    variable(parameters, "ip") = peer.address;
    if (has_mac) {
        variable(parameters, "mac") = mac;
        variable(parameters, "macauth") = str_from_cstr(device_authenticated ? "true" : "false");
        if (device != 0) {
            // An empty column leaves whatever "rps" the map already holds, whereas vendor, model
            // and version below are overwritten even with empty values.
            str rps = get(macs, device, macs_rps);
            if (!string_is_empty(rps))
                variable(parameters, "rps") = rps;
            variable(parameters, "vendor") = get(macs, device, macs_vendor);
            variable(parameters, "model") = get(macs, device, macs_model);
            variable(parameters, "version") = get(macs, device, macs_version);
            // The connection moves to the device's own domain and user, whoever logged in. The
            // file is loaded for them, and the log lines from here on are filtered by that domain.
            c.domain_id = to_int(get(macs, device, macs_domain));
            c.account_id = to_int(get(macs, device, macs_user));
        } else if (web_service_hooks.device_info != nullptr) {
            str vendor, model, version;
            // Without a row, the details come from what the engine can tell about the MAC. If it
            // reports false, the map keeps its entries.
            if (web_service_hooks.device_info(mac, vendor, model, version)) {
                variable(parameters, "vendor") = vendor;
                variable(parameters, "model") = model;
                variable(parameters, "version") = version;
            }
        }
    }
    variable(parameters, "match") = answer.match;
    variable(parameters, "filename") = file;
    // A default only: pnp_load_file gets the map by reference and may replace it, which is why the
    // reply reads the type back from the map.
    variable(parameters, "content-type") = str_from_cstr("text/plain");
    variable(parameters, "auth") = str_from_cstr(candidates.empty() ? "false" : "true");
    variable(parameters, "https") = str_from_cstr(c.tls ? "true" : "false");
    variable(parameters, "http") = str_from_cstr("true");
    variable(parameters, "header") = head;

    str content;
    if (web_service_hooks.pnp_load_file != nullptr)
        content = web_service_hooks.pnp_load_file(c.domain_id, c.account_id, candidates, answer.template_name,
                                                  parameters);
    if (!string_is_empty(content)) {
        send_ok_response(c, content, value_of(parameters, "content-type"), empty_str, true);
        if (web_log_wanted(LOG_PROV, 8, c.domain_id)) {
            str line;
            str_format3(line, "HTTP: file %s based on template %s is sent to %s", format_arg_string(file),
                        format_arg_string(answer.template_name), format_arg_string(address));
            prov_log(c, 8, line, empty_str);
        }
        return;
    }
    // No content may mean that the engine wants a login first. The query's "challenge" was erased
    // at the start, so this "true" is the engine's, and it turns the 404 below into a 401.
    if (equals_cstr(value_of(parameters, "challenge"), "true")) {
        send_auth_challenge(c, ctrl_read_registry(SETTING_APP_PRODUCT), get_dos_score(value_of(parameters, "host")),
                            answer.digest);
        return;
    }
    str heading;
    str_format1(heading, "File %s is empty", format_arg_string(file));
    send_page(c, "404 Not Found", heading);
    if (web_log_wanted(LOG_PROV, 7, c.domain_id)) {
        str line;
        str_format2(line, "HTTP: Error generating or finding %s, Send back 404 Not Found to %s",
                    format_arg_string(answer.template_name), format_arg_string(address));
        prov_log(c, 7, line, empty_str);
    }
}

namespace {

// A header value a script made must not end its line.
str one_line(const str& value)
{
    // Cuts at the first CR or LF: "Made\r\nX: 1" becomes "Made". Otherwise the rest would go out
    // as a header line of its own, or even end the head early.
    for (int i = 0; i < string_length(value); i++)
        if (string_char_at(value, i) == '\r' || string_char_at(value, i) == '\n')
            return str_left(value, i);
    return value;
}

// extra_lines is placed directly before the next header, so it must be empty or consist of whole
// lines that each end in CRLF.
void send_empty_answer(connection& c, const char* status, const str& extra_lines)
{
    str reply;
    str_format3(reply, "%s %s\r\n%sCache-Control: no-cache\r\nContent-Length: 0\r\n\r\n",
                format_arg_string(c.http_version), format_arg_cstr(status), format_arg_string(extra_lines));
    send_reply_bytes(c, reply);
}

str device_mac(const str& user_agent)
{
    if (web_service_hooks.extract_mac_address == nullptr)
        return str();
    // Tries a MAC written without separators first, then with colons, then with dashes; the first
    // form that yields a MAC wins. '\0' stands for no separator.
    for (char separator : { '\0', ':', '-' }) {
        str mac = web_service_hooks.extract_mac_address(user_agent, separator);
        if (!string_is_empty(mac))
            return mac;
    }
    return str();
}

} // namespace

void app_request(connection& c, const str& method, const str& path, const str& body, const str& content_type,
                 const str& host, const str& user_agent, const str& authorization)
{
    str mac = device_mac(user_agent);
    int device = string_is_empty(mac) ? 0 : find_row(macs, macs_adr.name, mac);
    if (device == 0) {
        send_empty_answer(c, "404 Not Found", empty_str);
        return;
    }
    // Account and domain come from the device's row, not from the connection, so the script runs
    // for the device's owner. The domain also supplies the realm of the 401.
    int account = to_int(get(macs, device, macs_user));
    int domain = account_domain(account);
    if (!equals_cstr(word_by_set(authorization, 0, space_str), "Basic") ||
        string_is_empty(word_by_set(authorization, 1, space_str))) {
        str realm;
        str_format1(realm, "WWW-Authenticate: Basic realm=\"%s\"\r\n", format_arg_string(domain_name(domain)));
        send_empty_answer(c, "401 Unauthorized", realm);
        return;
    }
    // Every ':' splits, so a password holding one never matches.
    std::vector<str> parts = split(base64_decode(word_by_set(authorization, 1, space_str)), ':');
    str stored = get(macs, device, macs_pass);
    // The size test must come first, as it guards parts[1] and parts[0]. A device with no stored
    // password is refused outright, since an empty password would otherwise match it. The MAC is
    // compared exactly, so lower case fails.
    if (parts.size() < 2 || string_is_empty(stored) || !secrets_equal(parts[1], stored) || !equals(parts[0], mac)) {
        send_empty_answer(c, "403 Forbidden", empty_str);
        return;
    }
    // These defaults go out unchanged when no script hook is set: status 500 with an empty reason,
    // type and body.
    int code = 500;
    str reason, type, answer;
    if (web_service_hooks.js_app_request != nullptr) {
        str base = str_from_cstr(c.tls ? "https://" : "http://");
        append(base, host);
        web_service_hooks.js_app_request(domain, account, method, base, path, body, content_type, code, reason, type,
                                         answer);
    }
    // The cookie and CORS lines must each bring their own CRLF, because the one after them ends
    // the head. The body is appended afterwards, and Content-Length is its length alone.
    str reply;
    str_format6(reply, "%s %d %s\r\nCache-Control: no-cache\r\nContent-Type: %s\r\nContent-Length: %d\r\n%s\r\n",
                format_arg_string(c.http_version), format_arg_int(code), format_arg_string(one_line(reason)),
                format_arg_string(one_line(type)), format_arg_int(string_length(answer)),
                format_arg_string(add_cookie_cors_headers(c)));
    append(reply, answer);
    send_reply_bytes(c, reply);
    if (web_log_wanted(LOG_SCRIPT, 8, domain)) {
        str line;
        str_format1(line, "Return code %s", format_arg_string(str_from_int(code)));
        web_log(LOG_SCRIPT, 8, domain, line, answer);
    }
}
