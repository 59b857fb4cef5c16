// The discovery run of a trunk (a DISCOVER that the routing resolves and
// never sends) and the keep-alive of its registration's flow.
#include "core/format.h"
#include "core/lists.h"
#include "crypto/stun_message.h"
#include "media/srv/srv_messages.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"
#include "sip/message/send_form.h"
#include "sip/transport/send_packet.h"
#include "sip/trunks/srv_trunk.h"
#include "sip/trunks/trunk_log.h"
#include "sip/trunks/trunk_registration.h"
#include "sip/trunks/trunk_services.h"

namespace {

// Built on first use and then kept, so the text is parsed once; a DISCOVER carries it as both From
// and To.
const name_addr& anonymous_address()
{
    static const name_addr a = [] {
        name_addr na;
        name_addr_from_text(na, str_from_cstr("<sip:anonymous@anonymous.invalid>"));
        return na;
    }();
    return a;
}

} // namespace

// Kind 3 is a bare CRLF; kind 2 is an encoded STUN request with a random 16-character id and a
// CHANGE-REQUEST of four zero bytes, which asks for no change of address or port. Other kinds give
// four zero bytes.
str keep_alive_payload(int kind)
{
    if (kind == 3)
        return str_from_cstr("\r\n");
    if (kind == 2) {
        stun_message m;
        stun_message_init(m, 1, random_alnum(16), false);
        m.attributes[STUN_CHANGE_REQUEST] = str_fill_byte(0, 4);
        return stun_message_encode(m);
    }
    return str_fill_byte(0, 4);
}

void send_trunk_discover(const str& key)
{
    srv_trunk* tp = srv_trunk_find(key);
    if (tp == nullptr)
        return;
    srv_trunk& t = *tp;
    ensure_registration_identity(t);
    // Without emptying these, addresses the carrier has left would be published again at the end
    // of the run.
    t.trusted_staging.clear();
    t.inbound_staging.clear();
    // A trunk with neither is still known by where its registrar resolves to.
    if (string_is_empty(t.outbound_proxy) && string_is_empty(t.aadr) &&
        string_is_empty(trim(t.reg_registrar, str_from_cstr(" \t\r\n")))) {
        if (trunk_log_wanted(LOG_TRUNK, 8, t.domain)) {
            str line;
            str_format1(line, "Trunk %s: no need to send discover message", format_arg_string(t.key));
            trunk_log(LOG_TRUNK, 8, t.domain, line);
        }
        str id = t.key;
        // With nothing to resolve, the run ends at once with empty sets, which replaces the
        // published addresses and still reaches the registration step.
        finish_trusted_address(id);
        return;
    }
    sip_message m;
    make_request(m, str_from_cstr("DISCOVER"), anonymous_address(), anonymous_address(),
                 t.registration_call_id, str_from_cstr("DISCOVER"));
    m.outbound_proxy = t.outbound_proxy;
    for (const str& word : split(t.aadr, ' ')) {
        // Repeated blanks in the list give empty words; two addresses parted by two blanks must
        // yield two discover lines, not three.
        if (string_is_empty(word))
            continue;
        str line;
        str_format1(line, "discover %s\r\n", format_arg_string(word));
        append(m.destinations, line);
    }
    str registrar = trim(t.reg_registrar, str_from_cstr(" \t\r\n"));
    sip_uri_from_parts(m.request_uri, str_from_cstr("sip"), str(), host_part(registrar),
                       port_part(registrar));
    m.trunk = t.key;
    // Set before send_packet, so that a state recorded while the packet is handled is not
    // overwritten afterwards.
    t.registration_state = 3;
    if (trunk_log_wanted(LOG_TRUNK, 8, t.domain)) {
        str line;
        str_format2(line, "Trunk %s: sending discover message for %s", format_arg_string(t.key),
                    format_arg_string(t.reg_registrar));
        trunk_log(LOG_TRUNK, 8, t.domain, line);
    }
    send_packet(m);
}

// One link of a chain: choose_keep_alive arms the first timer, each run arms the next, and a
// failed registration clears it.
void send_keep_alive(const str& key)
{
    mutex_must_own(srv_run_mutex, "send_keep_alive", 1);
    srv_trunk* t = srv_trunk_find(key);
    if (t == nullptr)
        return;
    if (!string_is_empty(t->flow_connection)) {
        post_sip_send(1024, t->domain, 0, t->flow_connection, t->flow_address,
                      keep_alive_tlv(keep_alive_payload(t->keepalive_kind)), str(), false);
    } else if (trunk_log_wanted(LOG_SIP, 7, t->domain)) {
        str line;
        str_format1(line, "Cannot send keep alive on trunk %s because socket is not clear",
                    format_arg_string(t->name));
        trunk_log(LOG_SIP, 7, t->domain, line);
    }
    // This also runs when there was no connection to send on, so keep-alives resume once a flow is
    // back.
    if (t->keepalive_interval > 0 && t->keepalive_kind != 0)
        callback(t->keepalive_timer, srv_timer_queue,
                 static_cast<int64_t>(t->keepalive_interval) * 1000000000LL,
                 callback_argument_str(send_keep_alive, t->key));
}
