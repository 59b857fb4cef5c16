// Command 23: name look-ups by the server side's resolver. (Command 38, SIP
// received on the control side's sockets, is posted by net/ itself:
// net/sip_input.h.)
#pragma once
#include "core/str.h"

// Command 23. type "srv" or "naptr" (anything else, or empty, is an A look-
// up); key comes back with the answer (message 24).
void post_dns_request(const str& name, const str& type, const str& key);
