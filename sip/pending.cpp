// Stand-ins for SIP message-layer services that are not built yet; each
// keeps its callers working with the least behaviour. The two parsers split
// the plain forms only: no unescaping, no quoted-pair handling.
#include "sip/sip_uri.h"

static void add_pair(std::vector<str_pair>& list, const str& item)
{
    if (string_is_empty(item))
        return;
    str_pair p;
    int eq = find_char(item, '=');
    p.first = eq < 0 ? item : str_left(item, eq);
    p.second = eq < 0 ? empty_str : substr_from(item, eq + 1);
    list.push_back(p);
}

static void add_pairs(std::vector<str_pair>& list, const str& text, uint8_t separator)
{
    str rest = text;
    for (;;) {
        int cut = find_char(rest, separator);
        add_pair(list, cut < 0 ? rest : str_left(rest, cut));
        if (cut < 0)
            return;
        rest = substr_from(rest, cut + 1);
    }
}

// scheme ":" [user [":" password] "@"] host [":" port] *(";" param) ["?" headers]
void sip_uri_parse(const sip_uri& uri)
{
    uri.scheme = empty_str;
    uri.user = empty_str;
    uri.password = empty_str;
    uri.host = empty_str;
    uri.port = empty_str;
    uri.params.clear();
    uri.headers.clear();

    str rest = trim(uri.text, blank_chars);
    int colon = find_char(rest, ':');
    if (colon < 0)
        return;
    uri.scheme = str_left(rest, colon);
    rest = substr_from(rest, colon + 1);

    int question = find_char(rest, '?');
    if (question >= 0) {
        add_pairs(uri.headers, substr_from(rest, question + 1), '&');
        rest = str_left(rest, question);
    }
    int at = find_last(rest, str_from_cstr("@"));
    int semicolon = find_char(at < 0 ? rest : substr_from(rest, at + 1), ';');
    if (semicolon >= 0) {
        int start = (at < 0 ? 0 : at + 1) + semicolon;
        add_pairs(uri.params, substr_from(rest, start + 1), ';');
        rest = str_left(rest, start);
    }
    if (at >= 0) {
        str userinfo = str_left(rest, at);
        int c = find_char(userinfo, ':');
        uri.user = c < 0 ? userinfo : str_left(userinfo, c);
        uri.password = c < 0 ? empty_str : substr_from(userinfo, c + 1);
        rest = substr_from(rest, at + 1);
    }
    int host_end = 0;
    if (string_char_at(rest, 0) == '[') {
        int close = find_char(rest, ']');
        host_end = close < 0 ? string_length(rest) : close + 1;
    } else {
        int c = find_char(rest, ':');
        host_end = c < 0 ? string_length(rest) : c;
    }
    uri.host = str_left(rest, host_end);
    if (string_char_at(rest, host_end) == ':')
        uri.port = substr_from(rest, host_end + 1);
}

// [display] "<" uri ">" *(";" param), or uri *(";" param) without brackets.
void name_addr_parse(const name_addr& na)
{
    if (na.needs_parse == 0)
        return;
    na.needs_parse = 0;
    na.display = empty_str;
    na.tag = empty_str;
    na.params.clear();
    sip_uri_init(na.uri);

    str rest = trim(na.text, blank_chars);
    str params;
    int open = find_char(rest, '<');
    if (open >= 0) {
        str display = trim(str_left(rest, open), blank_chars);
        na.display_quoted = string_char_at(display, 0) == '"';
        if (na.display_quoted && string_length(display) >= 2 &&
            string_char_at(display, string_length(display) - 1) == '"')
            display = substr(display, 1, string_length(display) - 2);
        na.display = display;
        na.angle_brackets = 1;
        str after = substr_from(rest, open + 1);
        int close = find_char(after, '>');
        sip_uri_from_text(na.uri, close < 0 ? after : str_left(after, close));
        if (close >= 0)
            params = substr_from(after, close + 1);
    } else {
        na.angle_brackets = 0;
        int semicolon = find_char(rest, ';');
        sip_uri_from_text(na.uri, semicolon < 0 ? rest : str_left(rest, semicolon));
        if (semicolon >= 0)
            params = substr_from(rest, semicolon);
    }
    std::vector<str_pair> list;
    add_pairs(list, trim_left_char(trim(params, blank_chars), ';'), ';');
    for (const str_pair& p : list) {
        if (equals_nocase_cstr(trim(p.first, blank_chars), "tag"))
            na.tag = trim(p.second, blank_chars);
        else
            na.params.push_back(p);
    }
}

// No SIP watch list yet: no address is watched.
bool is_watched_address(const str&) { return false; }
