// The dialog commands: the control side lets an incoming INVITE go on after
// its authorisation, rings, answers or ends a dialog, and starts an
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
#include "media/rtp/rtp_receive.h"
#include "media/srv/srv_command.h"
#include "media/srv/srv_media_ops.h"
#include "media/srv/srv_messages.h"
#include "media/srv/srv_settings.h"
#include "runtime/log.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"
#include "runtime/trace_mutex.h"
#include "sip/dialog/call_leg.h"
#include "sip/message/sip_message.h"
#include "sip/routing/routing_services.h"
#include "sip/trunks/srv_trunk.h"

namespace {

// Carries out three control-side commands on call ports: let a held INVITE continue or refuse it,
// set the state of an existing dialog, and start an outgoing leg. Each handler decodes its wire
// fields, finds or allocates a port, fills the port record and only then calls the functions that
// act on it, such as process_invite, set_port_state and start_sending. The shared state is the
// call port table. Those calls may free the port, so the handlers test call_port_is_free before
// they go on using it.
bool valid_port(int n) { return n >= 0 && n < CALL_PORT_COUNT; }

// The format must hold exactly one %s. The line goes to the global log and, for a domain above 0,
// to that domain's log as well, each with its own level check; the text is built only if one of
// them wants it.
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

// Gives the port the peer's remote SDP and forward_all setting. The peer index is used unchecked,
// so callers test it with valid_port first.
void copy_peer_media(call_port& p, int peer)
{
    const call_port& q = call_port_at(peer);
    p.sdp.raw_remote_sdp = q.sdp.raw_remote_sdp;
    p.route.forward_all = q.route.forward_all;
}

// A refused caller is answered at once: left with the challenge, it could
// only retry an INVITE that no answer would ever meet.
void refuse_invite(int port, call_port& p)
{
    // Drops the held requests, so that none is left to be replayed after the refusal.
    p.auth.auth_list.clear();
    p.dialog.sip_state = 403;
    p.headers.sip_state_reason = str_from_cstr("Forbidden");
    send_invite_response(port, 403, p.headers.sip_state_reason);
    set_max_call_duration(p, 0);
}

// "host:port:payload type" with an IPv6 host in brackets.
bool split_media_target(const str& text, str& host, int& media_port, int& payload_type)
{
    // For "[host]:5004:0" the bracket closes at index 5: the host is the 4 characters from index
    // 1, and what remains after the colon is "5004:0". Brackets are needed for IPv6 because its
    // own colons would otherwise be taken as separators.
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
        // Without brackets the first colon ends the host, and the rest holds the port and the
        // payload type, as in the bracketed form.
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
    // apply_rtp_destination gets only the port index, so the address and port have to be in the
    // record before it is called.
    p.sockets.sdp_rtp_address.address = parse_ip_address(host);
    p.sockets.sdp_rtp_address.port = media_port;
    apply_rtp_destination(port);
    // A negative codec means the payload type has no static codec; no mapping is added then.
    // Otherwise the map entry uses the codec's default payload type, not the number from the
    // target text.
    int codec = static_payload_codec(payload_type);
    p.codecs.codec = codec;
    if (codec >= 0)
        codec_map_add(p.codecs.pt_map, default_payload_type(codec), codec);
    // No SDP is exchanged on this leg, so no keys can be agreed; both are emptied.
    p.srtp.srtp_rx_key = str();
    p.srtp.srtp_tx_key = str();
    // The flags come before call_port_sockets_changed, which is given only the index and has to
    // find the new values in the record.
    p.sockets.multicast = 1;
    p.sockets.ipv4_active = 0;
    p.sockets.ipv6_active = 0;
    call_port_sockets_changed(port);
    p.rtcp.rtcp_cname = cname;
    // The stored name ends in a zero byte that is part of its length.
    append_char(p.rtcp.rtcp_cname, 0);
    start_sending(port);
    int seconds = to_int(srv_read_registry(SETTING_TIMEOUT_CONFERENCE));
    // The timeout is at least 10: a setting of 5 becomes 10, one of 30 stays 30.
    set_rtp_timeout(port, seconds <= 9 ? 10 : seconds);
}

} // namespace

// Resumes an INVITE held for authorisation. The port takes over credentials, flags, log domain and
// duration limit first, and the held requests then run through process_invite again with those in
// place.
void accept_invite_command(const str& value)
{
    wire_fields f;
    wire_decode(wire_accept_invite, value, f);
    int port = lookup_index(wire_text(f, ACCEPT_INVITE_LEG));
    if (!valid_port(port))
        return;
    call_port& p = call_port_at(port);
    // Only a field that is present and not true refuses the call; a command without it counts as
    // allowed.
    if (wire_has(f, ACCEPT_INVITE_ALLOWED) && !wire_true_nocase(f, ACCEPT_INVITE_ALLOWED)) {
        refuse_invite(port, p);
        return;
    }
    p.auth.auth_text = wire_text(f, ACCEPT_INVITE_AUTH_ADDRESS);
    p.auth.auth_user = wire_text(f, ACCEPT_INVITE_REALM);
    set_dialog_credentials(p.auth.credentials, wire_list(f, ACCEPT_INVITE_USER), wire_list(f, ACCEPT_INVITE_PASSWORD));
    // Slots 0 to 2 stand for CANCEL, BYE and offer; slot 3 of the same array is the redirect flag
    // that soap_start_dialog_set writes.
    p.auth.auth_flags[0] = wire_true_nocase(f, ACCEPT_INVITE_AUTH_CANCEL) ? 1 : 0;
    p.auth.auth_flags[1] = wire_true_nocase(f, ACCEPT_INVITE_AUTH_BYE) ? 1 : 0;
    p.auth.auth_flags[2] = wire_true_nocase(f, ACCEPT_INVITE_AUTH_OFFER) ? 1 : 0;
    p.dialog.invite_accepted = 1;
    // A caller not marked as trusted loses the trunk set on the port, before the replay can make
    // use of it.
    if (!wire_true_nocase(f, ACCEPT_INVITE_TRUSTED))
        set_trunk(port, str());
    p.log_domain = wire_number(f, ACCEPT_INVITE_DOMAIN, 0);
    set_max_call_duration(p, wire_number(f, ACCEPT_INVITE_MAX_DURATION, 0));
    // Taken out before the replay: the accepted flag keeps the replayed
    // requests out of this list, and a replay may end the call.
    std::vector<sip_message> waiting;
    waiting.swap(p.auth.auth_list);
    for (sip_message& m : waiting) {
        // Tested before each request, since the one before may have freed the port; the remaining
        // ones are then discarded with the local list.
        if (call_port_is_free(p))
            break;
        pcap_add_sip(port, m.text, m.remote_address, m.local_address);
        process_invite(port, m, true);
    }
}

// Moves a leg to the given SIP status code after updating what it plays, its conference and its
// limits. A leg that no longer exists is only logged for codes below 300, while 400 and above also
// reports a hangup under the reference received.
void soap_dialog_state_set(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_dialog_state_set", 1);
    wire_fields f;
    wire_decode(wire_dialog_state_set, value, f);
    int code = wire_number(f, DIALOG_STATE_CODE, 0);
    int port = lookup_index(wire_text(f, DIALOG_STATE_LEG));
    if (!valid_port(port)) {
        // A missing code counts as 0 and lands here. Codes 300 to 399 for an unknown leg pass
        // without a log line or a message.
        if (code < 300) {
            log_general(5, 0, "Not setting dialog state of non-existing call port (call-id=%s)",
                        wire_text(f, DIALOG_STATE_LEG));
        } else if (code >= 400) {
            log_general(5, 0, "Cannot terminate non-existing call port (call-id=%s)", wire_text(f, DIALOG_STATE_LEG));
            post_hangup_reference(wire_text(f, DIALOG_STATE_LEG), str_from_cstr("nomedia"));
        }
        return;
    }
    call_port& p = call_port_at(port);
    int other = wire_has(f, DIALOG_STATE_PEER_LEG) ? wire_number(f, DIALOG_STATE_PEER_LEG, -1) : -1;
    // The peer counts only when given as a decimal port index; any other reference copies nothing.
    if (wire_has(f, DIALOG_STATE_PEER_LEG) && is_decimal_number(wire_text(f, DIALOG_STATE_PEER_LEG)) && valid_port(other))
        copy_peer_media(p, other);
    // With no route set the code never reaches set_port_state: 300 and above posts the hangup and
    // erases the port, lower codes end here. The hangup is posted first, while the port still
    // exists.
    if (p.route.route_set.empty()) {
        if (code >= 300) {
            post_hangup(port, str_from_cstr("bye"), str());
            erase_call_port(port);
        }
        return;
    }
    // Without the field the limit here is 600, whereas the accept and start commands fall back to
    // 0.
    set_max_call_duration(p, wire_number(f, DIALOG_STATE_MAX_DURATION, 600));
    p.dialog.dialog_state_given = 1;
    set_play_spec(port, wire_text(f, DIALOG_STATE_PLAY_LIST), wire_true_nocase(f, DIALOG_STATE_CACHING));
    set_port_conference(port, string_is_empty(wire_text(f, DIALOG_STATE_CONFERENCE)) ? 0u : to_unsigned(wire_text(f, DIALOG_STATE_CONFERENCE)));
    p.play.play_loop = wire_true_nocase(f, DIALOG_STATE_LOOP) ? 1 : 0;
    p.play.report_play_end = wire_true_nocase(f, DIALOG_STATE_REPORT_END) ? 1 : 0;
    // Changed only when the field is present, unlike the loop and report flags above, which every
    // command overwrites.
    if (wire_has(f, DIALOG_STATE_PLAIN_RINGING))
        p.dialog.update_while_ringing = wire_true_nocase(f, DIALOG_STATE_PLAIN_RINGING) ? 1 : 0;
    // Play list, conference and flags are stored before this call, so the state change already
    // finds the new values.
    set_port_state(port, code, wire_text(f, DIALOG_STATE_REASON));
    // The state change can free the port, for instance on a final code; sending or capturing on it
    // afterwards would act on a released entry.
    if (call_port_is_free(p))
        return;
    p.conf.conference_may_talk = wire_true_nocase(f, DIALOG_STATE_CHAIR) ? 1 : 0;
    start_sending(port);
    if (wire_has(f, DIALOG_STATE_CAPTURE_CALL))
        start_pcap(port, wire_number(f, DIALOG_STATE_CAPTURE_CALL, 0), wire_text(f, DIALOG_STATE_CAPTURE_STEM));
}

// Sets up an outgoing leg: allocate and reset a port, apply trunk, codecs, credentials and
// capture, then either send media to a fixed target with no SIP, or build the routes and parties
// and enter state 100.
void soap_start_dialog_set(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_start_dialog_set", 1);
    wire_fields f;
    wire_decode(wire_start_dialog_set, value, f);
    str call_id = wire_text(f, START_DIALOG_CALL_ID);
    int domain = wire_number(f, START_DIALOG_DOMAIN, 0);
    // The mask keeps the number within 31 bits and so never negative. The same tag goes to
    // allocate_call_port and later into the local party, and the two must agree.
    str tag = str_from_int(random_number() & 0x7fffffff);
    int port = allocate_call_port(call_id, tag);
    if (!valid_port(port)) {
        log_general(5, domain, "Cannot allocate Call-ID %s", call_id);
        return;
    }
    // Reports the index under the Call-ID as soon as the port exists, ahead of the remaining
    // setup.
    post_leg_port(call_id, str_from_int(port));
    prepare_call_port(port, call_id);
    call_port& p = call_port_at(port);
    set_max_call_duration(p, wire_number(f, START_DIALOG_MAX_DURATION, 0));
    p.log_domain = domain;
    p.route.connection_tag = wire_text(f, START_DIALOG_CONNECTION);
    p.dialog.dialog_state_given = 1;
    set_play_spec(port, str(), false);
    p.rec.recorders.clear();
    set_port_conference(port, 0);
    p.play.play_loop = 0;
    p.play.report_play_end = 0;

    str trunk = wire_text(f, START_DIALOG_TRUNK);
    // Must come before the In-Reply-To test below, which reads the trunk from the port.
    set_trunk(port, trunk);
    if (!string_is_empty(trunk)) {
        const srv_trunk* t = srv_trunk_find(trunk);
        // A trunk with ICE presets the crypto suite, whatever the secure field passed to
        // set_srtp_request says.
        if (t != nullptr && t->ice)
            p.srtp.crypto_suite = str_from_cstr("AES_CM_128_HMAC_SHA1_80");
    }
    set_srtp_request(p, wire_true_nocase(f, START_DIALOG_SECURE));
    if (!string_is_empty(wire_text(f, START_DIALOG_MELODY))) {
        p.headers.ringtone = wire_text(f, START_DIALOG_MELODY);
        p.headers.ringtone_domain = wire_text(f, START_DIALOG_WEB_ADDRESSES);
        // The control side's sender writes the web addresses the ring tone
        // headers point at into the same field.
        p.headers.web_addresses = wire_text(f, START_DIALOG_WEB_ADDRESSES);
    }
    p.headers.hdr_diversion = wire_text(f, START_DIALOG_DIVERSION);
    p.headers.extra_headers = wire_list(f, START_DIALOG_HISTORY);
    p.headers.hdr_geolocation = wire_text(f, START_DIALOG_GEOLOCATION);
    p.headers.hdr_x_spam_score = wire_text(f, START_DIALOG_SPAM_SCORE);
    set_codec_preferences(port, wire_text(f, START_DIALOG_CODECS), wire_true_nocase(f, START_DIALOG_CODEC_LOCK), wire_text(f, START_DIALOG_DTMF_MODE), wire_number(f, START_DIALOG_CODEC_COUNT, 256));
    // Only a decimal index links the caller's leg. In-Reply-To then names that leg's Call-ID,
    // provided both legs have a trunk and the command doesn't suppress it.
    if (is_decimal_number(wire_text(f, START_DIALOG_CALLER_LEG))) {
        int other = to_int(wire_text(f, START_DIALOG_CALLER_LEG));
        if (valid_port(other)) {
            set_peer_port(p, other);
            copy_peer_media(p, other);
            const call_port& q = call_port_at(other);
            if (!string_is_empty(p.route.trunk) && !string_is_empty(q.route.trunk) && !wire_true_nocase(f, START_DIALOG_NO_IN_REPLY_TO))
                p.headers.hdr_in_reply_to = q.call_id;
        }
    }
    set_dialog_credentials(p.auth.credentials, wire_list(f, START_DIALOG_USER), wire_list(f, START_DIALOG_PASSWORD));
    p.auth.auth_flags[3] = wire_true_nocase(f, START_DIALOG_REDIRECT) ? 1 : 0;
    start_pcap(port, wire_number(f, START_DIALOG_CAPTURE_CALL, 0), wire_text(f, START_DIALOG_CAPTURE_STEM));

    str media_target = wire_text(f, START_DIALOG_MEDIA_TARGET);
    // The form is "ip:host:5004:0"; dropping the first 3 characters leaves the host, port and
    // payload type. Any target text ends the command here, so such a leg never gets SIP routes or
    // a Trying state.
    if (!string_is_empty(media_target)) {
        if (equals_cstr(field(media_target, 0, ':'), "ip"))
            start_media_only_leg(port, p, substr_from(media_target, 3), wire_text(f, START_DIALOG_TO));
        return;
    }

    std::vector<name_addr> routes;
    parse_name_addr_list(routes, wire_text(f, START_DIALOG_REQUEST_URI));
    str proxy = wire_text(f, START_DIALOG_OUTBOUND_PROXY);
    if (!string_is_empty(proxy)) {
        sip_uri proxy_uri;
        sip_uri_from_text(proxy_uri, proxy);
        // A proxy with the "lr" parameter is a loose router and joins the route list behind the
        // request URI entries. One without it is passed on only through set_initial_route.
        if (sip_uri_has_parameter(proxy_uri, str_from_cstr("lr"))) {
            name_addr hop;
            // The angle brackets keep parameters such as "lr" with the URI; without them SIP reads
            // them as parameters of the header.
            name_addr_from_text(hop, str_from_cstr("<") + proxy + str_from_cstr(">"));
            routes.push_back(hop);
        }
    }
    if (routes.empty())
        return;
    name_addr from, to;
    name_addr_from_text(from, wire_text(f, START_DIALOG_FROM));
    name_addr_from_text(to, wire_text(f, START_DIALOG_TO));
    // Only the URI and the display name are taken over, so a tag in the From text isn't carried
    // along; the port's own tag is set afterwards. The remote party gets no tag here, as the far
    // end chooses it.
    name_addr_from_uri(p.headers.local_party, name_addr_uri_const(from));
    if (!string_is_empty(name_addr_display(from)))
        name_addr_set_display(p.headers.local_party, name_addr_display(from));
    name_addr_set_tag(p.headers.local_party, tag);
    name_addr_from_uri(p.headers.remote_party, name_addr_uri_const(to));
    if (!string_is_empty(name_addr_display(to)))
        name_addr_set_display(p.headers.remote_party, name_addr_display(to));
    p.headers.hdr_p_preferred_identity = wire_text(f, START_DIALOG_PPI);
    p.headers.hdr_p_asserted_identity = wire_text(f, START_DIALOG_PAI);
    p.headers.hdr_remote_party_id = wire_text(f, START_DIALOG_RPID);
    p.headers.hdr_privacy = wire_text(f, START_DIALOG_PRIVACY);
    p.headers.hdr_p_charging_vector = wire_text(f, START_DIALOG_CHARGING_VECTOR);
    p.headers.hdr_referred_by = wire_text(f, START_DIALOG_REFERRED_BY);
    p.headers.hdr_custom = wire_text(f, START_DIALOG_USER_HEADER);
    // Routes and identity headers have to be in place before the port enters state 100.
    set_initial_route(port, routes, proxy, wire_text(f, START_DIALOG_REGISTRATION));
    set_port_state(port, 100, str_from_cstr("Trying"));
    // Skipped if the state change has already freed the port.
    if (!call_port_is_free(p))
        start_sending(port);
}
