// Template values (see template_values.h).
#include "provisioning/template_values.h"

#include "calls/provisioning_services.h"
#include "config/account_entry.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/certificate.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/parameter_value.h"
#include "core/resultset.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "crypto/cert_store.h"
#include "net/interfaces.h"
#include "net/listen_ports.h"
#include "provisioning/plug_and_play.h"
#include "runtime/log.h"
#include "runtime/startup_options.h"
#include "runtime/version.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

// The encoding is compared exactly, in lower case; any other name returns the value unchanged.
str pnp_escape(const str& value, const str& encoding)
{
    if (equals_cstr(encoding, "xml"))
        return xml_escape(value);
    if (equals_cstr(encoding, "json"))
        return json_escape(value);
    return value;
}

// The recorded offset is the present length of output, so the caller must append the returned text
// to that same output before anything else. The length counts escaped characters: with 10
// characters written, "a&b" in XML becomes "a&amp;b" and is recorded as 10 -> 7. An empty value
// leaves no entry.
str pnp_escape_secret(const str& value, const str& encoding, const str& output, pnp_secret_ranges& secrets)
{
    str escaped = pnp_escape(value, encoding);
    if (!string_is_empty(escaped))
        secrets[string_length(output)] = string_length(escaped);
    return escaped;
}

// The most specific row wins: the account's, then the domain's, then the one whose domain column
// is empty. The result is 0 when none exists, and callers then use the declared default.
int pnp_parameter_row(int domain, int account, const str& name)
{
    const str& column = pnp_parms_name.name;
    int row = find_row2(pnp_parms, column, name, pnp_parms_user.name, str_from_int(account));
    if (row == 0)
        row = find_row2(pnp_parms, column, name, pnp_parms_domain.name, str_from_int(domain));
    if (row == 0)
        row = find_row2(pnp_parms, column, name, pnp_parms_domain.name, str());
    return row;
}

namespace {

str parameter(const pnp_request_parameters& parameters, const char* name)
{
    auto it = parameters.find(str_from_cstr(name));
    return it == parameters.end() ? str() : it->second;
}

// Text without a colon counts as all host: it is returned whole here, while field_after_colon
// returns the empty string.
str field_before_colon(const str& text)
{
    int colon = find_char(text, ':');
    return colon < 0 ? text : str_left(text, colon);
}

str field_after_colon(const str& text)
{
    int colon = find_char(text, ':');
    return colon < 0 ? str() : substr_from(text, colon + 1);
}

// Twelve zeros count as no address, so such a request is never matched to a row of macs.
bool valid_mac(const str& mac) { return !string_is_empty(mac) && !equals_cstr(mac, "000000000000"); }

// Answers whether the certificate that would serve the requested host really names it. The host's
// own certificate is preferred to the default one, and both must list the name in full, compared
// without regard to case.
str has_certificate(const pnp_request_parameters& parameters)
{
    auto it = parameters.find(S("host"));
    if (it == parameters.end())
        return S("false");
    str host = to_lower(it->second);
    certificate cert = certificate_exists(S("domain"), host) ? certificate_for_domain(S("domain"), host, false)
                                                             : certificate_for_domain(S("default"), S("default"), false);
    // An empty chain means that there is no certificate to offer, so its names are not looked at.
    if (cert.chain.empty())
        return S("false");
    for (const str& name : cert.names)
        if (equals(to_lower(name), host))
            return S("true");
    return S("false");
}

// The release as three decimal numbers.
str release_text()
{
    str version = str_from_cstr(telsrvd_version);
    std::vector<str> parts = split(version, '.');
    str out;
    // At most three parts are taken, and each passes through to_int, so the output is made of
    // numbers only.
    for (size_t i = 0; i < parts.size() && i < 3; i++) {
        if (i > 0)
            append_char(out, '.');
        append(out, str_from_int(to_int(parts[i])));
    }
    // Pads a short release: "5.2" has two parts and becomes "5.2.0". The pushed empty part only
    // advances the count that ends the loop.
    while (parts.size() < 3) {
        append_cstr(out, ".0");
        parts.push_back(str());
    }
    return out;
}

// A list of permitted names, matched exactly. A name that is not on it is not refused outright:
// pnp_variable_value goes on to look for a column of that name.
bool readable_setting(const str& name)
{
    for (const char* allowed : { "provision_https", "tls_rc4", "tftp_write", "backup_server", "app_banner_def",
                                 "app_banner_fax", "app_banner_vm", "app_bgimages", "max_ring_duration",
                                 "max_call_duration", "max_rec_duration", "nat_tcp2", "nat_udp", "password_policy" })
        if (equals_cstr(name, allowed))
            return true;
    return false;
}

// The name has the form bgimage:CATEGORY:RESOLUTION, so "bgimage:logo:320x240" looks for category
// "logo" at "320x240". The account's image is tried first, then the domain's, then the one whose
// domain column is empty.
str image_version(int domain, int account, const str& name)
{
    std::vector<str> parts = split(name, ':');
    if (parts.size() < 3)
        return str();
    const str& category = parts[1];
    const str& resolution = parts[2];
    int row = 0;
    if (account != 0)
        row = find_row3(images, images_user.name, str_from_int(account), images_category.name, category,
                        images_resolution.name, resolution);
    if (row == 0)
        row = find_row3(images, images_domain.name, str_from_int(domain), images_category.name, category,
                        images_resolution.name, resolution);
    if (row == 0)
        row = find_row3(images, images_domain.name, str(), images_category.name, category, images_resolution.name,
                        resolution);
    if (row == 0)
        return str();
    // An image without a version gives "0", while a missing image gives the empty string, so a
    // template can tell the two apart.
    str version = get(images, row, images_version);
    return string_is_empty(version) ? S("0") : version;
}

} // namespace

// The return value separates an absent parameter from one sent empty, which the text alone could
// not do. Only "ip" is converted, because it is held as raw bytes.
bool pnp_request_value(const pnp_request_parameters& parameters, const str& name, str& value)
{
    auto given = parameters.find(name);
    if (given == parameters.end())
        return false;
    bool ip = string_length(name) == 2 && equals_cstr(name, "ip");
    value = ip ? format_ip_address(given->second, true) : given->second;
    return true;
}

// The first source that knows the name decides, so the order matters: a request parameter called
// "version" hides the release, and a declared parameter hides a column of the same name. Reading
// is not free of effects, since "syslog" calls a hook.
str pnp_variable_value(int domain, int account, pnp_request_parameters& parameters, const str& name)
{
    int n = string_length(name);
    // The length test keeps a single quote character, which is both first and last, from being
    // taken for a quoted text.
    if (n >= 2 && string_char_at(name, 0) == '"' && string_char_at(name, n - 1) == '"')
        return unquote_string(name);
    str given;
    if (pnp_request_value(parameters, name, given))
        return given;
    auto declared = pnp_parameter_decls.find(name);
    // A declared name ends the search here. The default applies only when no row exists; a row
    // with an empty value gives the empty text.
    if (declared != pnp_parameter_decls.end()) {
        int row = pnp_parameter_row(domain, account, name);
        return row != 0 ? get(pnp_parms, row, pnp_parms_value) : declared->second.default_value;
    }
    if (equals_cstr(name, "provision_has_cert"))
        return has_certificate(parameters);
    if (equals_cstr(name, "active"))
        return str_from_cstr(account != 0 ? "true" : "false");
    if (equals_cstr(name, "version"))
        return release_text();
    // Both depend on whether the request's MAC has a row in macs. A missing or unknown MAC gives
    // "true" for provisional and "false" for pairing, and pairing also needs the device's window
    // to be open.
    if (equals_cstr(name, "provisional") || equals_cstr(name, "pairing")) {
        str mac = parameter(parameters, "mac");
        int device = valid_mac(mac) ? find_row(macs, macs_adr.name, mac) : 0;
        if (equals_cstr(name, "provisional"))
            return str_from_cstr(device != 0 ? "false" : "true");
        return str_from_cstr(device != 0 && pnp_window_open(device) ? "true" : "false");
    }
    if (equals_cstr(name, "valid_certificate")) {
        str scheme, host, port;
        // The hook must exist, report an address and name https as its scheme; the certificate
        // itself is not examined here.
        bool has = provisioning_hooks.domain_web_address != nullptr &&
                   provisioning_hooks.domain_web_address(domain, scheme, host, port);
        return str_from_cstr(has && equals_cstr(scheme, "https") ? "true" : "false");
    }
    if (readable_setting(name))
        return pnp_setting(name);
    // The prefix "bgimage:" is eight characters long, so the length must exceed 8 for anything to
    // follow it.
    if (n > 8 && equals_cstr(str_left(name, 8), "bgimage:"))
        return image_version(domain, account, name);
    if (account != 0 && is_extension(account) && column_index(extensions, name) >= 0) {
        str value = get_account_setting(account, name);
        auto ip = parameters.find(S("ip"));
        // Looking up this value also applies it: "true" calls the enable hook with the phone's
        // address, and any other value, including an empty one, calls the disable hook. Without an
        // address in the request neither is called.
        if (equals_cstr(name, "syslog") && ip != parameters.end()) {
            if (equals_cstr(value, "true")) {
                if (provisioning_hooks.syslog_enable_device != nullptr)
                    provisioning_hooks.syslog_enable_device(account, ip->second);
            } else if (provisioning_hooks.syslog_disable_device != nullptr) {
                provisioning_hooks.syslog_disable_device(account, ip->second);
            }
        }
        return value;
    }
    // An account number is also its row in users, so it serves as the row index directly. This
    // comes after the extension columns, which therefore win when both tables have the name.
    if (account != 0 && column_index(users, name) >= 0)
        return get(users, account, name);
    if (domain != 0 && column_index(domains, name) >= 0)
        return get(domains, domain, name);
    // An unknown name gives the same empty text as a known name with an empty value.
    return str();
}

// --- addresses ----------------------------------------------------------------

str pbx_host_for_domain(int domain, const str& peer)
{
    // The sources are tried from the most explicit to the most general: the provaddress setting in
    // mode "true", the domain's web host, the provredirect setting, and last the local address
    // that faces the peer. An empty value passes on to the next source.
    if (equals_cstr(ctrl_read_registry(SETTING_PROVISION_DOMAIN_NAME), "true")) {
        str address = pnp_setting("provaddress");
        if (!string_is_empty(address))
            return address;
    }
    str scheme, host, port;
    if (provisioning_hooks.domain_web_address != nullptr &&
        provisioning_hooks.domain_web_address(domain, scheme, host, port) && !string_is_empty(host))
        return host;
    str redirect = pnp_setting("provredirect");
    int colon = find_char(redirect, ':');
    if (colon >= 0) {
        int i = colon;
        while (i < string_length(redirect) && string_char_at(redirect, i) == ':')
            i++;
        str rest = trim_left_char(substr_from(redirect, i), '/');
        if (!string_is_empty(rest))
            return rest;
    } else if (!string_is_empty(redirect)) {
        return trim_left_char(redirect, '/');
    }
    return provisioning_address_text(format_ip_address(get_ip_adr(peer), false));
}

// An empty address means that none is known, which is not the same as listening on all addresses,
// so it gives false. Four or sixteen zero bytes are the IPv4 and IPv6 wildcard and give true.
bool is_unspecified(const str& raw)
{
    if (string_is_empty(raw))
        return false;
    for (int i = 0; i < string_length(raw); i++)
        if (string_char_at(raw, i) != 0)
            return false;
    return true;
}

namespace {

socket_address make_address(const str& raw, int port)
{
    socket_address a;
    a.address = raw;
    a.port = port;
    return a;
}

} // namespace

str pnp_http_url(int domain, pnp_request_parameters& parameters, const str& path, bool https)
{
    str scheme = parameter(parameters, "http_scheme");
    str out;
    // When the request's scheme already suits, its host is copied as sent, including any port, so
    // the phone gets back the address it used. A request over https keeps https even when the
    // caller asked for http.
    if (equals_cstr(scheme, "https://") || (equals_cstr(scheme, "http://") && !https)) {
        str_format3(out, "%s%s/%s", format_arg_string(scheme), format_arg_string(parameter(parameters, "http_host")),
                    format_arg_string(path));
        return out;
    }
    str ip = parameter(parameters, "ip");
    // The test above has taken http requests that wanted http, so this branch serves those that
    // want https. The host name can stay, but the port must be that of the HTTPS listener.
    if (equals_cstr(scheme, "http://")) {
        str host = parameter(parameters, "host");
        str literal = parse_ip_address(host);
        // A phone that used a bare address gets the domain's host instead. A host that does not
        // parse as an address is kept.
        if (!string_is_empty(literal) && !is_unspecified(literal))
            host = pbx_host_for_domain(domain, ip);
        int port = get_http_port(true, ip);
        if (port == 443)
            str_format2(out, "https://%s/%s", format_arg_string(host), format_arg_string(path));
        else
            str_format3(out, "https://%s:%d/%s", format_arg_string(host), format_arg_int(port),
                        format_arg_string(path));
        return out;
    }
    // Without a usable scheme in the request, host and port both come from configuration, and the
    // port is written even when it is the default one.
    str_format4(out, "%s://%s:%d/%s", format_arg_cstr(https ? "https" : "http"),
                format_arg_string(pbx_host_for_domain(domain, ip)), format_arg_int(get_http_port(https, ip)),
                format_arg_string(path));
    return out;
}

socket_address listen_address_for_peer(int setting, const str& peer)
{
    std::vector<socket_address> candidates;
    std::vector<str> items;
    for (const str& item : split(ctrl_read_registry(setting), ' '))
        if (!string_is_empty(item))
            items.push_back(item);
    for (const str& item : items) {
        // A bare port stands for all addresses, so it adds one wildcard candidate per enabled IP
        // version: four zero bytes for IPv4, sixteen for IPv6.
        if (is_number(item)) {
            int port = to_int(item);
            if (ipv4_enabled)
                candidates.push_back(make_address(str_fill_byte(0, 4), port));
            if (ipv6_enabled)
                candidates.push_back(make_address(str_fill_byte(0, 16), port));
            continue;
        }
        socket_address a = make_address(parse_ip_address(address_host_part(item)), to_int(address_port_part(item)));
        // A single item with an address leaves nothing to choose, so the peer is not considered.
        // It may be a wildcard, which callers that need a real address must replace themselves.
        if (items.size() == 1)
            return a;
        candidates.push_back(a);
    }
    str local = get_ip_adr(peer);
    // Exact matches are searched through the whole list before any wildcard, so a specific
    // listener wins even when it stands later in the setting.
    for (const socket_address& a : candidates)
        if (!is_unspecified(a.address) && equals(a.address, local))
            return a;
    // Equal length means the same IP version. The wildcard is replaced by the local address, so
    // the caller gets one the peer can use.
    for (const socket_address& a : candidates)
        if (is_unspecified(a.address) && string_length(a.address) == string_length(local))
            return make_address(local, a.port);
    if (!candidates.empty())
        return candidates[0];
    return socket_address();
}

// The transport must be in lower case. Any name other than "tls" and "tcp", the empty one
// included, reads the UDP setting.
socket_address sip_listen_address(const str& transport, const str& peer)
{
    int setting = SETTING_IP_SIP_UDP_PORT;
    if (equals_cstr(transport, "tls"))
        setting = SETTING_IP_SIP_TLS_PORT;
    else if (equals_cstr(transport, "tcp"))
        setting = SETTING_IP_SIP_TCP_PORT;
    return listen_address_for_peer(setting, peer);
}

bool pnp_address_in_prefix(const str& raw, const str& network, int prefix)
{
    str net = parse_ip_address(network);
    // Different lengths mean an IPv4 address against an IPv6 network, which never match. The upper
    // bound on prefix keeps the loop inside both strings; a prefix of 0 accepts any address of the
    // same IP version.
    if (string_is_empty(net) || string_length(net) != string_length(raw) || prefix < 0 ||
        prefix > 8 * string_length(raw))
        return false;
    for (int bit = 0; bit < prefix; bit++) {
        // Bits are counted from the most significant one: bit 10 is in byte 1 with mask 0x80 >> 2
        // = 0x20.
        int mask = 0x80 >> (bit % 8);
        if ((string_char_at(raw, bit / 8) & mask) != (string_char_at(net, bit / 8) & mask))
            return false;
    }
    return true;
}

// The level is asked first, so no text is built when the line is not wanted. The format must hold
// exactly one %s.
static void transport_log(int domain, const char* format, const str& transport)
{
    if (!log_wanted(LOG_PROV, 9, domain))
        return;
    str line;
    str_format1(line, format, format_arg_string(transport));
    log_add_message_both(LOG_PROV, 9, domain, line);
}

// True means that a proxy rule matched and set all three outputs. False means that at most
// transport was set; host and port are left as they were, so callers pass in empty strings.
bool pnp_sip_transport(int domain, int account, const str& peer, str& host, str& port, str& transport)
{
    static const str blanks = S(" \t\r\n");
    str rules = trim(get(domains, domain, domains_prov_proxy), blanks);
    for (const str& rule : split(rules, ' ')) {
        std::vector<str> parts = split(rule, '/');
        if (parts.size() < 3 || !pnp_address_in_prefix(peer, parts[0], to_int(parts[1])))
            continue;
        host = address_host_part(parts[2]);
        port = address_port_part(parts[2]);
        // A rule without a fourth part clears the transport, and the siptrans settings are not
        // asked in its place.
        transport = parts.size() > 3 ? to_lower(parts[3]) : str();
        transport_log(domain, "Setting transport layer to %s", transport);
        return true;
    }
    str value;
    // Each condition also loads value, so the branch works with the text just read. The account's
    // setting comes before the domain's and the system's, and an empty one passes on to the next.
    if (account != 0 && !string_is_empty(value = get_account_setting(account, S("siptrans")))) {
        transport = to_lower(value);
        transport_log(domain, "Setting user transport layer to %s", transport);
    } else if (domain != 0 && !string_is_empty(value = get(domains, domain, domains_siptrans))) {
        transport = to_lower(value);
        transport_log(domain, "Setting domain transport layer to %s", transport);
    } else if (!string_is_empty(value = pnp_setting("siptrans"))) {
        transport = to_lower(value);
        transport_log(domain, "Setting system transport layer to %s", transport);
    }
    return false;
}

// Returns the hoots row and stores the matching users row in group; both are 0 when there is no
// such group. n counts from 0, and a negative n acts like 0.
int pnp_multicast_group(int domain, int account, int n, int& group)
{
    group = 0;
    for (int g : find_active_accounts2(users_domain.name, str_from_int(domain), users_type.name, S("hoots"))) {
        int row = to_int(get(users, g, users_id));
        if (!equals_cstr(get(hoots, row, hoots_mode), "multicast"))
            continue;
        // Only multicast groups reach this count. Membership is checked after it, so the same n
        // means the same group for all accounts of a domain, and a non-member gets 0 and not the
        // next group.
        if (n > 0) {
            n--;
            continue;
        }
        str members = get(hoots, row, hoots_ext);
        // An empty member list admits all accounts. With a list but no hook to test it, the
        // account is treated as not a member.
        if (!string_is_empty(members) &&
            !(provisioning_hooks.account_in_list != nullptr && provisioning_hooks.account_in_list(account, members, false)))
            return 0;
        group = g;
        return row;
    }
    return 0;
}

str pnp_multicast_value(int account, int n, int selector, const str& default_value)
{
    int group = 0;
    int row = pnp_multicast_group(account_domain(account), account, n, group);
    if (row == 0)
        return default_value;
    str ip = get(hoots, row, hoots_ip);
    switch (selector) {
    case 0: return field_before_colon(ip);
    case 1: return field_after_colon(ip);
    case 2: return ip;
    // The packet size is a system setting, the same for all groups, but it is still given only
    // when the group was found.
    case 3: return ctrl_read_registry(SETTING_PACKET_SIZE);
    case 4: return get(hoots, row, hoots_display);
    case 5: return account_name(group);
    default: return default_value;
    }
}
