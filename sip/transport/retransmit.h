// Writing a pending packet through the control side (message 58): the
// control side owns every SIP socket, so a send is a post of the packet's
// send form with its destination or connection. Server side, under
// srv_run_mutex.
#pragma once

struct packet_ref;

// Writes the packet once to its destination or connection by its transport
// (1 udp, 2 tcp, 3 tls), after rewriting the top Via's protocol for it. An
// INVITE of a call port that is free or serves another Call-ID is not sent
// ("Port %d: Don't send %s on expired port", SIP 6); another transport
// logs "send_a_packet: Transport %s not supported" (SIP 0). A UDP send keeps
// the form in sent_text. Asserts srv_run_mutex ("send_a_packet").
void send_a_packet(const packet_ref& ref);
