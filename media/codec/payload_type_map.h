// The payload-type map of a call: RTP payload type to codec number and
// back. Server side, under srv_run_mutex.
#pragma once
#include <cstdint>
#include <map>

struct payload_type_map {
    std::map<int32_t, int32_t> codec_of; // payload type -> codec number
    std::map<int32_t, int32_t> type_of;  // codec number -> payload type
};

inline void payload_type_map_clear(payload_type_map& m)
{
    m.codec_of.clear();
    m.type_of.clear();
}

// The telephone-event codec number, fixed by the codec registry at start-up.
extern int codec_telephone_event;
struct str;
// "PCMU/8000" ... of a codec number; empty when not registered.
str codec_rtpmap_name(int codec);
