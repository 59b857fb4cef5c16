#include "sip/transport/route_packet.h"

#include <map>

#include "core/format.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/regex.h"
#include "net/dns.h"
#include "runtime/log.h"
#include "runtime/startup_options.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"
#include "sip/dialog/sip_common.h"
#include "sip/message/sip_uri.h"
#include "sip/transport/pending_packet.h"
#include "sip/transport/retransmit.h"
#include "sip/transport/transport_services.h"

namespace {

// Which address family is tried first, by the place a host name came from. The strings are also
// the first words of work list entries, so they must match the ones run_step compares.
static const struct {
    family_site site;
    const char* kinds[2];
} family_orders[] = {
    { FAMILY_URL_WITH_PORT, { "a", "aaaa" } },
    { FAMILY_NAPTR_FLAG, { "a", "aaaa" } },
    { FAMILY_SRV_TARGET, { "a", "aaaa" } },
    { FAMILY_NO_NAPTR, { "aaaa", "a" } },
    { FAMILY_MADDR, { "aaaa", "a" } },
    { FAMILY_RESPONSE, { "aaaa", "a" } },
    { FAMILY_DISCOVER, { "aaaa", "a" } },
};

// STEP_GO_ON continues with whatever entry is now in front, so a step returning it must have
// popped its own entry or it would run again. STEP_STOP ends the run, after a send or while a
// lookup is under way.
enum step_result { STEP_GO_ON, STEP_STOP };

void log_sip(int level, const str& line)
{
    log_add_message_global(LOG_SIP, level, 0, line, empty_str);
}

// Words count from 0, the kind of the entry. A missing word comes back empty, which the steps use
// to detect optional parts such as the transport limit of a naptr entry.
str word(const str& entry, int n)
{
    return word_by_set(entry, n, space_str);
}

bool family_enabled(const char* kind)
{
    return kind[1] == 'a' ? ipv6_enabled : ipv4_enabled; // "aaaa" vs "a"
}

// The "a"/"aaaa" pair for one host in the site's order, each only while
// its family is switched on.
void add_family_pair(std::vector<str>& out, family_site site, const str& transport,
                     const str& host, const str& port)
{
    // For an SRV target this makes "a udp udp.example.test 5060" and then "aaaa udp
    // udp.example.test 5060". With both families off nothing is added, and routing moves on to the
    // next alternative.
    for (int i = 0; i < 2; i++) {
        const char* kind = family_kind(site, i);
        if (!family_enabled(kind))
            continue;
        str e;
        str_format4(e, "%s %s %s %s", format_arg_cstr(kind), format_arg_string(transport),
                    format_arg_string(host), format_arg_string(port));
        out.push_back(e);
    }
}

// New entries go ahead of the waiting ones, so everything that follows from one record is tried
// before the next alternative.
void put_front(pending_packet& p, const std::vector<str>& entries)
{
    p.work_list.push_front(entries);
}

bool is_known_transport(const str& t)
{
    return equals_cstr(t, "udp") || equals_cstr(t, "tcp") || equals_cstr(t, "tls");
}

// Only hex digits and colons, at least one colon.
bool looks_like_ipv6(const str& host)
{
    // Text with brackets or dots fails here; is_literal checks for the bracketed form separately.
    // A name such as "abc" is all hex digits but has no colon, so it isn't taken for an address.
    int n = string_length(host);
    const char* s = str_peek(host);
    bool colon = false;
    for (int i = 0; i < n; i++) {
        char c = s[i];
        if (c == ':')
            colon = true;
        else if (hex_digit_value(static_cast<unsigned char>(c)) < 0)
            return false;
    }
    return colon;
}

// Only digits and dots, exactly three dots.
bool looks_like_ipv4(const str& host)
{
    // Checks the shape and not the range of the numbers, which is enough to tell an address from a
    // host name.
    int n = string_length(host);
    const char* s = str_peek(host);
    int dots = 0;
    for (int i = 0; i < n; i++) {
        if (s[i] == '.')
            dots++;
        else if (s[i] < '0' || s[i] > '9')
            return false;
    }
    return n > 0 && dots == 3;
}

bool is_bracketed(const str& host)
{
    return string_char_at(host, 0) == '[';
}

// Tells whether a host can be used as it stands, with no question to the resolver.
bool is_literal(const str& host)
{
    return is_bracketed(host) || looks_like_ipv4(host) || looks_like_ipv6(host);
}

// One address and nothing else.
bool is_one_literal(const str& answer)
{
    str t = trim(answer, blank_chars);
    // An empty second word means there is just one. An alias name or a list of several addresses
    // gives false, and the callers then put the first word through another round.
    return !string_is_empty(t) && string_is_empty(word_by_set(t, 1, blank_chars)) && is_literal(t);
}

// A DISCOVER packet isn't sent anywhere by ready_step: its routing collects the addresses of a
// trunk, and running out of entries is its normal end.
bool is_discover(const pending_packet& p)
{
    return equals_cstr(p.message.method, "DISCOVER");
}

// Steps record their error before they know the outcome, so that the packet already carries one
// when the list runs out.
void set_error(pending_packet& p, uint32_t code, const char* reason)
{
    pending_packet_set_error(p, code, str_from_cstr(reason));
}

// Looks the name up; on a miss asks the resolver to call the routing back
// with the packet and reports false.
bool lookup_or_request(const packet_ref& ref, const str& name, dns_type type, str& answer)
{
    if (cache_lookup(global_resolver, name, type, answer))
        return true;
    // The callback carries the packet reference and enters the routing from the top. The caller
    // must therefore leave its entry at the front when this returns false, or the answer would
    // find nothing to continue with.
    request_dns(global_resolver, name, type, callback_argument_packet(route_pending_packet, ref));
    return false;
}

void log_unknown_transport(const str& t)
{
    if (log_enabled(LOG_SIP, 0)) {
        str line;
        str_format1(line, "Unknown transport layer %s", format_arg_string(t));
        log_sip(0, line);
    }
}

// --- ready destinations ---

step_result ready_step(const packet_ref& ref, pending_packet& p, const str& entry, int code)
{
    // Popped before the send, so that a further call after a failure goes to the next destination
    // and not to this one again.
    p.work_list.pop_front();
    p.transport = static_cast<uint32_t>(code);
    p.destination.address = parse_ip_address(word(entry, 1));
    p.destination.port = to_int(word(entry, 2));
    // A packet marked secure_only passes over a udp entry. The routing goes on, and this error is
    // left for the response if no other entry follows.
    if (code == TRANSPORT_UDP && p.message.secure_only) {
        set_error(p, 500, "Insecure Transport Layer");
        return STEP_GO_ON;
    }
    // Set before sending: if the attempt fails later and no destination is left, routing_ran_dry
    // answers with this.
    set_error(p, 500, "Network Failure");
    // Going on instead of stopping lets the remaining entries add their addresses to the trunk
    // too.
    if (is_discover(p)) {
        add_to_trusted(p.message.trunk, code, p.destination);
        return STEP_GO_ON;
    }
    send_a_packet(ref);
    // UDP may lose the packet, so one that awaits an answer is sent again, first after 500 ms. The
    // other branch also clears a timer left from an earlier udp destination, which would otherwise
    // fire during a tcp or tls attempt.
    if (code == TRANSPORT_UDP && p.awaits_answer) {
        p.retransmit_multiplier = 1;
        callback(p.retransmit_timer, srv_timer_queue, ms_to_ns(500),
                 callback_argument_packet(resend_packet, ref));
    } else {
        clear(p.retransmit_timer);
    }
    return STEP_STOP;
}

// --- url ---

step_result url_step(pending_packet& p, const str& entry)
{
    p.work_list.pop_front();
    sip_uri uri;
    // Takes everything from word 1 on, not just one word, as the URI.
    sip_uri_from_text(uri, words_from_set(entry, 1, space_str));
    str host = sip_uri_host_lower(uri);
    str port = sip_uri_port(uri);
    str scheme = sip_uri_scheme(uri);
    str transport = to_lower(sip_uri_get_parameter(uri, str_from_cstr("transport")));
    // A sips scheme wins over the transport parameter: sips with transport=tcp still gives tls.
    // With neither tls nor tcp asked for, the choice is udp.
    bool want_tls = equals_cstr(transport, "tls") || equals_nocase_cstr(scheme, "sips");
    bool want_tcp = equals_cstr(transport, "tcp");
    const char* t = want_tls ? "tls" : want_tcp ? "tcp" : "udp";
    std::vector<str> made;
    str e;
    if (is_literal(host)) {
        int n = to_int(port);
        if (n <= 0)
            n = want_tls ? 5061 : 5060;
        str_format3(e, "%s %s %d", format_arg_cstr(t), format_arg_string(host), format_arg_int(n));
        made.push_back(e);
    } else if (!string_is_empty(port)) {
        // RFC 3263 skips NAPTR and SRV when the URI names a port: sip:example.test:5070 becomes "a
        // udp example.test 5070" and its aaaa twin.
        add_family_pair(made, FAMILY_URL_WITH_PORT, str_from_cstr(t), host, port);
    } else {
        // The third word limits which NAPTR services are accepted. A plain sip:example.test gives
        // "naptr example.test", which leaves the choice of transport to the records.
        if (want_tls)
            str_format1(e, "naptr %s tls", format_arg_string(host));
        else if (equals_cstr(transport, "tcp") || equals_cstr(transport, "udp"))
            str_format2(e, "naptr %s %s", format_arg_string(host), format_arg_string(transport));
        else
            str_format1(e, "naptr %s", format_arg_string(host));
        made.push_back(e);
    }
    put_front(p, made);
    return STEP_GO_ON;
}

// --- naptr and enum ---

struct naptr_marks {
    bool sip = false, sips = false, d2u = false, d2t = false, e2 = false;
};

// Splits at colons and plus signs and ignores case and order, so "SIP+D2U" sets sip and d2u, and
// "E2U+sip" sets e2 and sip. Unknown words are passed over.
naptr_marks service_marks(const str& services)
{
    naptr_marks m;
    str rest = services;
    for (int i = 0;; i++) {
        str w = to_upper(word_by_set(services, i, str_from_cstr(":+")));
        if (string_is_empty(w))
            break;
        if (equals_cstr(w, "SIP"))
            m.sip = true;
        else if (equals_cstr(w, "SIPS"))
            m.sips = true;
        else if (equals_cstr(w, "D2U"))
            m.d2u = true;
        else if (equals_cstr(w, "D2T"))
            m.d2t = true;
        else if (equals_cstr(w, "E2U") || equals_cstr(w, "E2T"))
            m.e2 = true;
    }
    return m;
}

void log_p_flag()
{
    if (log_enabled(LOG_SIP, 1))
        log_sip(1, str_from_cstr("P Flag on NAPTR record ignored"));
}

void log_no_flag()
{
    if (log_enabled(LOG_SIP, 1))
        log_sip(1, str_from_cstr("NAPTR: No flag set"));
}

// Used when the name has no NAPTR records: guesses the usual SRV names, then the host itself. With
// the limit "tcp", example.test gives "srv tcp _sip._tcp.example.test", then "aaaa tcp
// example.test 5060" and "a tcp example.test 5060".
void naptr_fallback(pending_packet& p, const str& host, const str& port_text,
                    const str& restriction)
{
    bool any = string_is_empty(restriction);
    bool tls = equals_cstr(restriction, "tls");
    bool tcp = equals_cstr(restriction, "tcp");
    bool udp = equals_cstr(restriction, "udp");
    int port = to_int(port_text);
    // This port goes into the address entries alone; an SRV record brings its own.
    if (string_is_empty(port_text) || port <= 0)
        port = tls ? 5061 : 5060;
    std::vector<str> made;
    str e;
    if (any || tls) {
        str_format1(e, "srv tls _sip._tls.%s", format_arg_string(host));
        made.push_back(e);
        str_format1(e, "srv tls _sips._tcp.%s", format_arg_string(host));
        made.push_back(e);
    }
    if (any || tcp) {
        str_format1(e, "srv tcp _sip._tcp.%s", format_arg_string(host));
        made.push_back(e);
    }
    if (any || udp) {
        str_format1(e, "srv udp _sip._udp.%s", format_arg_string(host));
        made.push_back(e);
    }
    // Without a limit the SRV names cover tls, tcp and udp, but the host's own address is tried
    // over udp.
    const char* t = tls ? "tls" : tcp ? "tcp" : "udp";
    // Added last, so the bare host is reached when the SRV names led to no successful send.
    add_family_pair(made, FAMILY_NO_NAPTR, str_from_cstr(t), host, str_from_int(port));
    put_front(p, made);
}

// Serves both naptr and enum entries. is_enum decides which services count: the SIP ones, which
// fix a transport, or E2U and E2T, which turn the user part into a new target.
step_result naptr_step(const packet_ref& ref, pending_packet& p, const str& entry, bool is_enum)
{
    str target_text = word(entry, 1);
    // Aliases are followed before the query, and the fallback then builds its SRV names from the
    // resolved host as well.
    str host = resolve_cname_chain(global_resolver, address_host_part(target_text));
    str port_text = address_port_part(target_text);
    str restriction = word(entry, 2);
    str answer;
    if (!lookup_or_request(ref, host, DNS_NAPTR, answer))
        return STEP_STOP;
    p.work_list.pop_front();
    if (string_is_empty(answer)) {
        naptr_fallback(p, host, port_text, restriction);
        return STEP_GO_ON;
    }
    bool any = string_is_empty(restriction);
    std::vector<str> made;
    bool drop_rest = false;
    // Read once before the loop, because an enum record with the U flag overwrites the request URI
    // while later records still need the original user part.
    str user = sip_uri_user(p.message.request_uri);
    for (const str& line : sort_by_priority(answer, false)) {
        str flags = word_by_set(line, 2, blank_chars);
        str services = word_by_set(line, 3, blank_chars);
        str regexp = word_by_set(line, 4, blank_chars);
        str replacement = word_by_set(line, 5, blank_chars);
        // A dash stands for an empty regexp, since the fields are separated by blanks and an empty
        // one could not be seen.
        if (equals_cstr(regexp, "-"))
            str_clear(regexp);
        bool s = false, a = false, u = false, pf = false;
        for (int i = 0; i < string_length(flags); i++) {
            switch (string_char_at(flags, i)) {
            case 'S': case 's': s = true; break;
            case 'A': case 'a': a = true; break;
            case 'U': case 'u': u = true; break;
            case 'P': case 'p': pf = true; break;
            default: break;
            }
        }
        str target;
        // The regexp rewrites the user part into a target. If it is absent or gives nothing, the
        // replacement field is used, and a record with neither is skipped.
        if (!string_is_empty(regexp))
            target = regex_substitute(user, regexp);
        if (string_is_empty(target))
            target = replacement;
        if (string_is_empty(target))
            continue;
        naptr_marks m = service_marks(services);
        const char* t = nullptr;
        int port = 5060;
        if (!is_enum) {
            // A record counts if its service fits the limit of the entry. With the limit "tls", a
            // SIP+D2U record leaves t null and adds nothing, while SIPS+D2T is taken with port
            // 5061.
            if (m.sip && m.d2u && (any || equals_cstr(restriction, "udp")))
                t = "udp";
            else if (m.sip && m.d2t && (any || equals_cstr(restriction, "tcp")))
                t = "tcp";
            else if (m.sips && m.d2t && (any || equals_cstr(restriction, "tls"))) {
                t = "tls";
                port = 5061;
            }
        }
        str e;
        if (t != nullptr) {
            if (u) {
                str_format1(e, "url %s", format_arg_string(target));
                made.push_back(e);
            }
            if (pf) {
                str_format1(e, "url %s", format_arg_string(target));
                made.push_back(e);
                log_p_flag();
            }
            // The A flag means the target is a host, so SRV is skipped and the default port of the
            // transport is used.
            if (a)
                add_family_pair(made, FAMILY_NAPTR_FLAG, str_from_cstr(t), target,
                                str_from_int(port));
            if (s) {
                // The SIPS record for example.test becomes "srv tls _sips._tcp.example.test" here.
                str_format2(e, "srv %s %s", format_arg_cstr(t), format_arg_string(target));
                made.push_back(e);
            }
            if (!u && !pf && !a && !s)
                log_no_flag();
        } else if (is_enum && m.e2) {
            if (u) {
                // The number has been translated, so the packet is now addressed to the new URI
                // and not just routed by it.
                sip_uri_set_text(p.message.request_uri, target);
                drop_rest = true;
                str_format1(e, "url %s", format_arg_string(target));
                made.push_back(e);
            }
            if (pf)
                log_p_flag();
            if (a)
                add_family_pair(made, FAMILY_NAPTR_FLAG, str_from_cstr("udp"), target,
                                str_from_int(5060));
            if (s) {
                str_format1(e, "srv ? %s", format_arg_string(target));
                made.push_back(e);
            }
            if (!u && !pf && !a && !s)
                log_no_flag();
        }
    }
    // The waiting entries belong to the old request URI. They must be cleared before put_front, or
    // the new ones would be lost with them.
    if (drop_rest)
        p.work_list.clear();
    put_front(p, made);
    return STEP_GO_ON;
}

// --- srv ---

step_result srv_step(const packet_ref& ref, pending_packet& p, const str& entry)
{
    // Set before any check, so each way out of this step leaves an error in the packet, including
    // an answer without records.
    set_error(p, 500, "Address Resolution Problem");
    str t = word(entry, 1);
    if (!is_known_transport(t)) {
        log_unknown_transport(t);
        p.work_list.pop_front();
        return STEP_GO_ON;
    }
    str name = resolve_cname_chain(global_resolver, word(entry, 2));
    str answer;
    if (!lookup_or_request(ref, name, DNS_SRV, answer))
        return STEP_STOP;
    // Popped once the answer is there. An empty answer adds nothing, and the next alternative
    // comes to the front.
    p.work_list.pop_front();
    std::vector<str> made;
    for (const str& line : sort_by_priority(answer, true)) {
        str target = word_by_set(line, 2, blank_chars);
        str port = word_by_set(line, 3, blank_chars);
        if (string_is_empty(target))
            continue;
        // A target given as an address becomes a ready entry, with no a or aaaa lookup in between.
        if (is_literal(target)) {
            str e;
            str_format3(e, "%s %s %s", format_arg_string(t), format_arg_string(target),
                        format_arg_string(port));
            made.push_back(e);
            continue;
        }
        add_family_pair(made, FAMILY_SRV_TARGET, t, target, port);
        // Each target adds up to two entries that need steps of their own, so a DISCOVER packet
        // gets 4 more steps per target. Growth ends once the limit is above 99; from 99 it can
        // still reach 103.
        if (is_discover(p) && p.route_step_limit <= 99)
            p.route_step_limit += 4;
    }
    put_front(p, made);
    return STEP_GO_ON;
}

// --- a and aaaa ---

step_result address_step(const packet_ref& ref, pending_packet& p, const str& entry, bool v6)
{
    set_error(p, 500, "Address Resolution Failed");
    str t = word(entry, 1);
    if (!is_known_transport(t)) {
        log_unknown_transport(t);
        p.work_list.pop_front();
        return STEP_GO_ON;
    }
    str host = word(entry, 2);
    if (v6 ? looks_like_ipv4(host) : looks_like_ipv6(host)) {
        p.work_list.pop_front();
        return STEP_GO_ON;
    }
    str port = word(entry, 3);
    if (string_is_empty(port))
        port = str_from_cstr("5060");
    str answer;
    if (is_bracketed(host) || is_literal(host)) {
        // An address is its own answer, which sends it through the same code below as a looked-up
        // one.
        answer = host;
    } else {
        str name = resolve_cname_chain(global_resolver, host);
        if (!lookup_or_request(ref, name, v6 ? DNS_AAAA : DNS_A, answer))
            return STEP_STOP;
    }
    p.work_list.pop_front();
    // A name without an address of this family is no failure of the routing: the step goes on to
    // the next family or target.
    if (string_is_empty(trim(answer, blank_chars)))
        return STEP_GO_ON;
    str first = word_by_set(answer, 0, blank_chars);
    str e;
    if (!is_one_literal(answer))
        str_format4(e, "%s %s %s %s", format_arg_cstr(v6 ? "aaaa" : "a"), format_arg_string(t),
                    format_arg_string(first), format_arg_string(port));
    else
        str_format3(e, "%s %s %s", format_arg_string(t), format_arg_string(first),
                    format_arg_string(port));
    p.work_list.push_front(e);
    return STEP_GO_ON;
}

// --- discover ---

step_result discover_step(const packet_ref& ref, pending_packet& p, const str& entry)
{
    set_error(p, 500, "Address Resolution Failed");
    str argument = word(entry, 1);
    str host = address_host_part(argument);
    int port = to_int(address_port_part(argument));
    // Given as an address, the argument goes to the trunk as written, with its port if it has one.
    if (looks_like_ipv4(host) || looks_like_ipv6(host)) {
        add_to_inbound(p.message.trunk, argument);
        p.work_list.pop_front();
        return STEP_GO_ON;
    }
    str name = resolve_cname_chain(global_resolver, host);
    str answers[2];
    // The two families are asked for one after the other. When the A answer arrives the step
    // starts over, finds it in the cache and gets as far as the AAAA request, so the entry may not
    // be popped before both are present.
    if (!lookup_or_request(ref, name, DNS_A, answers[0]))
        return STEP_STOP;
    if (!lookup_or_request(ref, name, DNS_AAAA, answers[1]))
        return STEP_STOP;
    p.work_list.pop_front();
    for (const str& answer : answers) {
        if (string_is_empty(trim(answer, blank_chars)))
            continue;
        str address = word_by_set(answer, 0, blank_chars);
        if (port > 0) {
            append_char(address, ':');
            append(address, str_from_int(port));
        }
        // An alias goes back as a new discover entry with the port still attached, while a plain
        // address is added to the trunk right away.
        if (!is_one_literal(answer)) {
            str e;
            str_format1(e, "discover %s", format_arg_string(address));
            p.work_list.push_front(e);
        } else {
            add_to_inbound(p.message.trunk, address);
        }
    }
    return STEP_GO_ON;
}

step_result run_step(const packet_ref& ref, pending_packet& p, const str& entry)
{
    str kind = word(entry, 0);
    if (equals_cstr(kind, "udp"))
        return ready_step(ref, p, entry, TRANSPORT_UDP);
    if (equals_cstr(kind, "tcp"))
        return ready_step(ref, p, entry, TRANSPORT_TCP);
    if (equals_cstr(kind, "tls"))
        return ready_step(ref, p, entry, TRANSPORT_TLS);
    if (equals_cstr(kind, "url"))
        return url_step(p, entry);
    if (equals_cstr(kind, "naptr"))
        return naptr_step(ref, p, entry, false);
    if (equals_cstr(kind, "enum"))
        return naptr_step(ref, p, entry, true);
    if (equals_cstr(kind, "srv"))
        return srv_step(ref, p, entry);
    if (equals_cstr(kind, "a"))
        return address_step(ref, p, entry, false);
    if (equals_cstr(kind, "aaaa"))
        return address_step(ref, p, entry, true);
    if (equals_cstr(kind, "discover"))
        return discover_step(ref, p, entry);
    if (log_enabled(LOG_SIP, 0)) {
        str line;
        str_format1(line, "Internal error: Unknown DNS resolve type %s", format_arg_string(kind));
        log_sip(0, line);
    }
    // An unknown entry must be popped as well, or the loop would meet it again until the step
    // limit.
    p.work_list.pop_front();
    return STEP_GO_ON;
}

void routing_ran_dry(const packet_ref& ref, pending_packet& p)
{
    // For a DISCOVER packet, an empty list means all its names have been worked through. The
    // trunk's collection is finished and the packet dropped, with no response made.
    if (is_discover(p)) {
        if (log_enabled(LOG_SIP, 8)) {
            str line;
            str_format1(line, "Trunk %s: Received reply for discover method",
                        format_arg_string(p.message.trunk));
            log_sip(8, line);
        }
        finish_trusted_address(p.message.trunk);
        erase_pending_packet(ref, p.message.call_id);
        return;
    }
    if (log_enabled(LOG_SIP, 6)) {
        str line;
        str_format1(line, "Could not determine destination address on %d",
                    format_arg_unsigned(p.serial));
        log_sip(6, line);
    }
    // SIP allows no response to a response or to an ACK, so a failure to route those ends here.
    if (!p.message.is_request || equals_cstr(p.message.method, "ACK"))
        return;
    sip_message response;
    // Builds the failure answer from the error the steps left behind and hands it back towards the
    // sender, as if the far side had refused the request.
    make_response(response, static_cast<int>(p.error_code), p.error_reason, p.message);
    response.locally_made = true;
    travel_backward(response);
}

} // namespace

// An index other than 0 picks the second choice. A site missing from the table gets "a" for both.
const char* family_kind(family_site site, int index)
{
    for (const auto& row : family_orders)
        if (row.site == site)
            return row.kinds[index != 0 ? 1 : 0];
    return "a";
}

// Takes an answer with one record per line, each starting with two numbers, and returns the lines
// in ascending order. For NAPTR these are order and preference, for SRV priority and weight.
std::vector<str> sort_by_priority(const str& answer, bool weighting)
{
    std::map<uint64_t, str> by_key;
    str rest = answer;
    while (!string_is_empty(rest)) {
        str line = pop_line(rest);
        if (string_is_empty(line))
            break;
        uint64_t major = to_unsigned(word_by_set(line, 0, blank_chars));
        uint64_t minor = to_unsigned(word_by_set(line, 1, blank_chars));
        if (weighting) {
            uint64_t r = static_cast<uint64_t>(random_number() & 0x7FFF);
            // Scales the weight by a random fraction, rounded, so records of equal priority can
            // change places between calls. With weight 10 and r = 16384 the sum is 180224, and the
            // shift gives 5.
            minor = (r * minor + 16384) >> 15;
        }
        // Both numbers are 16-bit values in DNS, so the second can't spill into the first. Order
        // 50 with preference 10 gives 3276810, order 90 with 10 gives 5898250, and the map returns
        // them in that order.
        by_key[major * 65536 + minor] = line;
    }
    std::vector<str> out;
    for (auto& [key, line] : by_key)
        out.push_back(line);
    return out;
}

// Starts the routing and also resumes it, as the resolver's callback or after a failed attempt.
// All progress is kept in the packet, so a call just continues at the front of the list.
void route_pending_packet(const packet_ref& ref)
{
    mutex_must_own(srv_run_mutex, "route_pending_packet", 1);
    // A reference of its own keeps the packet alive to the end of the run, even when
    // routing_ran_dry erases it from the pending ones.
    packet_ref keep(ref);
    pending_packet* pp = packet_ref_get(keep);
    // A late callback may find that the packet is gone, and then there is nothing to route.
    if (pp == nullptr)
        return;
    pending_packet& p = *pp;
    while (!p.work_list.empty()) {
        // A copy, because the steps pop the front entry and go on using its words.
        str entry = p.work_list.front();
        if (log_enabled(LOG_SIP, 9)) {
            str line;
            str_format2(line, "Resolve %d: %s", format_arg_unsigned(p.serial),
                        format_arg_string(entry));
            log_sip(9, line);
        }
        // The count is kept in the packet across calls, and a step repeated after a lookup counts
        // again. This ends aliases or records that lead back to themselves.
        if (p.route_steps > p.route_step_limit) {
            if (log_enabled(LOG_SIP, 1)) {
                str line;
                str_format2(line, "Cannot route packet %d (too many iterations): %s",
                            format_arg_unsigned(p.serial), format_arg_string(entry));
                log_sip(1, line);
            }
            p.work_list.clear();
            return;
        }
        p.route_steps++;
        if (run_step(keep, p, entry) == STEP_STOP)
            return;
    }
    // Reached when the list is empty at the start of a call or after a step that went on. A send
    // from the last entry returns above, so the failure is reported on the next call, not while
    // that attempt is still open.
    routing_ran_dry(keep, p);
}
