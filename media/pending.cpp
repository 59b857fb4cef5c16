// Stand-ins for media-engine services that are not built yet; each keeps
// its callers working with the least behaviour.
#include "media/pending.h"
#include <vector>

#include "core/str.h"
#include "media/audio/audio_records.h"
#include "media/codec/payload_type_map.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/port/port_services.h"
#include "runtime/timer.h"

struct socket_address;

// --- the media loop ---
void resource_hangup(int, int, int, int) {}

// --- media clock, timers, pass-through, conferences, capture, recording ---
// No media time-out timer yet: only the seconds are kept.
void set_rtp_timeout(int port, int seconds) { call_port_at(port).rtp_timeout = seconds; }
void set_abs_timeout(int, int, const str&) {}
void set_port_conference(int, uint32_t) {}
void clear_conferences() {}
void recording_writer_close(int, const str&) {}

// --- what the call leg and the dialog commands ask of media units ---
#include "media/srv/srv_messages.h"
// The caller never came back: the control side ends the leg, the port goes.
void cleanup_hangup(int port)
{
    post_hangup(port, str_from_cstr("timeout"), str());
    erase_call_port(port);
}


// --- what the command handlers need of the media clock, mixing,
// conferences, SRTP, capture and fax (media/srv/srv_services.h) ---
#include "core/format.h"
#include "media/srv/srv_services.h"

namespace {
str seam_args(const char* format, int a, int b)
{
    str s;
    str_format2(s, format, format_arg_int(a), format_arg_int(b));
    return s;
}
} // namespace

// No conference table yet: no number names a conference.
bool conference_exists(uint32_t) { return false; }
void set_conference_talk_restricted(uint32_t, bool) {}
void queue_conference_announcement(uint32_t, const str&) {}
// No fax over audio yet: the start is only noted.
void audio_fax_start(int port, const str& local_id, const str& file_name, int)
{
    str s = seam_args("%d %d", port, string_length(local_id));
    append_char(s, ' ');
    append(s, file_name);
    note_seam_call("audio_fax_start", s);
}

// --- behind the RTP send and receive paths (media/rtp/media_seams.h) ---
#include "media/rtp/media_seams.h"
#include "media/srv/srv_messages.h"
#include "media/rtp/rtp_records.h"

// Only the report to the control side; nothing is relayed yet.
void handle_dtmf(int port, int event)
{
    static const char keys[] = "0123456789*#ABCD";
    char digit = event >= 0 && event < 16 ? keys[event] : static_cast<char>(event);
    post_dtmf(port, digit);
}
void relay_dtmf(int, int) {}
// No event relay yet: the queued event is dropped so that audio flows on.
void relay_telephone_event(int port)
{
    for (stream_slot& s : call_port_at(port).stream_slots) {
        if (stream_slot_size(s) > 0 && s.entries[s.read_index].codec == codec_telephone_event)
            s.read_index = (s.read_index + 1) % STREAM_SLOT_ENTRIES;
        s.event_idle = 1;
    }
}
bool conference_takes_input(int) { return false; }
void conference_member_input(uint32_t, int, const str&) {}
void conference_member_flush(uint32_t, int) {}
bool audio_fax_active(int) { return false; }
str audio_fax_next_samples(int) { return str(); }
void fax_receive_audio(int, const str&) {}
void recording_writer_append(recording_writer& writer, const str& frame) { writer.written += string_length(frame); }

// --- the media time-out (not built yet): the time-out callback ends a
// port whose forced clean-up is due and hangs up any other ---
#include "media/srv/srv_messages.h"

void rtp_hangup(int n)
{
    if (n < 0 || n >= CALL_PORT_COUNT)
        return;
    call_port& p = call_port_at(n);
    if (p.port_index != n)
        return;
    if (!equals_cstr(p.hangup_reason, "forced_cleanup")) {
        send_hangup(n, str_from_cstr("timeout"));
        return;
    }
    post_hangup(n, str_from_cstr("timeout"), str());
    erase_call_port(n);
}

// --- INFO relays (not built yet): nothing reaches the other legs ---
void relay_aoc_info(int, const str&) {}
void relay_info_body(int, const str&) {}
