/*
 * Takes one SIP message and either posts it at once, to a WebSocket peer or an open connection, or
 * builds a work list and leaves the destination to route_pending_packet. The caller's message
 * stays untouched: numbering, branch and Via go into a copy. Outside the WebSocket path, what is
 * sent becomes a pending packet linked under its Call-ID with a lifetime timer. Later messages
 * rely on that table, as a CANCEL looks up its INVITE there and a new response removes the one
 * before it, so these paths need srv_run_mutex. The order is fixed: number first, then branch,
 * then Via, since each is made from the one before.
 */
#include "sip/transport/send_packet.h"

#include "core/format.h"
#include "core/ip_address.h"
#include "core/regex.h"
#include "core/setting_names.h"
#include "crypto/hash.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/srv/srv_messages.h"
#include "media/srv/srv_settings.h"
#include "runtime/log.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"
#include "sip/dialog/sip_common.h"
#include "sip/message/send_form.h"
#include "sip/message/sip_message.h"
#include "sip/message/sip_quoting.h"
#include "sip/transport/dialog_ids.h"
#include "sip/transport/pending_packet.h"
#include "sip/transport/route_packet.h"
#include "sip/transport/transport_services.h"

namespace {

// Guards the indexed access to the call ports. CALL_PORT_COUNT itself is out of range and serves
// in send_websocket as the value for "no call port".
bool valid_port(int n) { return n >= 0 && n < CALL_PORT_COUNT; }

void log_sip(int level, const str& line)
{
    log_add_message_global(LOG_SIP, level, 0, line, empty_str);
}

str from_tag(const sip_message& m) { return name_addr_tag(m.from); }

str from_user(const sip_message& m) { return sip_uri_user(name_addr_uri_const(m.from)); }

// Connection kinds that carry the message at once, with their Via protocol.
static const struct {
    // Compared with the text before the first colon of the connection. The protocol ends with a
    // blank because the address follows it directly in the Via.
    const char* kind;
    const char* protocol;
} bound_kinds[] = {
    { "tcp", "SIP/2.0/TCP " }, { "ctcp", "SIP/2.0/TCP " }, { "ttc", "SIP/2.0/TCP " },
    { "tls", "SIP/2.0/TLS " }, { "ctls", "SIP/2.0/TLS " }, { "ttl", "SIP/2.0/TLS " },
    { "fcm", "SIP/2.0/TLS " },
};

// A null result means the message has to be routed, which includes an empty connection and kinds
// outside the table such as "udp".
const char* bound_protocol(const str& kind)
{
    for (const auto& k : bound_kinds)
        if (equals_cstr(kind, k.kind))
            return k.protocol;
    return nullptr;
}

// Not a plain getter: a port without sockets gets them allocated here. Callers check valid_port
// first.
int rtp_port_of(int port)
{
    call_port& cp = call_port_at(port);
    if (cp.sockets.local_rtp_port != 0)
        return static_cast<int>(cp.sockets.local_rtp_port);
    return allocate_ports(port);
}

void arm_lifetime(pending_packet& p, const packet_ref& ref, int timeout_s)
{
    // Zero or a negative timeout stands for 32 s, which is 64 x T1 with T1 at 500 ms; a timeout of
    // 180 gives 180000 ms.
    int ms = timeout_s > 0 ? timeout_s * 1000 : 32000;
    callback(p.lifetime_timer, srv_timer_queue, ms_to_ns(ms),
             callback_argument_packet(pending_packet_timeout, ref));
}

packet_ref new_linked_packet(const str& call_id)
{
    packet_ref ref;
    // The packet's first reference is taken over here and linking adds the table's. The message is
    // still blank at this point, so callers must assign it before the packet is routed or printed.
    packet_ref_adopt(ref, pending_packet_new());
    pending_packet& p = *packet_ref_get(ref);
    p.destination.port = 0;
    p.retransmit_multiplier = 1;
    link_pending_packet(call_id, ref);
    return ref;
}

// Branch and top Via of a request; protocol ends with a blank.
void add_request_via(sip_message& copy, const char* protocol)
{
    // Has to run before the new Via goes in: make_branch mixes in the branch of via[0], which must
    // still be that of the upstream hop.
    str branch = str_from_cstr(";branch=z9hG4bK-");
    append(branch, make_branch(copy));
    // Stored with its ";branch=" prefix so that it can be appended to a Via as it stands;
    // cancel_lines copies it from one message to another in this form.
    copy.branch = branch;
    str via;
    // OPTIONS carries the alias placeholder and goes without rport, whatever the setting says.
    if (equals_cstr(copy.method, "OPTIONS"))
        str_format2(via, "%s{x-pre-adr}:{x-pre-port}{x-pre-alias}%s", format_arg_cstr(protocol),
                    format_arg_string(branch));
    else if (equals_nocase_cstr(srv_read_registry(SETTING_NO_RPORT), "true"))
        str_format2(via, "%s{x-pre-adr}:{x-pre-port}%s", format_arg_cstr(protocol),
                    format_arg_string(branch));
    else
        str_format3(via, "%s{x-pre-adr}:{x-pre-port}%s%s", format_arg_cstr(protocol),
                    format_arg_string(branch), format_arg_cstr(";rport"));
    // The topmost Via names the latest hop, and answers come back by it, so it goes in front of
    // those already there.
    copy.via.insert(copy.via.begin(), via);
}

// --- WebSocket peers ---

void send_websocket(const sip_message& m)
{
    // No pending packet and no timer on this path, so nothing is resent or matched later. A valid
    // port that fits none of the three cases below falls through to the plain send at the end.
    sip_message copy;
    sip_message_copy(copy, m);
    if (valid_port(m.port_number)) {
        call_port& cp = call_port_at(m.port_number);
        // Response towards a browser client: media ports are allocated now if the call has none
        // yet, because the post carries the RTP port.
        if (cp.route.webrtc_client && !m.is_request) {
            int rtp = rtp_port_of(m.port_number);
            post_sip_send_text(m.port_number, m.domain, rtp, m.connection,
                               print_sip_message(copy, str_from_cstr("udp")), m.cseq_method, true,
                               str(), str(), m.call_id);
            return;
        }
        // A request inside the browser's own call. It reports the RTP port as it is, possibly 0,
        // and does not allocate one.
        if (cp.route.webrtc_client && equals(cp.call_id, m.call_id)) {
            // Posted once, also for methods other than ACK and CANCEL: the
            // browser's side of the call takes each message a single time.
            post_sip_send_text(m.port_number, m.domain, static_cast<int>(cp.sockets.local_rtp_port),
                               m.connection, print_sip_message(copy, str_from_cstr("udp")),
                               m.cseq_method, true, str(), str(), str());
            return;
        }
        // New call to a browser, recognised by wrtc=true in the request URI. It is printed for
        // "tls" instead of "udp" and hands over the caller's display name and user part.
        if (!cp.route.webrtc_client && m.is_request && equals_cstr(m.method, "INVITE") &&
            equals_nocase_cstr(sip_uri_get_parameter(m.request_uri, str_from_cstr("wrtc")),
                               "true")) {
            int rtp = rtp_port_of(m.port_number);
            post_sip_send_text(m.port_number, m.domain, rtp, m.connection,
                               print_sip_message(copy, str_from_cstr("tls")), m.cseq_method, true,
                               name_addr_display(m.from), from_user(m), m.call_id);
            return;
        }
    }
    // No call port: the port field stays out rather than naming port 0.
    post_sip_send_text(CALL_PORT_COUNT, m.domain, 0, m.connection,
                       print_sip_message(copy, str_from_cstr("udp")), m.cseq_method, false, str(),
                       str(), str());
}

// --- connection-bound messages ---

void send_bound(sip_message& copy, const str& kind, const char* protocol)
{
    mutex_must_own(srv_run_mutex, "send_packet", 2);
    // From ringing to answered, 180 to 299, the connection belongs to a call, so it is given the
    // longest call duration. A 100 or a refusal such as 486 does not extend it.
    if (!copy.is_request && copy.status >= 180 && copy.status <= 299 &&
        equals_cstr(copy.cseq_method, "INVITE"))
        post_keep_connection(copy.connection, to_int(srv_read_registry(SETTING_MAX_CALL_DURATION)));
    packet_ref ref = new_linked_packet(copy.call_id);
    pending_packet& p = *packet_ref_get(ref);
    if (copy.is_request)
        add_request_via(copy, protocol);
    // An ACK gets no answer, and responses do not wait on this path, not even the 200 to an
    // INVITE; send_routed_response treats that one differently.
    p.awaits_answer = copy.is_request && !equals_cstr(copy.method, "ACK");
    arm_lifetime(p, ref, copy.timeout);
    int rtp = 0;
    if (valid_port(copy.port_number)) {
        copy.domain = call_port_at(copy.port_number).log_domain;
        rtp = rtp_port_of(copy.port_number);
    }
    sip_message_assign(p.message, copy);
    p.connection = copy.connection;
    // The connection's transport is reliable, so nothing is resent; the packet stays linked for
    // matching until it is answered or its lifetime ends.
    clear(p.retransmit_timer);
    // Needs a real call port and, for a response, a status from 180 to 299: a 404 on a valid port
    // goes out with the flag off.
    bool trusted = valid_port(copy.port_number) &&
                   (copy.is_request || (copy.status >= 180 && copy.status <= 299));
    str form = print_sip_message(p.message, kind);
    post_sip_send_text(copy.port_number, copy.domain, rtp, copy.connection, form,
                       copy.cseq_method, trusted, name_addr_display(copy.from), from_user(copy),
                       copy.call_id);
}

// --- routed requests ---

// format: "send_packet %s: <What> missing %s".
bool check_present(const sip_message& m, bool missing, const char* format)
{
    // Returns true when the value is there, so the caller can chain the checks with "!" and stop
    // at the first gap. The format takes the method and then the Call-ID.
    if (!missing)
        return true;
    if (log_enabled(LOG_SIP, 0)) {
        str line;
        str_format2(line, format, format_arg_string(m.method), format_arg_string(m.call_id));
        log_sip(0, line);
    }
    return false;
}

void add_line(pending_packet& p, const str& line) { p.work_list.push_back(line); }

// Writes both families without looking at the IPv4 and IPv6 switches. For FAMILY_MADDR, "udp",
// "gw.example.test" and 5060 the list gets "aaaa udp gw.example.test 5060" and then the "a" line.
void add_family_lines(pending_packet& p, family_site site, const str& transport, const str& host,
                      int port)
{
    for (int i = 0; i < 2; i++) {
        str e;
        str_format4(e, "%s %s %s %d", format_arg_cstr(family_kind(site, i)),
                    format_arg_string(transport), format_arg_string(host), format_arg_int(port));
        add_line(p, e);
    }
}

// The CANCEL goes where its INVITE went, with the INVITE's branch.
void cancel_lines(pending_packet& p, sip_message& copy)
{
    str tag = from_tag(copy);
    // The CANCEL's own packet is already linked under this Call-ID, but its message is filled in
    // later, so it offers no match.
    for (const packet_ref& r : pending_packets_of(copy.call_id)) {
        const pending_packet& other = *packet_ref_get(r);
        const sip_message& om = other.message;
        // A CANCEL shares CSeq number and From tag with its INVITE. Without a transport the INVITE
        // has not been routed yet and there is no address to follow.
        if (!om.is_request || om.cseq != copy.cseq || !equals(from_tag(om), tag) ||
            !transport_is_set(other.transport))
            continue;
        str line;
        str_format3(line, "%s %s %d", format_arg_string(transport_name(static_cast<int>(other.transport))),
                    format_arg_string(format_ip_address(other.destination.address, true)),
                    format_arg_int(other.destination.port));
        add_line(p, line);
        // The other side matches a CANCEL to its INVITE by the branch, so this replaces the one
        // computed from the CANCEL itself. The caller builds the Via afterwards for that reason.
        copy.branch = om.branch;
        return;
    }
}

void send_routed_request(sip_message& copy)
{
    // Checked before a packet is made, so a refused request leaves nothing in the pending table
    // and starts no timer.
    if (!check_present(copy, sip_uri_empty(name_addr_uri_const(copy.from)), "send_packet %s: From missing %s") ||
        !check_present(copy, sip_uri_empty(name_addr_uri_const(copy.to)), "send_packet %s: To missing %s") ||
        !check_present(copy, string_is_empty(copy.call_id), "send_packet %s: Call-ID missing %s"))
        return;
    packet_ref ref = new_linked_packet(copy.call_id);
    pending_packet& p = *packet_ref_get(ref);
    p.awaits_answer = !equals_cstr(copy.method, "ACK");
    arm_lifetime(p, ref, copy.timeout);

    str branch = str_from_cstr(";branch=z9hG4bK-");
    append(branch, make_branch(copy));
    copy.branch = branch;

    bool decided = false;
    // Destinations given by the caller are taken as work-list entries word for word and rule out
    // the next-hop logic below. Blank lines are skipped.
    if (!string_is_empty(copy.destinations)) {
        str rest = copy.destinations;
        while (!string_is_empty(rest)) {
            str line = pop_line(rest);
            if (string_is_empty(line))
                continue;
            add_line(p, line);
            // More entries need more steps. Growth stops once the limit is above 99, so from a
            // lower start it ends at 103 at most.
            if (p.route_step_limit <= 99)
                p.route_step_limit += 4;
        }
        decided = true;
    }
    // "decided" stays false: the INVITE's address goes to the front and the normal next hop is
    // still added behind it. If no INVITE is found, the next hop is all there is.
    if (!decided && equals_cstr(copy.method, "CANCEL"))
        cancel_lines(p, copy);

    sip_uri next_hop;
    if (!decided) {
        // Choice of the next hop: the first Route entry, unless there is none or strict_route is
        // set. In that case the outbound proxy, then an ENUM lookup, then the request URI itself
        // are considered.
        if (copy.strict_route || copy.route.empty()) {
            if (equals_cstr(copy.outbound_proxy, "sip:loopback")) {
                str line;
                str_format1(line, "udp 127.0.0.1 %d", format_arg_int(5060));
                add_line(p, line);
                decided = true;
            } else if (!string_is_empty(copy.outbound_proxy)) {
                sip_uri_from_text(next_hop, copy.outbound_proxy);
                str lower = to_lower(copy.outbound_proxy);
                // A proxy given as a bare host is read again with "sip:" in front:
                // "proxy.example.test" becomes "sip:proxy.example.test". The test runs on the
                // lower case text, so "SIP:" counts as a scheme too.
                if (find(lower, str_from_cstr("sip:")) != 0 && find(lower, str_from_cstr("sips:")) != 0) {
                    str text = str_from_cstr("sip:");
                    append(text, copy.outbound_proxy);
                    sip_uri_from_text(next_hop, text);
                }
            } else if (equals_nocase_cstr(
                           sip_uri_get_parameter(copy.request_uri, str_from_cstr("enum")), "true")) {
                str number = sip_uri_user(copy.request_uri);
                str name = enum_domain_name(number, sip_uri_host_lower(copy.request_uri));
                if (!string_is_empty(name)) {
                    if (log_enabled(LOG_SIP, 8)) {
                        str line;
                        str_format2(line, "Converting phone %s into %s", format_arg_string(number),
                                    format_arg_string(name));
                        log_sip(8, line);
                    }
                    str line = str_from_cstr("enum ");
                    append(line, name);
                    add_line(p, line);
                    decided = true;
                } else {
                    sip_uri_copy(next_hop, copy.request_uri);
                }
            } else {
                sip_uri_copy(next_hop, copy.request_uri);
            }
        } else {
            sip_uri_copy(next_hop, name_addr_uri_const(copy.route[0]));
        }
    }
    if (!decided) {
        p.target_host = sip_uri_host_lower(next_hop);
        str maddr = sip_uri_get_parameter(next_hop, str_from_cstr("maddr"));
        if (!string_is_empty(maddr)) {
            str t = to_lower(sip_uri_get_parameter(next_hop, str_from_cstr("transport")));
            if (string_is_empty(t))
                t = str_from_cstr("udp");
            int port = to_int(sip_uri_port(next_hop));
            if (port <= 0)
                port = equals_cstr(t, "tls") ? 5061 : 5060;
            add_family_lines(p, FAMILY_MADDR, t, maddr, port);
        } else {
            str line = str_from_cstr("url ");
            append(line, print_uri(next_hop));
            add_line(p, line);
        }
    }

    str via;
    // Written last because cancel_lines may have changed the branch. XXX holds the place of the
    // transport, which is open until routing has chosen an entry.
    if (equals_cstr(copy.method, "OPTIONS"))
        str_format1(via, "SIP/2.0/XXX {x-pre-adr}:{x-pre-port}{x-pre-alias}%s",
                    format_arg_string(copy.branch));
    else if (equals_nocase_cstr(srv_read_registry(SETTING_NO_RPORT), "true"))
        str_format1(via, "SIP/2.0/XXX {x-pre-adr}:{x-pre-port}%s", format_arg_string(copy.branch));
    else
        str_format1(via, "SIP/2.0/XXX {x-pre-adr}:{x-pre-port}%s;rport",
                    format_arg_string(copy.branch));
    copy.via.insert(copy.via.begin(), via);

    // Routing reads the packet's message, so it must be complete before the call below; later
    // changes to the copy would not reach it.
    sip_message_assign(p.message, copy);
    p.connection = copy.connection;
    route_pending_packet(ref);
}

// --- routed responses ---

bool is_address_literal(const str& host)
{
    // Judges by form alone and does not parse: a dotted quad, or hex digits, colons and dots with
    // at least one colon. "tcp" fails on its first letter and "abc" for lack of a colon.
    if (is_dotted_quad(host))
        return true;
    int n = string_length(host);
    bool colon = false;
    for (int i = 0; i < n; i++) {
        int c = static_cast<unsigned char>(string_char_at(host, i));
        if (c == ':')
            colon = true;
        else if (hex_digit_value(c) < 0 && c != '.')
            return false;
    }
    return colon;
}

void send_routed_response(sip_message& copy)
{
    // SIP sends no response to an ACK.
    if (equals_cstr(copy.cseq_method, "ACK"))
        return;
    if (copy.via.empty()) {
        if (log_enabled(LOG_SIP, 3)) {
            str line;
            if (string_is_empty(copy.remote_address.address) || copy.remote_address.port == 0)
                str_format1(line, "Via and source address are empty for %s, cannot send reply",
                            format_arg_string(copy.method));
            else
                str_format2(line, "Via is empty for %s, cannot send reply to %s",
                            format_arg_string(copy.method),
                            format_arg_string(format_transport_address(copy.transport,
                                                                       copy.remote_address)));
            log_sip(3, line);
        }
        return;
    }
    packet_ref ref = new_linked_packet(copy.call_id);
    pending_packet& p = *packet_ref_get(ref);

    const str& top = copy.via[0];
    str protocol = word_by_set(top, 0, space_str);
    str after = trim_left_set(substr_from(top, string_length(protocol)), space_str);
    int semicolon = find_char(after, ';');
    str sent_by = trim(semicolon < 0 ? after : substr(after, 0, semicolon), blank_chars);
    str params = semicolon < 0 ? str() : substr_from(after, semicolon + 1);
    str received = find_parameter_value(params, "received", ';');
    str maddr = find_parameter_value(params, "maddr", ';');
    str rport = find_parameter_value(params, "rport", ';');

    str transport;
    if (equals_nocase_cstr(protocol, "SIP/2.0/UDP"))
        transport = str_from_cstr("udp");
    else if (equals_nocase_cstr(protocol, "SIP/2.0/TCP"))
        transport = str_from_cstr("tcp");
    else if (equals_nocase_cstr(protocol, "SIP/2.0/TLS"))
        transport = str_from_cstr("tls");
    else {
        if (log_enabled(LOG_SIP, 0)) {
            str line;
            str_format1(line, "Unsupported transport layer in %s", format_arg_string(protocol));
            log_sip(0, line);
        }
        transport = word_by_set(protocol, 3, str_from_cstr(" /\t"));
    }
    bool tls = equals_cstr(transport, "tls");
    str sent_port = port_part(sent_by);
    int port = string_is_empty(sent_port) ? (tls ? 5061 : 5060) : to_int(sent_port);
    if (!string_is_empty(rport))
        port = to_int(rport);
    bool known = equals_cstr(transport, "udp") || equals_cstr(transport, "tcp") || tls;

    bool done = false;
    // The destination is the first that applies: the address of the connection for tcp and tls,
    // then maddr, then received, then the sent-by part. "done" keeps a later one from adding
    // entries.
    if (!string_is_empty(copy.connection) && (equals_cstr(transport, "tcp") || tls)) {
        str host = host_part(copy.connection);
        if (is_address_literal(host)) {
            str line;
            str_format3(line, "%s %s %s", format_arg_string(transport), format_arg_string(host),
                        format_arg_string(port_part(copy.connection)));
            add_line(p, line);
            done = true;
        } else if (log_enabled(LOG_SIP, 5)) {
            // A connection reference ("tcp:12") names a socket, not an
            // address: the Via still says where the reply goes.
            str line;
            str_format1(line, "send_packet: Connection %s holds no address, reply routed by Via",
                        format_arg_string(copy.connection));
            log_sip(5, line);
        }
    }
    if (!done && !string_is_empty(maddr)) {
        int n = port;
        if (string_is_empty(rport) && !string_is_empty(sent_port) && !is_number(sent_port))
            n = 5060;
        add_family_lines(p, FAMILY_MADDR, transport, maddr, n);
        done = true;
    }
    if (!done && !string_is_empty(received)) {
        int n = is_number(sent_port) ? to_int(sent_port) : 5060;
        if (!string_is_empty(rport))
            n = to_int(rport);
        if (!string_is_empty(transport)) {
            str line;
            str_format3(line, "%s %s %d", format_arg_string(transport),
                        format_arg_string(received), format_arg_int(n));
            add_line(p, line);
        }
        done = true;
    }
    if (!done) {
        // For an unknown transport no entry is added, so routing finds an empty list and the
        // response is not sent.
        if (known) {
            add_family_lines(p, FAMILY_RESPONSE, transport, host_part(sent_by), port);
        } else if (log_enabled(LOG_SIP, 5)) {
            str line;
            str_format1(line, "Unsupported transport layer %s", format_arg_string(top));
            log_sip(5, line);
        }
    }

    sip_message_assign(p.message, copy);
    p.connection = copy.connection;
    bool invite = equals_cstr(copy.cseq_method, "INVITE");
    // RFC 3261 17.2.1: a non-2xx final answer to an INVITE is resent until
    // its ACK or Timer H (64*T1, 32 s), whatever the call's ring time; a
    // longer life would make every refused INVITE from a forged source a
    // reflector.
    arm_lifetime(p, ref, invite && copy.status >= 300 ? 0 : copy.timeout);
    p.retransmit_multiplier = 1;
    // An RSeq header marks a reliable provisional response (RFC 3262), which is confirmed by a
    // PRACK.
    bool reliable = copy.status >= 180 && copy.status <= 199 &&
                    !string_is_empty(get_header(copy, "RSeq"));
    // Final answers to an INVITE wait for their ACK and reliable provisional ones for their PRACK.
    // Answers to other methods are not waited on; a repeated request brings them out again.
    p.awaits_answer = invite && (copy.status >= 200 || reliable);
    route_pending_packet(ref);
}

} // namespace

str port_part(const str& text)
{
    return address_port_part(text);
}

str host_part(const str& text)
{
    return address_host_part(text);
}

str make_branch(const sip_message& m)
{
    // The branch is a hash of fixed parts, so the same input gives the same branch without storing
    // it. Call-ID "c1" with number 1 hashes "c1 1INVITE" for an INVITE and also for an ACK with
    // invite_branch set, but "c1 1ACK" for a plain ACK. The CSeq must be final before the call.
    str input = m.call_id;
    append_char(input, ' ');
    if (!m.via.empty()) {
        str upstream = find_parameter_value(m.via[0], "branch", ';');
        if (!string_is_empty(upstream)) {
            append(input, upstream);
            append_char(input, ' ');
        }
    }
    append(input, str_from_unsigned(m.cseq));
    append(input, m.invite_branch ? str_from_cstr("INVITE") : m.method);
    return md5_hex(input);
}

void send_packet(const sip_message& m)
{
    // Leaves before the mutex check, as this path does not touch the pending table.
    if (m.websocket) {
        send_websocket(m);
        return;
    }
    mutex_must_own(srv_run_mutex, "send_packet", 1);
    // A newer response to the same request takes the place of the older one: once the 200 goes
    // out, the 180 with the same number, method and From tag must not be resent.
    if (!m.is_request) {
        str tag = from_tag(m);
        for (const packet_ref& r : pending_packets_of(m.call_id)) {
            const sip_message& om = packet_ref_get(r)->message;
            if (!om.is_request && om.cseq == m.cseq && equals(om.cseq_method, m.cseq_method) &&
                equals(from_tag(om), tag)) {
                erase_pending_packet(r, m.call_id);
                // Stops right after the removal, so the loop does not step on from an entry it has
                // just erased.
                break;
            }
        }
    }
    sip_message copy;
    sip_message_copy(copy, m);
    // A NOTIFY or an ACK made with its number keeps it (the ACK of a 2xx
    // is numbered by the response it acknowledges).
    bool numbered = copy.cseq != 0 && (equals_cstr(copy.method, "NOTIFY") || equals_cstr(copy.method, "ACK"));
    // Other requests are numbered here even if the caller set a value. This has to happen before
    // the branch is made, because the number is part of the hash.
    if (copy.is_request && !numbered)
        copy.cseq = static_cast<uint32_t>(next_cseq(copy.method, copy.call_id, from_tag(copy)));

    // "tcp:12" gives "tcp" and takes the bound path. Without a connection the kind is empty and
    // the message is routed.
    str kind = field(copy.connection, 0, ':');
    if (const char* protocol = bound_protocol(kind)) {
        send_bound(copy, kind, protocol);
        return;
    }
    if (copy.is_request)
        send_routed_request(copy);
    else
        send_routed_response(copy);
}
