// The SIP text reading and rewriting that the web clients' user agent
// (web/clients/) needs, kept here since calls/ is the control-side folder
// that parses SIP. Pure text; control side.
#pragma once
#include <cstdint>
#include "core/str.h"

// A name-addr as the JSON frames show it.
struct web_sip_party {
    str printed; // display name, <URI>, ";tag=" and the other parameters
    str user;    // the URI's user part
    str display; // unquoted
};

// What the WebRTC signalling reads of one message.
struct web_sip_view {
    bool is_request = false;
    str method;      // of a request
    int status = 0;  // of a response
    str call_id;
    uint32_t cseq = 0;
    str cseq_method;
    web_sip_party from;
    web_sip_party to;
    str asserted_identity; // raw "P-Asserted-Identity", empty when absent
    str spam_score;        // raw "X-SPAM-Score", empty when absent
};

void web_sip_read(const str& text, web_sip_view& out);
// The parts of a name-addr text; empty parts for one that is none.
web_sip_party web_sip_read_party(const str& name_addr);
// The URI of a name-addr text, with its "line" parameter set (added or
// replaced) when line is not null.
str web_sip_uri_of(const str& name_addr, const str* line);
// The name-addr with ";tag=" and the tag when it has no tag, printed
// again; unchanged when it has one.
str web_sip_with_tag(const str& name_addr, const str& tag);
// "sip:host?Replaces=<call_id>" with the Call-ID escaped as URI headers
// are (RFC 3261 19.1.1), for an attended transfer asked for by CTI.
str web_sip_replaces_target(const str& host, const str& call_id);
