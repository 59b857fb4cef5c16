// Sub-records of a call port that the fax layer owns. Server side, under
// srv_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

constexpr int T30_FAILED = 17;

// A fax over T.38.
struct fax_state {
    int32_t port = 1024;   // call port of the fax call; 1024 until one starts
    str local_id;          // empty while no fax runs
    str file_name;         // receives the document
    int32_t t30_state = 0;
    int32_t pages = 0;
};

// Ends the fax call; the port number and file name stay.
inline void fax_state_reset(fax_state& f)
{
    f.local_id = str();
    f.t30_state = 0;
    f.pages = 0;
}
inline bool fax_is_inactive(const fax_state& f) { return string_is_empty(f.local_id); }
inline bool fax_state_failed(const fax_state& f) { return f.t30_state == T30_FAILED; }

// A fax received over audio.
struct audio_fax_state {
    int32_t state = 0; // 0 idle
};

inline void audio_fax_reset(audio_fax_state& f) { f = audio_fax_state(); }
inline bool audio_fax_is_idle(const audio_fax_state& f) { return f.state == 0; }
inline bool audio_fax_receiving(const audio_fax_state& f)
{
    return f.state == 3 || f.state == 4 || f.state == 7 || f.state == 8;
}
