// What the command handlers ask of the fax, capture, conference, SRTP and
// REFER units; each is defined by its owner. Server side, under
// srv_run_mutex.
#pragma once
#include <cstdint>
#include <vector>
#include "core/str.h"

struct socket_address;

// --- conferences ---------------------------------------------------------------

bool conference_exists(uint32_t conference);
void set_conference_talk_restricted(uint32_t conference, bool on);
// Plays the blank-separated files at once or behind the one in progress.
void queue_conference_announcement(uint32_t conference, const str& files);

// --- keys, capture, fax --------------------------------------------------------

void set_srtp_keys(int port, const str& material, const str& profile, const str& mki,
                   const str& role);
// Capture number 0 or less starts nothing.
void start_pcap(int port, int number, const str& file_name);
void pcap_add_sent_rtp(int port, const socket_address& from, const socket_address& to,
                       const str& packet);
void fax_add_page(int port, const str& page, int total_pages);
// False when the fax could not start (no T.38 socket).
bool start_t38_fax(int port, const str& file_name, bool ced, bool t38);
// A fax received over audio (CED, V.21, V.29) on the port.
void audio_fax_start(int port, const str& local_id, const str& file_name, int log_domain);

// --- the REFER of a call port's dialog (the call leg) --------------------------

void send_refer_notify(int port, const str& body);
void send_refer_response(int port, int code, uint32_t cseq, const str& reason);
