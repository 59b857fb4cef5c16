// Writing a pending packet through the control side (WIRE_SIP_SEND): the
// control side owns every SIP socket, so a send is a post of the packet's
// send form with its destination or connection. Server side, under
// srv_run_mutex.
#pragma once
#include <cstdint>
#include <vector>
#include "core/str.h"

struct packet_ref;

// Writes the packet once to its destination or connection by its transport
// (1 udp, 2 tcp, 3 tls), after rewriting the top Via's protocol for it. An
// INVITE of a call port that is free or serves another Call-ID is not sent
// ("Port %d: Don't send %s on expired port", SIP 6); another transport
// logs "send_a_packet: Transport %s not supported" (SIP 0). A UDP send keeps
// the form in sent_text. Asserts srv_run_mutex ("send_a_packet").
void send_a_packet(const packet_ref& ref);

struct sip_message;

// Callback of retransmit_timer: a UDP packet that awaits its answer is
// written again with its multiplier doubled (INVITE without bound, the
// rest up to 8, so 4 s); any other packet moves to its next destination.
// Asserts srv_run_mutex ("resend_packet").
void resend_packet(const packet_ref& ref);
// Matches a received response, ACK or repeated request with the pending
// packets of its Call-ID and From tag: true when it was handled here and
// must not be dispatched. A 4xx challenge to a request with credentials is
// answered once. Asserts srv_run_mutex ("message_repetition").
bool message_repetition(sip_message& received);
// Stops the retransmission of the first provisional response with that
// CSeq. Asserts srv_run_mutex ("stop_message_repetition").
void stop_message_repetition(const str& call_id, uint32_t cseq, const str& cseq_method);
// Callback of lifetime_timer: an unanswered request ends in a locally made
// 408 "Request Timeout" for its owner; a final answer to an INVITE whose
// ACK never came ends the call. Asserts srv_run_mutex
// ("pending_packet_timeout").
void pending_packet_timeout(const packet_ref& ref);
// Where the time-out's 408 goes: travel_backward (tests replace it).
extern void (*timeout_response_sink)(sip_message& response);

// Adds an "Authorization" (or "Proxy-Authorization") answer to request for
// the first Digest challenge of the response's lists; false when none.
bool resend_with_authorization(const sip_message& response, sip_message& request,
                               const std::vector<str>& www_challenges,
                               const std::vector<str>& proxy_challenges, const str& username,
                               const str& password, int port_index);
