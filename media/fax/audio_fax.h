// A fax received as audio in a call's RTP stream: the port answers as the
// called terminal over V.21 (control frames) and V.29 (training check and
// pages) and writes the PDF document as the T.38 receiver does.
//
// States of audio_fax_state (fax_records.h), moved by:
//   0 idle        --audio_fax_start--> 1
//   1 CED         --modulator idle: CSI + DIS--> 2
//   2 CSI + DIS   --idle--> 3
//   3 wait DCS    --DCS--> 4; --3 s--> CSI + DIS again, 2
//   4 training    --carrier down after > 256 bits: CFR--> 6; --3 s: FTT--> 5
//   5 FTT         --idle--> 3
//   6 CFR         --idle--> 7
//   7 page        --carrier down after > 1024 bits--> 8
//   8 wait post   --MPS: MCF--> 9; --EOP: MCF, document--> 10
//   9 MCF         --idle--> 7
//   10 done: MCF, then silence; the sender's DCN ends the call (the port
//      hangs up as after a fax over T.38)
// fax_tx_audio_frame moves the transmit side, fax_receive_audio the
// receive side, audio_fax_on_frame the frames. Time is the count of
// samples sent (24000 = 3 s).
//
// Media thread and server timer thread, under srv_run_mutex.
#pragma once
#include "core/str.h"

struct audio_fax_state;

void audio_fax_state_init(audio_fax_state& f);
// Stores the identity, file and log context and starts CED. A fax started
// again on the port begins a new document.
void audio_fax_start(audio_fax_state& f, const str& local_id, const str& file_name, int domain, int port);
void audio_fax_goto_ced(audio_fax_state& f);
// n samples of outgoing audio, 16-bit host order (2n bytes).
str fax_tx_audio_frame(audio_fax_state& f, int n);
void audio_fax_send_csi_dis(audio_fax_state& f);
// One received packet's samples, 16-bit host order.
void fax_receive_audio(audio_fax_state& f, const str& samples);
// A frame from the V.21 receiver, its FCS included.
void audio_fax_on_frame(audio_fax_state& f, const str& frame);
// True once, after the sender's DCN that follows the document.
bool audio_fax_take_call_over(audio_fax_state& f);
