// Members of sip_uri and name_addr: construction, copies, part access.
#include "sip/sip_uri.h"

// --- sip_uri -----------------------------------------------------------------------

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

void sip_uri_parse_if_needed(const sip_uri& uri)
{
    if (uri.needs_parse == 0)
        return;
    sip_uri_parse(uri);
    uri.needs_parse = 0;
}

str sip_uri_scheme(const sip_uri& uri)
{
    sip_uri_parse_if_needed(uri);
    return uri.scheme;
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

// --- name_addr ---------------------------------------------------------------------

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

void name_addr_clear_params(name_addr& na)
{
    empty_pairs(na.params);
}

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
