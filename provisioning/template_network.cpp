// The network and system keywords of the template language: the address
// and ports that face the phone (by the address it used), the outbound
// proxy and backup server, provisioning URLs, time zone, time and date
// formats, and system settings by name.
#include "provisioning/template_network.h"

#include "calls/provisioning_services.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "core/str_literal.h"
#include "core/timezone.h"
#include "net/interfaces.h"
#include "net/listen_ports.h"
#include "provisioning/plug_and_play.h"
#include "provisioning/template_conditions.h"
#include "provisioning/template_keywords.h"
#include "provisioning/template_values.h"
#include "runtime/clock.h"
#include "runtime/udp_socket.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

// The account's domain; without an account the expansion's, so that a
// domain's phone that has none yet still gets the domain's host.
int domain_of(const pnp_expansion& x) { return x.account != 0 ? account_domain(x.account) : x.domain; }

// The result is the address in raw bytes, not text, because the port and host lookups below
// compare and format raw addresses. A request without "ip" gives the empty string.
str phone_address(const pnp_expansion& x)
{
    auto it = x.parameters->find(S("ip"));
    return it == x.parameters->end() ? str() : it->second;
}

str setting(int index) { return ctrl_read_registry(index); }

void output_port(pnp_expansion& x, int port) { pnp_output_value(x, str_from_int(port)); }

// The listener lookup compares exact lower-case names, so the word is folded first. A missing word
// or an unlisted one such as "ws" ends as "udp", which is why {sip-port ws} prints the UDP port.
str transport_name(const str& word)
{
    str t = to_lower(word);
    if (equals_cstr(t, "tls") || equals_cstr(t, "tcp"))
        return t;
    return S("udp");
}

// The host may be a configured name and not an address: pbx_host_for_domain tries the configured
// hosts first and uses the local address that faces the phone only when none is set.
bool on_ip_adr(pnp_expansion& x, const pnp_placeholder&)
{
    pnp_output_value(x, pbx_host_for_domain(domain_of(x), phone_address(x)));
    return true;
}

// Skips the configured names that ip-adr prefers and goes straight to the local address for this
// phone, so the result is an address even when the domain has a host name.
bool on_ip_adr_raw(pnp_expansion& x, const pnp_placeholder&)
{
    pnp_output_value(x, provisioning_address_text(format_ip_address(get_ip_adr(phone_address(x)), true)));
    return true;
}

// Only the port of the chosen listener is used. Which listener that is can depend on the phone's
// address when the setting lists several.
bool sip_port(pnp_expansion& x, const char* transport)
{
    output_port(x, sip_listen_address(str_from_cstr(transport), phone_address(x)).port);
    return true;
}

bool on_sip_udp_port(pnp_expansion& x, const pnp_placeholder&) { return sip_port(x, "udp"); }
bool on_sip_tcp_port(pnp_expansion& x, const pnp_placeholder&) { return sip_port(x, "tcp"); }
bool on_sip_tls_port(pnp_expansion& x, const pnp_placeholder&) { return sip_port(x, "tls"); }

bool on_sip_port(pnp_expansion& x, const pnp_placeholder& p)
{
    output_port(x, sip_listen_address(transport_name(pnp_argument(p, 1)), phone_address(x)).port);
    return true;
}

bool on_rtp_port_begin(pnp_expansion& x, const pnp_placeholder&)
{
    pnp_output_value(x, setting(SETTING_PORT_BEGIN));
    return true;
}

bool on_rtp_port_end(pnp_expansion& x, const pnp_placeholder&)
{
    pnp_output_value(x, setting(SETTING_PORT_END));
    return true;
}

// Word 1 is the path and defaults to "prov". The scheme in the result can still differ from the
// https flag, because pnp_http_url lets the request's own scheme take part in the choice.
bool file_url(pnp_expansion& x, const pnp_placeholder& p, bool https)
{
    str path = pnp_word_count(p) > 1 ? pnp_argument(p, 1) : S("prov");
    // pnp_http_url writes the slash between host and path itself, so "/" has to become the empty
    // path; otherwise {http-url /} would end in two slashes.
    if (equals_cstr(path, "/"))
        path = str();
    pnp_output_value(x, pnp_http_url(domain_of(x), *x.parameters, path, https));
    return true;
}

bool on_http_url(pnp_expansion& x, const pnp_placeholder& p) { return file_url(x, p, false); }
bool on_https_url(pnp_expansion& x, const pnp_placeholder& p) { return file_url(x, p, true); }

bool on_http_port(pnp_expansion& x, const pnp_placeholder&)
{
    output_port(x, get_http_port(false, phone_address(x)));
    return true;
}

bool on_https_port(pnp_expansion& x, const pnp_placeholder&)
{
    output_port(x, get_http_port(true, phone_address(x)));
    return true;
}

// get_ldap_port already yields the text to write, so the value is not passed through output_port
// as the numeric ports are.
bool on_ldap_port(pnp_expansion& x, const pnp_placeholder&)
{
    pnp_output_value(x, get_ldap_port(false, phone_address(x)));
    return true;
}

bool on_ldaps_port(pnp_expansion& x, const pnp_placeholder&)
{
    pnp_output_value(x, get_ldap_port(true, phone_address(x)));
    return true;
}

bool on_syslog_port(pnp_expansion& x, const pnp_placeholder&)
{
    output_port(x, listen_address_for_peer(SETTING_IP_SYSLOG_PORT, phone_address(x)).port);
    return true;
}

// The outbound proxy of the account's phone: true when a proxy rule gave
// the host (and port); else only the transport is set.
struct proxy {
    // The members stay empty unless pnp_sip_transport fills them, and the handlers test for
    // emptiness to see what was configured.
    str host, port, transport;
};

// The bool result is dropped on purpose of the callers' own tests: a non-empty host or port shows
// that a rule matched. A transport alone comes from the siptrans settings or from a rule's last
// field.
proxy outbound_proxy(const pnp_expansion& x)
{
    proxy o;
    pnp_sip_transport(domain_of(x), x.account, phone_address(x), o.host, o.port, o.transport);
    return o;
}

bool on_backup_ip(pnp_expansion& x, const pnp_placeholder&)
{
    str server = setting(SETTING_BACKUP_SERVER);
    // Returning true with nothing written makes the placeholder vanish. Returning false would make
    // the engine print the keyword's name into the phone's file. The other handlers here that need
    // an account do the same.
    if (x.account == 0 || string_is_empty(server))
        return true;
    int colon = find_char(server, ':');
    pnp_output_value(x, colon < 0 ? server : substr(server, 0, colon));
    return true;
}

// A port written in the setting wins. Otherwise the port follows a transport: the one configured
// for the phone, or word 1 when none is configured, then changed by the FROM=TO words from word 2
// on.
bool on_backup_port(pnp_expansion& x, const pnp_placeholder& p)
{
    str server = setting(SETTING_BACKUP_SERVER);
    if (x.account == 0 || string_is_empty(server))
        return true;
    str transport = to_lower(outbound_proxy(x).transport);
    if (string_is_empty(transport))
        transport = to_lower(pnp_argument(p, 1));
    str result = transport;
    // The loop does not stop at a match, so the last matching word wins, and words without '=' are
    // skipped. FROM is compared with the original transport and not with an earlier result, so
    // maps do not chain: {backup-port tls tls=udp udp=tls} ends as udp and gives 5060.
    for (int i = 2; i < pnp_word_count(p); i++) {
        str word = pnp_argument(p, i);
        int eq = find_char(word, '=');
        if (eq >= 0 && equals(to_lower(substr(word, 0, eq)), transport))
            result = to_lower(substr_from(word, eq + 1));
    }
    std::vector<str> parts = split(server, ':');
    if (parts.size() > 1)
        pnp_output_value(x, parts[1]);
    else
        pnp_output_value(x, equals_cstr(result, "tls") ? S("5061") : S("5060"));
    return true;
}

// Uses the host of a matching proxy rule, else the same host that ip-adr writes.
bool on_outbound_ip(pnp_expansion& x, const pnp_placeholder&)
{
    if (x.account == 0)
        return true;
    proxy o = outbound_proxy(x);
    pnp_output_value(x, !string_is_empty(o.host) ? o.host : pbx_host_for_domain(domain_of(x), phone_address(x)));
    return true;
}

// Without a port from a proxy rule, this is the port of the PBX's own listener for the transport
// that pnp_choose_option settles on from the configured transport and word 1.
bool on_outbound_port(pnp_expansion& x, const pnp_placeholder& p)
{
    if (x.account == 0)
        return true;
    proxy o = outbound_proxy(x);
    if (!string_is_empty(o.port)) {
        pnp_output_value(x, o.port);
        return true;
    }
    str transport = pnp_choose_option(o.transport, pnp_argument(p, 1));
    output_port(x, sip_listen_address(transport, phone_address(x)).port);
    return true;
}

// Word 1 gives the template's options, and the words after it rename the chosen transport to the
// phone's own spelling. Unlike backup-port, neither side is lower-cased: with a tcp rule,
// {outbound-layer udp tcp=TCP} writes "TCP". FROM must therefore be written exactly as the
// transport is.
bool on_outbound_layer(pnp_expansion& x, const pnp_placeholder& p)
{
    if (x.account == 0)
        return true;
    str transport = pnp_choose_option(outbound_proxy(x).transport, pnp_argument(p, 1));
    str value = transport;
    for (int i = 2; i < pnp_word_count(p); i++) {
        str word = pnp_argument(p, i);
        int eq = find_char(word, '=');
        if (eq >= 0 && equals(substr(word, 0, eq), transport))
            value = substr_from(word, eq + 1);
    }
    pnp_output_value(x, value);
    return true;
}

// Word 2 is written when the transport is tls and word 3 otherwise. Both are template text and not
// data, so they go out unescaped and may hold markup: {outbound-secure udp <a&b> <c&d>} writes
// "<c&d>".
bool on_outbound_secure(pnp_expansion& x, const pnp_placeholder& p)
{
    if (x.account == 0)
        return true;
    str transport = pnp_choose_option(outbound_proxy(x).transport, pnp_argument(p, 1));
    pnp_output_raw(x, pnp_argument(p, equals_cstr(transport, "tls") ? 2 : 3));
    return true;
}

// What follows the first ':' outside square brackets, trimmed.
str port_text(const str& address)
{
    int depth = 0;
    for (int i = 0; i < string_length(address); i++) {
        char c = static_cast<char>(string_char_at(address, i));
        if (c == '[')
            depth++;
        else if (c == ']')
            depth--;
        else if (c == ':' && depth <= 0)
            return trim(substr_from(address, i + 1), S(" \t"));
    }
    return str();
}

str with_port_of(const str& host, const str& address)
{
    str out = host;
    str port = port_text(address);
    if (!string_is_empty(port)) {
        append(out, S(":"));
        append(out, port);
    }
    return out;
}

// A listener on every address answers with the one the phone reaches.
socket_address facing_listener(const str& transport, const str& peer)
{
    socket_address a = sip_listen_address(transport, peer);
    // Emptiness needs its own test because is_unspecified is false for an empty address. The port
    // is left as the lookup gave it.
    if (string_is_empty(a.address) || is_unspecified(a.address))
        a.address = get_ip_adr(peer);
    return a;
}

str listener_text(const str& transport, const str& peer)
{
    return provisioning_address_text(format_ip_port(facing_listener(transport, peer)));
}

// A matching proxy rule gives the complete URI and ignores the template's options. Without one,
// the options and the configured transport pick a listener, and the provision_domain_name mode
// decides what stands before its port: the domain's web host ("automatic"), the domain's name
// ("true") or the listener's address.
bool on_outbound_proxy(pnp_expansion& x, const pnp_placeholder& p)
{
    if (x.account == 0)
        return true;
    proxy o = outbound_proxy(x);
    str value;
    if (!string_is_empty(o.host)) {
        value = S("sip:");
        append(value, o.host);
        if (!string_is_empty(o.port)) {
            append(value, S(":"));
            append(value, o.port);
        }
        // A rule may leave out its transport; the parameter is then omitted altogether, not
        // written empty.
        if (!string_is_empty(o.transport)) {
            append(value, S(";transport="));
            append(value, o.transport);
        }
        pnp_output_value(x, value);
        return true;
    }
    str mode = setting(SETTING_PROVISION_DOMAIN_NAME);
    str spec = pnp_argument(p, 1);
    str transport, address;
    if (equals_cstr(mode, "automatic")) {
        str scheme, host, port;
        if (provisioning_hooks.domain_web_address != nullptr)
            provisioning_hooks.domain_web_address(domain_of(x), scheme, host, port);
        std::vector<str> parts = split(to_lower(spec), ':');
        // Without HTTPS the phone cannot check the certificate TLS would show.
        if (!equals_cstr(scheme, "https"))
            for (size_t i = 0; i < parts.size(); i++)
                if (equals_cstr(parts[i], "tls")) {
                    parts.erase(parts.begin() + static_cast<long>(i));
                    break;
                }
        // pnp_choose_option takes one string, so the remaining options are joined with ':' again.
        str joined;
        for (size_t i = 0; i < parts.size(); i++) {
            if (i > 0)
                append(joined, S(":"));
            append(joined, parts[i]);
        }
        transport = pnp_choose_option(o.transport, joined);
        // Nothing left to choose from: the UDP listener is the one named.
        if (string_is_empty(transport))
            transport = S("udp");
        // The port comes from the SIP listener of the chosen transport even when the web host
        // replaces the address. The port reported by the hook belongs to the web address and is
        // not used.
        address = listener_text(transport, phone_address(x));
        if (!string_is_empty(host))
            address = with_port_of(host, address);
    } else {
        // Here the template's options are passed on unchanged, so tls may be chosen whatever the
        // web address is.
        transport = pnp_choose_option(o.transport, spec);
        address = listener_text(transport, phone_address(x));
        if (equals_cstr(mode, "true"))
            address = with_port_of(domain_name(domain_of(x)), address);
    }
    str_format2(value, "sip:%s;transport=%s", format_arg_string(address), format_arg_string(transport));
    pnp_output_value(x, value);
    return true;
}

// The keyword's remaining text goes to the hook in one piece, and what the hook returns is written
// unescaped. The zone is empty when the request has no accounts, so the hook is called in that
// case too.
bool on_tz(pnp_expansion& x, const pnp_placeholder& p)
{
    if (provisioning_hooks.timezone_parameter == nullptr)
        return true;
    str zone = x.accounts != nullptr && !x.accounts->empty() ? get_user_timezone(x.account) : str();
    str text = pnp_placeholder_text(p);
    // The placeholder text is already trimmed, so the first blank found marks the end of the
    // keyword. Cutting there, instead of rejoining the words, keeps the blanks inside the argument
    // as the template has them.
    int blank = -1;
    for (int i = 0; i < string_length(text) && blank < 0; i++) {
        char c = static_cast<char>(string_char_at(text, i));
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            blank = i;
    }
    str rest = blank < 0 ? str() : trim(substr_from(text, blank), S(" \t\r\n"));
    pnp_output_raw(x, provisioning_hooks.timezone_parameter(zone, rest, phone_address(x)));
    return true;
}

// Unlike tz, this needs an account and writes nothing without one. The hook's text is written
// unescaped.
bool on_timezone(pnp_expansion& x, const pnp_placeholder& p)
{
    if (x.account == 0 || provisioning_hooks.js_timezones == nullptr)
        return true;
    pnp_output_raw(x, provisioning_hooks.js_timezones(pnp_argument(p, 1), phone_address(x),
                                                      get_user_timezone(x.account)));
    return true;
}

// Uses the system's time zone and not the account's. At 14:37 on 5 March 2024 the value is
// "0503241400".
bool on_ddmmyyhhmm(pnp_expansion& x, const pnp_placeholder&)
{
    local_time t = get_localtime3(unix_time(), get_system_timezone());
    str value;
    // Phones read the last pair as minutes; it has always been "00".
    str_format5(value, "%02d%02d%02d%02d%02d", format_arg_int(t.day), format_arg_int(t.month),
                format_arg_int(t.year % 100), format_arg_int(t.hours), format_arg_int(0));
    pnp_output_raw(x, value);
    return true;
}

// Writes word 1 or word 2 of the placeholder, never the setting itself. A set value decides by
// comparison with second; only an empty one falls back to the domain's country code, where "1"
// picks word 2. So {timeformat 24 12} gives "12" for country 1, but "24" there once the setting is
// "24".
bool choose_format(pnp_expansion& x, const pnp_placeholder& p, int index, const char* second)
{
    if (x.account == 0)
        return true;
    str chosen = setting(index);
    bool b = string_is_empty(chosen) ? equals_cstr(get(domains, x.domain, domains_country_code), "1")
                                     : equals_cstr(chosen, second);
    pnp_output_value(x, pnp_argument(p, b ? 2 : 1));
    return true;
}

bool on_timeformat(pnp_expansion& x, const pnp_placeholder& p)
{
    return choose_format(x, p, SETTING_TIMEFORMAT, "12");
}

bool on_dateformat(pnp_expansion& x, const pnp_placeholder& p)
{
    return choose_format(x, p, SETTING_DATEFORMAT, "MM/DD/YYYY");
}

// Credentials never reach a phone file through a setting name: a domain's
// template must not read the system's passwords, keys or tokens.
bool readable_setting(int index, const str& name)
{
    if (is_encrypted_setting(index))
        return false;
    // This is a substring search, so "update_key" is withheld because it contains "key". The words
    // are lower case, and the caller must pass the name lower-cased for them to match.
    for (const char* word : { "pass", "secret", "token", "key" })
        if (find(name, str_from_cstr(word)) >= 0)
            return false;
    return true;
}

bool on_global(pnp_expansion& x, const pnp_placeholder& p)
{
    str name = to_lower(pnp_argument(p, 1));
    int index = setting_index_by_name(name);
    // An unknown name and a withheld one both write nothing, so the output does not tell them
    // apart. The range test comes first because readable_setting uses the index.
    if (index < 0 || index >= SETTING_COUNT || !readable_setting(index, name))
        return true;
    str value = setting(index);
    // The number is the whole TOS byte and not the bare code point: "ef" is code point 46, and 46
    // * 4 gives 184. For other settings the word "int" has no effect.
    if (equals_cstr(to_lower(pnp_argument(p, 2)), "int") &&
        (equals_cstr(name, "tos_rtp") || equals_cstr(name, "tos_sip")))
        value = str_from_int(dscp_from_name(value));
    pnp_output_value(x, value);
    return true;
}

// Names must be lower case, since the engine lower-cases the template's word before comparing.
// Flags of 0 mean that a handler runs only while output is active, so hooks and lookups are not
// called inside a branch that is not taken.
const pnp_keyword network_entries[] = {
    { "ip-adr", on_ip_adr, 0 },
    { "ip-adr-raw", on_ip_adr_raw, 0 },
    { "sip-udp-port", on_sip_udp_port, 0 },
    { "sip-tcp-port", on_sip_tcp_port, 0 },
    { "sip-tls-port", on_sip_tls_port, 0 },
    { "sip-port", on_sip_port, 0 },
    { "rtp-port-begin", on_rtp_port_begin, 0 },
    { "rtp-port-end", on_rtp_port_end, 0 },
    { "http-url", on_http_url, 0 },
    { "https-url", on_https_url, 0 },
    { "http-port", on_http_port, 0 },
    { "https-port", on_https_port, 0 },
    { "ldap-port", on_ldap_port, 0 },
    { "ldaps-port", on_ldaps_port, 0 },
    { "syslog-port", on_syslog_port, 0 },
    { "backup-ip", on_backup_ip, 0 },
    { "backup-port", on_backup_port, 0 },
    { "outbound-ip", on_outbound_ip, 0 },
    { "outbound-port", on_outbound_port, 0 },
    { "outbound-layer", on_outbound_layer, 0 },
    { "outbound-secure", on_outbound_secure, 0 },
    { "outbound-proxy", on_outbound_proxy, 0 },
    { "tz", on_tz, 0 },
    { "timezone", on_timezone, 0 },
    { "ddmmyyhhmm", on_ddmmyyhhmm, 0 },
    { "timeformat", on_timeformat, 0 },
    { "dateformat", on_dateformat, 0 },
    { "global", on_global, 0 },
};

} // namespace

// The count is computed from the array, so a new entry needs no second edit. The extern
// declaration in the included header gives this const object external linkage; without it the
// table would be private to this source.
const pnp_keyword_table pnp_network_keywords = { network_entries,
                                                 static_cast<int>(sizeof network_entries / sizeof network_entries[0]) };
