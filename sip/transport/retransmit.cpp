#include "sip/transport/retransmit.h"

#include "core/ip_address.h"
#include "crypto/digest_auth.h"
#include "media/port/port_services.h"
#include "sip/message/sip_uri.h"
#include "sip/transport/receive.h"
#include "sip/transport/route_packet.h"
#include "sip/transport/send_packet.h"

#include "core/format.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/srv/srv_messages.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"
#include "sip/dialog/sip_common.h"
#include "sip/message/send_form.h"
#include "sip/transport/pending_packet.h"
#include "sip/transport/transport_services.h"

namespace {

bool valid_port(int n) { return n >= 0 && n < CALL_PORT_COUNT; }

// "SIP/2.0/<PROTOCOL> " and the top Via from its second word on.
void rewrite_top_via(sip_message& m, const char* protocol)
{
    if (m.via.empty())
        return;
    str value = str_from_cstr("SIP/2.0/");
    append_cstr(value, protocol);
    append_char(value, ' ');
    append(value, words_from_set(m.via[0], 1, blank_chars));
    m.via[0] = value;
}

} // namespace

void send_a_packet(const packet_ref& ref)
{
    mutex_must_own(srv_run_mutex, "send_a_packet", 1);
    packet_ref keep(ref);
    pending_packet* pp = packet_ref_get(keep);
    if (pp == nullptr)
        return;
    pending_packet& p = *pp;
    sip_message& m = p.message;

    int rtp_port = 0;
    if (valid_port(m.port_number)) {
        call_port& cp = call_port_at(m.port_number);
        if (!call_port_is_free(cp) && equals(cp.call_id, m.call_id)) {
            m.domain = cp.log_domain;
            rtp_port = cp.sockets.local_rtp_port != 0 ? static_cast<int>(cp.sockets.local_rtp_port)
                                              : allocate_ports(m.port_number);
        } else if (m.is_request && equals_cstr(m.method, "INVITE")) {
            if (log_enabled(LOG_SIP, 6)) {
                str line;
                str_format2(line, "Port %d: Don't send %s on expired port",
                            format_arg_int(m.port_number), format_arg_string(m.method));
                log_add_message_global(LOG_SIP, 6, 0, line, empty_str);
            }
            return;
        }
    }
    bool trusted = valid_port(m.port_number) &&
                   (m.is_request || (m.status >= 180 && m.status <= 299));

    switch (p.transport) {
    case TRANSPORT_UDP: {
        rewrite_top_via(m, "UDP");
        str connection = p.connection;
        if (string_is_empty(connection)) {
            int trunk_port = string_is_empty(m.trunk) ? 0 : srv_trunk_sip_port(m.trunk);
            if (trunk_port > 0)
                str_format1(connection, "trunk:%d", format_arg_int(trunk_port));
        }
        str form = print_sip_message(m, str_from_cstr("udp"));
        p.sent_text = form;
        p.connection = connection;
        if (string_is_empty(connection))
            post_sip_send_to(m.port_number, m.domain, rtp_port, p.destination,
                             str_from_cstr("udp"), form, m.cseq_method, str(), trusted);
        else
            post_sip_send(m.port_number, m.domain, rtp_port, connection, p.destination, form,
                          m.cseq_method, trusted);
        return;
    }
    case TRANSPORT_TCP:
    case TRANSPORT_TLS: {
        bool tls = p.transport == TRANSPORT_TLS;
        rewrite_top_via(m, tls ? "TLS" : "TCP");
        str name = transport_name(static_cast<int>(p.transport));
        if (string_is_empty(p.connection)) {
            if (p.destination.port <= 0)
                return;
            post_sip_send_to(m.port_number, m.domain, rtp_port, p.destination, name,
                             print_sip_message(m, name), m.cseq_method, p.target_host, trusted);
        } else {
            post_sip_send_text(m.port_number, m.domain, rtp_port, p.connection,
                               print_sip_message(m, name), m.cseq_method, trusted, str(), str(),
                               str());
        }
        return;
    }
    default:
        if (log_enabled(LOG_SIP, 0)) {
            str line;
            str_format1(line, "send_a_packet: Transport %s not supported",
                        format_arg_string(transport_name(static_cast<int>(p.transport))));
            log_add_message_global(LOG_SIP, 0, 0, line, empty_str);
        }
        return;
    }
}

// --- retransmission ---

void (*timeout_response_sink)(sip_message& response) = travel_backward;

namespace {

bool is_invite_request(const sip_message& m)
{
    return m.is_request && equals_cstr(m.method, "INVITE");
}

void arm_resend(pending_packet& p, const packet_ref& ref)
{
    callback(p.retransmit_timer, srv_timer_queue, ms_to_ns(p.retransmit_multiplier * 500),
             callback_argument_packet(resend_packet, ref));
}

// "%s %s %d %s": where the packet goes now, as a preset destination.
str destination_text(const pending_packet& p)
{
    str out;
    str_format4(out, "%s %s %d %s", format_arg_string(transport_name(static_cast<int>(p.transport))),
                format_arg_string(format_ip_address(p.destination.address, true)),
                format_arg_int(p.destination.port), format_arg_string(p.connection));
    return out;
}

// An ACK for the response r, going where the packet's request went.
void send_ack_for(const sip_message& r, const pending_packet& p)
{
    const sip_message& request = p.message;
    sip_message ack;
    make_request(ack, str_from_cstr("ACK"), r.from, r.to, r.call_id, str_from_cstr("ACK"));
    ack.route = request.route;
    ack.strict_route = request.strict_route;
    sip_uri_assign(ack.request_uri, request.request_uri);
    ack.port_number = request.port_number;
    ack.domain = request.domain;
    ack.connection = request.connection;
    ack.cseq = r.cseq;
    ack.invite_branch = true;
    if (transport_is_set(p.transport))
        ack.destinations = destination_text(p);
    send_packet(ack);
}

// The challenge answer: true when the request went out again with
// credentials.
bool answer_challenge(const sip_message& r, const packet_ref& ref)
{
    if (r.status < 400 || r.status > 499)
        return false;
    pending_packet* pp = packet_ref_get(ref);
    if (pp == nullptr)
        return false;
    pending_packet& p = *pp;
    std::vector<str> www = get_headers(r, str_from_cstr("WWW-Authenticate"), empty_str, false, 0);
    std::vector<str> proxy =
        get_headers(r, str_from_cstr("Proxy-Authenticate"), empty_str, false, 0);
    if ((www.empty() && proxy.empty()) || p.message.auth_attempts != 0 ||
        p.message.credentials.empty())
        return false;
    str username = p.message.credentials[0].first;
    str password = p.message.credentials[0].second;
    if (log_enabled(LOG_SIP, 8)) {
        str line;
        str_format1(line, "Answer challenge with username %s", format_arg_string(username));
        log_add_message_global(LOG_SIP, 8, 0, line, empty_str);
    }
    sip_message c;
    sip_message_copy(c, p.message);
    c.via.clear();
    str_clear(c.branch);
    remove_header(c, str_from_cstr("Authorization"), empty_str);
    remove_header(c, str_from_cstr("Proxy-Authorization"), empty_str);
    p.message.auth_attempts++;
    c.auth_attempts = p.message.auth_attempts;
    if (!resend_with_authorization(r, c, www, proxy, username, password, c.port_number))
        return false;
    if (transport_is_set(p.transport))
        c.destinations = destination_text(p);
    if (!equals_cstr(c.cseq_method, "CANCEL"))
        c.cseq++;
    if (equals_cstr(c.method, "INVITE"))
        send_ack_for(r, p);
    send_packet(c);
    return true;
}

} // namespace

bool resend_with_authorization(const sip_message& response, sip_message& request,
                               const std::vector<str>& www_challenges,
                               const std::vector<str>& proxy_challenges, const str& username,
                               const str& password, int port_index)
{
    (void)response;
    str uri = print_uri(request.request_uri);
    str realm = to_lower(sip_uri_host_lower(request.from.uri));
    str answer = answer_challenge_header(str_from_cstr("Authorization"), request.call_id,
                                         www_challenges, realm, request.method, uri, username,
                                         password, port_index);
    if (!string_is_empty(answer)) {
        add_header(request, str_from_cstr("Authorization"), answer);
        return true;
    }
    answer = answer_challenge_header(str_from_cstr("Proxy-Authorization"), request.call_id,
                                     proxy_challenges, realm, request.method, uri, username,
                                     password, port_index);
    if (string_is_empty(answer))
        return false;
    add_header(request, str_from_cstr("Proxy-Authorization"), answer);
    return true;
}

void resend_packet(const packet_ref& ref)
{
    mutex_must_own(srv_run_mutex, "resend_packet", 1);
    packet_ref keep(ref);
    pending_packet* pp = packet_ref_get(keep);
    if (pp == nullptr)
        return;
    pending_packet& p = *pp;
    if (p.awaits_answer && !string_is_empty(p.destination.address) &&
        p.transport == TRANSPORT_UDP && !equals_cstr(p.message.method, "DISCOVER")) {
        if (is_invite_request(p.message) || p.retransmit_multiplier <= 7)
            p.retransmit_multiplier *= 2;
        send_a_packet(keep);
        arm_resend(p, keep);
        return;
    }
    while (!p.work_list.empty()) {
        str entry = p.work_list.front();
        str kind = to_lower(word_by_set(entry, 0, blank_chars));
        int code = equals_cstr(kind, "udp")   ? TRANSPORT_UDP
                   : equals_cstr(kind, "tcp") ? TRANSPORT_TCP
                   : equals_cstr(kind, "tls") ? TRANSPORT_TLS
                                              : 0;
        if (code == 0) {
            route_pending_packet(keep);
            return;
        }
        p.transport = static_cast<uint32_t>(code);
        p.destination.address = parse_ip_address(word_by_set(entry, 1, blank_chars));
        p.destination.port = to_int(word_by_set(entry, 2, blank_chars));
        p.work_list.pop_front();
        if (equals_cstr(p.message.method, "DISCOVER")) {
            add_to_trusted(p.message.trunk, code, p.destination);
            continue;
        }
        send_a_packet(keep);
        if (p.awaits_answer && code == TRANSPORT_UDP) {
            p.retransmit_multiplier = 1;
            arm_resend(p, keep);
        }
        return;
    }
}

bool message_repetition(sip_message& r)
{
    mutex_must_own(srv_run_mutex, "message_repetition", 1);
    str from_tag = name_addr_tag(r.from);
    std::vector<packet_ref> pending = pending_packets_of(r.call_id);
    // A response to a request still pending answers that request, even when
    // a later one of the dialog (a second NOTIFY) went out before it came.
    bool own_request_pending = false;
    if (!r.is_request) {
        for (const packet_ref& ref : pending) {
            const pending_packet* p = packet_ref_get(ref);
            own_request_pending = own_request_pending ||
                                  (p != nullptr && p->message.is_request && p->message.cseq == r.cseq &&
                                   equals(p->message.cseq_method, r.cseq_method) &&
                                   equals(name_addr_tag(p->message.from), from_tag));
        }
    }
    std::vector<packet_ref> matches;
    for (const packet_ref& ref : pending) {
        pending_packet* p = packet_ref_get(ref);
        if (p == nullptr || !equals(name_addr_tag(p->message.from), from_tag))
            continue;
        log_sip_rx(r, p->message.domain, p->message.port_number);
        if (!r.is_request && !own_request_pending && r.cseq < p->message.cseq &&
            equals(r.cseq_method, p->message.cseq_method)) {
            // A late answer to an earlier transaction.
            if (equals_cstr(r.cseq_method, "INVITE") && r.status >= 300)
                send_ack_for(r, *p);
            return true;
        }
        if (p->message.cseq == r.cseq)
            matches.push_back(ref);
    }
    if (!r.is_request) {
        for (const packet_ref& ref : matches) {
            pending_packet* p = packet_ref_get(ref);
            if (p == nullptr)
                continue;
            if (p->message.is_request && equals_cstr(p->message.method, "ACK") &&
                equals_cstr(r.cseq_method, "INVITE")) {
                send_a_packet(ref);
                return true;
            }
            if (equals(p->message.cseq_method, r.cseq_method)) {
                if (r.status >= 200)
                    p->answered = true;
                clear(p->retransmit_timer);
                if (answer_challenge(r, ref))
                    return true;
                return r.status < 180;
            }
        }
        return false;
    }
    if (equals_cstr(r.method, "ACK")) {
        for (const packet_ref& ref : matches) {
            pending_packet* p = packet_ref_get(ref);
            if (p != nullptr && !p->message.is_request &&
                equals_cstr(p->message.cseq_method, "INVITE")) {
                p->answered = true;
                clear(p->retransmit_timer);
            }
        }
        return false;
    }
    for (const packet_ref& ref : matches) {
        pending_packet* p = packet_ref_get(ref);
        if (p == nullptr || p->message.is_request || !equals(p->message.cseq_method, r.cseq_method) ||
            timer_is_armed(p->retransmit_timer))
            continue;
        if (p->transport == TRANSPORT_UDP)
            send_a_packet(ref);
        return true;
    }
    return false;
}

void stop_message_repetition(const str& call_id, uint32_t cseq, const str& cseq_method)
{
    mutex_must_own(srv_run_mutex, "stop_message_repetition", 1);
    for (const packet_ref& ref : pending_packets_of(call_id)) {
        pending_packet* p = packet_ref_get(ref);
        if (p != nullptr && !p->message.is_request && p->message.status < 200 &&
            p->message.cseq == cseq && equals(p->message.cseq_method, cseq_method)) {
            clear(p->retransmit_timer);
            return;
        }
    }
}

void pending_packet_timeout(const packet_ref& ref)
{
    mutex_must_own(srv_run_mutex, "pending_packet_timeout", 1);
    packet_ref keep(ref);
    pending_packet* pp = packet_ref_get(keep);
    if (pp == nullptr)
        return;
    sip_message m;
    sip_message_copy(m, pp->message);
    if (!pp->answered) {
        if (!m.is_request && equals_cstr(m.cseq_method, "INVITE") && m.status >= 200 &&
            valid_port(m.port_number)) {
            if (log_enabled(LOG_SIP, 5)) {
                str line;
                str_format1(line, "Did not receive ACK, disconnecting call %s",
                            format_arg_string(m.call_id));
                log_add_message_global(LOG_SIP, 5, 0, line, empty_str);
            }
            if (call_port_at(m.port_number).timing.answer_time == 0)
                drop_port_after_timeout(m.port_number);
            else
                send_hangup(m.port_number, str_from_cstr("timeout"));
        } else if (m.is_request && !equals_cstr(m.method, "ACK")) {
            sip_message timeout_response;
            make_response(timeout_response, 408, str_from_cstr("Request Timeout"), m);
            timeout_response.locally_made = true;
            timeout_response_sink(timeout_response);
        }
    }
    if (equals_cstr(m.method, "DISCOVER") && !string_is_empty(m.trunk))
        set_trunk_registration_state(m.trunk, 4);
    erase_pending_packet(keep, m.call_id);
}
