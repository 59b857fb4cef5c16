// WIRE_DNS_REQUEST: name look-ups by the server side's resolver.
// (WIRE_RECEIVED_SIP_PACKET, SIP received on the control side's sockets, is
// posted by net/ itself: net/sip_input.h.)
#pragma once
#include "core/str.h"

// WIRE_DNS_REQUEST. type "srv" or "naptr" (anything else, or empty, is an A
// look- up); key comes back with the answer (WIRE_DNS_ANSWER).
void post_dns_request(const str& name, const str& type, const str& key);
