// Digest authentication of the server side: answers to carriers' challenges
// and the checks of requests from phones and trunks. The system never
// offers qop itself and never sends stale: a nonce lives until it is used
// once or pushed out by newer ones.
#include "crypto/digest_auth.h"
#include <cstring>
#include "core/lists.h"
#include "crypto/hmac.h"
#include "runtime/trace_mutex.h"

static const int NONCES_KEPT = 256;
static const int NONCE_LENGTH = 32;
static const int CLIENT_NONCE_LENGTH = 8;
static const int PORT_COUNT = 1024;

static digest_remember_hooks remember_hooks = { nullptr, nullptr };

void digest_answer_state_init(digest_answer_state& s)
{
    str_clear(s.qop);
    s.nonce_count = 0;
    str_clear(s.realm);
    str_clear(s.nonce);
    str_clear(s.username);
    str_clear(s.password);
    str_clear(s.opaque);
    str_clear(s.header_name);
}

void digest_answer_state_copy(digest_answer_state& dst, const digest_answer_state& src)
{
    dst.qop = src.qop;
    dst.nonce_count = src.nonce_count;
    dst.realm = src.realm;
    dst.nonce = src.nonce;
    dst.username = src.username;
    dst.password = src.password;
    dst.opaque = src.opaque;
    dst.header_name = src.header_name;
}

digest_answer_state& digest_answer_state_assign(digest_answer_state& dst,
                                                const digest_answer_state& src)
{
    if (&dst != &src)
        digest_answer_state_copy(dst, src);
    return dst;
}

void digest_answer_state_destroy(digest_answer_state& s)
{
    str_clear(s.header_name);
    str_clear(s.opaque);
    str_clear(s.password);
    str_clear(s.username);
    str_clear(s.nonce);
    str_clear(s.realm);
    s.nonce_count = 0;
    str_clear(s.qop);
}

void digest_set_remember_hooks(const digest_remember_hooks& hooks)
{
    remember_hooks = hooks;
}

static str random_hex(int n)
{
    static const char digits[] = "0123456789abcdef";
    str out;
    for (int i = 0; i < n; i++)
        append_char(out, uint8_t(digits[random_number() % 16]));
    return out;
}

str digest_nonce_add(digest_nonces& nonces)
{
    while (int(nonces.set.size()) > NONCES_KEPT)
        nonces.set.erase(nonces.set.begin());
    str nonce = random_hex(NONCE_LENGTH);
    nonces.set.insert(nonce);
    return nonce;
}

str digest_client_nonce()
{
    return random_hex(CLIENT_NONCE_LENGTH);
}

static str quote_value(const str& text)
{
    str out;
    append_char(out, '"');
    const char* p = str_peek(text);
    int n = string_length(text);
    for (int i = 0; i < n; i++) {
        if (p[i] == '"' || p[i] == '\\')
            append_char(out, '\\');
        append_char(out, uint8_t(p[i]));
    }
    append_char(out, '"');
    return out;
}

static bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The text after the first blank-separated word of a header value.
static str after_first_word(const str& value)
{
    const char* p = str_peek(value);
    int n = string_length(value);
    int i = 0;
    while (i < n && is_blank(p[i]))
        i++;
    while (i < n && !is_blank(p[i]))
        i++;
    return substr_from(value, i);
}

static str first_word(const str& value)
{
    str rest = trim_left_set(value, blank_chars);
    const char* p = str_peek(rest);
    int n = string_length(rest);
    int i = 0;
    while (i < n && !is_blank(p[i]))
        i++;
    return str_left(rest, i);
}

// The value of name in a comma-separated name=value list, trimmed and
// unquoted. A quoted value may hold commas (qop="auth-int,auth") and
// backslash escapes. False when the name is absent.
static bool find_param(const str& params, const char* name, str& value)
{
    const char* p = str_peek(params);
    int n = string_length(params);
    int name_len = int(strlen(name));
    int i = 0;
    while (i < n) {
        while (i < n && (is_blank(p[i]) || p[i] == ','))
            i++;
        int name_start = i;
        while (i < n && p[i] != '=' && p[i] != ',')
            i++;
        str item_name = trim(substr(params, name_start, i - name_start), blank_chars);
        str item_value;
        if (i < n && p[i] == '=') {
            i++;
            while (i < n && is_blank(p[i]))
                i++;
            if (i < n && p[i] == '"') {
                i++;
                while (i < n && p[i] != '"') {
                    if (p[i] == '\\' && i + 1 < n)
                        i++;
                    append_char(item_value, uint8_t(p[i]));
                    i++;
                }
                if (i < n)
                    i++; // closing quote
                while (i < n && p[i] != ',')
                    i++;
            } else {
                int value_start = i;
                while (i < n && p[i] != ',')
                    i++;
                item_value = trim(substr(params, value_start, i - value_start), blank_chars);
            }
        }
        if (string_length(item_name) == name_len && equals_nocase_cstr(item_name, name)) {
            value = item_value;
            return true;
        }
    }
    str_clear(value);
    return false;
}

str digest_answer_text(const str& realm, const str& nonce, const str& username,
                       const str& password, const str& method, const str& uri,
                       const str& qop, const str& nonce_count, const str& client_nonce,
                       const str& opaque)
{
    str response = digest_response(nonce, username, realm, password, method, uri, qop,
                                   nonce_count, client_nonce);
    str out = str_from_cstr("Digest realm=");
    append(out, quote_value(realm));
    append_cstr(out, ",nonce=");
    append(out, quote_value(nonce));
    append_cstr(out, ",response=");
    append(out, quote_value(response));
    append_cstr(out, ",username=");
    append(out, quote_value(username));
    append_cstr(out, ",uri=");
    append(out, quote_value(uri));
    if (!string_is_empty(qop)) {
        append_cstr(out, ",qop=");
        append(out, contains_char(qop, ',') ? quote_value(qop) : qop);
        append_cstr(out, ",nc=");
        append(out, nonce_count);
        append_cstr(out, ",cnonce=");
        append(out, quote_value(client_nonce));
    }
    if (!string_is_empty(opaque)) {
        append_cstr(out, ",opaque=");
        append(out, quote_value(opaque));
    }
    append_cstr(out, ",algorithm=MD5");
    return out;
}

// True when one of the comma-separated qop options is exactly "auth"; an
// empty option ends the list.
static bool offers_auth(const str& qop)
{
    for (const str& option : split(qop, ',')) {
        str o = trim(option, blank_chars);
        if (string_is_empty(o))
            return false;
        if (equals_cstr(o, "auth"))
            return true;
    }
    return false;
}

str answer_challenge_header(const str& header_name, const str& call_id,
                            const std::vector<str>& challenges, const str& default_realm,
                            const str& method, const str& uri, const str& username,
                            const str& password, int port_index)
{
    for (const str& challenge : challenges) {
        if (!equals_nocase_cstr(first_word(challenge), "Digest"))
            continue;
        // algorithm and stale are not examined: the answer is always MD5.
        str params = after_first_word(challenge);
        str nonce, realm, qop_options, opaque;
        find_param(params, "nonce", nonce);
        if (!find_param(params, "realm", realm))
            realm = default_realm;
        find_param(params, "qop", qop_options);
        find_param(params, "opaque", opaque);

        str qop, nc, cnonce;
        if (offers_auth(qop_options)) {
            qop = str_from_cstr("auth");
            nc = str_from_cstr("00000001");
            cnonce = digest_client_nonce();
            digest_answer_state state;
            digest_answer_state_init(state);
            state.qop = qop;
            state.nonce_count = 1;
            state.realm = realm;
            state.nonce = nonce;
            state.username = username;
            state.password = password;
            state.opaque = opaque;
            state.header_name = header_name;
            if (port_index >= 0 && port_index < PORT_COUNT && remember_hooks.remember_port != nullptr)
                remember_hooks.remember_port(port_index, state);
            if (equals_cstr(method, "REGISTER")) {
                mutex_must_own(srv_run_mutex, "answer_challenge_header", 1);
                if (remember_hooks.remember_trunk != nullptr)
                    remember_hooks.remember_trunk(call_id, state);
            }
            digest_answer_state_destroy(state);
        }
        return digest_answer_text(realm, nonce, username, password, method, uri, qop, nc,
                                  cnonce, opaque);
    }
    return str();
}

str digest_answer_next(digest_answer_state& state, const str& method, const str& uri)
{
    if (string_is_empty(state.qop))
        return str();
    // Unsigned, so a count that runs past 2^31 wraps instead of overflowing.
    uint32_t count = uint32_t(state.nonce_count) + 1;
    state.nonce_count = int(count);
    static const char digits[] = "0123456789abcdef";
    str nc;
    for (int shift = 28; shift >= 0; shift -= 4)
        append_char(nc, uint8_t(digits[(count >> shift) & 15]));
    return digest_answer_text(state.realm, state.nonce, state.username, state.password, method,
                              uri, state.qop, nc, digest_client_nonce(), state.opaque);
}

bool digest_check_credentials(const str& header_value, const str& method,
                              const str& default_uri, const str& realm, const str& username,
                              const str& password, digest_nonces& nonces, bool& nonce_known)
{
    str params = after_first_word(header_value);
    str response, nonce, given_username, uri;
    find_param(params, "response", response);
    find_param(params, "nonce", nonce);
    if (!find_param(params, "uri", uri))
        uri = default_uri;
    if (find_param(params, "username", given_username) && !equals(given_username, username))
        return false;
    auto known = nonces.set.find(nonce);
    nonce_known = known != nonces.set.end();
    if (!nonce_known)
        return false;
    str expected = digest_response(nonce, username, realm, password, method, uri, str(), str(),
                                   str());
    if (!equals(expected, response))
        return false;
    nonces.set.erase(known);
    return true;
}

// The 401 of a request without a correct answer: a known nonce means the
// password was wrong, so a new challenge would not help.
static digest_verdict refuse(bool nonce_known, const str& request_uri, digest_nonces& nonces,
                             const str& realm, str& header_value)
{
    if (nonce_known) {
        header_value = str_from_cstr("399 ");
        append(header_value, realm);
        append_cstr(header_value, " Password does not match");
        return DIGEST_WRONG_PASSWORD;
    }
    str nonce = digest_nonce_add(nonces);
    header_value = str_from_cstr("Digest realm=");
    append(header_value, quote_value(realm));
    append_cstr(header_value, ",nonce=");
    append(header_value, quote_value(nonce));
    append_cstr(header_value, ",domain=");
    append(header_value, quote_value(request_uri));
    append_cstr(header_value, ",algorithm=MD5");
    return DIGEST_CHALLENGE;
}

static bool any_answer_correct(const std::vector<str>& authorizations, const str& method,
                               const str& request_uri, digest_nonces& nonces, const str& realm,
                               const str& username, const str& password, bool& nonce_known)
{
    for (const str& value : authorizations) {
        if (digest_check_credentials(value, method, request_uri, realm, username, password,
                                     nonces, nonce_known))
            return true;
    }
    return false;
}

digest_verdict digest_check_password(const std::vector<str>& authorizations, const str& method,
                                     const str& request_uri, digest_nonces& nonces,
                                     const str& realm, const str& username, const str& password,
                                     bool allow_empty, str& header_value)
{
    str_clear(header_value);
    if (string_is_empty(password))
        return allow_empty ? DIGEST_ACCEPT : DIGEST_FORBIDDEN;
    bool nonce_known = false;
    if (any_answer_correct(authorizations, method, request_uri, nonces, realm, username,
                           password, nonce_known))
        return DIGEST_ACCEPT;
    return refuse(nonce_known, request_uri, nonces, realm, header_value);
}

digest_verdict digest_check_credential_list(const std::vector<str>& authorizations,
                                            const str& method, const str& request_uri,
                                            digest_nonces& nonces, const str& realm,
                                            const std::vector<digest_credential>& credentials,
                                            bool allow_empty, str& header_value)
{
    str_clear(header_value);
    bool nonce_known = false;
    for (const digest_credential& c : credentials) {
        if (string_is_empty(c.password)) {
            if (allow_empty)
                return DIGEST_ACCEPT;
            continue;
        }
        if (any_answer_correct(authorizations, method, request_uri, nonces, realm, c.username,
                               c.password, nonce_known))
            return DIGEST_ACCEPT;
    }
    if (credentials.size() == 1 && string_is_empty(credentials[0].password))
        return DIGEST_FORBIDDEN;
    return refuse(nonce_known, request_uri, nonces, realm, header_value);
}
