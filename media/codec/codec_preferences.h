// A call port's codec preference order and the codecs it can use on its
// leg. Server timer thread, srv_run_mutex held.
#pragma once

struct str;

// An empty text takes srv_codec_list; otherwise the known names of the
// text (split at single blanks) up to limit, then telephone-event. Stores
// codec_lock, the limit and the in-band DTMF mode with them.
void set_codec_preferences(int port, const str& codec_text, bool codec_lock,
                           const str& inband_dtmf_mode, int limit);
// available_codecs := the preferences the leg can use: first those that
// the connected port's and this port's maps both hold (once the peer's
// SDP is past our offer), then the rest of those this port's SDP allows;
// telephone-event last and never alone.
void update_codecs(int port);
