// What the RTP send and receive paths ask of the media units built later
// (RTCP, DTMF relay, conferences, fax, capture, the
// quality record) and of the dialog layer; SRTP, STUN and pass-through have
// their own headers (srtp.h, media_stun.h, passthrough.h). Each
// is defined by its owner.
// Ports by number; srv_run_mutex held.
#pragma once
#include <cstdint>
#include "core/str.h"

struct socket_address;

// RTCP on the port's sockets; the RTCP report timer (media/rtp/rtcp.h).
void on_rtcp(int port, const str& datagram, const socket_address& source, int64_t arrival_ns);
void send_rtcp_update(int port);

// Packet capture of the port (nothing while none runs).
void pcap_add_rtp(int port, const str& packet, const socket_address& source,
                  const socket_address& destination, int64_t time_ns);

// DTMF: report to the control side, relay to the other leg, and the
// relay of a telephone event queued in a stream slot (send side).
void handle_dtmf(int port, int event);
void relay_dtmf(int port, int event);
void relay_telephone_event(int port);

// Conference input of a member.
bool conference_takes_input(int port);
void conference_member_input(uint32_t conference, int port, const str& frame);
void conference_member_flush(uint32_t conference, int port);

// Fax: the T.38 sender's next packet, fax over audio (send and receive).
str t38_next_packet(int port);
bool audio_fax_active(int port);
str audio_fax_next_samples(int port);
// True once when the fax over audio is over and the port should hang up.
bool audio_fax_call_over(int port);
void fax_receive_audio(int port, const str& audio);



// The port's media time-out callback (media/port/port_timers.h).
void rtp_hangup(int port);

// Dialog layer: receive keys installed after an SSRC change; the tone
// detectors of the port's decoded audio.
void update_srtp_rx_keys(int port);
void detect_inband_tones(int port, const str& audio);
// The digit the detector hears now, -1 none ('0'..'9', '*', '#', 'A'..'D').
int dtmf_detected_digit(int port);
// True when the constant-tone detector reports a hit for this audio.
bool detect_constant_tone(int port, const str& audio);
