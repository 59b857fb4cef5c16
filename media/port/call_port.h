// One call leg of the server side: the SIP dialog and everything its media
// needs. 1024 of them live in one array built at start-up (call_ports,
// media/port/call_port_table.h); the index is the port number that log
// lines and messages carry. A record never moves and is never freed while
// the process runs: it is free (port_index -1) or allocated for a Call-ID,
// and its fields are reset in place between calls.
//
// The record is a list of sub-records, each declared by the module that
// owns it: the dialog (sip/dialog/dialog_records.h), RTP, RTCP and SRTP
// (media/rtp/rtp_records.h), the coders and the codec choice
// (media/codec_state.h, media/codec/payload_type_map.h), tones and DTMF
// (sip/dialog/dtmf_records.h), playback (media/audio/audio_records.h),
// recording and capture (media/record/recording_records.h), fax
// (media/fax/fax_records.h), the conference seat (media/port/conference.h)
// and the timers (media/port/port_timers.h). Between calls each goes back
// to its value-initialised form (call_port_table.cpp), so a new field
// needs no line in the resets.
//
// Plain value: other ports are named by number only. Touched only under
// srv_run_mutex (server timer thread, and the media thread on its receive
// paths). Times are monotonic nanoseconds, 0 unset.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>
#include "core/records.h"
#include "core/str.h"
#include "media/audio/audio_records.h"
#include "media/codec/payload_type_map.h"
#include "media/codec_state.h"
#include "media/fax/fax_records.h"
#include "media/jitter_entry.h"
#include "media/port/conference.h"
#include "media/port/port_timers.h"
#include "media/record/recording_records.h"
#include "media/rtp/rtp_records.h"
#include "runtime/timer.h"
#include "runtime/udp_socket.h"
#include "sip/dialog/dialog_records.h"
#include "sip/dialog/dtmf_records.h"
#include "sip/message/name_addr.h"
#include "sip/message/sdp_session.h"
#include "sip/message/sip_message.h"
#include "sip/message/sip_uri.h"

constexpr int CALL_PORT_COUNT = 1024;
constexpr int STREAM_SLOT_ENTRIES = 16;
// A ring of 16 holds at most 15, so full and empty stay apart.
constexpr int STREAM_SLOT_MAX_QUEUED = 15;
static_assert(RECORDING_QUEUE_ENTRIES == STREAM_SLOT_ENTRIES, "the recording queue indexes as a slot ring");

struct stream_slot_entry {
    str audio;
    int32_t codec = 0;
    int32_t timestamp = 0;
};

// A ring through which another port hands 10 ms audio to this one.
struct stream_slot {
    uint8_t event_idle = 1;  // no telephone event relayed from this slot
    int32_t source_port = -1; // -1 free
    int32_t source_kind = -1; // 0 connected, 1 listener
    int32_t read_index = 0;
    int32_t write_index = 0;
    stream_slot_entry entries[STREAM_SLOT_ENTRIES];
};

// The ports whose media this one is joined to, and the slots through which
// their audio arrives.
struct port_links {
    std::set<int32_t> connected_ports; // ports whose media is joined to this one
    std::set<int32_t> listener_ports; // ports listening into this one
    int32_t peer_port = -1; // the port this one was connected to last; -1 none
    stream_slot stream_slots[2]; // rings through which other ports hand us audio
};

struct call_port {
    int32_t port_index = -1; // own number while allocated, -1 free
    str call_id;             // the SIP Call-ID the port is allocated for
    int32_t log_domain = 0;  // domain whose log gets the port's lines; 0 or less: none
    dialog_headers headers;
    dialog_auth auth;
    dialog_route route;
    dialog_progress dialog;
    dialog_sdp sdp;
    rtp_sockets sockets;
    rtp_receive_state rtp_rx;
    rtp_send_state rtp_tx;
    rtcp_state rtcp;
    srtp_state srtp;
    port_coders coders;
    codec_choice codecs;
    port_tones tones;
    port_playback play;
    port_recording rec;
    port_fax t38;
    conference_membership conf;
    port_links links;
    port_timing timing;

    // The Initial values; sockets closed, timers idle, coders fresh.
    call_port();
    // Member-wise. Sockets cannot be shared: a copy's sockets are closed
    // (the only copies are of the closed prototype).
    call_port(const call_port& other);
    call_port& operator=(const call_port& other);
    ~call_port() = default;
};

// Construction in place: every member back to its Initial value; closes
// sockets and disarms timers the record held.
void call_port_init(call_port& p);
void call_port_copy(call_port& dst, const call_port& src);
call_port& call_port_assign(call_port& dst, const call_port& src);
// Releases in reverse member order: timers disarmed, sockets closed, coder
// states released, containers emptied. The record stays usable.
void call_port_destroy(call_port& p);

// --- accessors ---------------------------------------------------------------

inline bool call_port_is_free(const call_port& p) { return p.port_index < 0; }
inline bool call_port_is_sending(const call_port& p) { return p.rtp_tx.sending != 0; }
inline bool pcap_is_active(const call_port& p) { return p.rec.pcap_id > 0; }
int recording_queue_size(const call_port& p);
inline bool quality_block_flag(const call_port& p) { return p.rtcp.quality.xr_enabled != 0; }
inline socket_address& local_rtp_address_of(call_port& p) { return p.sockets.local_rtp_address; }
inline const socket_address& media_socket_address(const udp_socket& s) { return udp_local_address(s); }
// Only 0..1023 is taken; anything else leaves peer_port as it is.
void set_peer_port(call_port& p, int n);
// On also sets media_profile to "RTP/SAVP".
void set_srtp_request(call_port& p, bool on);
// Arms abs_timer with "Maximum call duration" when seconds > 0.
void set_max_call_duration(call_port& p, int seconds);

inline void zero_u32(uint32_t& v) { v = 0; }
inline void zero_u64(uint64_t& v) { v = 0; }
// Port not 0, address set and not the IPv4 any-address.
bool address_is_usable(const socket_address& a);

// --- stream slots ------------------------------------------------------------

int stream_slot_size(const stream_slot& s);
void stream_slot_rewind(stream_slot& s);
// The After-a-reset values; queued texts stay until overwritten.
void reset_stream_slot(stream_slot& s);
// First slot with no source: indexes 0, source and kind stored; false (and
// nothing changed) when both slots have a source.
bool claim_stream_slot(call_port& p, int source_port, int kind);
// Resets every slot fed by that source and kind.
void release_stream_slot(call_port& p, int source_port, int kind);
// Queues 10 ms behind the last entry (timestamp + 80); false and dropped
// when 15 are queued already.
bool stream_slot_push(stream_slot& s, const str& audio, int codec);
// Puts a telephone event at the head of the slot fed by (source, kind):
// payload plus extra byte into entry 0, read 0, write 1. False when no
// slot is fed by them.
bool queue_event_in_stream_slot(call_port& p, int source_port, int kind, int value,
                                const str& payload, uint8_t extra);
