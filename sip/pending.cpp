// Stand-ins for SIP services that are not built yet; each keeps its callers
// working with the least behaviour.
#include "core/str.h"

// --- registrations, trunks, receive path ---
#include "core/format.h"
#include "core/records.h"
#include "runtime/log.h"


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

// --- trunks and registrations behind the receive path (not built yet) ---
// Without the call leg the port is only freed.
void drop_port_after_timeout(int port) { erase_call_port(port); }
// No domain table on the server side yet: every name counts as served.
bool srv_serves_domain(const str&) { return true; }

// --- trunk registration and discovery ---
#include "sip/trunks/srv_trunk.h"
#include "sip/trunks/trunk_services.h"


// --- registrar and call leg, behind the request and response dispatch ---
#include "sip/routing/routing_services.h"
#include "sip/routing/srv_registration.h"

// No call leg yet: requests and responses of a port go no further.
void process_invite(int, sip_message&, bool) {}
void handle_leg_response(int, sip_message&) {}
void learn_route_set(int, const sip_message&) {}
str make_vq_session_report(int) { return str(); }
// Only the key: the trunk's media options wait for the call leg.
void set_trunk(int port, const str& key) { call_port_at(port).trunk = key; }
void record_disconnect_delay(int) {}
void cleanup_dangling_connections(int, const str&) {}
void clear_rtp_destination(int) {}
// No in-dialog REFER yet.
void send_refer(int, const str&) {}
