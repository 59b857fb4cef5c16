// Sub-records of a call port that recording, recording metadata and packet
// capture own. Server side, under srv_run_mutex.
#pragma once
#include <cstdint>
#include <map>
#include <vector>
#include "core/records.h"
#include "core/str.h"
#include "media/audio/audio_records.h"

// One recording of a call port, under its key in the port's recorders.
// The media path feeds only entries with a file name.
struct recording_entry {
    str file_name;
    recording_writer writer;
    int32_t format = 0;     // WAV code: 49 GSM, 7 mu-law, 1 linear, 2 stereo
    int32_t max_length = 0; // seconds, 0 for no limit
    uint8_t append = 0;     // continue an existing file
};

// Recording metadata (RFC 7865) of the port that calls a recording server;
// filled when the session id is set. media/record/siprec.h writes it.
struct siprec_group {
    str group_id;
    str associate_time;
    str disassociate_time;
};

struct siprec_session {
    str session_id;
    std::vector<str> sip_session_ids;
    std::vector<str> reasons;
    str group_ref;
    str start_time;
    str stop_time;
};

struct siprec_participant {
    str participant_id;
    std::map<str, str> names; // address of record -> display name
};

struct siprec_stream {
    str stream_id;
    str session_id;
    str label;
};

struct siprec_session_recording_assoc {
    str session_id;
    str associate_time;
    str disassociate_time;
};

struct siprec_participant_session_assoc {
    str participant_id;
    str session_id;
    str associate_time;
    str disassociate_time;
};

struct siprec_participant_stream_assoc {
    str participant_id;
    std::vector<str> send;
    std::vector<str> recv;
};

struct siprec_metadata {
    str start_time;
    str end_time;
    std::vector<siprec_group> groups;
    siprec_session session;
    std::vector<siprec_participant> participants;
    std::vector<siprec_stream> streams;
    std::vector<siprec_session_recording_assoc> session_recording_assocs;
    std::vector<siprec_participant_session_assoc> participant_session_assocs;
    std::vector<siprec_participant_stream_assoc> participant_stream_assocs;
};

inline void siprec_clear(siprec_metadata& m) { m = siprec_metadata(); }
inline bool siprec_is_filled(const siprec_metadata& m) { return !string_is_empty(m.session.session_id); }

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
