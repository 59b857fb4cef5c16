// WIRE_WRTC_DTLS_OUTPUT to the server side: the DTLS relay of a web client's
// WebRTC call hands the call port a datagram to send, the exported SRTP keys,
// or the hold that makes it wait for a new handshake. Control side.
#pragma once
#include "core/str.h"

// "send": the bytes go out as one UDP datagram from the call port.
void post_wrtc_dtls_send(const str& call_id, const str& datagram);
// "keys": the 60 bytes of "EXTRACTOR-dtls_srtp", the use_srtp profile
// (two bytes, big-endian), its MKI and our role, "server" or "client".
void post_wrtc_dtls_keys(const str& call_id, const str& material, const str& profile, const str& mki,
                         const str& role);
// "reset": the call is put on hold.
void post_wrtc_dtls_reset(const str& call_id);
