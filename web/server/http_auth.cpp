// HTTP Digest and Basic challenges and checks.
#include "web/server/http_auth.h"

#include "config/accounts.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "crypto/hmac.h"
#include "net/access_list.h"
#include "net/connection.h"
#include "net/sip_input.h"
#include "runtime/log.h"
#include "runtime/tcp.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/rest/second_factor.h"
#include "web/server/http_reply.h"
#include "web/server/http_sessions.h"
#include "web/server/web_log.h"

// send_auth_challenge() adds an entry. It leaves in check_digest() on its first accepted count, or
// through forget_digest_nonce() when its timer runs out, whichever comes first.
std::map<str, digest_nonce> digest_nonces;

// A penalty hold after a failed account check: a guesser gets one try per
// five seconds on the connection.
constexpr int FAILED_CHECK_HOLD_S = 5;

static str random_hex16()
{
    return hex_encode(random_bytes(16), false);
}

// The timer carries the nonce's text, not a pointer to its entry, so a call for a nonce already
// used up finds nothing and does no harm.
void forget_digest_nonce(const str& nonce)
{
    digest_nonces.erase(nonce);
}

void send_auth_challenge(connection& c, const str& realm, int score, bool digest)
{
    static const str label = str_from_cstr("HTTP");
    socket_address peer = tcp_peer_address(c.tcp);
    // The score is charged for sending the challenge, before any answer to it is known; the caller
    // chooses how much a challenge costs.
    acl_check_address(ctrl_timer_queue.clock(), peer, score, ACL_TRANSPORT_HTTP, label, empty_str);
    str reply;
    if (digest) {
        str nonce = random_hex16();
        // The entry is made in place, and a std::map never moves its elements, so the timer armed
        // below stays at one address until the nonce is erased.
        digest_nonce& entry = digest_nonces[nonce];
        entry.opaque = random_hex16();
        entry.last_count = 0;
        // The delay is in nanoseconds; LL is needed because 8000000000 does not fit a 32-bit int.
        callback(entry.timer, ctrl_timer_queue, 8LL * 1000000000,
                 callback_argument_str(forget_digest_nonce, nonce));
        // Content-Length is written out by hand: 20 characters of "Unauthorized request" plus CR
        // and LF make 22. A change to the body needs a new number here and in the Basic reply.
        str_format4(reply, "%s 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"%s\",qop=\"auth\",nonce=\"%s\",opaque=\"%s\"\r\nContent-Type: text/plain\r\nContent-Length: 22\r\n\r\nUnauthorized request\r\n",
                    format_arg_string(c.http_version), format_arg_string(realm),
                    format_arg_string(nonce), format_arg_string(entry.opaque));
    } else {
        str_format2(reply, "%s 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"%s\"\r\nContent-Type: text/plain\r\nContent-Length: 22\r\n\r\nUnauthorized request\r\n",
                    format_arg_string(c.http_version), format_arg_string(realm));
    }
    if (ctrl_is_watched_address(peer.address) && web_log_wanted(LOG_PROV, 7, c.domain_id)) {
        static const str line = str_from_cstr("Challenging request");
        web_log(LOG_PROV, 7, c.domain_id, line, reply);
    }
    send_reply_bytes(c, reply);
}

// The value of one name=value parameter of a Digest header (RFC 7616 3.4),
// items separated by ',' outside double quotes; trimmed and unquoted,
// empty when missing.
static str auth_parameter(const str& parameters, const char* name)
{
    const int length = string_length(parameters);
    int start = 0;
    while (start < length) {
        int end = start;
        bool quoted = false;
        // Finds the end of one item. Inside quotes a comma does not end it, and a backslash skips
        // the character after it, so username="a\",b" stays one item.
        while (end < length) {
            int ch = string_char_at(parameters, end);
            if (ch == '"')
                quoted = !quoted;
            else if (ch == '\\' && quoted && end + 1 < length)
                end++;
            else if (ch == ',' && !quoted)
                break;
            end++;
        }
        str item = substr(parameters, start, end - start);
        start = end + 1;
        // Only the first '=' separates name from value, so a value such as "ab==" keeps its own.
        int equal = find_char(item, '=');
        if (equal < 0 || !equals_nocase_cstr(trim(str_left(item, equal), blank_chars), name))
            continue;
        str value = trim(substr_from(item, equal + 1), blank_chars);
        // Quotes go only as an enclosing pair; the length test keeps a lone quote from counting as
        // both. Backslashes inside the value are left as they are.
        if (string_length(value) >= 2 && string_char_at(value, 0) == '"' &&
            string_char_at(value, string_length(value) - 1) == '"')
            value = substr(value, 1, string_length(value) - 2);
        return value;
    }
    return str();
}

// The "macs" row of a MAC address given in any case; 0 for none.
static int device_row(const str& mac)
{
    if (string_is_empty(mac))
        return 0;
    return find_row(macs, macs_adr.name, to_upper(mac));
}

// A stored secret must be set: an empty one opens nothing.
static bool secret_matches(const str& stored, const str& given)
{
    return !string_is_empty(stored) && secrets_equal(stored, given);
}

static bool succeed(connection& c, const char* comment)
{
    socket_address peer = tcp_peer_address(c.tcp);
    // The extra 16 bits take in the port: a 4-byte address gives 32 + 16 = 48, so another
    // connection from the same host does not match this entry. The administrator login leaves them
    // out.
    acl_add_address(peer, 8 * string_length(peer.address) + 16, true, ACL_TRANSPORT_HTTP,
                    session_timeout_seconds(), str_from_cstr(comment));
    return true;
}

// Fills the results from the "macs" row alone: the domain follows from the row's user, and the
// request's Host plays no part.
static bool succeed_with_device(connection& c, int row, int& account, int& domain, bool& device,
                                const char* comment)
{
    account = to_int(get(macs, row, macs_user));
    domain = account_domain(account);
    device = true;
    return succeed(c, comment);
}

// The first two are final verdicts; DIGEST_AS_BASIC means that no response was judged and
// check_basic() decides.
enum digest_outcome { DIGEST_PASSED, DIGEST_FAILED, DIGEST_AS_BASIC };

static digest_outcome check_digest(connection& c, const str& request_head, const str& parameters,
                                   int& account, int& domain, bool& device)
{
    str nonce = auth_parameter(parameters, "nonce");
    str nc = auth_parameter(parameters, "nc");
    // The count is sent as hex digits: "00000001" gives 1 and passes a new nonce's last_count of
    // 0, while "00000000" gives 0 and does not.
    uint32_t count = be_bytes_to_int(hex_decode(nc));
    auto known = digest_nonces.find(nonce);
    if (known == digest_nonces.end() || known->second.last_count >= count)
        return DIGEST_AS_BASIC;

    str response = auth_parameter(parameters, "response");
    str username = auth_parameter(parameters, "username");
    str cnonce = auth_parameter(parameters, "cnonce");
    str qop = auth_parameter(parameters, "qop");
    // The realm comes from the setting, not from the client's header, so the response can match
    // only if the challenge was sent with this same text.
    str realm = ctrl_read_registry(SETTING_APP_PRODUCT);
    int row = device_row(username);
    str password = row == 0 ? str() : get(macs, row, macs_pass);
    // Method and URI are taken from the request itself, not from the header's "uri" parameter:
    // "GET /a.cfg HTTP/1.1" gives "GET" and "/a.cfg". A response made for another path therefore
    // does not match.
    str request_line = line_at(request_head, 0);
    str method = word_by_set(request_line, 0, space_str);
    str uri = word_by_set(request_line, 1, space_str);
    str expected = digest_response(nonce, username, realm, password, method, uri, qop, nc, cnonce);
    // Every nonce serves one request, whatever its answer.
    digest_nonces.erase(known);
    // An unknown device or one without a password still goes through the hash above and is refused
    // only here; otherwise a response computed over an empty password would match.
    if (row != 0 && !string_is_empty(password) && secrets_equal(expected, response))
        return succeed_with_device(c, row, account, domain, device, "HTTP Digest") ? DIGEST_PASSED
                                                                                   : DIGEST_FAILED;
    if (web_log_wanted(LOG_PROV, 4, domain)) {
        str line;
        str_format1(line, "Digest authentication failed for %s", format_arg_string(username));
        web_log(LOG_PROV, 4, domain, line, empty_str);
    }
    return DIGEST_FAILED;
}

// The "domain" option of "name;domain=x;...", or empty.
static str domain_option(const str& options)
{
    for (const str& option : split(options, ';')) {
        int equal = find_char(option, '=');
        // The option name must be in lower case, unlike the names in auth_parameter(): "Domain=x"
        // is passed over.
        if (equal >= 0 && equals_cstr(trim(str_left(option, equal), blank_chars), "domain"))
            return trim(substr_from(option, equal + 1), blank_chars);
    }
    return str();
}

// Tries the user as a device first and as an account second. A known device with a wrong password
// is not refused at once but goes on to the account lookup.
static bool check_basic(connection& c, const str& authorization, int& account, int& domain, bool& device)
{
    str decoded = base64_decode(word_by_set(authorization, 1, space_str));
    // Splits at the first colon, so a password may hold more of them: "bob:a:b" gives user "bob"
    // and password "a:b". Without a colon the password is empty.
    int colon = find_char(decoded, ':');
    str user = colon < 0 ? decoded : str_left(decoded, colon);
    str password = colon < 0 ? str() : substr_from(decoded, colon + 1);

    int row = device_row(user);
    if (row != 0 && secret_matches(get(macs, row, macs_pass), password))
        return succeed_with_device(c, row, account, domain, device, "HTTP device");

    // The domain option wins over the part after '@': "bob@one;domain=two" is account "bob" in
    // domain "two", "bob@one" is in "one", and plain "bob" is looked up in the request's Host.
    int semicolon = find_char(user, ';');
    str name_part = semicolon < 0 ? user : str_left(user, semicolon);
    str options = semicolon < 0 ? str() : substr_from(user, semicolon + 1);
    int at = find_char(name_part, '@');
    str account_name = at < 0 ? name_part : str_left(name_part, at);
    str domain_text = domain_option(options);
    if (string_is_empty(domain_text))
        domain_text = at < 0 ? c.request_host : substr_from(name_part, at + 1);

    domain = find_domain(domain_text);
    if (domain == 0) {
        slowdown(c, FAILED_CHECK_HOLD_S);
        return false;
    }
    account = find_account(domain, account_name);
    if (account == 0 || !is_extension(account)) {
        // The hold applies only when a name was given; a request without one is just refused.
        if (!string_is_empty(account_name))
            slowdown(c, FAILED_CHECK_HOLD_S);
        return false;
    }
    static const str web_pass = str_from_cstr("web_pass");
    // The second factor is asked about only after the password has matched. If it is not
    // satisfied, the check goes on to the provisioning password instead of ending.
    if (secret_matches(get_account_setting(account, web_pass), password) &&
        check_second_factor(account, empty_str))
        return succeed(c, "HTTP web password");
    // Stored as "a:" (generated) or "m:" (set by hand) and the password.
    str provisioning = get(domains, domain, domains_prov_pass);
    // At least 3 characters means the two of the prefix and one of password, so a bare "a:" cannot
    // match an empty password. "a:xyz" is compared as "xyz".
    if (string_length(provisioning) >= 3 && secrets_equal(substr_from(provisioning, 2), password))
        return succeed(c, "HTTP prov password");
    // account and domain keep the values found above although the check failed, so a caller must
    // go by the return value.
    slowdown(c, FAILED_CHECK_HOLD_S);
    return false;
}

bool check_digest_auth(connection& c, const str& request_head, const str& authorization, int& account,
                       int& domain, bool& device)
{
    device = false;
    str scheme = to_lower(word_by_set(authorization, 0, space_str));
    if (equals_cstr(scheme, "digest")) {
        str parameters = words_from_set(authorization, 1, space_str);
        digest_outcome outcome = check_digest(c, request_head, parameters, account, domain, device);
        // A Digest verdict stands: a wrong response is not tried again as Basic, and the nonce it
        // used is already gone.
        if (outcome != DIGEST_AS_BASIC)
            return outcome == DIGEST_PASSED;
    }
    return check_basic(c, authorization, account, domain, device);
}
