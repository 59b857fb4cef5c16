// Messages 31, 32 and 3 and commands 64 and 37.
#include "calls/messaging/incoming_calls.h"

#include "calls/call_records.h"
#include "calls/control/admission.h"
#include "core/format.h"
#include "core/records.h"
#include "net/access_list.h"
#include "runtime/log.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"

void decode_call_request(const wire_form& form, const str& value, call_request& r)
{
    wire_fields f;
    wire_decode(form, value, f);
    r.message = value;
    r.leg = wire_text(f, CALL_REQUEST_LEG);
    r.call_id = wire_text(f, CALL_REQUEST_CALL_ID);
    // The URI and the four name-addr members are parsed only when their field is present.
    // Otherwise they keep what call_request_init gave them, and no empty text reaches the parsers.
    if (wire_has(f, CALL_REQUEST_URI))
        sip_uri_set_text(r.request_uri, wire_text(f, CALL_REQUEST_URI));
    if (wire_has(f, CALL_REQUEST_FROM))
        name_addr_assign_text(r.from, wire_text(f, CALL_REQUEST_FROM));
    if (wire_has(f, CALL_REQUEST_TO))
        name_addr_assign_text(r.to, wire_text(f, CALL_REQUEST_TO));
    if (wire_has(f, CALL_REQUEST_CONTACT))
        name_addr_assign_text(r.contact, wire_text(f, CALL_REQUEST_CONTACT));
    if (wire_has(f, CALL_REQUEST_DIVERSION))
        name_addr_assign_text(r.diversion, wire_text(f, CALL_REQUEST_DIVERSION));
    r.trunk = wire_text(f, CALL_REQUEST_TRUNK);
    r.replaces = wire_text(f, CALL_REQUEST_REPLACES);
    r.codec = wire_text(f, CALL_REQUEST_CODEC);
    r.preferred_identity = wire_text(f, CALL_REQUEST_PPI);
    r.asserted_identity = wire_text(f, CALL_REQUEST_PAI);
    r.remote_party_id = wire_text(f, CALL_REQUEST_RPID);
    r.registration = wire_text(f, CALL_REQUEST_REGISTRATION);
    r.source = wire_text(f, CALL_REQUEST_SOURCE);
    r.text = wire_text(f, CALL_REQUEST_TEXT);
    r.address.address = wire_text(f, CALL_REQUEST_HOST);
    r.address.port = wire_number(f, CALL_REQUEST_PORT, 0);
    r.privacy = wire_true(f, CALL_REQUEST_PRIVACY) ? 1 : 0;
    r.auto_answer = wire_text(f, CALL_REQUEST_AUTO_ANSWER);
    // History is read as a list because its field may repeat and each entry counts; the text
    // fields keep just the last repeat.
    r.history = wire_list(f, CALL_REQUEST_HISTORY);
    r.connection = wire_text(f, CALL_REQUEST_CONNECTION);
    r.offered_codecs = wire_text(f, CALL_REQUEST_OFFERED_CODECS);
}

void on_authorize_call_message(const str& value)
{
    call_request request;
    call_request_init(request);
    decode_call_request(wire_authorize_call, value, request);
    // The request is a local and is destroyed right after this call, so no pointer or reference to
    // it may be kept beyond the call.
    authorize_inbound_call(request);
    call_request_destroy(request);
}

// The two answers are built differently on purpose: a refusal names its two fields, so a realm or
// credentials passed along with authorised == false are not sent.
void post_call_authorization(bool authorised, bool no_authentication, int domain,
                             const str& leg, const str& auth_address, const str& realm_host,
                             const std::vector<str_pair>& credentials)
{
    if (!authorised) {
        // Refused callers are answered at once by the server side; the
        // answer must come, or the INVITE would wait on its queue.
        wire_post_some(wire_accept_invite, { { ACCEPT_INVITE_LEG, leg }, { ACCEPT_INVITE_ALLOWED, wire_bool(false) } });
        return;
    }
    // Values are matched to fields by position, so the empty str() entries hold places and must
    // stay, or later values would land under the wrong field. Empty values are left out of the
    // command. The duration limit is looked up from the domain here, and domain 0 is accepted as
    // well.
    wire_post(wire_accept_invite,
              { leg, wire_bool(true), auth_address, realm_host,
                wire_pairs(ACCEPT_INVITE_USER, ACCEPT_INVITE_PASSWORD, credentials), str(),
                wire_bool(no_authentication), wire_decimal(domain),
                wire_decimal(domain_max_call_duration(domain)), str(), str(), str() });
}

void post_set_dialog_credentials(const str& leg, const std::vector<str_pair>& credentials)
{
    wire_post(wire_set_dialog_credentials,
              { leg, wire_pairs(DIALOG_CREDENTIALS_USER, DIALOG_CREDENTIALS_PASSWORD, credentials), str() });
}

void on_address_event_message(const str& value)
{
    wire_fields f;
    wire_decode(wire_trusted_address, value, f);
    socket_address a;
    a.address = wire_text(f, TRUSTED_ADDRESS_HOST);
    a.port = wire_number(f, TRUSTED_ADDRESS_PORT, 0);
    int list = wire_number(f, TRUSTED_ADDRESS_LIST, 0);
    int lifetime = wire_number(f, TRUSTED_ADDRESS_LIFETIME, 0);
    str comment = wire_text(f, TRUSTED_ADDRESS_COMMENT);
    int bytes = string_length(a.address);
    if (bytes != 4 && bytes != 16) {
        // The line is formatted only if SIP logging is on at level 2. It gives the length and not
        // the bytes, which are no printable address.
        if (log_enabled(LOG_SIP, 2)) {
            str line;
            str_format1(line, "Trusted address of %d bytes is not an IP address, dropped",
                        format_arg_int(bytes));
            log_add_message_global(LOG_SIP, 2, 0, line, empty_str);
        }
        return;
    }
    // A negative port is treated as no port, so the entry covers the whole address.
    if (a.port < 0)
        a.port = 0;
    // With the port the entry covers exactly that address and port.
    int prefix = 8 * bytes + (a.port > 0 ? 16 : 0);
    // The prefix counts address bits plus 16 for a port: IPv4 with port 5060 gives 32 + 16 = 48,
    // IPv6 with a port 128 + 16 = 144, and IPv4 without one 32.
    acl_add_address(a, prefix, true, list, lifetime, comment);
}
