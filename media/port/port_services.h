// What the call-port table asks of the SIP layers and of the media units.
// Each is defined by its owner. Server side, under srv_run_mutex.
#pragma once
#include <cstdint>
#include <vector>
#include "core/str.h"

// Dialog-ID table of the SIP layer (owner value 1 for call ports).
void register_call_id(const str& call_id, const str& tag, int owner);
void unregister_call_id(const str& call_id, const str& tag);
// Removes the pending SIP packets of the Call-ID that belong to the port,
// both timers disarmed.
void drop_pending_packets(const str& call_id, int port);
// Clears the whole table of pending SIP packets.
void clear_pending_packets();
// Dialog layer.
void send_hangup(int port, const str& reason);
void set_local_contact(int port);
void clear_vq_report_values(int port);
void update_srtp_tx_keys(int port);
// Server-side registrations and trunks.
void clear_srv_registrations();
void clear_srv_trunks();

// Media units.
void set_rtp_timeout(int port, int seconds);
void set_abs_timeout(int port, int seconds, const str& reason);
void determine_pt_mode(int port);
void set_port_conference(int port, uint32_t conference);
void clear_conferences();
void pcap_close(int port);

// What the call leg and its dialog commands ask of the media units.
// Aims the RTP and RTCP sockets at the peer's SDP address.
bool apply_rtp_destination(int port);
// Starts the media clock's sending for the port.
void start_sending(int port);
// Plays the blank-separated files (empty stops playing).
void set_play_spec(int port, const str& list, bool flag);
// Starts a capture of the port's packets (number 0 or less: none).
void start_pcap(int port, int number, const str& file_name);
// Frees a port whose caller never came back (media/port/port_timers.h).
void cleanup_hangup(int port);
