#include "net/outbound_address.h"

#include "config/settings.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "formats/json_value.h"
#include "net/web_client.h"

static bool internal_ipv4(const uint8_t* b)
{
    return b[0] == 127 || b[0] == 0 || is_link_local_ipv4(b[0], b[1]) ||
           is_private_ipv4(b[0], b[1], b[2], b[3]);
}

bool is_internal_address(const str& raw)
{
    const uint8_t* b = str_data(raw);
    if (string_length(raw) == 4)
        return internal_ipv4(b);
    if (string_length(raw) != 16)
        return true;
    bool zero_prefix = true;
    for (int i = 0; i < 10; i++)
        zero_prefix = zero_prefix && b[i] == 0;
    // An IPv4 address inside an IPv6 one, mapped (::ffff:10.0.0.1) or in
    // the old compatible form, is judged as that IPv4 address; "::" and
    // "::1" fall under 0/8 that way.
    if (zero_prefix && b[10] == b[11] && (b[10] == 0 || b[10] == 0xff))
        return internal_ipv4(b + 12);
    bool link_local = b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
    bool unique_local = (b[0] & 0xfe) == 0xfc;
    return link_local || unique_local;
}

static bool allow_list_names(const str& host_port)
{
    str host = to_lower(address_host_part(host_port));
    for (const str& item : split(ctrl_read_registry(SETTING_WEB_CONTACT_ALLOW_LIST), ' '))
        if (!string_is_empty(item) &&
            (equals_nocase(item, host_port) || equals_nocase(item, host)))
            return true;
    return false;
}

bool notification_host_allowed(const str& host_port)
{
    if (allow_list_names(host_port))
        return true;
    str host = to_lower(address_host_part(host_port));
    if (string_is_empty(host) || equals_cstr(host, "localhost") ||
        equals_cstr(str_right(host, 10), ".localhost"))
        return false;
    str bare = host;
    if (string_char_at(bare, 0) == '[')
        bare = trim_right_char(trim_left_char(bare, '['), ']');
    bool literal = is_dotted_quad(bare) || contains_char(bare, ':');
    if (!literal)
        return true; // judged on its address by notification_address_allowed
    // The address parser reads no dotted tail (::ffff:10.0.0.1): judge the
    // IPv4 address it carries.
    int last_colon = find_last(bare, str_from_cstr(":"));
    if (last_colon >= 0 && contains_char(bare, '.'))
        bare = substr_from(bare, last_colon + 1);
    return !is_internal_address(parse_ip_address(bare));
}

bool notification_address_allowed(const str& raw_address, const str& host_port)
{
    return allow_list_names(host_port) || !is_internal_address(raw_address);
}

bool action_url_allowed(const str& url)
{
    str scheme, host, path;
    parse_url(url, scheme, host, path);
    if (string_is_empty(host))
        return false; // no http or https URL
    return notification_host_allowed(host);
}

bool action_configuration_allowed(const str& value)
{
    str url = value;
    if (string_char_at(trim(value, str_from_cstr(" \t\r\n")), 0) == '{') {
        if (!json_text_is_valid(value))
            return false;
        json_value config;
        json_parse(config, value);
        if (config.kind != JSON_OBJECT)
            return false;
        url = json_get_string(config, str_from_cstr("url"));
    }
    if (string_is_empty(url))
        return true;
    str scheme, host, path;
    parse_url(url, scheme, host, path);
    if (string_is_empty(host))
        return false;
    if (contains_char(host, '{'))
        return true;
    return notification_host_allowed(host);
}
