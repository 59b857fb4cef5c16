// The one exit of every SIP message the server side builds. send_packet
// completes a copy of the message (CSeq number, top Via with branch and
// rport, destination list) and either hands its send form to the control
// side at once (WebSocket peers, stream connections) or makes a pending
// packet and routes it by DNS. Addresses only the sending socket knows stay
// placeholders for the control side. Server side, under srv_run_mutex.
#pragma once
#include "core/str.h"

struct sip_message;

// Sends a copy of m; m itself is not changed. Every refusal is a log line.
// Asserts srv_run_mutex ("send_packet") for everything but WebSocket
// messages.
void send_packet(const sip_message& m);
// The 32 lower-case hex digits of the MD5 of "Call-ID SP [top-Via-branch SP]
// CSeq-number method" ("INVITE" for invite_branch): CANCEL and the ACK of a
// non-2xx share their INVITE's branch, an ACK to a 2xx gets its own.
str make_branch(const sip_message& m);
// The port text of "host:port" (IPv6 in brackets), trimmed; empty when none.
str port_part(const str& text);
// The host of "host:port" without IPv6 brackets, trimmed.
str host_part(const str& text);
