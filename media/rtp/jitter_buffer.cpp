// The jitter buffer of a call port: four entries in sequence order, the
// head played when a fifth arrives, the numbers of the last four played
// remembered so that late repeats are dropped.
#include "media/rtp/jitter_buffer.h"

#include <utility>

#include "media/codec/payload_type_map.h"
#include "media/codec_state.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "runtime/profiler.h"
#include "sip/dialog/dtmf_records.h"
#include "sip/dialog/dtmf_tone.h"

namespace {

// Subtracting as unsigned wraps instead of overflowing, so numbers on both sides of the int32_t
// limit stay close: INT32_MIN minus INT32_MAX gives 1.
int32_t signed_distance(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// The payload of src is given up, so a caller must overwrite or clear src afterwards, as both
// shifting loops here do.
void move_entry(jitter_entry& dst, jitter_entry& src)
{
    dst.sequence = src.sequence;
    dst.codec = src.codec;
    dst.payload = std::move(src.payload);
}

// Needs at least one entry, since the count is unsigned and is lowered at the end. A head that is
// neither decodable nor a usable event adds no audio but is still recorded as played and removed.
void play_head(call_port& p, str& out)
{
    jitter_entry& head = p.rtp_rx.jitter_entries[0];
    int codec = head.codec;
    if (codec_is_decodable(codec)) {
        append(out, decode_audio(p.coders.codec_state_rx, codec, head.payload, true));
        // Decoded audio ends a running tone, so the next event counts its duration from zero.
        p.tones.tone_count = 0;
        tone_state_reset(p.tones.tone_rx);
    } else if (p.tones.rx_event_payload_type >= 0 && codec == codec_telephone_event &&
               string_length(head.payload) >= 4) {
        // Byte 0 is the event and bytes 2 and 3 its duration so far, high byte first. Packets with
        // durations 160, 320 and 320 render two steps of 80, two more, then none.
        int event = string_char_at(head.payload, 0);
        int duration = (string_char_at(head.payload, 2) << 8) | string_char_at(head.payload, 3);
        // Each packet of an event renders the part of its duration not yet
        // heard, so repeats do not lengthen the tone.
        while (p.tones.tone_count < duration && string_length(out) <= JITTER_EVENT_TONE_MAX - 1) {
            append(out, dtmf_tone_frame(p.tones.tone_rx, event));
            p.tones.tone_count += 80;
        }
    }
    // A full history drops its oldest number first, so the append below stays inside the array: 1
    // 2 3 4 becomes 2 3 4, then takes 5.
    if (p.rtp_rx.jitter_position == JITTER_ENTRIES) {
        for (int i = 0; i + 1 < JITTER_ENTRIES; i++)
            p.rtp_rx.jitter_played[i] = p.rtp_rx.jitter_played[i + 1];
        p.rtp_rx.jitter_position--;
    }
    p.rtp_rx.jitter_played[p.rtp_rx.jitter_position++] = head.sequence;
    // Moved down, not copied: each copy of a payload joins and leaves its
    // block's ring, and this runs for every decoded packet.
    for (uint32_t i = 0; i + 1 < p.rtp_rx.jitter_count; i++)
        move_entry(p.rtp_rx.jitter_entries[i], p.rtp_rx.jitter_entries[i + 1]);
    // With a single entry nothing was shifted and the slot still holds the payload just played;
    // clearing it releases that.
    p.rtp_rx.jitter_entries[p.rtp_rx.jitter_count - 1].payload = str();
    p.rtp_rx.jitter_count--;
}

} // namespace

// Telephone events are refused here because play_head renders them on its own branch.
bool codec_is_decodable(int codec)
{
    if (codec < 0 || codec == codec_telephone_event || codec == codec_cn)
        return false;
    return codec == codec_internal || codec == codec_pcmu || codec == codec_pcma || codec == codec_gsm ||
           codec == codec_g726_32 || codec == codec_g722 || codec == codec_g729 || codec == codec_opus ||
           codec == codec_l16 || codec == codec_l16l || codec == codec_l16b;
}

str flush_jitter_buffer(int port, int n)
{
    static int point = -1;
    if (point < 0)
        profile_register(point, "flush_jitter_buffer");
    profile_scope scope;
    profile_enter(scope, point);
    call_port& p = call_port_at(port);
    str out;
    // Stopping at an empty buffer lets n exceed the entries held; zero or less plays nothing.
    for (int i = 0; i < n && p.rtp_rx.jitter_count > 0; i++)
        play_head(p, out);
    profile_leave(scope);
    return out;
}

str run_through_jitter_buffer(int port, int32_t sequence, int codec, const str& payload, bool ssrc_changed)
{
    static int point = -1;
    if (point < 0)
        profile_register(point, "run_through_jitter_buffer");
    profile_scope scope;
    profile_enter(scope, point);
    call_port& p = call_port_at(port);
    str out;
    if (p.rtp_rx.jitter_count > 0) {
        // A new source numbers its packets independently. The old audio is played out and the
        // history forgotten, so equal numbers are not taken for repeats and the new packet plays
        // at once below.
        if (ssrc_changed) {
            append(out, flush_jitter_buffer(port, static_cast<int>(p.rtp_rx.jitter_count)));
            p.rtp_rx.jitter_position = 0;
        } else {
            // With the head at 100, packet 116 is still sorted in, while 117 first plays out all
            // that is held.
            int32_t d = signed_distance(sequence, p.rtp_rx.jitter_entries[0].sequence);
            if (d < -JITTER_WINDOW || d > JITTER_WINDOW)
                append(out, flush_jitter_buffer(port, static_cast<int>(p.rtp_rx.jitter_count)));
        }
    }
    for (int i = 0; i < p.rtp_rx.jitter_position; i++)
        if (p.rtp_rx.jitter_played[i] == sequence) {
            profile_leave(scope);
            return out;
        }
    for (uint32_t i = 0; i < p.rtp_rx.jitter_count; i++)
        if (p.rtp_rx.jitter_entries[i].sequence == sequence) {
            profile_leave(scope);
            return out;
        }
    // Room is made after both repeat checks, so a duplicate does not push the head out early.
    if (p.rtp_rx.jitter_count == JITTER_ENTRIES)
        append(out, flush_jitter_buffer(port, 1));

    // The head is never displaced: a packet older than it goes behind it.
    uint32_t at = p.rtp_rx.jitter_count;
    // With 10, 12 and 13 held, 11 gets index 1; so does 9, since the search starts behind the
    // head.
    for (uint32_t i = 1; i < p.rtp_rx.jitter_count; i++)
        if (signed_distance(p.rtp_rx.jitter_entries[i].sequence, sequence) > 0) {
            at = i;
            break;
        }
    // Going from the end down, each entry moves into a slot already vacated.
    for (uint32_t i = p.rtp_rx.jitter_count; i > at; i--)
        move_entry(p.rtp_rx.jitter_entries[i], p.rtp_rx.jitter_entries[i - 1]);
    jitter_entry& e = p.rtp_rx.jitter_entries[at];
    e.sequence = sequence;
    e.codec = codec;
    e.payload = payload;
    p.rtp_rx.jitter_count++;

    // With no history the packet is played immediately. That records its number, so later packets
    // wait until the buffer is full.
    if (p.rtp_rx.jitter_position == 0 && p.rtp_rx.jitter_count > 0)
        append(out, flush_jitter_buffer(port, 1));
    profile_leave(scope);
    return out;
}
