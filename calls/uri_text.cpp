#include "calls/uri_text.h"

#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"

str uri_text(const sip_uri& uri) { return print_uri(uri); }

bool uri_texts_equal(const str& a, const str& b)
{
    sip_uri x, y;
    sip_uri_from_text(x, a);
    sip_uri_from_text(y, b);
    bool same = sip_uri_compare(x, y);
    sip_uri_destroy(y);
    sip_uri_destroy(x);
    return same;
}

str name_addr_uri_text(const str& name_address)
{
    if (string_is_empty(name_address))
        return str();
    name_addr na;
    name_addr_from_text(na, name_address);
    str out = print_uri(name_addr_uri_const(na));
    name_addr_destroy(na);
    return out;
}

str name_addr_parameter_text(const str& name_address, const str& name)
{
    name_addr na;
    name_addr_from_text(na, name_address);
    str out = name_addr_get_parameter(na, name);
    name_addr_destroy(na);
    return out;
}

str uri_name_addr_with(const str& uri, const str& header_name, const str& header_value,
                       const str& param, const str& value)
{
    sip_uri u;
    sip_uri_from_text(u, uri);
    if (!string_is_empty(header_value))
        sip_uri_set_header(u, header_name, header_value);
    name_addr na;
    name_addr_default_init(na);
    name_addr_set_uri(na, u);
    name_addr_set_parameter(na, param, value);
    str out = print_name_addr(na);
    name_addr_destroy(na);
    sip_uri_destroy(u);
    return out;
}

str name_addr_uri_parameter(const str& name_address, const str& name)
{
    name_addr na;
    name_addr_from_text(na, name_address);
    str out = sip_uri_get_parameter(name_addr_uri_const(na), name);
    name_addr_destroy(na);
    return out;
}

str sip_name_addr_text(const str& display, const str& user, const str& host, bool full)
{
    sip_uri u;
    sip_uri_from_parts(u, str_from_cstr("sip"), user, host, str());
    name_addr na;
    name_addr_from_uri(na, u);
    if (!string_is_empty(display))
        name_addr_set_display(na, display);
    str out = full ? name_addr_text(na) : print_name_addr(na);
    name_addr_destroy(na);
    sip_uri_destroy(u);
    return out;
}
