// Members of sip_uri: construction, copies, part and parameter access.
#include "sip/message/sip_uri.h"

#include "sip/message/sip_quoting.h"

static void empty_pairs(std::vector<str_pair>& list)
{
    std::vector<str_pair>().swap(list);
}

void sip_uri_init(sip_uri& uri)
{
    str_clear(uri.text);
    uri.needs_parse = 0;
    uri.modified = 1;
    str_clear(uri.scheme);
    str_clear(uri.user);
    str_clear(uri.password);
    str_clear(uri.host);
    str_clear(uri.port);
    empty_pairs(uri.params);
    empty_pairs(uri.headers);
}

void sip_uri_from_text(sip_uri& uri, const str& text)
{
    uri.text = text;
    uri.needs_parse = 1;
    uri.modified = 0;
}

void sip_uri_set_text(sip_uri& uri, const str& text)
{
    uri.text = text;
    uri.needs_parse = 1;
    uri.modified = 0;
}

void sip_uri_from_parts(sip_uri& uri, const str& scheme, const str& user, const str& host,
                        const str& port)
{
    sip_uri_init(uri);
    sip_uri_set_scheme(uri, scheme);
    sip_uri_set_user(uri, user);
    sip_uri_set_host(uri, host);
    sip_uri_set_port(uri, port);
}

void sip_uri_clear(sip_uri& uri)
{
    sip_uri_init(uri);
    uri.modified = 0;
}

void sip_uri_parse_if_needed(const sip_uri& uri)
{
    if (uri.needs_parse != 0)
        sip_uri_parse(uri);
}

str sip_uri_scheme(const sip_uri& uri)
{
    sip_uri_parse_if_needed(uri);
    return uri.scheme;
}

str sip_uri_password(const sip_uri& uri)
{
    sip_uri_parse_if_needed(uri);
    return uri.password;
}

str sip_uri_port(const sip_uri& uri)
{
    sip_uri_parse_if_needed(uri);
    return uri.port;
}

str sip_uri_user(const sip_uri& uri)
{
    sip_uri_parse_if_needed(uri);
    // Exactly "tel", case-sensitive: the parser files a tel URI's number as
    // its host.
    if (equals_cstr(uri.scheme, "tel"))
        return uri.host;
    return uri.user;
}

str sip_uri_host_lower(const sip_uri& uri)
{
    sip_uri_parse_if_needed(uri);
    return to_lower(uri.host);
}

str sip_uri_host_port(const sip_uri& uri)
{
    sip_uri_parse_if_needed(uri);
    str out = to_lower(uri.host);
    if (!string_is_empty(uri.port)) {
        append_char(out, ':');
        append(out, uri.port);
    }
    return out;
}

int sip_uri_parameter_count(const sip_uri& uri)
{
    sip_uri_parse_if_needed(uri);
    return static_cast<int>(uri.params.size());
}

bool sip_uri_empty(const sip_uri& uri) { return string_is_empty(print_uri(uri)); }

str sip_uri_user(sip_uri& uri) { return sip_uri_user(static_cast<const sip_uri&>(uri)); }

str sip_uri_host_lower(sip_uri& uri)
{
    return sip_uri_host_lower(static_cast<const sip_uri&>(uri));
}

void sip_uri_set_scheme(sip_uri& uri, const str& value)
{
    sip_uri_parse_if_needed(uri);
    uri.scheme = value;
    uri.modified = 1;
}

void sip_uri_set_user(sip_uri& uri, const str& value)
{
    sip_uri_parse_if_needed(uri);
    uri.user = value;
    uri.modified = 1;
}

void sip_uri_set_host(sip_uri& uri, const str& value)
{
    sip_uri_parse_if_needed(uri);
    uri.host = value;
    uri.modified = 1;
}

void sip_uri_set_port(sip_uri& uri, const str& value)
{
    sip_uri_parse_if_needed(uri);
    uri.port = value;
    uri.modified = 1;
}

void sip_uri_clear_headers(sip_uri& uri)
{
    sip_uri_parse_if_needed(uri);
    empty_pairs(uri.headers);
    uri.modified = 1;
}

// The first entry named name (ASCII case ignored), or null.
static str_pair* find_pair(std::vector<str_pair>& list, const str& name)
{
    for (str_pair& p : list)
        if (same_nocase(p.first, name))
            return &p;
    return nullptr;
}

static void set_pair(std::vector<str_pair>& list, const str& name, const str& value)
{
    str_pair* p = find_pair(list, name);
    if (p != nullptr) {
        p->second = value;
        return;
    }
    list.emplace_back();
    list.back().first = name;
    list.back().second = value;
}

str sip_uri_get_parameter(const sip_uri& uri, const str& name)
{
    sip_uri_parse_if_needed(uri);
    const str_pair* p = find_pair(uri.params, name);
    return p == nullptr ? str() : p->second;
}

bool sip_uri_has_parameter(const sip_uri& uri, const str& name)
{
    sip_uri_parse_if_needed(uri);
    return find_pair(uri.params, name) != nullptr;
}

void sip_uri_set_parameter(sip_uri& uri, const str& name, const str& value)
{
    sip_uri_parse_if_needed(uri);
    set_pair(uri.params, name, value);
    uri.modified = 1;
}

str sip_uri_get_header(const sip_uri& uri, const str& name)
{
    sip_uri_parse_if_needed(uri);
    const str_pair* p = find_pair(uri.headers, name);
    return p == nullptr ? str() : p->second;
}

void sip_uri_set_header(sip_uri& uri, const str& name, const str& value)
{
    sip_uri_parse_if_needed(uri);
    set_pair(uri.headers, name, value);
    uri.modified = 1;
}

sip_uri& sip_uri_assign(sip_uri& dst, const sip_uri& src)
{
    if (&dst == &src)
        return dst;
    dst.text = src.text;
    dst.needs_parse = src.needs_parse;
    dst.modified = src.modified;
    dst.scheme = src.scheme;
    dst.user = src.user;
    dst.password = src.password;
    dst.host = src.host;
    dst.port = src.port;
    dst.params = src.params;
    dst.headers = src.headers;
    return dst;
}

void sip_uri_copy(sip_uri& dst, const sip_uri& src)
{
    sip_uri_assign(dst, src);
}

void sip_uri_destroy(sip_uri& uri)
{
    empty_pairs(uri.headers);
    empty_pairs(uri.params);
    cleanup(uri.port);
    cleanup(uri.host);
    cleanup(uri.password);
    cleanup(uri.user);
    cleanup(uri.scheme);
    cleanup(uri.text);
}
