// The DTLS-SRTP handshake of a web client's WebRTC call, run on the control
// side in the call's webclient_call::dtls: the call port reports its DTLS
// events (WIRE_WEBRTC_DTLS), every flight goes back to it as
// WIRE_WRTC_DTLS_OUTPUT "send", packed into datagrams of at most 1400 bytes,
// and is sent again after 1, 2, 4, 8, 16 and 32 s until the handshake
// completes; then the exported keys go to the port as WIRE_WRTC_DTLS_OUTPUT
// "keys". Control side, under ctrl_run_mutex (control task thread and control
// timer queue).
//
// Decisions:
// - A datagram that arrives while the call's DTLS state has not been
//   started (a ClientHello before our 200 starts the server role, or input
//   after "dtlsclean") is dropped: the peer sends its flight again.
// - Keys go out only for the profiles SRTP_AES128_CM_HMAC_SHA1_80 (1) and
//   _32 (2); any other profile is logged and no keys are posted, so the
//   media stays unkeyed rather than keyed wrongly.
#pragma once
#include <map>
#include <vector>
#include "core/str.h"

// The records of a flight, in order, packed into datagrams: a record joins
// the datagram before it while the two stay within 1400 bytes, so a longer
// record travels alone.
std::vector<str> webrtc_pack_flight(const std::map<int, str>& records);

// WIRE_WEBRTC_DTLS: fields Call-ID, event ("dtlsstart", "dtlsclean", anything
// else is input) and data.
void webrtc_dtls(const str& value);
// Sends the call's current flight, then posts the keys when the handshake
// is complete or arms the next retransmission. Also the timer's callback.
void webrtc_retransmit(const str& call_id);
// WIRE_WRTC_DTLS_OUTPUT "send" with the buffer, which is emptied; nothing for
// empty.
void webrtc_send(const str& call_id, str& datagram);
