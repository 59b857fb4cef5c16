// Name-addresses: members, the split of a header value, and the two writers.
//
// Header parameters are read by this machine (token characters are the
// token class; blanks are space, tab, CR and LF):
//   0 before a name   token: the name starts, 1;  other: 0
//   1 in a name       token: 1;  "=": pending name, 3;  ";": store the name
//                     without value, 0;  other: pending name, 2
//   2 after a name    "=": 3;  ";": store without value, 0;  other: 2
//   3 after "="       blank: 3;  quote: 5;  ";": store without value, 0;
//                     other: the value starts here, 4
//   4 in a token      token: 4;  other: store, then 0 on ";" else 7
//   5 in quotes       quote: store the collected value, 7;  "\": 6;
//                     other: collect, 5
//   6 after "\"       collect the byte, 5
//   7 after a value   ";": 0;  other: 7
// At the end a name in state 1 is stored without value, a pending name in
// state 4 or 5 takes the rest of the text as its value (with the opening
// quote in state 5), and in any other state what was collected.
#include "sip/message/name_addr.h"

#include "sip/message/sip_quoting.h"

static void empty_pairs(std::vector<str_pair>& list)
{
    std::vector<str_pair>().swap(list);
}

static inline bool is_blank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

static inline const uint8_t* bytes_of(const str& s)
{
    return reinterpret_cast<const uint8_t*>(str_peek(s));
}

// --- life cycle ------------------------------------------------------------

void name_addr_default_init(name_addr& na)
{
    str_clear(na.text);
    str_clear(na.display);
    sip_uri_init(na.uri);
    str_clear(na.tag);
    empty_pairs(na.params);
    na.angle_brackets = 1;
    na.display_quoted = 1;
    na.needs_parse = 0;
    na.modified = 0;
}

void name_addr_from_text(name_addr& na, const str& text)
{
    na.text = text;
    na.angle_brackets = 0;
    na.display_quoted = 1;
    na.needs_parse = 1;
    na.modified = 0;
}

void name_addr_assign_text(name_addr& na, const str& text)
{
    name_addr_from_text(na, text);
}

void name_addr_from_uri(name_addr& na, const sip_uri& uri)
{
    str_clear(na.text);
    str_clear(na.display);
    sip_uri_assign(na.uri, uri);
    str_clear(na.tag);
    empty_pairs(na.params);
    na.angle_brackets = 0;
    na.display_quoted = 1;
    na.needs_parse = 0;
    na.modified = 1;
}

static void clear_parts(const name_addr& na)
{
    str_clear(na.display);
    sip_uri_clear(na.uri);
    str_clear(na.tag);
    na.params.clear();
    na.angle_brackets = 0;
    na.display_quoted = 1;
    na.needs_parse = 0;
    na.modified = 0;
}

void name_addr_clear(name_addr& na)
{
    str_clear(na.text);
    clear_parts(na);
}

// --- splitting ---------------------------------------------------------------

static str trimmed(const str& s, int a, int b)
{
    const uint8_t* p = bytes_of(s);
    while (a < b && is_blank(p[a]))
        a++;
    while (b > a && is_blank(p[b - 1]))
        b--;
    return substr(s, a, b - a);
}

// The text after a ">" or ";": trimmed, one leading ";" dropped, trimmed again.
static str parameter_text(const str& s, int from)
{
    str t = trimmed(s, from, string_length(s));
    if (string_char_at(t, 0) == ';')
        t = trimmed(t, 1, string_length(t));
    return t;
}

bool split_name_addr(const str& value, str& display, str& uri_text, str& parameters,
                     bool& quoted)
{
    str v = trim(value, blank_chars);
    const uint8_t* p = bytes_of(v);
    int n = string_length(v);
    bool angle = false;
    quoted = false;
    str_clear(display);
    str_clear(parameters);
    str rest = v;

    if (n > 0 && p[0] == '"') {
        quoted = true;
        angle = true;
        int i = 1;
        while (i < n && p[i] != '"' && p[i] != '\\')
            i++;
        if (i < n && p[i] == '"') {
            display = substr(v, 1, i - 1);
        } else if (i < n) {
            // A backslash takes the next byte literally.
            str d;
            reserve(d, n);
            append_bytes(d, p + 1, i - 1);
            while (i < n && p[i] != '"') {
                if (p[i] == '\\' && i + 1 < n)
                    i++;
                append_char(d, p[i]);
                i++;
            }
            display = i < n ? d : substr(v, 1, n - 1);
        } else {
            display = substr(v, 1, n - 1);
        }
        // Without a closing quote the rest stays the whole value.
        if (i < n)
            rest = trimmed(v, i + 1, n);
    } else {
        int lt = find_char(v, '<');
        if (lt >= 0) {
            display = trimmed(v, 0, lt);
            rest = substr_from(v, lt);
            angle = true;
        }
    }

    rest = trim(rest, blank_chars);
    const uint8_t* r = bytes_of(rest);
    int m = string_length(rest);
    if (m > 0 && r[0] == '<') {
        int gt = find_char(rest, '>');
        if (gt < 0) {
            uri_text = substr_from(rest, 1);
        } else {
            uri_text = trimmed(rest, 1, gt);
            parameters = parameter_text(rest, gt + 1);
        }
        return angle;
    }
    // Without brackets every ";" parameter belongs to the header.
    int semi = -1;
    for (int i = 1; i < m; i++) {
        if (r[i] == ';') {
            semi = i;
            break;
        }
    }
    if (semi < 0) {
        uri_text = rest;
    } else {
        uri_text = trimmed(rest, 0, semi);
        parameters = parameter_text(rest, semi + 1);
    }
    return angle;
}

static void store_parameter(const name_addr& na, const str& name, const str& value)
{
    if (same_nocase(name, "tag")) {
        na.tag = value;
        return;
    }
    na.params.emplace_back();
    na.params.back().first = name;
    na.params.back().second = value;
}

static void read_parameters(const name_addr& na, const str& text)
{
    const uint8_t* p = bytes_of(text);
    int n = string_length(text);
    int state = 0;
    int token_a = 0;
    int value_a = 0;
    str pending;
    str collected;
    for (int i = 0; i < n; i++) {
        uint8_t c = p[i];
        switch (state) {
        case 0:
            if (is_token_char(c)) {
                token_a = i;
                state = 1;
            }
            break;
        case 1:
            if (is_token_char(c))
                break;
            if (c == ';') {
                store_parameter(na, substr(text, token_a, i - token_a), empty_str);
                state = 0;
                break;
            }
            pending = substr(text, token_a, i - token_a);
            state = c == '=' ? 3 : 2;
            break;
        case 2:
            if (c == '=') {
                state = 3;
            } else if (c == ';') {
                store_parameter(na, pending, empty_str);
                str_clear(pending);
                state = 0;
            }
            break;
        case 3:
            if (is_blank(c))
                break;
            if (c == '"') {
                value_a = i;
                str_clear(collected);
                state = 5;
            } else if (c == ';') {
                // "a=;b" is a with an empty value, then b; taking the ";" as
                // the first byte of a's value would swallow b.
                store_parameter(na, pending, empty_str);
                str_clear(pending);
                state = 0;
            } else {
                value_a = i;
                state = 4;
            }
            break;
        case 4:
            if (is_token_char(c))
                break;
            store_parameter(na, pending, substr(text, value_a, i - value_a));
            str_clear(pending);
            state = c == ';' ? 0 : 7;
            break;
        case 5:
            if (c == '"') {
                store_parameter(na, pending, collected);
                str_clear(pending);
                str_clear(collected);
                state = 7;
            } else if (c == '\\') {
                state = 6;
            } else {
                append_char(collected, c);
            }
            break;
        case 6:
            append_char(collected, c);
            state = 5;
            break;
        default:
            if (c == ';')
                state = 0;
            break;
        }
    }
    if (state == 1)
        store_parameter(na, substr(text, token_a, n - token_a), empty_str);
    else if (!string_is_empty(pending) && (state == 4 || state == 5))
        store_parameter(na, pending, substr(text, value_a, n - value_a));
    else if (!string_is_empty(pending))
        store_parameter(na, pending, collected);
}

void name_addr_parse(const name_addr& na)
{
    if (na.needs_parse == 0)
        return;
    na.needs_parse = 0;
    if (string_is_empty(na.text)) {
        clear_parts(na);
        return;
    }
    str_clear(na.tag);
    na.params.clear();
    str uri_text, parameters;
    bool quoted = false;
    bool angle = split_name_addr(na.text, na.display, uri_text, parameters, quoted);
    sip_uri_set_text(na.uri, uri_text);
    na.display_quoted = quoted ? 1 : 0;
    na.angle_brackets = angle ? 1 : 0;
    if (!string_is_empty(parameters))
        read_parameters(na, parameters);
}

// --- parts -------------------------------------------------------------------

str name_addr_display(const name_addr& na)
{
    name_addr_parse(na);
    return na.display;
}

str name_addr_tag(const name_addr& na)
{
    name_addr_parse(na);
    return na.tag;
}

sip_uri& name_addr_uri(name_addr& na)
{
    name_addr_parse(na);
    return na.uri;
}

const sip_uri& name_addr_uri_const(const name_addr& na)
{
    name_addr_parse(na);
    return na.uri;
}

str name_addr_get_parameter(const name_addr& na, const str& name)
{
    name_addr_parse(na);
    for (const str_pair& p : na.params)
        if (same_nocase(p.first, name))
            return p.second;
    return str();
}

void name_addr_set_display(name_addr& na, const str& value)
{
    name_addr_parse(na);
    na.display = value;
    na.modified = 1;
}

void name_addr_set_uri(name_addr& na, const sip_uri& uri)
{
    name_addr_parse(na);
    sip_uri_assign(na.uri, uri);
    na.modified = 1;
}

void name_addr_set_tag(name_addr& na, const str& value)
{
    name_addr_parse(na);
    na.tag = value;
    na.modified = 1;
}

void name_addr_set_parameter(name_addr& na, const str& name, const str& value)
{
    name_addr_parse(na);
    store_parameter(na, name, value);
}

void name_addr_replace_parameter(name_addr& na, const str& name, const str& value)
{
    name_addr_parse(na);
    if (same_nocase(name, "tag")) {
        na.tag = value;
        return;
    }
    for (str_pair& p : na.params) {
        if (same_nocase(p.first, name)) {
            p.second = value;
            return;
        }
    }
    store_parameter(na, name, value);
}

void name_addr_clear_params(name_addr& na)
{
    empty_pairs(na.params);
}

// --- writing -----------------------------------------------------------------

str quote_display_name(const str& display, bool force)
{
    const uint8_t* p = bytes_of(display);
    int n = string_length(display);
    bool special = false;
    for (int i = 0; i < n && !special; i++)
        special = p[i] == '"' || p[i] == '\\';
    if (!force && !special)
        return display;
    str out;
    reserve(out, n + 8);
    append_char(out, '"');
    for (int i = 0; i < n; i++) {
        if (p[i] == '"' || p[i] == '\\')
            append_char(out, '\\');
        append_char(out, p[i]);
    }
    append_char(out, '"');
    return out;
}

// ";name=value" per parameter; an empty value is written as the name alone,
// as print_uri writes a URI parameter.
static void append_parameters(str& out, const name_addr& na, bool quote_values)
{
    for (const str_pair& p : na.params) {
        append_char(out, ';');
        append(out, p.first);
        if (string_is_empty(p.second))
            continue;
        append_char(out, '=');
        if (quote_values && !is_token(p.second))
            append(out, quote_string(p.second));
        else
            append(out, p.second);
    }
}

str print_name_addr(const name_addr& na)
{
    name_addr_parse(na);
    str out;
    reserve(out, string_length(na.text) + 16);
    if (!string_is_empty(na.display)) {
        append(out, quote_display_name(na.display, na.display_quoted != 0));
        append_char(out, ' ');
    }
    append_char(out, '<');
    append(out, print_uri(na.uri));
    append_char(out, '>');
    if (!string_is_empty(na.tag)) {
        append_cstr(out, ";tag=");
        append(out, na.tag);
    }
    append_parameters(out, na, true);
    return out;
}

str name_addr_text(const name_addr& na)
{
    if (na.modified == 0)
        return na.text;
    na.modified = 0;
    str uri = print_uri(na.uri);
    // RFC 3261 20.10: a URI holding a comma, question mark or semicolon
    // needs the brackets, or its headers and user part would be read as the
    // header's parameters; URI parameters are one case of it.
    bool needs_brackets = sip_uri_parameter_count(na.uri) > 0 || contains_char(uri, ',') ||
                          contains_char(uri, ';') || contains_char(uri, '?');
    if (na.angle_brackets != 0 || !string_is_empty(na.display) || needs_brackets) {
        na.text = print_name_addr(na);
        return na.text;
    }
    str out = uri;
    if (!string_is_empty(na.tag)) {
        append_cstr(out, ";tag=");
        append(out, na.tag);
    }
    append_parameters(out, na, false);
    na.text = out;
    return out;
}

// --- copies ------------------------------------------------------------------

name_addr& name_addr_assign(name_addr& dst, const name_addr& src)
{
    if (&dst == &src)
        return dst;
    dst.text = src.text;
    dst.display = src.display;
    sip_uri_assign(dst.uri, src.uri);
    dst.tag = src.tag;
    dst.params = src.params;
    dst.angle_brackets = src.angle_brackets;
    dst.display_quoted = src.display_quoted;
    dst.needs_parse = src.needs_parse;
    dst.modified = src.modified;
    return dst;
}

void name_addr_copy(name_addr& dst, const name_addr& src)
{
    name_addr_assign(dst, src);
}

void name_addr_destroy(name_addr& na)
{
    empty_pairs(na.params);
    cleanup(na.tag);
    sip_uri_destroy(na.uri);
    cleanup(na.display);
    cleanup(na.text);
}
