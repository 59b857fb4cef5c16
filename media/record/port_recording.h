// Call recording on the server side: the recordings of a call port, each
// under a key that the control side chooses, fed by the 10 ms media path;
// and the recording call to an outside recording server (SIPREC, RFC 7865)
// that listens into the recorded call. The command handlers (75 start or
// stop, 5 rename, 70 mute) are declared in media/srv/srv_command.h.
// srv_run_mutex held throughout.
#pragma once
#include "core/str.h"

// The WAV code of a format name of the start command: "gsm" and "true"
// 49, "linear" 1, "linear2" 2, anything else (case matters) 7.
int recording_format_code(const str& name);
// Starts or restarts the recording under key into name; an empty name
// stops it (the file is completed and reported with WIRE_RECORDING_FILE). A key
// that is not recording makes a stop do nothing.
void add_record_file(int port, const str& key, const str& name, int format, int max_seconds, bool append);
// The recording under key gets name when its file is closed; nothing for
// an unknown key.
void rename_port_recording(int port, const str& key, const str& name);
// Calls the recording server at uri ("sip:" or "sips:") with a new port
// that hears both directions of the recorded port; max_seconds arms its
// maximum call duration (0 none). False when no port was free (logged).
bool start_siprec_call(int recorded_port, const str& uri, int max_seconds);
