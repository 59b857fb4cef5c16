// Commands 64, 65 and 78: the control side lets an incoming INVITE go on
// after its authorisation, rings, answers or ends a dialog, and starts an
// outgoing one.
#include <map>
#include <vector>

#include "core/format.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "media/codec/payload_type_map.h"
#include "core/setting_names.h"
#include "media/codec/codec_preferences.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/port/port_services.h"
#include "media/srv/srv_command.h"
#include "media/srv/srv_media_ops.h"
#include "media/srv/srv_messages.h"
#include "media/srv/srv_settings.h"
#include "runtime/log.h"
#include "runtime/inbox.h"
#include "runtime/record.h"
#include "runtime/trace_mutex.h"
#include "sip/dialog/call_leg.h"
#include "sip/message/sip_message.h"
#include "sip/routing/routing_services.h"
#include "sip/trunks/srv_trunk.h"

namespace {

// Every field of a command record: the last value of each code, and every
// value of each code in order for the repeatable ones.
struct command_fields {
    std::map<int, str> last;
    std::map<int, std::vector<str>> all;

    bool has(int code) const
    {
        note_field_read(code);
        return last.count(code) != 0;
    }
    str text(int code) const
    {
        note_field_read(code);
        auto it = last.find(code);
        return it == last.end() ? str() : it->second;
    }
    // "true" in any letter case.
    bool flag(int code) const { return equals_nocase_cstr(text(code), "true"); }
    int number(int code, int fallback) const { return has(code) ? to_int(text(code)) : fallback; }
    const std::vector<str>& list(int code) const
    {
        static const std::vector<str> none;
        note_field_read(code);
        auto it = all.find(code);
        return it == all.end() ? none : it->second;
    }
};

command_fields read_command(const str& value)
{
    command_fields f;
    str cursor = value;
    int code = 0;
    str field;
    while (tlv_next(cursor, code, field)) {
        f.last[code] = field;
        f.all[code].push_back(field);
    }
    return f;
}

bool valid_port(int n) { return n >= 0 && n < CALL_PORT_COUNT; }

void log_general(int level, int domain, const char* format, const str& argument)
{
    bool global = log_enabled(LOG_GENERAL, level);
    bool local = domain > 0 && log_enabled_domain(LOG_GENERAL, level, domain);
    if (!global && !local)
        return;
    str line;
    str_format1(line, format, format_arg_string(argument));
    if (global)
        log_add_message_global(LOG_GENERAL, level, domain, line, empty_str);
    if (local)
        log_add_message_domain(LOG_GENERAL, level, domain, line, empty_str);
}

void copy_peer_media(call_port& p, int peer)
{
    const call_port& q = call_port_at(peer);
    p.raw_remote_sdp = q.raw_remote_sdp;
    p.forward_all = q.forward_all;
}

// A refused caller is answered at once: left with the challenge, it could
// only retry an INVITE that no answer would ever meet.
void refuse_invite(int port, call_port& p)
{
    p.auth_list.clear();
    p.sip_state = 403;
    p.sip_state_reason = str_from_cstr("Forbidden");
    send_invite_response(port, 403, p.sip_state_reason);
    set_max_call_duration(p, 0);
}

// "host:port:payload type" with an IPv6 host in brackets.
bool split_media_target(const str& text, str& host, int& media_port, int& payload_type)
{
    str rest = text;
    if (string_char_at(rest, 0) == '[') {
        int close = find_char(rest, ']');
        if (close < 0)
            return false;
        host = substr(rest, 1, close - 1);
        rest = substr_from(rest, close + 1);
        if (string_char_at(rest, 0) != ':')
            return false;
        rest = substr_from(rest, 1);
    } else {
        host = field(rest, 0, ':');
        rest = words_from(rest, 1, ':');
    }
    media_port = to_int(field(rest, 0, ':'));
    payload_type = to_int(field(rest, 1, ':'));
    return !string_is_empty(host);
}

// A leg that only sends RTP to a fixed (multicast) address: no SIP at all.
void start_media_only_leg(int port, call_port& p, const str& target, const str& cname)
{
    str host;
    int media_port = 0, payload_type = -1;
    if (!split_media_target(target, host, media_port, payload_type))
        return;
    p.sdp_rtp_address.address = parse_ip_address(host);
    p.sdp_rtp_address.port = media_port;
    apply_rtp_destination(port);
    int codec = static_payload_codec(payload_type);
    p.codec = codec;
    if (codec >= 0)
        codec_map_add(p.pt_map, default_payload_type(codec), codec);
    p.srtp_rx_key = str();
    p.srtp_tx_key = str();
    p.multicast = 1;
    p.ipv4_active = 0;
    p.ipv6_active = 0;
    p.rtcp_cname = cname;
    append_char(p.rtcp_cname, 0);
    start_sending(port);
    int seconds = to_int(srv_read_registry(SETTING_TIMEOUT_CONFERENCE));
    set_rtp_timeout(port, seconds <= 9 ? 10 : seconds);
}

} // namespace

void accept_invite_command(const str& value)
{
    command_fields f = read_command(value);
    int port = lookup_index(f.text(19));
    if (!valid_port(port))
        return;
    call_port& p = call_port_at(port);
    if (f.has(55) && !f.flag(55)) {
        refuse_invite(port, p);
        return;
    }
    p.auth_text = f.text(148);
    p.auth_user = f.text(106);
    set_dialog_credentials(p.credentials, f.list(153), f.list(95));
    p.auth_flags[0] = f.flag(22) ? 1 : 0;
    p.auth_flags[1] = f.flag(21) ? 1 : 0;
    p.auth_flags[2] = f.flag(23) ? 1 : 0;
    p.invite_accepted = 1;
    if (!f.flag(146))
        set_trunk(port, str());
    p.log_domain = f.number(43, 0);
    set_max_call_duration(p, f.number(48, 0));
    // Taken out before the replay: the accepted flag keeps the replayed
    // requests out of this list, and a replay may end the call.
    std::vector<sip_message> waiting;
    waiting.swap(p.auth_list);
    for (sip_message& m : waiting) {
        if (call_port_is_free(p))
            break;
        pcap_add_sip(port, m.text, m.remote_address, m.local_address);
        process_invite(port, m, true);
    }
}

void soap_dialog_state_set(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_dialog_state_set", 1);
    command_fields f = read_command(value);
    int code = f.number(136, 0);
    int port = lookup_index(f.text(19));
    if (!valid_port(port)) {
        if (code < 300) {
            log_general(5, 0, "Not setting dialog state of non-existing call port (call-id=%s)",
                        f.text(19));
        } else if (code >= 400) {
            log_general(5, 0, "Cannot terminate non-existing call port (call-id=%s)", f.text(19));
            str fields = tlv_append(19, f.text(19));
            append(fields, tlv_append_cstr(107, "nomedia"));
            out_post(tlv_append(18, fields));
        }
        return;
    }
    call_port& p = call_port_at(port);
    int other = f.has(90) ? f.number(90, -1) : -1;
    if (f.has(90) && is_decimal_number(f.text(90)) && valid_port(other))
        copy_peer_media(p, other);
    if (p.route_set.empty()) {
        if (code >= 300) {
            post_hangup(port, str_from_cstr("bye"), str());
            erase_call_port(port);
        }
        return;
    }
    set_max_call_duration(p, f.number(48, 600));
    p.dialog_state_given = 1;
    set_play_spec(port, f.text(99), f.flag(16));
    set_port_conference(port, string_is_empty(f.text(31)) ? 0u : to_unsigned(f.text(31)));
    p.play_loop = f.flag(100) ? 1 : 0;
    p.report_play_end = f.flag(98) ? 1 : 0;
    if (f.has(121))
        p.update_while_ringing = f.flag(121) ? 1 : 0;
    set_port_state(port, code, f.text(137));
    if (call_port_is_free(p))
        return;
    p.conference_may_talk = f.flag(32) ? 1 : 0;
    start_sending(port);
    if (f.has(96))
        start_pcap(port, f.number(96, 0), f.text(111));
}

void soap_start_dialog_set(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_start_dialog_set", 1);
    command_fields f = read_command(value);
    str call_id = f.text(19);
    int domain = f.number(43, 0);
    str tag = str_from_int(random_number() & 0x7fffffff);
    int port = allocate_call_port(call_id, tag);
    if (!valid_port(port)) {
        log_general(5, domain, "Cannot allocate Call-ID %s", call_id);
        return;
    }
    post_leg_port(call_id, str_from_int(port));
    prepare_call_port(port, call_id);
    call_port& p = call_port_at(port);
    set_max_call_duration(p, f.number(48, 0));
    p.log_domain = domain;
    p.connection_tag = f.text(132);
    p.dialog_state_given = 1;
    set_play_spec(port, str(), false);
    p.recorders.clear();
    set_port_conference(port, 0);
    p.play_loop = 0;
    p.report_play_end = 0;

    str trunk = f.text(146);
    set_trunk(port, trunk);
    if (!string_is_empty(trunk)) {
        const srv_trunk* t = srv_trunk_find(trunk);
        if (t != nullptr && t->ice)
            p.crypto_suite = str_from_cstr("AES_CM_128_HMAC_SHA1_80");
    }
    set_srtp_request(p, f.flag(127));
    if (!string_is_empty(f.text(5))) {
        p.ringtone = f.text(5);
        p.ringtone_domain = f.text(63);
        // The control side's sender writes the web addresses the ring tone
        // headers point at into the same field.
        p.web_addresses = f.text(63);
    }
    p.hdr_diversion = f.text(42);
    p.extra_headers = f.list(62);
    p.hdr_geolocation = f.text(164);
    p.hdr_x_spam_score = f.text(169);
    set_codec_preferences(port, f.text(27), f.flag(28), f.text(47), f.number(29, 256));
    if (is_decimal_number(f.text(90))) {
        int other = to_int(f.text(90));
        if (valid_port(other)) {
            set_peer_port(p, other);
            copy_peer_media(p, other);
            const call_port& q = call_port_at(other);
            if (!string_is_empty(p.trunk) && !string_is_empty(q.trunk) && !f.flag(39))
                p.hdr_in_reply_to = q.call_id;
        }
    }
    set_dialog_credentials(p.credentials, f.list(153), f.list(95));
    p.auth_flags[3] = f.flag(0) ? 1 : 0;
    start_pcap(port, f.number(96, 0), f.text(111));

    str media_target = f.text(72);
    if (!string_is_empty(media_target)) {
        if (equals_cstr(field(media_target, 0, ':'), "ip"))
            start_media_only_leg(port, p, substr_from(media_target, 3), f.text(144));
        return;
    }

    std::vector<name_addr> routes;
    parse_name_addr_list(routes, f.text(150));
    str proxy = f.text(92);
    if (!string_is_empty(proxy)) {
        sip_uri proxy_uri;
        sip_uri_from_text(proxy_uri, proxy);
        if (sip_uri_has_parameter(proxy_uri, str_from_cstr("lr"))) {
            name_addr hop;
            name_addr_from_text(hop, str_from_cstr("<") + proxy + str_from_cstr(">"));
            routes.push_back(hop);
        }
    }
    if (routes.empty())
        return;
    name_addr from, to;
    name_addr_from_text(from, f.text(57));
    name_addr_from_text(to, f.text(144));
    name_addr_from_uri(p.local_party, name_addr_uri_const(from));
    if (!string_is_empty(name_addr_display(from)))
        name_addr_set_display(p.local_party, name_addr_display(from));
    name_addr_set_tag(p.local_party, tag);
    name_addr_from_uri(p.remote_party, name_addr_uri_const(to));
    if (!string_is_empty(name_addr_display(to)))
        name_addr_set_display(p.remote_party, name_addr_display(to));
    p.hdr_p_preferred_identity = f.text(102);
    p.hdr_p_asserted_identity = f.text(93);
    p.hdr_remote_party_id = f.text(122);
    p.hdr_privacy = f.text(103);
    p.hdr_p_charging_vector = f.text(97);
    p.hdr_referred_by = f.text(112);
    p.hdr_custom = f.text(155);
    set_initial_route(port, routes, proxy, f.text(115));
    set_port_state(port, 100, str_from_cstr("Trying"));
    if (!call_port_is_free(p))
        start_sending(port);
}
