// Stand-ins for SIP services that are not built yet; each keeps its callers
// working with the least behaviour.
#include "core/str.h"

// --- registrations, trunks, receive path ---
#include "core/format.h"
#include "core/records.h"
#include "runtime/log.h"

void clear_srv_registrations() {}
void clear_srv_trunks() {}
void refresh_trunk_registration() {}
// No receive path yet: the packet is dropped.
void receive_sip_packet(const str&, const str&, const socket_address&, const socket_address&,
                        const str&)
{
}

// --- dialog operations on call ports ---
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"

// The hang-up is only recorded: no dialog exists to end yet.
void send_hangup(int port, const str& reason)
{
    call_port& p = call_port_at(port);
    p.hangup_sent = 1;
    p.hangup_reason = reason;
    p.sending = 0;
    p.vq_report_pending = 0;
    if (log_enabled(2, 8)) {
        str line;
        str_format2(line, "Port %d: Send hangup with reason %s", format_arg_int(port),
                    format_arg_string(reason));
        log_add_message_global(2, 8, 0, line, empty_str);
    }
}
void set_local_contact(int) {}
void clear_vq_report_values(int port)
{
    call_port& p = call_port_at(port);
    p.vq_setup_time = 0;
    p.vq_request_time = 0;
    p.vq_setup_delay = -1;
    p.vq_request_delay = -1;
    p.vq_delay_3 = -1;
    p.vq_setup_text = str();
    p.vq_end_text = str();
}
void update_srtp_tx_keys(int) {}

// --- transaction layer, response dispatch, trunk addresses ---
#include "sip/message/sip_message.h"
#include "sip/transport/pending_packet.h"
#include "sip/transport/transport_services.h"

// No retransmission yet: a packet is written once.
void resend_packet(const packet_ref&) {}
// The packet's life ends: it leaves the table, both timers disarmed.
void pending_packet_timeout(const packet_ref& ref)
{
    if (pending_packet* p = packet_ref_get(ref))
        erase_pending_packet(ref, p->message.call_id);
}
// No response dispatch yet: the response is dropped.
void travel_backward(sip_message&) {}
void add_to_trusted(const str&, const str&, int) {}
void add_to_inbound(const str&, const str&) {}
void finish_trusted_address(const str&) {}
// No server-side trunk table yet: no trunk has a port of its own.
int srv_trunk_sip_port(const str&) { return 0; }
