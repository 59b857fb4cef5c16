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

// No response dispatch yet: the response is dropped.
void travel_backward(sip_message&) {}
void add_to_trusted(const str&, const str&, int) {}
void add_to_inbound(const str&, const str&) {}
void finish_trusted_address(const str&) {}
// No server-side trunk table yet: no trunk has a port of its own.
int srv_trunk_sip_port(const str&) { return 0; }

// --- request dispatch, trunks, registrations (not built yet) ---
#include "sip/transport/send_packet.h"

// Until request dispatch exists: an out-of-dialog OPTIONS is answered as
// with out_of_dialog_options "true"; everything else is dropped.
void travel_forward(sip_message& request)
{
    if (!equals_cstr(request.method, "OPTIONS") || !string_is_empty(name_addr_tag(request.to)))
        return;
    sip_message ok;
    make_response(ok, 200, str_from_cstr("Ok"), request);
    set_header(ok, str_from_cstr("Allow"),
               str_from_cstr("INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE"));
    send_packet(ok);
}
str find_trunk(const sip_message&, int) { return str(); }
void set_trunk_registration_state(const str&, int) {}
// Without the call leg the port is only freed.
void drop_port_after_timeout(int port) { erase_call_port(port); }
// No domain table on the server side yet: every name counts as served.
bool srv_serves_domain(const str&) { return true; }
// No registrations yet.
std::vector<str> registrations_at_address(const str&) { return {}; }
int srv_registration_domain(const str&) { return -1; }
void remove_registration(const str&) {}
