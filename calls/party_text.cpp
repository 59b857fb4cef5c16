// Call parties in report form.
#include "calls/party_text.h"

#include "calls/control/trunk_numbers.h"
#include "calls/trunks/web_language.h"
#include "config/accounts.h"
#include "config/config_hooks.h"
#include "core/format.h"
#include "sip/message/name_addr.h"

call_party_parts read_call_party(const str& name_address)
{
    name_addr na;
    name_addr_from_text(na, name_address);
    const sip_uri& uri = name_addr_uri_const(na);
    call_party_parts parts;
    parts.display = name_addr_display(na);
    parts.user = sip_uri_user(uri);
    parts.host = sip_uri_host_lower(uri);
    parts.user_phone = equals_nocase_cstr(sip_uri_get_parameter(uri, str_from_cstr("user")), "phone");
    name_addr_destroy(na);
    return parts;
}

static str anonymous_text(int domain)
{
    str text;
    if (config_hooks.translate != nullptr)
        text = config_hooks.translate(str_from_cstr("usr_core_files"), str_from_cstr("anonymous"),
                                      domain_web_language(domain));
    return string_is_empty(text) ? str_from_cstr("Unknown") : text;
}

str format_call_party(const str& name_address, int domain, const str& extra)
{
    call_party_parts parts = read_call_party(name_address);
    if (string_is_empty(parts.user))
        return anonymous_text(domain);
    str number = format_number_national(domain, parts.user);
    if (!parts.user_phone && !string_is_empty(parts.host) &&
        !equals_nocase(parts.host, domain_name(domain))) {
        append_char(number, '@');
        append(number, parts.host);
    }
    str out;
    if (!string_is_empty(parts.display)) {
        if (equals(parts.display, number))
            return number;
        str_format2(out, "%s (%s)", format_arg_string(parts.display), format_arg_string(number));
        return out;
    }
    if (string_is_empty(extra))
        return number;
    str_format2(out, "%s (%s)", format_arg_string(number), format_arg_string(extra));
    return out;
}

str format_name_and_uri(const str& display, const str& uri_text)
{
    name_addr na;
    name_addr_default_init(na);
    name_addr_set_display(na, display);
    sip_uri uri;
    sip_uri_from_text(uri, uri_text);
    name_addr_set_uri(na, uri);
    str text = print_name_addr(na);
    sip_uri_destroy(uri);
    name_addr_destroy(na);
    return text;
}
