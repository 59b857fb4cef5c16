// SIP text for the web clients' user agent.
#include "calls/messaging/web_sip_text.h"

#include "core/str_literal.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_message.h"
#include "sip/message/sip_uri.h"

// Callers destroy na right after this returns and go on using the result, so the party must not
// keep anything that refers into na.
static web_sip_party party_of(name_addr& na)
{
    web_sip_party p;
    p.printed = print_name_addr(na);
    p.user = sip_uri_user(name_addr_uri(na));
    p.display = name_addr_display(na);
    return p;
}

void web_sip_read(const str& text, web_sip_view& out)
{
    sip_message m;
    sip_message_from_text(m, text);
    // Method and status are both copied whatever the kind of message, so readers pick the one that
    // applies by is_request.
    out.is_request = m.is_request;
    out.method = m.method;
    out.status = m.status;
    out.call_id = m.call_id;
    out.cseq = m.cseq;
    out.cseq_method = m.cseq_method;
    out.from = party_of(m.from);
    out.to = party_of(m.to);
    out.asserted_identity = get_header(m, "P-Asserted-Identity");
    out.spam_score = get_header(m, "X-SPAM-Score");
    sip_message_destroy(m);
}

web_sip_party web_sip_read_party(const str& name_addr_text)
{
    name_addr na;
    name_addr_from_text(na, name_addr_text);
    web_sip_party p = party_of(na);
    name_addr_destroy(na);
    return p;
}

str web_sip_uri_of(const str& name_addr_text, const str* line)
{
    name_addr na;
    name_addr_from_text(na, name_addr_text);
    sip_uri& uri = name_addr_uri(na);
    // Only a null pointer leaves the URI as it was; an empty string still sets the parameter.
    if (line != nullptr)
        sip_uri_set_parameter(uri, S("line"), *line);
    // uri refers into na, so it has to be printed before na is destroyed.
    str out = print_uri(uri);
    name_addr_destroy(na);
    return out;
}

str web_sip_with_tag(const str& name_addr_text, const str& tag)
{
    name_addr na;
    name_addr_from_text(na, name_addr_text);
    // Starting from the input keeps a name-addr that already has a tag exactly as given, not
    // parsed and reprinted.
    str out = name_addr_text;
    if (string_is_empty(name_addr_tag(na))) {
        name_addr_set_tag(na, tag);
        out = print_name_addr(na);
    }
    name_addr_destroy(na);
    return out;
}

str web_sip_replaces_target(const str& host, const str& call_id)
{
    sip_uri uri;
    sip_uri_init(uri);
    sip_uri_set_scheme(uri, S("sip"));
    sip_uri_set_host(uri, host);
    // call_id goes in raw; escaping it here as well would escape it twice.
    sip_uri_set_header(uri, S("Replaces"), call_id);
    str out = print_uri(uri);
    sip_uri_destroy(uri);
    return out;
}
