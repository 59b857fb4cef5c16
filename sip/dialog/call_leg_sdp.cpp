// SDP offer and answer of a call leg.
//
// sdp_state (offer/answer, RFC 3264):
//   0 nothing exchanged      1 offer received (we owe an answer)
//   2 answer to our offer    3 we sent an offer
//   4 our answer went in a provisional response
//   5 our answer went in a final response (or a request)
// process_sdp moves 0/1/2 -> 1 and 3 -> 2; send_media_update moves 1 -> 4
// or 5, 4 -> 5 once answered, 0/2/3 -> 3; send_invite moves to 3.
// passthrough_mode: 0 own media, 2 the peer's SDP passed through, 3 the
// same after a further pass-through SDP.
#include "sip/dialog/call_leg.h"

#include "core/encoding.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "media/codec/codec_preferences.h"
#include "media/codec/payload_type_map.h"
#include "media/fax/t38_port.h"
#include "media/port/port_sdp.h"
#include "media/port/port_services.h"
#include "media/rtp/rtcp_xr.h"
#include "media/rtp/rtp_receive.h"
#include "media/srv/srv_messages.h"
#include "media/srv/srv_settings.h"
#include "runtime/clock.h"
#include "runtime/trace_mutex.h"
#include "runtime/udp_socket.h"
#include "sip/dialog/call_leg_internal.h"
#include "sip/dialog/call_leg_running.h"
#include "sip/dialog/sip_common.h"
#include "sip/message/sip_message.h"
#include "sip/trunks/srv_trunk.h"

// Turns the SDP a peer sends into a port's media settings and sends back the SDP the port owes or
// offers. process_sdp first moves the offer/answer state, then hands the session to a running fax,
// to a fax switch, to pass-through towards connected ports, or to the port's own media. The
// sending side runs through send_media_update, which reads that state to decide whether the
// outgoing SDP is an answer or an offer, and whether it travels in an INVITE response, an UPDATE
// or a re-INVITE. Both directions share the payload type map: it is filled from the peer's SDP and
// rebuilt from the local one once an answer picks the codec. Peer identity updates and the opening
// of socket pairs for pass-through streams complete it.
static const str& blanks()
{
    static const str set = str_from_cstr(" \t\r\n");
    return set;
}

// The comparison is exact and case-sensitive. An audio line with another profile is passed over by
// terminated_media, which then looks at the next media line.
static bool is_rtp_profile(const str& protocol)
{
    static const char* profiles[] = { "RTP/AVP", "RTP/SAVP", "RTP/SAVPF", "UDP/TLS/RTP/SAVPF" };
    for (const char* p : profiles)
        if (equals_cstr(protocol, p))
            return true;
    return false;
}

// Gives -1 for a format that is not a plain number, such as "t38", so callers can treat it like an
// unmapped payload type.
static int format_number(const str& format)
{
    return is_decimal_number(format) ? to_int(format) : -1;
}

// --- the pieces of the terminated-media path ------------------------------------

static void take_crypto(call_port& p, int port, const sdp_media& m)
{
    static const char* suites[] = { "AES_CM_128_HMAC_SHA1_32", "AES_CM_128_HMAC_SHA1_80",
                                    "AES_CM_128_HMAC_SHA1_0" };
    for (const str& line : sdp_media_attributes(m, leg_text("crypto"))) {
        str suite = word_by_set(line, 1, leg_text(" "));
        bool known = false;
        for (const char* s : suites)
            known = known || equals_cstr(suite, s);
        if (!known)
            continue;
        p.srtp.crypto_suite = suite;
        p.srtp.media_profile = m.protocol;
        p.srtp.crypto_tag = to_int(word_by_set(line, 0, leg_text(" ")));
        str key_param = word_by_set(line, 2, leg_text(" "));
        int colon = find_char(key_param, ':');
        str inline_text = colon >= 0 ? substr_from(key_param, colon + 1) : key_param;
        str key = base64_decode(field(inline_text, 0, '|'));
        // The receive context is given the key only when it differs, so an SDP that repeats the
        // same key does not touch a running stream here.
        if (!equals(key, p.srtp.srtp_rx_key)) {
            p.srtp.srtp_rx_key = key;
            update_srtp_rx_keys(port);
        }
        // The length follows the suite's position in the table: entry 0 gives 4 bytes, entry 1
        // gives 10, entry 2 gives 0. Reordering the table would change it. Both directions use the
        // same value.
        int tag_length = equals_cstr(suite, suites[0]) ? 4 : equals_cstr(suite, suites[1]) ? 10 : 0;
        p.srtp.srtp_rx.tag_length = tag_length;
        p.srtp.srtp_tx.tag_length = tag_length;
        // "inline:key|lifetime|value:length" (RFC 4568 9.1): the peer's
        // packets carry length bytes of MKI before the tag.
        // The lifetime may be left out: the MKI is the field with a colon.
        str mki = field(inline_text, 2, '|');
        // With "KEY|1:4" field 2 is empty, so field 1, "1:4", is tried. With "KEY|2^20" neither
        // field has a colon and no MKI is read from the line.
        if (find_char(mki, ':') < 0)
            mki = field(inline_text, 1, '|');
        if (find_char(mki, ':') >= 0) {
            int length = to_int(field(mki, 1, ':'));
            p.srtp.srtp_rx.mki_value = static_cast<int32_t>(to_unsigned(field(mki, 0, ':')));
            // A length outside 1..128 counts as no MKI.
            p.srtp.srtp_rx.mki_length = length > 0 && length <= 128 ? length : 0;
        }
        return;
    }
}

// Accepts only positive multiples of 10 ms. "30" sets 30; "25" leaves a remainder of 5 and falls
// back to the configured packet size, or to 20 when that setting is not positive. ptime_text keeps
// the peer's text only when it was accepted.
static void take_ptime(call_port& p, int port, const str& value)
{
    p.rtp_tx.ptime_text = value;
    int ms = is_decimal_number(trim(value, blanks())) ? to_int(trim(value, blanks())) : 0;
    if (ms < 1 || ms % 10 != 0) {
        leg_log_lazy(LOG_MEDIA, 4, p.log_domain, [&](str& l) {
            str_format2(l, "Port %d: Cannot process ptime %s", format_arg_int(port),
                        format_arg_string(value));
        });
        p.rtp_tx.ptime = to_int(srv_read_registry(SETTING_PACKET_SIZE));
        if (p.rtp_tx.ptime <= 0)
            p.rtp_tx.ptime = 20;
        p.rtp_tx.ptime_text = str();
        return;
    }
    p.rtp_tx.ptime = ms;
    leg_log_lazy(LOG_MEDIA, 7, p.log_domain, [&](str& l) {
        str_format2(l, "Port %d: Set packet length to %d", format_arg_int(port), format_arg_int(ms));
    });
}

// Enters the formats that need no rtpmap line. Numbers above 95 are skipped because the dynamic
// range starts at 96 and means nothing without an rtpmap. The log flag is false when the map is
// rebuilt from our own SDP.
static void add_static_formats(call_port& p, int port, const sdp_media& m, bool log)
{
    for (const str& f : m.formats) {
        int pt = format_number(f);
        if (pt < 0 || pt > 95)
            continue;
        int codec = static_payload_codec(pt);
        if (codec < 0)
            continue;
        codec_map_add(p.codecs.pt_map, pt, codec);
        if (log)
            leg_log_lazy(LOG_MEDIA, 8, p.log_domain, [&](str& l) {
                str_format3(l, "Port %d: Added predefined codec %d (mapped to %d)",
                            format_arg_int(port), format_arg_int(codec), format_arg_int(pt));
            });
    }
}

// "a=rtpmap:<pt> <encoding>": the first payload type of a codec wins.
static void add_rtpmap(call_port& p, int port, const str& value, bool log)
{
    str v = trim(value, blanks());
    int pt = format_number(word_by_set(v, 0, leg_text(" ")));
    str encoding = word_by_set(v, 1, leg_text(" "));
    if (pt < 0 || string_is_empty(encoding))
        return;
    int codec = codec_from_rtpmap(encoding);
    // The static formats are entered before the rtpmap lines, so a codec already mapped to a
    // static number keeps it, and a later rtpmap line for the same codec on another number has no
    // effect.
    if (codec_map_payload_type(p.codecs.pt_map, codec) >= 0)
        return;
    codec_map_add(p.codecs.pt_map, pt, codec);
    if (log)
        leg_log_lazy(LOG_MEDIA, 8, p.log_domain, [&](str& l) {
            str_format3(l, "Port %d: Added rtpmap codec %d (mapped to %d)", format_arg_int(port),
                        format_arg_int(codec), format_arg_int(pt));
        });
}

// Splits an attribute line that still has its "a=" prefix: "a=rtpmap:8 PCMA/8000" gives the name
// "rtpmap" and the value "8 PCMA/8000". The name is lowered so callers can compare exactly; a flag
// attribute such as "a=sendrecv" gives an empty value.
static str attribute_name(const str& line, str& value)
{
    // "a=name:value" or "a=name"
    str rest = substr_from(line, 2);
    int colon = find_char(rest, ':');
    value = colon >= 0 ? substr_from(rest, colon + 1) : str();
    return to_lower(colon >= 0 ? str_left(rest, colon) : rest);
}

static void take_rtcp_xr(call_port& p, const str& value)
{
    str v = trim(value, blanks());
    // The position of a name is its index in rtcp_xr_options, so the order must not change.
    static const char* names[] = { "rcvr-rtt", "stat-summary", "voip-metrics",
                                   "pkt-loss-rle", "pkt-dup-rle", "pkt-rcpt-times" };
    // Cleared first, so that options named by an earlier SDP do not survive one that no longer
    // lists them.
    for (uint8_t& o : p.rtcp.rtcp_xr_options)
        o = 0;
    for (int i = 0; i < 6; ++i)
        if (find(v, leg_text(names[i])) >= 0)
            p.rtcp.rtcp_xr_options[i] = 1;
}

// Applies an SDP to media that the port handles itself. The first audio line with an RTP profile
// counts, others are ignored. Addresses and the payload map start from nothing, so what an earlier
// SDP said about them is not mixed in; the peer's keys are replaced only by a new crypto line.
static void terminated_media(int port, call_port& p, const sdp_session& sdp, bool over_tls)
{
    sdp_session_assign(p.sdp.remote_sdp, sdp);
    codec_map_clear(p.codecs.pt_map);
    p.sockets.sdp_rtp_address = socket_address();
    // The session-level address is the default; a "c" line within the audio section replaces it
    // below.
    p.sockets.sdp_rtp_address.address = parse_ip_address(sdp.connection_address);
    host_port rtcp;
    const sdp_media* audio = nullptr;
    for (const sdp_media& m : sdp.media)
        if (equals_cstr(m.media_type, "audio") && is_rtp_profile(m.protocol)) {
            audio = &m;
            break;
        }
    if (audio != nullptr) {
        const sdp_media& m = *audio;
        // Crypto lines carry the key itself, so they are read only when the SDP came over TLS.
        if (over_tls)
            take_crypto(p, port, m);
        // Without a key from the peer the key of our sending direction is dropped too.
        if (string_is_empty(p.srtp.srtp_rx_key))
            p.srtp.srtp_tx_key = str();
        p.sockets.sdp_rtp_address.port = to_int(m.port);
        add_static_formats(p, port, m, true);
        for (const str& line : m.attributes) {
            if (string_char_at(line, 0) == 'c') {
                p.sockets.sdp_rtp_address.address = parse_ip_address(word_by_set(line, 2, leg_text(" ")));
                continue;
            }
            if (string_char_at(line, 0) != 'a')
                continue;
            str value;
            str name = attribute_name(line, value);
            if (equals_cstr(name, "rtpmap")) {
                add_rtpmap(p, port, value, true);
            } else if (equals_cstr(name, "ptime")) {
                take_ptime(p, port, value);
            } else if (equals_cstr(name, "rtcp-xr")) {
                take_rtcp_xr(p, value);
                parse_rtcp_xr_attribute(p.rtcp.quality, value);
            } else if (equals_cstr(name, "rtcp")) {
                // In "a=rtcp:4001 IN IP4 host" word 0 is the port and word 3 the address. The port
                // alone is enough; the address then defaults to the RTP address further down.
                str v = trim(value, blanks());
                rtcp.port = to_int(word_by_set(v, 0, leg_text(" ")));
                if (equals_cstr(word_by_set(v, 1, leg_text(" ")), "IN")) {
                    str type = to_upper(word_by_set(v, 2, leg_text(" ")));
                    if (equals_cstr(type, "IP4") || equals_cstr(type, "IP6"))
                        rtcp.host = parse_ip_address(word_by_set(v, 3, leg_text(" ")));
                }
            }
        }
        // Built after the attribute loop because a dynamic format resolves to a codec only once
        // its rtpmap line is in the map. The list follows the order of the media line's formats,
        // which is the peer's order of preference, and names each codec once.
        p.codecs.pt_map.offered_codecs.clear();
        for (const str& f : m.formats) {
            int codec = codec_map_codec(p.codecs.pt_map, format_number(f));
            if (codec < 0)
                continue;
            bool listed = false;
            for (int c : p.codecs.pt_map.offered_codecs)
                listed = listed || c == codec;
            if (!listed)
                p.codecs.pt_map.offered_codecs.push_back(codec);
        }
        // Modes "false" and "true" force tone detection in the audio off or on. Otherwise it is on
        // only when the peer's SDP has no telephone-event format, since digits then can only
        // arrive as tones.
        if (equals_cstr(p.tones.inband_dtmf_mode, "false"))
            p.tones.inband_dtmf_detect = 0;
        else if (equals_cstr(p.tones.inband_dtmf_mode, "true"))
            p.tones.inband_dtmf_detect = 1;
        else
            p.tones.inband_dtmf_detect =
                codec_map_payload_type(p.codecs.pt_map, codec_telephone_event) < 0 ? 1 : 0;
        // State 2 means the peer has answered our offer, so its first usable codec is taken at
        // once. For an offer the choice waits for choose_codec, when our answer is sent.
        if (p.sdp.sdp_state == 2 && !p.codecs.pt_map.offered_codecs.empty()) {
            int codec = p.codecs.pt_map.offered_codecs.front();
            set_port_codec(port, codec);
            leg_log_lazy(LOG_MEDIA, 6, p.log_domain, [&](str& l) {
                str_format2(l, "Port %d: Choose codec %s in answer", format_arg_int(port),
                            format_arg_string(codec_rtpmap_name(codec)));
            });
        }
    }
    static const str any_v4 = str_from_4chars(0, 0, 0, 0);
    bool on_hold_address = equals(p.sockets.sdp_rtp_address.address, any_v4);
    // RFC 3264 8.4: c=0.0.0.0 in an offer is the old way to put us on hold.
    if (on_hold_address && p.sdp.sdp_state == 1 && !p.route.webrtc_client)
        sdp_set_audio_media_value(p.sdp.remote_sdp, leg_text("sendonly"));
    // For the hold address the previous RTCP destination stays as it was. Otherwise a missing RTCP
    // port becomes the RTP port plus one, so 4000 gives 4001, and a missing host becomes the RTP
    // host.
    if (!on_hold_address) {
        if (rtcp.port == 0)
            rtcp.port = p.sockets.sdp_rtp_address.port + 1;
        if (string_is_empty(rtcp.host))
            rtcp.host = p.sockets.sdp_rtp_address.address;
        p.sockets.rtcp_peer_sdp.address = rtcp.host;
        p.sockets.rtcp_peer_sdp.port = rtcp.port;
    }
    apply_rtp_destination(port);
}

// Stores the peer's SDP for the connected ports to send on, points the extra sockets at its
// streams, then makes each connected port send its own update. A single audio line is handled like
// any other stream here.
static void passthrough_media(int port, call_port& p, const sdp_session& sdp, bool has_fax)
{
    sdp_session_assign(p.sdp.passthrough_sdp, sdp);
    // Mode 0 or 3 becomes 2, and 2 becomes 3.
    p.sdp.passthrough_mode = p.sdp.passthrough_mode == 2 ? 3 : 2;
    static const str any_v4 = str_from_4chars(0, 0, 0, 0);
    static const str any_v6 = str_fill_byte(0, 16);
    for (size_t i = 0; i < sdp.media.size(); ++i) {
        const sdp_media& m = sdp.media[i];
        int media_port = to_int(m.port);
        // A media line with port 0 is a refused stream. It is skipped but still uses up its index,
        // so the streams after it keep their socket slots.
        if (media_port <= 0)
            continue;
        host_port rtp;
        rtp.host = parse_ip_address(sdp.connection_address);
        rtp.port = media_port;
        host_port rtcp;
        sdp_rtcp_address(rtp, rtcp, m.attributes);
        if (string_is_empty(rtcp.host))
            rtcp.host = rtp.host;
        if (rtcp.port == 0)
            rtcp.port = rtp.port + 1;
        // Checked after sdp_rtcp_address, because a "c" line of the media section may have
        // replaced the session address.
        if (address_is_unset(rtp))
            continue;
        // Addresses are held as raw bytes, 16 for IPv6 and 4 for IPv4, so the length decides which
        // wildcard address to bind.
        const str& bind = string_length(rtp.host) == 16 ? any_v6 : any_v4;
        auto fill = [&](int n) {
            call_port& q = call_port_at(n);
            extra_media_stream& slot = q.sockets.extra_media_sockets[static_cast<int32_t>(i)];
            slot.rtp_destination.address = rtp.host;
            slot.rtp_destination.port = rtp.port;
            slot.rtcp_destination.address = rtcp.host;
            slot.rtcp_destination.port = rtcp.port;
            // Returns at once when the slot already has an open RTP socket, so a further SDP
            // changes the destinations but keeps the local ports.
            open_transparent_ports(n == port ? port : n, port, bind, slot.rtp_socket,
                                   slot.rtcp_socket);
            call_port_sockets_changed(n);
            // With fax in the SDP the port's ordinary RTP and RTCP destinations are cleared and
            // RTCP is stopped, leaving the extra sockets to carry the media.
            if (has_fax) {
                q.sockets.rtp_destination = socket_address();
                q.sockets.rtcp_peer_sdp = socket_address();
                q.rtcp.rtcp_active = 0;
            }
        };
        fill(port);
        for (int peer : p.links.connected_ports)
            if (leg_port_valid(peer))
                fill(peer);
    }
    // Runs after every stream is set up, because send_media_update builds the peer's SDP through
    // make_passthrough_sdp, which reads the passthrough_sdp stored above. The mode must be copied
    // first, or the peer would send its own local SDP instead.
    for (int peer : p.links.connected_ports) {
        if (!leg_port_valid(peer))
            continue;
        call_port_at(peer).sdp.passthrough_mode = p.sdp.passthrough_mode;
        send_media_update(peer);
    }
}

// Returns true in every case, also for a bad port or an ignored repeat, so the result does not
// tell whether anything changed.
bool process_sdp(int port, const sdp_session& sdp, bool over_tls)
{
    if (!leg_port_valid(port))
        return true;
    call_port& p = call_port_at(port);
    // Catches the same SDP arriving twice, for example in a 183 and again in the 200. After our
    // answer has gone out (states 4 and 5) the same text counts as a new offer and is processed in
    // full.
    if ((p.sdp.sdp_state == 1 || p.sdp.sdp_state == 2) && sdp_same(sdp, p.sdp.remote_sdp) &&
        equals(sdp_audio_media_value(sdp), sdp_audio_media_value(p.sdp.remote_sdp))) {
        leg_log_lazy(LOG_MEDIA, 8, p.log_domain, [&](str& l) {
            str_format1(l, "Port %d: Ignore double SDP", format_arg_int(port));
        });
        return true;
    }
    // Only an outstanding offer of ours makes this SDP an answer; from all other states, 4 and 5
    // included, it is a new offer.
    p.sdp.sdp_state = p.sdp.sdp_state == 3 ? 2 : 1;
    // A running fax keeps its own media; only the peer's address follows.
    if (!fax_is_inactive(p.t38.fax)) {
        process_t38_answer(port, sdp);
        return true;
    }
    // With the setting on, one audio line is enough for the call to count as audio. Without it
    // every media line must be audio, so audio plus video counts as not audio and goes to
    // pass-through when ports are connected. An SDP without media lines is never audio.
    bool search = equals_cstr(srv_read_registry(SETTING_SEARCH_AUDIO), "true");
    bool any_audio = false, all_audio = !sdp.media.empty(), has_fax = false;
    for (const sdp_media& m : sdp.media) {
        bool audio = equals_cstr(m.media_type, "audio");
        any_audio = any_audio || audio;
        all_audio = all_audio && audio;
        has_fax = has_fax ||
                  (equals_cstr(m.media_type, "image") && equals_nocase_cstr(m.protocol, "udptl"));
    }
    bool has_audio = search ? any_audio : all_audio;
    // The far end switches an answered call to fax (T.38 annex D): the
    // port answers it as a fax receiver, and the control side hears "G".
    if (has_fax && p.links.connected_ports.empty() && is_answered_code(p.dialog.sip_state) &&
        !equals_cstr(srv_read_registry(SETTING_T38_ENABLED), "false")) {
        // When the fax did not become active, the SDP goes on to the ordinary audio path below.
        if (process_t38_offer(port, sdp))
            post_dtmf(port, 'G');
        if (!fax_is_inactive(p.t38.fax))
            return true;
    }
    // An audio call between connected ports is also passed through when the mode is already 2.
    if (!p.links.connected_ports.empty() && (!has_audio || p.sdp.passthrough_mode == 2)) {
        passthrough_media(port, p, sdp, has_fax);
        return true;
    }
    terminated_media(port, p, sdp, over_tls);
    return true;
}

// Sets the port's codec to the first format of our local audio description, then rebuilds the
// payload map from that description.
void choose_codec(int port)
{
    if (!leg_port_valid(port))
        return;
    call_port& p = call_port_at(port);
    for (const sdp_media& m : p.sdp.local_sdp.media) {
        if (!equals_cstr(m.media_type, "audio"))
            continue;
        if (!m.formats.empty()) {
            // Must come before the map is cleared: the format number is looked up in the map
            // filled from the peer's offer.
            int codec = codec_map_codec(p.codecs.pt_map, format_number(m.formats.front()));
            set_port_codec(port, codec);
            leg_log_lazy(LOG_MEDIA, 6, p.log_domain, [&](str& l) {
                str_format2(l, "Port %d: Choose codec %s", format_arg_int(port),
                            format_arg_string(codec_rtpmap_name(p.codecs.codec)));
            });
        }
        codec_map_clear(p.codecs.pt_map);
        add_static_formats(p, port, m, false);
        for (const str& line : m.attributes) {
            str value;
            if (string_char_at(line, 0) == 'a' && equals_cstr(attribute_name(line, value), "rtpmap"))
                add_rtpmap(p, port, value, false);
        }
    }
}

static void add_media_headers(int port, sip_message& m)
{
    supported_list(port, m);
    add_header(m, leg_text("Allow-Events"), leg_text("refer"));
    add_header(m, leg_text("Accept"), leg_text("application/sdp"));
    str agent = user_agent_string();
    if (!string_is_empty(agent))
        add_header(m, leg_text("User-Agent"), agent);
}

// Sends the SDP that the present state calls for, if the call state allows one. The offer state is
// moved before the message is built, since it decides whether codecs are chosen and whether
// offer_sent is set.
void send_media_update(int port)
{
    if (!leg_port_valid(port))
        return;
    call_port& p = call_port_at(port);
    int s = p.dialog.sip_state;
    // States up to 100 have no response yet that could carry an SDP, and from 300 on the call has
    // failed.
    if (s < 101)
        return;
    if (s >= 300) {
        leg_log_lazy(LOG_SIP, 8, p.log_domain, [&](str& l) {
            str_format1(l, "Update: Don't update codecs because call is in state %d",
                        format_arg_int(s));
        });
        return;
    }
    // Here a bare 180 goes out in place of an SDP, and the offer state stays as it is.
    if (s >= 180 && s <= 199 && p.dialog.update_while_ringing) {
        send_invite_response(port, 180, leg_text("Ringing"));
        return;
    }
    // Without codecs there is nothing to describe. Pass-through needs none, because it sends the
    // connected port's SDP.
    if (p.sdp.passthrough_mode == 0 && p.codecs.available_codecs.empty())
        return;
    bool open_invite = !sip_message_is_unset(p.dialog.invite_2);
    switch (p.sdp.sdp_state) {
    // An offer answered while ringing, say at 183, gives state 4; at 200 it gives 5.
    case 1: p.sdp.sdp_state = s <= 199 ? 4 : 5; break;
    case 5: break;
    case 4:
        if (s > 199) {
            p.sdp.sdp_state = 5;
            if (open_invite) {
                send_invite_response_with_body(port, s, p.headers.sip_state_reason, p.sdp.local_sdp);
                return;
            }
        }
        break;
    default: p.sdp.sdp_state = 3; break;
    }
    // Only an answer settles the codec here. In state 3 the choice comes with the peer's answer,
    // in terminated_media.
    if (p.sdp.passthrough_mode == 0 && (p.sdp.sdp_state == 4 || p.sdp.sdp_state == 5))
        choose_codec(port);
    // While an INVITE of the peer is still stored, the SDP goes in a response to it rather than in
    // a request of our own.
    if (open_invite) {
        if (p.sdp.passthrough_mode == 0)
            send_invite_response_with_body(port, s, p.headers.sip_state_reason, p.sdp.local_sdp);
        else
            send_invite_response_with_body(port, s, p.headers.sip_state_reason, make_passthrough_sdp(port));
        return;
    }
    sip_message m;
    bool update = p.dialog.peer_allows_update &&
                  !equals_cstr(srv_read_registry(SETTING_SUPPORT_UPDATE), "false");
    // A re-INVITE is possible only once the call is answered, so before 200 a peer without UPDATE
    // gets nothing. UPDATE may be used while the call is still ringing.
    if (!update) {
        if (s < 200)
            return;
        p.dialog.invite_sent = 1;
    }
    const str& method = update ? sip_method_update : sip_method_invite;
    make_request(m, method, p.headers.local_party, p.headers.remote_party, p.call_id, method);
    body_part body;
    if (p.sdp.passthrough_mode != 0)
        body_part_init(body, make_passthrough_sdp(port));
    else
        body_part_init(body, p.sdp.local_sdp);
    m.body_parts.push_back(body);
    add_media_headers(port, m);
    m.secure_only = p.srtp.srtp_request != 0;
    if (p.sdp.sdp_state == 3)
        p.dialog.offer_sent = 1;
    send_request(port, m);
}

static bool has_audio_formats(const sdp_session& sdp)
{
    for (const sdp_media& m : sdp.media)
        if (equals_cstr(m.media_type, "audio") && !m.formats.empty())
            return true;
    return false;
}

// Makes sure the port has codecs and a local audio description with formats before it sends. When
// no codec can be found it returns without sending, and answer_call recognises that by the list
// still being empty.
void update_local_media(int port)
{
    if (!leg_port_valid(port))
        return;
    call_port& p = call_port_at(port);
    if (p.codecs.available_codecs.empty())
        update_codecs(port);
    if (p.codecs.available_codecs.empty())
        return;
    // A prepared port already carries one audio description, but without
    // formats: left so, the answer would name only PCMU (format 0), which
    // the caller may never have offered (RFC 3264 6.1).
    if (!has_audio_formats(p.sdp.local_sdp))
        write_sdp_media(port);
    send_media_update(port);
}

// The answer time is noted only when the port has codecs. Otherwise the call is refused with 415.
void answer_call(int port)
{
    if (!leg_port_valid(port))
        return;
    call_port& p = call_port_at(port);
    update_local_media(port);
    if (!p.codecs.available_codecs.empty()) {
        p.timing.answer_time = clock_now_ns();
        return;
    }
    // State and reason are set before send_hangup, which ends the leg according to its dialog
    // state.
    p.dialog.sip_state = 415;
    p.headers.sip_state_reason = leg_text("Unsupported Media Type");
    leg_log_lazy(LOG_MEDIA, 5, p.log_domain, [&](str& l) {
        str_format1(l, "Port %d: Available codec list is empty when trying to connect",
                    format_arg_int(port));
    });
    send_hangup(port, leg_text("bye"));
}

// Builds this port's SDP from the one its first connected port received. The result is an empty
// default session when there is no valid connected port.
sdp_session make_passthrough_sdp(int port)
{
    sdp_session out;
    sdp_session_default_init(out);
    if (!leg_port_valid(port))
        return out;
    call_port& p = call_port_at(port);
    if (p.links.connected_ports.empty())
        return out;
    int peer = *p.links.connected_ports.begin();
    if (!leg_port_valid(peer))
        return out;
    // Each call raises the version, say from 7 to 8, so call this only for an SDP that will be
    // sent. The id and version are this leg's own because the peer of this dialog must see one
    // continuous session, not the numbers of the other call.
    p.sdp.local_sdp.session_version = increment_decimal(p.sdp.local_sdp.session_version);
    sdp_session_assign(out, call_port_at(peer).sdp.passthrough_sdp);
    out.session_id = p.sdp.local_sdp.session_id;
    out.session_version = p.sdp.local_sdp.session_version;
    out.origin_user = leg_text("-");
    out.session_name = leg_text("-");
    rewrite_passthrough_sdp(port, out);
    return out;
}

// Stores a new asserted identity and, when notify is set and it differs from what was known, tells
// the peer within the dialog. The identity is stored even if no request goes out.
void send_cid(int port, const str& identity, bool notify)
{
    if (!leg_port_valid(port))
        return;
    call_port& p = call_port_at(port);
    if (!string_is_empty(p.route.trunk)) {
        mutex_must_own(srv_run_mutex, "send_cid", 1);
        const srv_trunk* t = srv_trunk_find(p.route.trunk);
        // A trunk that is found but has no cid_update value keeps the old identity; a trunk name
        // that is not found does not stop the change.
        if (t != nullptr && string_is_empty(t->cid_update))
            return;
    }
    bool changed;
    // With no identity stored yet, the comparison is with the leg's local party: a different
    // display name or a different user part counts as a change, a different host alone does not.
    if (string_is_empty(p.headers.hdr_p_asserted_identity)) {
        name_addr na;
        name_addr_from_text(na, identity);
        str display = name_addr_display(na);
        if (!equals(display, name_addr_display(p.headers.local_party)))
            changed = true;
        else
            changed = !equals(sip_uri_user(name_addr_uri_const(na)),
                              sip_uri_user(name_addr_uri_const(p.headers.local_party)));
    } else {
        changed = !equals(p.headers.hdr_p_asserted_identity, identity);
    }
    p.headers.hdr_p_asserted_identity = identity;
    if (!notify || !changed)
        return;
    if (p.dialog.sip_state > 179 || p.route.cid_change_allowed) {
        const str& method = p.dialog.peer_allows_update ? sip_method_update : sip_method_info;
        sip_message m;
        make_request(m, method, p.headers.local_party, p.headers.remote_party, p.call_id, method);
        send_request(port, m);
        return;
    }
    leg_log_lazy(LOG_MEDIA, 9, p.log_domain, [&](str& l) {
        str_format2(l, "Port %d: Could not change CID in state %d", format_arg_int(port),
                    format_arg_int(p.dialog.sip_state));
    });
}

// Overwrites only what the lines name: a "c" line replaces the RTP host, an "a=rtcp:" line the
// RTCP port and, if it has a fourth word, the RTCP host. Callers preset the RTP address and fill
// in missing RTCP values afterwards.
void sdp_rtcp_address(host_port& rtp, host_port& rtcp, const std::vector<str>& lines)
{
    for (const str& line : lines) {
        if (string_char_at(line, 0) == 'c') {
            rtp.host = parse_ip_address(word_by_set(line, 2, leg_text(" ")));
        } else if (equals_cstr(str_left(line, 7), "a=rtcp:")) {
            str v = trim(substr_from(line, 7), blanks());
            rtcp.port = to_int(word_by_set(v, 0, leg_text(" ")));
            if (!string_is_empty(word_by_set(v, 3, leg_text(" "))))
                rtcp.host = parse_ip_address(word_by_set(v, 3, leg_text(" ")));
        }
    }
}

namespace {

// Holds references to the caller's address and sockets, so it must not outlive the open_rtp_port
// call it is passed to.
struct transparent_pair {
    const str& bind_address;
    udp_socket& rtp;
    udp_socket& rtcp;
};

// Callback that tries one port number: RTP on n, RTCP on n + 1. If the second cannot be opened the
// first is closed again, so a failed try does not leave half a pair behind.
bool open_transparent_pair(void* context, int n)
{
    transparent_pair& t = *static_cast<transparent_pair*>(context);
    if (!udp_open_socket(t.rtp, n, t.bind_address, false))
        return false;
    if (!udp_open_socket(t.rtcp, n + 1, t.bind_address, false)) {
        udp_close(t.rtp);
        return false;
    }
    return true;
}

} // namespace

// Opens a socket pair within the port range of the given port. log_port only appears in the log
// line, where it names the port whose SDP caused the opening. An RTP socket that is already open
// is left alone.
void open_transparent_ports(int port, int log_port, const str& bind_address, udp_socket& rtp,
                            udp_socket& rtcp)
{
    if (!leg_port_valid(port) || rtp.fd >= 0)
        return;
    call_port& p = call_port_at(port);
    transparent_pair pair{ bind_address, rtp, rtcp };
    int n = open_rtp_port(static_cast<int>(p.sockets.port_range_low), static_cast<int>(p.sockets.port_range_high),
                          open_transparent_pair, &pair);
    // Zero means no pair was opened, so there is nothing to mark with the TOS value.
    if (n == 0)
        return;
    udp_set_tos(rtp, p.sockets.tos);
    udp_set_tos(rtcp, p.sockets.tos);
    leg_log_lazy(LOG_MEDIA, 8, p.log_domain, [&](str& l) {
        str_format3(l, "Port %d: Open transparent ports %d and %d", format_arg_int(log_port), format_arg_int(n),
                    format_arg_int(n + 1));
    });
}
