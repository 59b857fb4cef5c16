// Which trunk a received request comes from: by the "line" parameter a
// registration put into its Contact, else by scoring every trunk on
// address, port, user, From, domain and number and taking the best class.
#include <list>

#include "core/format.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/trunk_number.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"
#include "sip/transport/send_packet.h"
#include "sip/trunks/srv_trunk.h"

namespace {

// Scores each trunk that is neither disabled nor marked "o" into a fresh scores, then turns the
// scores into eight ranked candidate slots; find_trunk returns the first filled one of the first
// seven. Each of those seven needs the address result of match_address, so a sender at an unlisted
// address can fill only the eighth, which leads to a log line and not to a trunk.
// match_expressions runs after the alias lookup, since it may overwrite the DID result. A request
// with a line parameter is settled before any scoring. The trunk table is read under
// srv_run_mutex.
const str line_parameter = str_from_cstr("line");

// Passes 0 where the message about a disabled trunk passes t.domain, so these lines are tied to no
// domain.
void trunk_log(int level, const str& line)
{
    log_add_message_global(LOG_TRUNK, level, 0, line, empty_str);
}

// The line of one trunk's step, built only when TRUNK is at 9.
void trace(bool on, const char* format, const str& a, const str& b = str())
{
    if (!on)
        return;
    str line;
    if (string_is_empty(b))
        str_format1(line, format, format_arg_string(a));
    else
        str_format2(line, format, format_arg_string(a), format_arg_string(b));
    trunk_log(9, line);
}

// The codes are those compared with sip_message::transport. The names must be lower case; any
// other prefix gives 0, which equals none of the three known transports, so such an entry is
// skipped for udp, tcp and tls requests.
int transport_code(const str& name)
{
    if (equals_cstr(name, "udp"))
        return 1;
    if (equals_cstr(name, "tcp"))
        return 2;
    if (equals_cstr(name, "tls"))
        return 3;
    return 0;
}

str user_of(const name_addr& na) { return sip_uri_user(name_addr_uri_const(na)); }

// Results for one trunk and one request. ip_port is set only together with ip, so the ranking can
// test ip_port alone where it needs both.
struct scores {
    bool user = false, from = false, domain = false, ip = false, ip_port = false, did = false;
};

// What the trusted set (no aadr) or the inbound set says of the source.
void match_address(const srv_trunk& t, const sip_message& r, scores& s, bool on)
{
    if (string_is_empty(t.aadr)) {
        str source = format_ip_address(r.remote_address.address, false);
        for (const str& entry : t.trusted_addresses) {
            // The first colon ends the transport name. Later ones belong to the port or to an IPv6
            // address, as in "udp:[2001:db8::5]:5060".
            int colon = find_char(entry, ':');
            if (colon < 0)
                continue;
            if (transport_code(str_left(entry, colon)) != r.transport)
                continue;
            str rest = substr_from(entry, colon + 1);
            if (!equals(host_part(rest), source))
                continue;
            s.ip = true;
            trace(on, "Find trunk: Trunk %s matches IP", t.key);
            int port = to_int(port_part(rest));
            // Port 0 in an entry accepts any source port. Without a port match the loop goes on,
            // because a later entry with the same address may still bring the right port; after a
            // full match nothing more can be gained.
            if (port == 0 || port == r.remote_address.port) {
                s.ip_port = true;
                trace(on, "Find trunk: Trunk %s matches IP and port", t.key);
                break;
            }
        }
        return;
    }
    str address = format_ip_address(r.remote_address.address, true);
    str with_port;
    str_format2(with_port, "%s:%d", format_arg_string(address),
                format_arg_int(r.remote_address.port));
    if (t.inbound_addresses.count(with_port) != 0)
        s.ip = s.ip_port = true;
    else if (t.inbound_addresses.count(address) != 0)
        s.ip = true;
    if (s.ip)
        trace(on, "Find trunk: Trunk %s matches IP", t.key);
    if (s.ip_port)
        trace(on, "Find trunk: Trunk %s matches IP and port", t.key);
}

// The dial-extension expressions "!pattern!replacement!flags!..." whose
// pattern ends in a number capture: the called (or To/From) number must
// hold the pattern's fixed prefix.
void match_expressions(const srv_trunk& t, const sip_message& r, const str& user, scores& s,
                       bool on)
{
    trace(on, "Find trunk: Try expression %s for %s", t.dial_extension, t.key);
    if (string_char_at(t.dial_extension, 0) != '!')
        return;
    static const str capture = str_from_cstr("([0-9]+)$");
    for (const str& expression : split_list(t.dial_extension, ' ')) {
        std::vector<str> parts = split(expression, '!');
        // A leading "!" makes parts[0] empty, so pattern, replacement and flags are parts 1 to 3
        // and at least four parts are needed. "!4989([0-9]+)$!t" gives three and is skipped.
        if (parts.size() <= 3)
            continue;
        const str& pattern = parts[1];
        trace(on, "Find trunk: Try %s for %s", pattern, t.key);
        int n = string_length(pattern);
        // The capture text is 9 characters long, so a length of at least 10 guarantees a prefix
        // that is not empty; an empty one would say nothing about the number.
        if (n < 10 || !equals(str_right(pattern, 9), capture))
            continue;
        str flags = to_lower(parts[3]);
        str tested = user;
        // "t" is tested before "f", so flags holding both use the To user. With neither, the user
        // of the request URI is tested.
        if (find_char(flags, 't') >= 0)
            tested = user_of(r.to);
        else if (find_char(flags, 'f') >= 0)
            tested = user_of(r.from);
        str prefix = str_left(pattern, n - 9);
        // Each usable expression overwrites s.did, so the last one decides, also over an earlier
        // alias match. The prefix may stand anywhere in the number: "4989" is found at index 1 of
        // "+4989555123".
        s.did = !string_is_empty(tested) && find(tested, prefix) >= 0;
        trace(on, "Find trunk: Try %s for %s", prefix, t.key);
    }
}

} // namespace

// Returns the key of the trunk, or an empty string for none. strict does not change the result; it
// only silences the message about a trunk that matches by domain alone.
str find_trunk(const sip_message& request, int strict)
{
    mutex_must_own(srv_run_mutex, "find_trunk", 1);
    bool log8 = log_enabled(LOG_TRUNK, 8);
    str line_tag = sip_uri_get_parameter(request.request_uri, line_parameter);
    // Every branch in here returns. An unknown line or a disabled trunk yields no trunk even if
    // the source address would have matched one.
    if (!string_is_empty(line_tag)) {
        auto it = find_from_index(trunk_line_index, line_tag);
        str line;
        if (it == srvtrunks.end()) {
            if (log8) {
                str_format1(line, "Trunk with line %s was not found on this system.",
                            format_arg_string(line_tag));
                trunk_log(8, line);
            }
            return str();
        }
        const srv_trunk& t = it->second;
        if (t.dis) {
            // The global log gets the line if either its own level or that of the trunk's domain
            // allows it; the domain's log gets it only for a real domain (above 0) at level 8.
            if (log8 || (t.domain > 0 && log_enabled_domain(LOG_TRUNK, 8, t.domain))) {
                str_format1(line, "Trunk %s is disabled.", format_arg_string(t.key));
                log_add_message_global(LOG_TRUNK, 8, t.domain, line, empty_str);
                if (t.domain > 0 && log_enabled_domain(LOG_TRUNK, 8, t.domain))
                    log_add_message_domain(LOG_TRUNK, 8, t.domain, line, empty_str);
            }
            return str();
        }
        if (log_enabled(LOG_TRUNK, 9)) {
            str_format1(line, "Identify trunk (line match) %s", format_arg_string(t.key));
            trunk_log(9, line);
        }
        return t.key;
    }

    str host = sip_uri_host_lower(request.request_uri);
    str user = sip_uri_user(request.request_uri);
    if (log8) {
        str line;
        str_format2(line, "Find trunk: Message RURI user %s, host %s", format_arg_string(user),
                    format_arg_string(host));
        trunk_log(8, line);
    }
    // Read once and handed down, so the steps of each trunk test a bool instead of asking for the
    // log level again.
    bool on = log_enabled(LOG_TRUNK, 9);
    str from_user = user_of(request.from);
    str from_host = sip_uri_host_lower(name_addr_uri_const(request.from));

    // Candidates in their order of precedence; the last trunk to satisfy
    // one keeps it.
    str candidate[8];
    // Set together with candidate[0], so the log line names the number that matched for that very
    // trunk.
    str did_number;
    for (const auto& [key, t] : srvtrunks) {
        if (equals_cstr(t.dir, "o") || t.dis)
            continue;
        scores s;
        // Without the check for empty, a trunk with no account would match a request URI that has
        // no user.
        if (!string_is_empty(t.reg_account) && equals(t.reg_account, user)) {
            s.user = true;
            trace(on, "Find trunk: Trunk %s matches user", key);
        }
        if (!string_is_empty(t.reg_account) && !string_is_empty(t.reg_registrar) &&
            equals(from_user, t.reg_account) && equals(from_host, t.reg_registrar)) {
            s.from = true;
            trace(on, "Find trunk: Trunk %s matches from", key);
        }
        for (const str& name : t.domain_aliases)
            if (equals(name, host) || equals_cstr(name, "localhost")) {
                s.domain = true;
                trace(on, "Find trunk: Trunk %s matches domain %s", key, name);
                break;
            }
        match_address(t, request, s, on);
        str number = format_number_for_trunk(user, t.glob, t.country_code, t.area_code);
        // The user is first brought into the trunk's number format: with glob "noplus" and country
        // code "49", "4930123456" is looked up as "+4930123456".
        s.did = t.user_aliases.count(number) != 0;
        match_expressions(t, request, user, s, on);
        if (s.did)
            trace(on, "Find trunk: Trunk %s matches DID %s", key, number);

        if (s.ip && s.did) {
            candidate[0] = key;
            did_number = number;
        }
        if (s.ip && s.from)
            candidate[1] = key;
        if (s.ip && s.user)
            candidate[2] = key;
        if (s.ip_port && s.domain)
            candidate[3] = key;
        if (s.ip && s.domain)
            candidate[4] = key;
        if (s.ip_port)
            candidate[5] = key;
        if (s.ip)
            candidate[6] = key;
        if (s.domain && string_is_empty(t.outbound_proxy) && string_is_empty(t.aadr))
            candidate[7] = key;
    }

    // Indexed like candidate, so both must be reordered together. Only the first text takes two
    // arguments, the DID number and the trunk.
    static const char* const found_lines[7] = {
        "Identify trunk (IP address and DID %s match) %s",
        "Identify trunk (IP address and from match) %s",
        "Identify trunk (IP address and user match) %s",
        "Identify trunk (IP address/port and domain match) %s",
        "Identify trunk (IP address and domain match) %s",
        "Identify trunk (IP address/port match) %s",
        "Identify trunk (IP address match) %s",
    };
    // The domain name alone is no proof of a carrier: anyone who knows it
    // could call in as the trunk. Such a sender is left to the unknown
    // caller's challenge, and the refusal shows at the default level.
    for (int i = 0; i < 7; i++) {
        if (string_is_empty(candidate[i]))
            continue;
        if (log8) {
            str line;
            if (i == 0)
                str_format2(line, found_lines[i], format_arg_string(did_number),
                            format_arg_string(trunk_label(candidate[i])));
            else
                str_format1(line, found_lines[i], format_arg_string(trunk_label(candidate[i])));
            trunk_log(8, line);
        }
        // Rank beats table order. If "80" matches address and port and "81" only the address, slot
        // 5 holds "80" and slot 6 "81", and "80" is returned.
        return candidate[i];
    }
    if (!strict && !string_is_empty(candidate[7])) {
        const srv_trunk* t = srv_trunk_find(candidate[7]);
        str line;
        str_format2(line,
                    "Trunk %s matches only the domain of a request from %s, which is none of its "
                    "addresses: not taken as the trunk",
                    format_arg_string(trunk_label(candidate[7])),
                    format_arg_string(format_ip_port(request.remote_address)));
        log_add_message_both(LOG_TRUNK, 4, t == nullptr ? 0 : t->domain, line);
    }
    if (log8) {
        str line;
        str_format1(line, "Could not find a trunk (%d trunks)", format_arg_int(srvtrunks_size()));
        trunk_log(8, line);
    }
    return str();
}
