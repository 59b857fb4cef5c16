#include "sip/transport/retransmit.h"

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
            rtp_port = cp.local_rtp_port != 0 ? static_cast<int>(cp.local_rtp_port)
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
