// The text form of sip_uri: splitting, escaping, printing and comparison.
//
// The split is lenient on purpose: it never fails, and a few inputs that
// look odd keep the reading the rest of the system relies on. alice:pw@PBX
// has the scheme alice and the user pw; tel:1234 is the host tel with the
// port 1234 (a number after the colon is a port), while tel:+1234 has the
// scheme tel. The first "@" anywhere splits the user section off, even
// inside a parameter.
#include "sip/message/sip_uri.h"

#include "sip/message/sip_quoting.h"

namespace {

inline bool is_letter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

inline int hex_value(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A view of text from a to b, unescaped when it holds a "%".
str part_of(const str& text, const uint8_t* p, int a, int b)
{
    str part = substr(text, a, b - a);
    for (int i = a; i < b; i++) {
        if (p[i] == '%') {
            uri_unescape(part);
            break;
        }
    }
    return part;
}

void add_pair(std::vector<str_pair>& list, const str& text, const uint8_t* p, int name_a,
              int name_b, int value_a, int value_b)
{
    if (name_a >= name_b)
        return; // a pair without name is dropped
    list.emplace_back();
    list.back().first = part_of(text, p, name_a, name_b);
    if (value_a < value_b)
        list.back().second = part_of(text, p, value_a, value_b);
}

// Optional blanks, an optional "-", at least one digit, optional blanks.
bool is_integer(const uint8_t* p, int a, int b)
{
    while (a < b && (p[a] == ' ' || p[a] == '\t'))
        a++;
    if (a < b && p[a] == '-')
        a++;
    int first = a;
    while (a < b && is_digit(p[a]))
        a++;
    if (a == first)
        return false;
    while (a < b && (p[a] == ' ' || p[a] == '\t'))
        a++;
    return a == b;
}

} // namespace

void uri_unescape(str& part)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek(part));
    int n = string_length(part);
    str out;
    bool changed = false;
    int copied = 0; // bytes of part before this offset are in out
    for (int i = 0; i + 2 < n; i++) {
        if (p[i] != '%')
            continue;
        int h1 = hex_value(p[i + 1]);
        int h2 = hex_value(p[i + 2]);
        // "%zz" is not an escape: it stays as written rather than turning
        // into a NUL byte that nobody sent.
        if (h1 < 0 || h2 < 0)
            continue;
        if (!changed) {
            reserve(out, n);
            changed = true;
        }
        append_bytes(out, p + copied, i - copied);
        append_char(out, static_cast<uint8_t>(h1 * 16 + h2));
        i += 2;
        copied = i + 1;
    }
    if (!changed)
        return;
    append_bytes(out, p + copied, n - copied);
    part = out;
}

void sip_uri_parse(const sip_uri& uri)
{
    uri.needs_parse = 0;
    uri.modified = 0;
    str_clear(uri.scheme);
    str_clear(uri.user);
    str_clear(uri.password);
    str_clear(uri.host);
    str_clear(uri.port);
    uri.params.clear();
    uri.headers.clear();

    str text = trim(uri.text, blank_chars);
    uri.text = text;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek(text));
    int n = string_length(text);

    int at = -1;
    for (int i = 0; i < n; i++) {
        if (p[i] == '@') {
            at = i;
            break;
        }
    }
    int rest = 0; // where the host section starts
    if (at > 0) {
        int u = 0;
        while (u < at && is_letter(p[u]))
            u++;
        int user_a = 0;
        if (u < at && p[u] == ':') {
            uri.scheme = substr(text, 0, u);
            user_a = u + 1;
        }
        int colon = -1;
        for (int i = user_a; i < at; i++) {
            if (p[i] == '%') {
                i += 2; // an escaped colon never splits
                continue;
            }
            if (p[i] == ':') {
                colon = i;
                break;
            }
        }
        if (colon < 0) {
            uri.user = part_of(text, p, user_a, at);
        } else {
            uri.user = part_of(text, p, user_a, colon);
            uri.password = part_of(text, p, colon + 1, at);
        }
        rest = at + 1;
    } else if (at == 0) {
        rest = 1;
    } else {
        int u = 0;
        while (u < n && is_letter(p[u]))
            u++;
        if (u < n && p[u] == ':') {
            int end = u + 1;
            while (end < n && p[end] != ';')
                end++;
            // host:5060 is a host and a port, not a scheme named host.
            if (!is_integer(p, u + 1, end)) {
                uri.scheme = substr(text, 0, u);
                rest = u + 1;
            }
        }
    }

    int i = rest;
    bool literal = false;
    while (i < n) {
        uint8_t c = p[i];
        if (c == '[')
            literal = true;
        else if (c == ']')
            literal = false;
        else if (!literal && (c == ';' || c == '?' || c == ':'))
            break;
        i++;
    }
    uri.host = substr(text, rest, i - rest);

    if (i < n && p[i] == ':') {
        int a = ++i;
        while (i < n && is_digit(p[i]))
            i++;
        uri.port = substr(text, a, i - a);
    }

    while (i < n && p[i] == ';') {
        int name_a = ++i;
        while (i < n && p[i] != '=' && p[i] != ';' && p[i] != '?')
            i++;
        int name_b = i;
        int value_a = i, value_b = i;
        if (i < n && p[i] == '=') {
            value_a = ++i;
            while (i < n && p[i] != ';' && p[i] != '?')
                i++;
            value_b = i;
        }
        add_pair(uri.params, text, p, name_a, name_b, value_a, value_b);
    }

    if (i < n && p[i] == '?') {
        i++;
        while (i < n) {
            int name_a = i;
            while (i < n && p[i] != '=' && p[i] != '&')
                i++;
            int name_b = i;
            int value_a = i, value_b = i;
            if (i < n && p[i] == '=') {
                value_a = ++i;
                while (i < n && p[i] != '&')
                    i++;
                value_b = i;
            }
            if (i < n)
                i++; // the "&"
            add_pair(uri.headers, text, p, name_a, name_b, value_a, value_b);
        }
    }
}

str uri_escape(const str& text, const charset& allowed)
{
    static const char digits[] = "0123456789ABCDEF";
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek(text));
    int n = string_length(text);
    int i = 0;
    while (i < n && charset_test(allowed, p[i]))
        i++;
    if (i == n)
        return text;
    str out;
    reserve(out, n + 16);
    append_bytes(out, p, i);
    while (i < n) {
        uint8_t c = p[i];
        // Placeholders belong to the send path, which fills them per socket.
        if (c == '{' && n - i >= 7 && memcmp(p + i, "{x-pre-", 7) == 0) {
            int close = -1;
            for (int j = i + 7; j < n; j++) {
                if (p[j] == '}') {
                    close = j;
                    break;
                }
            }
            if (close < 0) {
                append_char(out, '{');
                i++;
                continue;
            }
            append_bytes(out, p + i, close + 1 - i);
            i = close + 1;
            continue;
        }
        if (charset_test(allowed, c)) {
            append_char(out, c);
        } else {
            char* w = writable(out, 3);
            w[0] = '%';
            w[1] = digits[c >> 4];
            w[2] = digits[c & 15];
        }
        i++;
    }
    return out;
}

str print_uri(const sip_uri& uri)
{
    if (uri.modified == 0)
        return uri.text;
    uri.modified = 0;
    str out;
    reserve(out, 64);
    if (!string_is_empty(uri.scheme)) {
        append(out, uri.scheme);
        append_char(out, ':');
    }
    if (!string_is_empty(uri.user)) {
        append(out, uri_escape(uri.user, uri_user_class));
        if (!string_is_empty(uri.password)) {
            append_char(out, ':');
            append(out, uri_escape(uri.password, uri_user_class));
        }
        append_char(out, '@');
    }
    if (!string_is_empty(uri.host)) {
        append(out, uri.host);
        if (!string_is_empty(uri.port)) {
            append_char(out, ':');
            append(out, uri.port);
        }
        for (const str_pair& p : uri.params) {
            append_char(out, ';');
            append(out, uri_escape(p.first, uri_param_class));
            if (!string_is_empty(p.second)) {
                append_char(out, '=');
                append(out, uri_escape(p.second, uri_param_class));
            }
        }
        bool first = true;
        for (const str_pair& h : uri.headers) {
            append_char(out, first ? '?' : '&');
            first = false;
            append(out, uri_escape(h.first, uri_header_class));
            if (!string_is_empty(h.second)) {
                append_char(out, '=');
                append(out, uri_escape(h.second, uri_header_class));
            }
        }
    }
    uri.text = out;
    return out;
}

static const str_pair* first_named(const std::vector<str_pair>& list, const str& name)
{
    for (const str_pair& p : list)
        if (same_nocase(p.first, name))
            return &p;
    return nullptr;
}

// Every parameter of a agrees with b's first one of its name; a parameter
// that b lacks is ignored unless it is one of the four that change where a
// request goes.
static bool parameters_agree(const sip_uri& a, const sip_uri& b)
{
    for (const str_pair& p : a.params) {
        const str_pair* other = first_named(b.params, p.first);
        if (other != nullptr) {
            if (!equals(other->second, p.second))
                return false;
        } else if (same_nocase(p.first, "user") || same_nocase(p.first, "ttl") ||
                   same_nocase(p.first, "method") || same_nocase(p.first, "maddr")) {
            return false;
        }
    }
    return true;
}

bool sip_uri_compare(const sip_uri& a, const sip_uri& b)
{
    sip_uri_parse_if_needed(a);
    sip_uri_parse_if_needed(b);
    if (!equals(a.scheme, b.scheme))
        return false;
    if (!equals(sip_uri_user(a), sip_uri_user(b)))
        return false;
    if (!equals(a.password, b.password))
        return false;
    if (!same_nocase(a.host, b.host))
        return false;
    if (!equals(a.port, b.port))
        return false;
    if (a.headers.size() != b.headers.size())
        return false;
    if (!parameters_agree(a, b) || !parameters_agree(b, a))
        return false;
    for (const str_pair& h : a.headers) {
        const str_pair* other = first_named(b.headers, h.first);
        if (!equals(other == nullptr ? empty_str : other->second, h.second))
            return false;
    }
    return true;
}
