// The media modes of a call port and RTP pass-through: a port connected to
// exactly one other, with nothing of its own to mix in, forwards that leg's
// packets with its own header numbering (and its own SRTP) instead of
// decoding, mixing and encoding them. Also the unchanged relay (pure relay,
// ZRTP, STUN answers) and the destinations of extra media streams.
//
// Numbering: the first packet forwarded after a (re)synchronisation is
// marked and continues the port's own sequence and timestamp; later ones
// keep the source's gaps. Ports by number; srv_run_mutex held.
#pragma once
#include <cstdint>
#include "core/str.h"

struct socket_address;
struct extra_media_stream;

// determine_pt_mode (media/port/port_services.h) chooses the mode.

// An ICE leg whose keys or first media are still missing.
bool srtp_keys_pending(int port);

// Sends the datagram unchanged on the port's active RTP sockets.
void send_rtp_passthrough(int port, const str& datagram, int64_t arrival_ns);
// An RTP packet around payload with the port's numbering, marker 0 or 0x80,
// protected when the port sends SRTP; an empty payload sends nothing.
void send_rtp_passthrough_srtp(int port, const str& payload, int marker, int payload_type,
                               int64_t arrival_ns);

// What the receive path hands the pass-through decision: the packet as the
// consumers saw it (plain payload; an event generated from in-band DTMF
// replaces payload, timestamp and codec).
struct passthrough_packet {
    str payload;
    uint32_t timestamp = 0;
    int codec = -1;
    int marker = 0;           // 0x80 when the received packet was marked
    bool ssrc_changed = false; // a new SSRC, or an SRTP sender restarted at ROC 0
};
// For a connected port other in pass-through, the packet received on port:
// true when it was forwarded or dropped (its processing ends), false when
// other falls back (or stays) and gets it by transcoding.
bool passthrough_deliver(int other, int port, const passthrough_packet& packet, int64_t arrival_ns);

// Extra media streams: a datagram from source arrived on the stream's RTP
// or RTCP socket; the destination follows a new source after 100 ms quiet.
void change_rtp_passthrough_destination(extra_media_stream& stream, int port, const socket_address& source,
                                        int64_t now_ns);
void change_rtcp_passthrough_destination(extra_media_stream& stream, int port, const socket_address& source,
                                         int64_t now_ns);
// Sets the destination; without force only a still unset one.
bool passthrough_rtp_destination(extra_media_stream& stream, int port, const socket_address& address, bool force);
bool passthrough_rtcp_destination(extra_media_stream& stream, int port, const socket_address& address, bool force);
