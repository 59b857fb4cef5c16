// Codec preferences and the available list of a call port.
#include "media/codec/codec_preferences.h"

#include <set>

#include "core/format.h"
#include "core/lists.h"
#include "media/codec/payload_type_map.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "runtime/log.h"

namespace {

// Turns a codec text into a port's preference order, then filters that order into the list its leg
// can use. set_codec_preferences only stores values in the call_port; update_codecs reads them
// together with the SDP state and payload type maps of the port and its peer, so it has to run
// again after any of these change. Both ask wants() before formatting a log line and send it
// through port_line.
constexpr int CAT_MEDIA = 2;

// Global log and domain log are checked separately, so a line can reach both, one or neither. A
// log_domain of 0 or less leaves only the global log.
void port_line(const call_port& p, int level, const str& text)
{
    if (log_enabled(CAT_MEDIA, level))
        log_add_message_global(CAT_MEDIA, level, 0, text, empty_str);
    if (p.log_domain > 0 && log_enabled_domain(CAT_MEDIA, level, p.log_domain))
        log_add_message_domain(CAT_MEDIA, level, p.log_domain, text, empty_str);
}

// The two checks of port_line joined, asked beforehand to spare the formatting. Keep both in step,
// or lines are formatted for nothing or lost.
bool wants(const call_port& p, int level)
{
    return log_enabled(CAT_MEDIA, level) ||
           (p.log_domain > 0 && log_enabled_domain(CAT_MEDIA, level, p.log_domain));
}

// States 0 (nothing exchanged) and 3 (our offer outstanding) say nothing
// about what the far end supports.
bool sdp_known(const call_port& p) { return p.sdp.sdp_state != 0 && p.sdp.sdp_state != 3; }

// Payload type 0 is a valid hit, hence >= 0; a negative result means the map lacks the codec.
bool has_payload_type(const call_port& p, int codec) { return codec_map_payload_type(p.codecs.pt_map, codec) >= 0; }

} // namespace

void set_codec_preferences(int port, const str& codec_text, bool codec_lock,
                           const str& inband_dtmf_mode, int limit)
{
    call_port& p = call_port_at(port);
    if (string_is_empty(codec_text)) {
        // The default list is taken whole: limit does not shorten it, and telephone-event is
        // present only if srv_codec_list holds it.
        p.codecs.codec_preferences = srv_codec_list;
        if (wants(p, 7)) {
            str line;
            str_format2(line, "Port %d: Set codec preference count %d", format_arg_int(port),
                        format_arg_int(static_cast<int>(p.codecs.codec_preferences.size())));
            port_line(p, 7, line);
        }
    } else {
        p.codecs.codec_preferences.clear();
        for (const str& part : split(codec_text, ' ')) {
            int codec = codec_from_name(part);
            // Unknown names are dropped and use up none of the limit; repeated names are kept and
            // do count. A limit of 0 or less admits no codec from the text.
            if (codec > 0 && static_cast<int>(p.codecs.codec_preferences.size()) < limit)
                p.codecs.codec_preferences.push_back(codec);
        }
        // Appended outside the limit, so the list can hold limit + 1 entries.
        p.codecs.codec_preferences.push_back(codec_telephone_event);
        if (wants(p, 7)) {
            str line;
            str_format3(line, "Port %d: Set codecs to %s preference count %d", format_arg_int(port),
                        format_arg_string(codec_text),
                        format_arg_int(static_cast<int>(p.codecs.codec_preferences.size())));
            port_line(p, 7, line);
        }
    }
    p.codecs.codec_lock = codec_lock ? 1 : 0;
    // A negative limit would wrap to a huge unsigned value, so it is stored as 0.
    p.codecs.codec_preference_limit = limit < 0 ? 0 : static_cast<uint32_t>(limit);
    p.tones.inband_dtmf_mode = inband_dtmf_mode;
}

void update_codecs(int port)
{
    call_port& p = call_port_at(port);
    p.codecs.available_codecs.clear();
    // Shared by both passes: a codec taken in the first is not added again in the second, and a
    // repeated preference counts once.
    std::set<int> handled;
    bool telephone_event = false;
    auto take = [&](int codec) {
        handled.insert(codec);
        // Only noted here, since its place at the end is settled after both passes.
        if (codec == codec_telephone_event) {
            telephone_event = true;
            return;
        }
        p.codecs.available_codecs.push_back(codec);
        if (wants(p, 9)) {
            str line;
            str_format2(line, "Port %d: Adding codec %s to available list", format_arg_int(port),
                        format_arg_string(codec_rtpmap_name(codec)));
            port_line(p, 9, line);
        }
    };

    // The range check guards the table lookup; a port without a valid peer goes straight to the
    // second pass.
    if (p.links.peer_port >= 0 && p.links.peer_port < CALL_PORT_COUNT) {
        const call_port& peer = call_port_at(p.links.peer_port);
        // The order is still this port's own. Preferences 2, 3, 6, 1 with a peer that holds 6 and
        // 1 take 6 here and 2, 3 below, giving 6, 2, 3, 1.
        for (int codec : p.codecs.codec_preferences)
            if (sdp_known(peer) && has_payload_type(p, codec) && has_payload_type(peer, codec) &&
                handled.count(codec) == 0)
                take(codec);
    }
    for (int codec : p.codecs.codec_preferences) {
        // Until this port's SDP is known, its map rules nothing out and the remaining preferences
        // pass.
        if (sdp_known(p) && !has_payload_type(p, codec)) {
            if (codec != 0 && wants(p, 9)) {
                str line;
                str_format2(line, "Port %d: Connected device does not support codec %s",
                            format_arg_int(port), format_arg_string(codec_rtpmap_name(codec)));
                port_line(p, 9, line);
            }
            continue;
        }
        if (handled.count(codec) == 0)
            take(codec);
    }
    // RFC 4733 events ride along with an audio codec, never alone.
    if (telephone_event && !p.codecs.available_codecs.empty())
        p.codecs.available_codecs.push_back(codec_telephone_event);

    int preferences = static_cast<int>(p.codecs.codec_preferences.size());
    if (p.codecs.available_codecs.empty()) {
        if (wants(p, 3)) {
            str line;
            str_format2(line, "Port %d: Update codecs preference size %d, available codecs list is empty",
                        format_arg_int(port), format_arg_int(preferences));
            port_line(p, 3, line);
        }
    } else if (wants(p, 9)) {
        str line;
        str_format3(line, "Port %d: Update codecs preference size %d, available codecs size %d",
                    format_arg_int(port), format_arg_int(preferences),
                    format_arg_int(static_cast<int>(p.codecs.available_codecs.size())));
        port_line(p, 9, line);
    }
}
