// Stand-ins for media-engine services that are not built yet; each keeps
// its callers working with the least behaviour.
#include <vector>

#include "core/str.h"
#include "media/audio/audio_records.h"
#include "media/codec/payload_type_map.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/port/port_services.h"
#include "runtime/timer.h"

struct socket_address;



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

bool audio_fax_active(int) { return false; }
str audio_fax_next_samples(int) { return str(); }
void fax_receive_audio(int, const str&) {}

