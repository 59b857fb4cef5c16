// The SDP media description of a call port.
#include "media/port/port_sdp.h"

#include "core/encoding.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "media/codec/payload_type_map.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/srv/srv_command.h"
#include "media/srv/srv_settings.h"

// Rebuilds the audio part of a call port's local SDP from the port's current state.
// write_sdp_media empties the formats and attributes of each audio description and lets the add_
// helpers append to them, so the order of the calls is the order of the lines. write_sdp_crypto
// later swaps just the key line and leaves the rest alone. The port is also written to: the ICE
// credentials drawn here are kept in it for the next rebuild. The trunk lookup goes through a
// pointer so that it can be exchanged.
bool (*sdp_trunk_has_ice)(const str& trunk) = srv_trunk_has_ice;

namespace {

const str audio_text = str_from_cstr("audio");

str crypto_line(const call_port& p)
{
    str line;
    // 30 key bytes are 40 characters: one line, standard alphabet.
    str_format3(line, "a=crypto:%d %s inline:%s", format_arg_int(p.srtp.crypto_tag),
                format_arg_string(p.srtp.crypto_suite), format_arg_string(base64_encode(p.srtp.srtp_tx_key, 0)));
    return line;
}

// The format must hold exactly one %d, which receives the payload type; more conversions would
// have no argument.
void add_line(sdp_media& m, const char* format, int value)
{
    str line;
    str_format1(line, format, format_arg_int(value));
    m.attributes.push_back(line);
}

void add_codecs(sdp_media& m, const call_port& p)
{
    for (int codec : p.codecs.available_codecs) {
        // A payload type in the call's own map wins over the default. With opus mapped to 111 the
        // lines carry 111. A negative result means no number is known, and a codec without either
        // number is left out of formats and attributes alike, so no format appears without its
        // rtpmap line.
        int payload_type = codec_map_payload_type(p.codecs.pt_map, codec);
        if (payload_type < 0)
            payload_type = default_payload_type(codec);
        if (payload_type < 0)
            continue;
        str line;
        // opus/48000/2: RFC 7587 6.1 requires the channel count.
        str_format2(line, codec == codec_opus ? "a=rtpmap:%d %s/2" : "a=rtpmap:%d %s",
                    format_arg_int(payload_type), format_arg_string(codec_rtpmap_name(codec)));
        m.attributes.push_back(line);
        m.formats.push_back(str_from_int(payload_type));
        // The fmtp line follows its rtpmap directly: 0-15 covers the sixteen DTMF events, and
        // annexb=no rules out the G.729 silence frames.
        if (codec == codec_telephone_event)
            add_line(m, "a=fmtp:%d 0-15", payload_type);
        else if (codec == codec_g729)
            add_line(m, "a=fmtp:%d annexb=no", payload_type);
        else if (codec == codec_opus)
            add_line(m,
                     "a=fmtp:%d maxplaybackrate=16000;sprop-maxcapturerate=16000;"
                     "maxaveragebitrate=64000;stereo=0;sprop-stereo=0;usedtx=0",
                     payload_type);
    }
}

void add_ptime(sdp_media& m, const call_port& p)
{
    // The port's own packet time wins. The packet-size setting steps in only when always-send is
    // "true", and if that is empty too no ptime line is written.
    str value = p.rtp_tx.ptime_text;
    if (string_is_empty(value) && equals_cstr(srv_read_registry(SETTING_ALWAYS_SEND_PTIME), "true"))
        value = srv_read_registry(SETTING_PACKET_SIZE);
    if (string_is_empty(value))
        return;
    m.attributes.push_back(str_from_cstr("a=ptime:") + value);
}

void add_rtcp_xr(sdp_media& m, const call_port& p)
{
    if (!p.rtcp.rtcp_xr_enabled)
        return;
    static const char* const tokens[6] = {
        "pkt-loss-rle", "pkt-dup-rle", "pkt-rcpt-times", "rcvr-rtt=all", "stat-summary=loss,dup,jitt",
        "voip-metrics",
    };
    // The first enabled option brings the attribute name and later ones a blank, so options 0 and
    // 5 give "a=rtcp-xr:pkt-loss-rle voip-metrics". With all options off the line stays empty and
    // is not added.
    str line;
    for (int i = 0; i < 6; i++) {
        if (!p.rtcp.rtcp_xr_options[i])
            continue;
        append_cstr(line, string_is_empty(line) ? "a=rtcp-xr:" : " ");
        append_cstr(line, tokens[i]);
    }
    if (!string_is_empty(line))
        m.attributes.push_back(line);
}

// Our direction answers the peer's: what it only sends we only receive.
str direction_word(const call_port& p)
{
    const char* word = "sendrecv";
    for (const sdp_media& remote : p.sdp.remote_sdp.media) {
        if (!equals(remote.media_type, audio_text))
            continue;
        // Other direction values, an empty one included, leave word as it is, so without a
        // restricting answer the result is sendrecv.
        if (equals_cstr(remote.direction, "a=sendonly"))
            word = "recvonly";
        else if (equals_cstr(remote.direction, "a=recvonly"))
            word = "sendonly";
        else if (equals_cstr(remote.direction, "a=inactive"))
            word = "inactive";
    }
    return str_from_cstr(word);
}

void add_ice(sdp_media& m, call_port& p)
{
    if (string_is_empty(p.route.trunk) || !sdp_trunk_has_ice(p.route.trunk))
        return;
    // RFC 8839 4.4.1.1.1: changed credentials mean an ICE restart, and the
    // media thread checks requests against ice_local_pwd: draw them once.
    if (string_is_empty(p.sdp.ice_local_ufrag) || string_is_empty(p.sdp.ice_local_pwd)) {
        p.sdp.ice_local_ufrag = random_alnum(16);
        p.sdp.ice_local_pwd = random_alnum(24);
    }
    m.attributes.push_back(str_from_cstr("a=ice-ufrag:") + p.sdp.ice_local_ufrag);
    m.attributes.push_back(str_from_cstr("a=ice-pwd:") + p.sdp.ice_local_pwd);
    // Component 1 is RTP and component 2 RTCP, hence the different port placeholders.
    m.attributes.push_back(str_from_cstr("a=candidate:1 1 UDP 1 {x-pre-adrs} {x-pre-lport} typ host"));
    m.attributes.push_back(str_from_cstr("a=candidate:1 2 UDP 2 {x-pre-adrs} {x-pre-cport} typ host"));
}

} // namespace

void write_sdp_media(int port)
{
    call_port& p = call_port_at(port);
    for (sdp_media& m : p.sdp.local_sdp.media) {
        if (!equals(m.media_type, audio_text))
            continue;
        m.formats.clear();
        m.attributes.clear();
        // Both conditions guard the protocol as well: without a key, or with the trunk option
        // "false", the description keeps the protocol it already had.
        if (!string_is_empty(p.srtp.srtp_tx_key) && !equals_cstr(p.srtp.trunk_srtp_option, "false")) {
            m.attributes.push_back(crypto_line(p));
            m.protocol = p.srtp.media_profile;
        }
        add_codecs(m, p);
        add_ptime(m, p);
        add_rtcp_xr(m, p);
        m.attributes.push_back(str_from_cstr("a=") + direction_word(p));
        add_ice(m, p);
    }
}

void write_sdp_crypto(int port)
{
    call_port& p = call_port_at(port);
    if (string_is_empty(p.srtp.srtp_tx_key))
        return;
    str line = crypto_line(p);
    for (sdp_media& m : p.sdp.local_sdp.media) {
        if (!equals(m.media_type, audio_text))
            continue;
        for (str& attribute : m.attributes) {
            // The prefix "a=crypto:" is 9 characters long. A description without such a line gets
            // none added, so one that write_sdp_media left without SRTP stays that way.
            if (string_length(attribute) >= 9 && equals_cstr(str_left(attribute, 9), "a=crypto:")) {
                attribute = line;
                break;
            }
        }
    }
}
