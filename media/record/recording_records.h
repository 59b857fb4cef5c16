// Sub-records of a call port that recording, recording metadata and packet
// capture own. Server side, under srv_run_mutex.
#pragma once
#include <cstdint>
#include <vector>
#include "core/records.h"
#include "core/str.h"
#include "media/audio/audio_records.h"
#include <map>

// One open recording of a call.
struct recording_entry {
    str file_name;
    recording_writer writer;
    int32_t format = 0;
    int32_t max_length = 0;
    uint8_t append = 0;
    int32_t samples = 0;
    int32_t bytes = 0;
};

inline void recording_entry_init(recording_entry& e, const str& file_name, int format,
                                 int max_length, bool append)
{
    e = recording_entry();
    e.file_name = file_name;
    e.format = format;
    e.max_length = max_length;
    e.append = append ? 1 : 0;
}

// Recording metadata of a call sent to a recording server.
struct siprec_metadata {
    str session_id;
    std::vector<str> participants;
    str document;
};

inline void siprec_clear(siprec_metadata& m) { m = siprec_metadata(); }

// A SIP message kept until the call's capture starts.
struct pcap_sip_entry {
    str message;
    socket_address source;
    socket_address destination;
    int64_t time_ns = 0;
};

inline void pcap_sip_entry_init(pcap_sip_entry& e, const str& message, const socket_address& source,
                                const socket_address& destination, int64_t time_ns)
{
    e.message = message;
    e.source = source;
    e.destination = destination;
    e.time_ns = time_ns;
}

// Audio handed to the recorders waits in a ring of 16.
constexpr int RECORDING_QUEUE_ENTRIES = 16;

// Recording and packet capture of a call port.
struct port_recording {
    std::map<str, recording_entry> recorders; // open recordings by name
    siprec_metadata siprec; // metadata for a recording server
    uint8_t recording_muted = 0; // audio goes to the recorders as silence
    int32_t recording_queue_read = 0; // ring of audio waiting for the recorders
    int32_t recording_queue_write = 0;
    str recording_queue[RECORDING_QUEUE_ENTRIES];
    int32_t pcap_id = 0; // capture of the call; 0 none
    std::vector<pcap_sip_entry> pcap_pending; // SIP messages kept until the capture starts
};
