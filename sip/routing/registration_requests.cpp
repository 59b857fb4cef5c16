// Requests to registered devices: NOTIFY, MESSAGE and REFER go along the
// registration's route set, to where its last packet came from when it is
// behind NAT, over its connection, with its credentials for a challenge.
#include <cmath>

#include "core/format.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "runtime/log.h"
#include "sip/dialog/sip_common.h"
#include "sip/routing/srv_registration.h"
#include "sip/transport/dialog_ids.h"
#include "sip/transport/send_packet.h"

namespace {

// Builds requests to one registered device and sends them with what its registration has stored.
// send_notify and send_sip_message put the headers and body together, then hand the message to
// send_via_registration, which fills in routing, connection and credentials and sends it. The
// registration is the shared state: sending only reads it, while a NOTIFY also uses up one number
// of its notify_cseq. With an empty route set the message is dropped with a log line, and the
// caller is not told.
void log_line(int category, int level, int domain, const str& line)
{
    if (log_enabled(category, level))
        log_add_message_global(category, level, domain, line, empty_str);
    if (domain > 0 && log_enabled_domain(category, level, domain))
        log_add_message_domain(category, level, domain, line, empty_str);
}

void add_body(sip_message& m, const str& content_type, const str& body)
{
    body_part part;
    body_part_from_text(part, body, content_type);
    m.body_parts.push_back(part);
}

} // namespace

void send_via_registration(srv_registration& reg, sip_message& m)
{
    if (reg.route_set.empty()) {
        log_line(LOG_SIP, 5, reg.domain, str_from_cstr("Empty Route set, not sending NOTIFY"));
        return;
    }
    m.route = reg.route_set;
    // The route set ends with the target itself. With A;lr, B;lr, C the request URI becomes C and
    // A, B stay as the route; with A (no lr), B, C it becomes A, and B, C stay. The URI is taken
    // before its entry is removed from m.route.
    if (sip_uri_has_parameter(name_addr_uri_const(m.route.front()), str_from_cstr("lr"))) {
        m.request_uri = name_addr_uri_const(m.route.back());
        m.route.pop_back();
        m.strict_route = false;
    } else {
        m.request_uri = name_addr_uri_const(m.route.front());
        m.route.erase(m.route.begin());
        m.strict_route = true;
    }
    if (reg.behind_nat) {
        str proxy = str_from_cstr("sip:");
        append(proxy, format_ip_port(reg.address));
        append_cstr(proxy, ";transport=");
        append(proxy, transport_name(reg.transport));
        m.outbound_proxy = proxy;
        // Repeats the tests of log_line so that the text is formatted only when a log takes it.
        if (log_enabled(LOG_SIP, 9) || (reg.domain > 0 && log_enabled_domain(LOG_SIP, 9, reg.domain))) {
            str line;
            str_format1(line, "Using outbound proxy %s because of flow-label",
                        format_arg_string(proxy));
            log_line(LOG_SIP, 9, reg.domain, line);
        }
    }
    m.connection = reg.connection;
    for (const str_pair& c : reg.credentials)
        if (equals(c.first, reg.auth_user))
            m.credentials.push_back(c);
    m.domain = reg.domain;
    send_packet(m);
}

void send_notify(srv_registration& reg, const str& event, const str& content_type,
                 const str& body)
{
    bool subscription = !string_is_empty(reg.event);
    str call_id;
    if (subscription) {
        call_id = reg.call_id;
        register_call_id(call_id, name_addr_tag(reg.to_identity), 0);
    } else {
        call_id = random_alnum(10);
        append_cstr(call_id, "@pbx");
    }
    sip_message m;
    make_request(m, str_from_cstr("NOTIFY"), reg.to_identity, reg.aor, call_id, str());
    m.contact.clear();
    m.contact.push_back(placeholder_contact());
    add_header(m, str_from_cstr("Event"), event);
    add_body(m, content_type, body);
    if (equals_cstr(content_type_base(content_type), "multipart/mixed"))
        add_header(m, str_from_cstr("MIME-Version"), str_from_cstr("1.0"));
    // Active needs both the subscribed event and a running timer: with 120 s left the header reads
    // active;expires=120. Otherwise the state is terminated and the To tag is emptied.
    if (equals(event, reg.event) && timer_is_armed(reg.expiry_timer)) {
        str state = str_from_cstr("active;expires=");
        append(state, str_from_long(timer_remaining_seconds(reg.expiry_timer)));
        add_header(m, str_from_cstr("Subscription-State"), state);
    } else {
        add_header(m, str_from_cstr("Subscription-State"),
                   str_from_cstr("terminated;reason=noresource"));
        name_addr_set_tag(m.to, str());
    }
    // Counted before sending, so a NOTIFY dropped for an empty route set still uses up its number.
    m.cseq = static_cast<uint32_t>(reg.notify_cseq++);
    send_via_registration(reg, m);
}

void send_sip_message(srv_registration& reg, const str& method, const str& to, const str& from,
                      const str& call_id, const str& content_type, const str& body,
                      const std::map<str, str>& headers)
{
    name_addr from_na, to_na;
    name_addr_from_text(from_na, from);
    name_addr_from_text(to_na, to);
    // A From tag given by the caller is kept, so a request can continue a dialog; without one a
    // random tag is set, because SIP requires it.
    if (string_is_empty(name_addr_tag(from_na)))
        name_addr_set_tag(from_na, str_from_int(random_number()));
    sip_message m;
    make_request(m, method, from_na, to_na, call_id, method);
    for (const auto& [name, value] : headers)
        put_header(m, name, value);
    m.contact.clear();
    m.contact.push_back(placeholder_contact());
    add_body(m, content_type, body);
    send_via_registration(reg, m);
}
