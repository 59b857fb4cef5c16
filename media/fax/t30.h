// The T.30 procedure of a fax over T.38 (ITU-T T.30, T.38 clause 7): one
// record per call port (fax_state, fax_records.h) serves both directions.
// With pages stored the port sends them; without, it receives and writes
// the document. The media clock steps it every 20 ms (t38_next_packet,
// which returns the UDPTL packet to send now); the UDPTL receiver hands in
// HDLC octets, frame ends and image data in packet order.
//
// HDLC frames are written in T.38 octet order: an octet's first bit on the
// line is its most significant bit (address FF, control C0 or C8 for the
// final frame, then the FCF: DIS 01, DCS 41 or C1 with the X bit).
//
// Media thread and command dispatcher, under srv_run_mutex. Log lines:
// MEDIA, "Port %d: ...", global and in the log of the port's domain.
#pragma once
#include <cstdint>
#include <vector>
#include "core/str.h"

struct fax_state;

// The clock of the DCS wait (monotonic ns); tests put their own.
extern int64_t (*fax_clock)();

// The record as a call port is built: empty, port 1024, reset.
void fax_state_init(fax_state& f);
void fax_state_copy(fax_state& dst, const fax_state& src);
fax_state& fax_state_assign(fax_state& dst, const fax_state& src);
// Ends the fax call (the port is cleared): counters, ids, schedule,
// redundancy history, pages and the document's texts go; the file name,
// the port number and the receiver's line buffers stay.
void fax_state_reset(fax_state& f);
// Back to idle (the peer changed), unless idle already.
void fax_state_stop(fax_state& f);
// "idle" .. "recv_mcf" for 0..16, "send_dcn" and "done" for 18 and 19,
// "failed" for anything else.
const char* t30_state_name(uint32_t state);

// One T.4-coded page to send; total is the number of pages the control
// side announces with the first.
void fax_add_page(fax_state& f, const str& page, int total_pages);

// One step of 20 ms: the UDPTL packet to send now (the previous one again
// when the step builds none; empty: nothing to send).
str t38_next_packet(fax_state& f);
// Enters the state ("Port %d: Going from %s to %s", level 7) and queues
// what it sends: CSI and DIS (1), CFR (4), MCF (7).
void t30_set_state(fax_state& f, uint32_t state);
// Schedules the frames' octets at the V.21 pace (26666 us each) with a
// frame-end marker and 250 ms after each frame, behind a 1 s preamble that
// starts 200 ms from now. Entries due at a time already taken stay.
void t30_queue_frames(fax_state& f, const std::vector<str>& frames);
void t30_send_frame(fax_state& f, const str& frame);
// The preamble's step or the next due octet; false once nothing is left.
bool t30_send_next_hdlc(fax_state& f);
// The frame we send as CSI: FF C0 02 and the id in 20 octets, last
// character first, each bit-reversed.
str t30_csi_frame(const str& local_id);

// Received HDLC octets; at a frame end the frame is handled once by its
// FCF and then cleared. Octets before its first FF are dropped with a log
// line, a frame is cut at FAX_HDLC_FRAME_MAX octets, and a frame with a
// bad FCS is logged and handled like a good one.
void t38_receive_hdlc(fax_state& f, const str& octets, bool frame_end, bool bad_fcs);
// Received image data: fed to the line decoder while a page comes in
// (receive_fax); the end also closes the training check or the page.
void t38_receive_t4_data(fax_state& f, const str& octets);
void t38_receive_t4_end(fax_state& f, const str& octets);

// The frame handlers, with the frame's octets from the FCF's successor on.
void t30_on_dis(fax_state& f, const str& field);
void t30_on_dcs(fax_state& f, const str& field);
void t30_on_tsi(fax_state& f, const str& field);
void t30_on_cfr(fax_state& f);
void t30_on_mps(fax_state& f, const str& field);
void t30_on_eop(fax_state& f, const str& field);
// The sender's answers after a page and after training, and the end.
void t30_on_mcf(fax_state& f, bool retrain);
void t30_on_rtn(fax_state& f);
void t30_on_ftt(fax_state& f);
void t30_on_dcn(fax_state& f);

// The log domain of the fax call's port; 0 outside 0..1023.
int fax_log_domain(const fax_state& f);
