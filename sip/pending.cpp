// Stand-ins for SIP services that are not built yet; each keeps its callers
// working with the least behaviour.
#include "core/str.h"

// --- registrations, trunks, receive path ---
#include "core/format.h"
#include "core/records.h"
#include "runtime/log.h"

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

// --- trunks and registrations behind the receive path (not built yet) ---
void set_trunk_registration_state(const str&, int) {}
// Without the call leg the port is only freed.
void drop_port_after_timeout(int port) { erase_call_port(port); }
// No registrations yet.
std::vector<str> registrations_at_address(const str&) { return {}; }
int srv_registration_domain(const str&) { return -1; }
void remove_registration(const str&) {}

// --- trunk registration and discovery ---
#include "sip/trunks/srv_trunk.h"
#include "sip/trunks/trunk_services.h"

// No registration yet: a trunk never registers.
void send_trunk_registration(const str&) {}
// A disabled trunk is logged; an enabled one waits for the registration.
void trunk_enabled_for_registration(const str& key)
{
    const srv_trunk* t = srv_trunk_find(key);
    if (t == nullptr || !t->dis || !log_enabled(LOG_TRUNK, 5))
        return;
    str line;
    str_format1(line, "Trunk %s is disabled. Not sending registration", format_arg_string(key));
    log_add_message_global(LOG_TRUNK, 5, t->domain, line, empty_str);
}
// No discovery yet: the trunk's addresses stay as they are.
void send_trunk_discover(const str&) {}
void handle_trunk_register_response(srv_trunk&, sip_message&) {}

// --- registrar and call leg, behind the request and response dispatch ---
#include "sip/routing/routing_services.h"
#include "sip/routing/srv_registration.h"

// No registrar yet: the request waits unanswered.
void handle_register_request(srv_registration&, sip_message&) {}
str registration_of_sender(const sip_message&) { return str(); }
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

// --- what the command handlers need of the call leg
// (media/srv/srv_services.h): each request is only noted ---
#include "media/srv/srv_services.h"

namespace {
str seam_port_text(int port, const str& text)
{
    str s;
    str_format2(s, "%d %s", format_arg_int(port), format_arg_string(text));
    return s;
}
} // namespace

void send_cid(int port, const str& caller_id, bool send_now)
{
    str s = seam_port_text(port, caller_id);
    append_cstr(s, send_now ? " now" : " later");
    note_seam_call("send_cid", s);
}
void send_media_update(int port) { note_seam_call("send_media_update", seam_port_text(port, str())); }
void send_refer_notify(int port, const str& body)
{
    note_seam_call("send_refer_notify", seam_port_text(port, body));
}
void send_refer_response(int port, int code, uint32_t cseq, const str& reason)
{
    str s;
    str_format4(s, "%d %d %u %s", format_arg_int(port), format_arg_int(code),
                format_arg_unsigned(cseq), format_arg_string(reason));
    note_seam_call("send_refer_response", s);
}
void send_info(int port, const str& content_type, const str& body)
{
    str s = seam_port_text(port, content_type);
    append_char(s, ' ');
    append(s, body);
    note_seam_call("send_info", s);
}
void send_aoc_info(int port, const str& body) { note_seam_call("send_aoc_info", seam_port_text(port, body)); }
void send_notify_talk(int port, const str& event)
{
    note_seam_call("send_notify_talk", seam_port_text(port, event));
}
