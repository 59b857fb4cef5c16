// What the running-dialog files of the call leg share among themselves:
// the log helper and the leg operations they call from the dialog's other
// files. Server side, under srv_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

struct call_port;
struct sip_message;

// "Port %d: ..." lines to the global log and, when the port has a domain
// whose levels allow it, to the domain's log.
void leg_log(const call_port& p, int category, int level, const str& line);

// --- the leg's requests and answers (sending side of the dialog) ---
void send_request(int port, sip_message& request);
void send_bye(int port, const str& remote_tag);
void send_cancel(int port);
void send_ack(int port, const str& remote_tag);
void send_ack_non2xx(int port, const str& remote_tag);
void send_prack(int port, const str& remote_tag, const str& rack);
void learn_route_set(int port, const sip_message& message);
void learn_peer_capabilities(int port, const sip_message& message);
void log_route_set(int port, const str& tag);
void send_invite(int port);
void send_invite_response(int port, int code, const str& reason);
void send_response(int port, int code, const str& reason, uint32_t cseq, const str& cseq_method,
                   const str& extra_name, const str& extra_value);
void set_response_contact(int port, sip_message& response);
bool process_message_sdp(int port, sip_message& message);
void answer_call(int port);
void choose_codec(int port);
void send_media_update(int port);
