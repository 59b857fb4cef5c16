// The Contact a call leg presents, the trunk options copied into its port
// and the route-set log line.
#include "sip/dialog/call_leg.h"

#include "core/ip_address.h"
#include "core/setting_names.h"
#include "media/port/port_services.h"
#include "media/srv/srv_settings.h"
#include "runtime/trace_mutex.h"
#include "sip/dialog/call_leg_internal.h"
#include "sip/transport/receive.h"
#include "sip/trunks/srv_trunk.h"

void set_local_contact(int port)
{
    if (!leg_port_valid(port))
        return;
    call_port& p = call_port_at(port);
    if (!string_is_empty(p.route.connection_tag)) {
        sip_uri_set_local_placeholders(p.headers.contact_uri, p.route.connection_tag);
        return;
    }
    sip_uri_clear(p.headers.contact_uri);
    sip_uri_set_scheme(p.headers.contact_uri, leg_text("sip"));
    sip_uri_set_host(p.headers.contact_uri, leg_text("{x-pre-adr}"));
    sip_uri_set_parameter(p.headers.contact_uri, leg_text("transport"), leg_text("{x-pre-trans}"));
    sip_uri_set_port(p.headers.contact_uri, leg_text("{x-pre-port}"));
}

void set_message_contact(int port, sip_message& msg, const str& user)
{
    if (!leg_port_valid(port))
        return;
    call_port& p = call_port_at(port);
    sip_uri_set_user(p.headers.contact_uri, user);
    msg.contact.clear();
    if (equals(msg.method, sip_method_cancel))
        return;
    name_addr contact;
    name_addr_from_uri(contact, p.headers.contact_uri);
    msg.contact.push_back(contact);
}

static bool public_address_set(const socket_address& a)
{
    return !string_is_empty(a.address) && a.port != 0;
}

static void contact_from_public_address(call_port& p)
{
    sip_uri_clear(p.headers.contact_uri);
    sip_uri_set_scheme(p.headers.contact_uri, leg_text("sip"));
    sip_uri_set_host(p.headers.contact_uri, format_ip_address(p.route.public_address.address, true));
    sip_uri_set_port(p.headers.contact_uri, str_from_int(p.route.public_address.port));
    sip_uri_set_parameter(p.headers.contact_uri, leg_text("transport"), leg_text("udp"));
}

static int setting_number(int index) { return to_int(srv_read_registry(index)); }

void set_trunk(int port, const str& trunk)
{
    if (!leg_port_valid(port))
        return;
    call_port& p = call_port_at(port);
    p.route.trunk = trunk;
    if (string_is_empty(trunk)) {
        p.route.public_address = socket_address();
        set_local_contact(port);
        p.dialog.ring_timeout = static_cast<uint32_t>(setting_number(SETTING_MAX_RING_DURATION) + 32);
        p.sockets.port_range_low = static_cast<uint32_t>(setting_number(SETTING_PORT_BEGIN));
        p.sockets.port_range_high = static_cast<uint32_t>(setting_number(SETTING_PORT_END));
        p.route.analog_trunk = 0;
        p.route.trunk_dtmf = 0;
        p.rtcp.rtcp_xr_enabled = 1;
        p.srtp.trunk_srtp_option = str();
        uint8_t symmetric =
            equals_nocase_cstr(srv_read_registry(SETTING_SYMMETRICAL_RTP), "true") ? 1 : 0;
        if (symmetric != p.sockets.symmetric_rtp) {
            p.sockets.symmetric_rtp = symmetric;
            apply_rtp_destination(port);
        }
        return;
    }
    if (equals_cstr(trunk, "lo")) {
        if (public_address_set(p.route.public_address))
            contact_from_public_address(p);
        else
            set_local_contact(port);
        return;
    }
    mutex_must_own(srv_run_mutex, "set_trunk", 1);
    const srv_trunk* t = srv_trunk_find(trunk);
    if (t == nullptr)
        return;
    p.route.public_address = t->public_address;
    if (t->rfcrtp)
        p.sockets.symmetric_rtp = 0;
    p.route.route_flag = t->behind_nat ? 1 : 0;
    p.rtcp.rtcp_xr_enabled = t->rtcpxr ? 1 : 0;
    p.srtp.trunk_srtp_option = t->use_sdes;
    p.sockets.port_range_low = static_cast<uint32_t>(t->rtp_begin != 0 ? t->rtp_begin
                                                               : setting_number(SETTING_PORT_BEGIN));
    p.sockets.port_range_high = static_cast<uint32_t>(t->rtp_end != 0 ? t->rtp_end
                                                              : setting_number(SETTING_PORT_END));
    p.route.analog_trunk = t->analog ? 1 : 0;
    p.route.trunk_dtmf = t->dtmf ? 1 : 0;
    if (public_address_set(p.route.public_address)) {
        contact_from_public_address(p);
        return;
    }
    if (!string_is_empty(t->contact_hdr)) {
        sip_uri_from_text(p.headers.contact_uri, t->contact_hdr);
        return;
    }
    set_local_contact(port);
}

// Read once: a change of the setting takes effect at the next start.
static str& cached_routing_switch()
{
    static str value;
    return value;
}

void log_route_set(int port, const str& tag)
{
    if (!leg_port_valid(port))
        return;
    str& cached = cached_routing_switch();
    if (string_is_empty(cached)) {
        cached = srv_read_registry(SETTING_LOG_SIP_ROUTING);
        if (string_is_empty(cached))
            cached = leg_text("false");
    }
    if (!equals_cstr(cached, "true"))
        return;
    call_port& p = call_port_at(port);
    if (!leg_wants_log(LOG_SIP, 5, p.log_domain))
        return;
    str text;
    for (const auto& [key, routes] : p.route.route_set) {
        if (string_is_empty(key)) {
            append_cstr(text, "Route:");
        } else {
            append_cstr(text, "Route ");
            append(text, key);
            append_char(text, ':');
        }
        for (size_t i = 0; i < routes.size(); ++i) {
            if (i > 0)
                append_char(text, ',');
            append_char(text, ' ');
            append(text, print_name_addr(routes[i]));
        }
        if (p.route.route_fixed.count(key) != 0)
            append_cstr(text, " (fixed)");
        append_cstr(text, "\r\n");
    }
    if (!string_is_empty(p.route.next_hop)) {
        append_cstr(text, "Outbound Proxy: ");
        append(text, p.route.next_hop);
        append_cstr(text, "\r\n");
    }
    str line;
    if (!string_is_empty(tag))
        str_format2(line, "Port %d: Route Set (tag=%s):", format_arg_int(port),
                    format_arg_string(tag));
    else
        str_format1(line, "Port %d: Route Set:", format_arg_int(port));
    leg_log(LOG_SIP, 5, p.log_domain, line, text);
}
