// Sub-records of a call port that the fax layer owns: the fax over T.38
// (fax_state: the T.30 procedure, its UDPTL counters and redundancy, the
// pages to send and the receiving side with its document) and the fax
// received over audio. Server side, under srv_run_mutex. The operations
// are in t30.h (procedure), udptl.h (transport) and t38_port.h (the port).
#pragma once
#include <cstdint>
#include <map>
#include <vector>
#include "core/str.h"
#include "media/fax/fax_receiver.h"
#include "media/fax/v21_modem.h"
#include "media/fax/v29_demod.h"
#include "runtime/udp_socket.h"

// T.30 states (t30.cpp draws the machine). 18 and 19 end a fax call with
// DCN; 17 gives up. Any other value is named "failed".
enum t30_state {
    T30_IDLE = 0,             // both: counts steps, then picks the role
    T30_SEND_DIS = 1,         // receiver: CSI and DIS going out
    T30_RECEIVE_DCS = 2,      // receiver: 5 s for the DCS
    T30_RECEIVE_TRAINING = 3, // receiver: the TCF comes in
    T30_SEND_CFR = 4,         // receiver: CFR going out
    T30_RECEIVE_FAX = 5,      // receiver: page data feeds the decoder
    T30_RECEIVE_NEXT = 6,     // receiver: page over, MPS or EOP expected
    T30_SEND_MCF = 7,         // receiver: MCF going out
    T30_RECEIVE_DCN = 8,      // named only
    T30_RECEIVE_DIS = 9,      // sender: waits for the DIS
    T30_SEND_DCS = 10,        // sender: DCS going out
    T30_SEND_TRAINING = 11,   // sender: TCF going out
    T30_SEND_PAGE = 12,       // sender: a page going out
    T30_SEND_MPS = 13,        // sender: MPS going out
    T30_SEND_EOP = 14,        // sender: EOP going out
    T30_RECEIVE_CFR = 15,     // sender: waits for CFR or FTT
    T30_RECV_MCF = 16,        // sender: waits for MCF, RTP or RTN
    T30_FAILED = 17,          // the port is hung up
    T30_SEND_DCN = 18,        // either: DCN going out, then 19
    T30_DONE = 19,            // the port is hung up
};

// A fax over T.38, in the call port's field `fax`.
struct fax_state {
    fax_receiver receiver;               // receiving side and its document
    uint32_t state = T30_IDLE;
    int32_t step = 0;                    // steps (20 ms) since the state was entered
    int32_t port = 1024;                 // call port; 1024 until a fax starts
    int32_t tx_seq = 0;                  // UDPTL number of the next packet sent
    int32_t rx_seq = 0;                  // UDPTL number of the next IFP expected
    str hdlc_rx;                         // octets of the HDLC frame coming in
    str remote_id;                       // the far station's TSI
    str local_id;                        // our CSI; non-empty while a fax call runs
    str file_name;                       // receives the document
    std::map<int32_t, str> sent_ifps;    // IFPs with their length octet, by packet number + 1
    str out_packet;                      // the UDPTL packet of the current step
    uint32_t redundancy = 3;             // earlier IFPs carried in each packet
    std::map<int32_t, str> hdlc_schedule; // octets and frame-end markers by due time, us
    int32_t hdlc_elapsed_us = 0;         // since the frames were scheduled
    int32_t preamble_step = 0;
    bool in_preamble = false;
    int64_t deadline = 0;                // the DCS wait ends (monotonic ns); 0 unset
    uint32_t dis_retries = 0;
    std::vector<str> pages;              // T.4-coded pages to send
    str tx_data;                         // image octets still to send
    int32_t page_index = 0;              // the page being sent
    // What the procedure keeps beyond the plain steps:
    bool document_written = false;       // the document went to its file once
    uint8_t last_post_page = 0;          // FCF of our last MPS or EOP, 0 none
    int32_t trainings = 0;               // DCS and TCF sent for the current page
    bool frame_capped = false;           // hdlc_rx reached FAX_HDLC_FRAME_MAX
};

// An HDLC frame is cut here (T.30 frames are at most 256 octets with the
// FCS); the rest of it is dropped.
constexpr int FAX_HDLC_FRAME_MAX = 256;

inline bool fax_is_inactive(const fax_state& f) { return string_is_empty(f.local_id); }
inline bool fax_state_failed(const fax_state& f) { return f.state == T30_FAILED; }
// The fax call is over: the port hangs up once no packet is left to send.
inline bool fax_call_over(const fax_state& f) { return f.state == T30_FAILED || f.state == T30_DONE; }

// A fax received over audio (audio_fax.h has the machine and its states).
struct audio_fax_state {
    uint32_t state = 0;       // 0 idle .. 10 done
    fax_receiver receiver;    // receiving side and its document
    int32_t domain = 0;       // log domain of the port
    int32_t port = 0;
    v21_modem v21;            // control frames, both ways
    v29_demodulator v29;      // training check and pages
    uint32_t clock = 0;       // samples sent since construction
    uint32_t deadline = 0;    // clock at which the current wait ends
    str remote_id;            // from TSI
    str local_id;             // sent in CSI
    str file_name;            // receives the document
    int32_t rate = 0;         // 9600 or 7200, from DCS
    int32_t rx_bits = 0;      // V.29 bits since DCS, CFR or MPS
    int32_t call_over = 0;    // DCN came after the document: hang up
};

inline void audio_fax_reset(audio_fax_state& f) { f = audio_fax_state(); }
inline bool audio_fax_is_idle(const audio_fax_state& f) { return f.state == 0; }
// State 10 still listens: for the sender's DCN, which ends the call.
inline bool audio_fax_receiving(const audio_fax_state& f)
{
    return f.state == 3 || f.state == 4 || f.state == 7 || f.state == 8 || f.state == 10;
}

// Fax of a call port: over T.38 (its UDPTL sockets and peer) or over audio.
struct port_fax {
    int32_t t38_option = 0; // T.38 was offered
    audio_fax_state audio_fax; // fax received over audio
    fax_state fax; // fax over T.38
    udp_socket t38_socket_v4; // UDPTL sockets
    udp_socket t38_socket_v6;
    socket_address t38_peer; // where UDPTL goes
    socket_address t38_source; // where the peer's UDPTL comes from
    int64_t last_t38_time = 0; // arrival of the last UDPTL packet (monotonic ns)
};
