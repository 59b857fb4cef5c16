// The server side's handler of every received SIP request: trust by TLS
// connection, the To tag, registrations and profile subscriptions, new
// calls under the load limits, requests of call ports, and the answers to
// everything out of dialog. Server side, under srv_run_mutex.
#pragma once
#include <vector>
#include "core/records.h"
#include "core/str.h"

struct sip_message;

void travel_forward(sip_message& request);
// The handler of every received response (and of those made here in place
// of a peer's): trunk transactions, instant messages, call ports.
void travel_backward(sip_message& response);
// The first 10 hex digits of the MD5 of the request-URI text, a blank and
// the Call-ID.
str make_local_tag(const sip_message& request);
// "udp:192.0.2.7:5060": the transport name, the source address and port.
str transport_address_key(const sip_message& request);

// The control side's verdict on a MESSAGE held for its sender check (by
// Call-ID). Without check the sender is none of our accounts: answered 200.
// With check it must come from auth_address (403 otherwise) or answer a
// digest challenge of the credentials in realm (empty: the request-URI's
// host); a proven request goes on to the control side and gets 200. False,
// with a line, when no MESSAGE of that Call-ID is held.
bool authorize_held_message(const str& call_id, bool check, const str& auth_address,
                            const str& realm, const std::vector<str_pair>& credentials);
// Tests: the held requests and their nonces.
void held_messages_reset();
int held_message_count();
