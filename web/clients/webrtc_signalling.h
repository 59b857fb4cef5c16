// SIP that the server side sends to a web client, turned into the JSON
// frames of its WebRTC stack: INVITEs become "invitesdp" and "candidate",
// BYE/CANCEL/INFO their own frames, answers "sdp", "cancelresponse" or
// "bye". Offers and answers are rewritten for WebRTC (DTLS-SRTP profile,
// ICE credentials, our certificate's fingerprint, BUNDLE and rtcp-mux;
// SDES and RTCP-XR lines dropped). Installed as sip_output_hooks' two
// entries. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct connection;

// The two forms of the SDP rewrite.
enum webrtc_sdp_form {
    WEBRTC_SDP_OFFER,  // to the client in an INVITE: "a=setup:actpass"
    WEBRTC_SDP_ANSWER, // to the client in a response: "a=setup:active"
};

// The rewritten SDP; address and port receive the connection address of
// the last "c=" line and the port of the last "m=" line.
str webrtc_rewrite_sdp(const str& body, webrtc_sdp_form form, const str& ufrag, const str& pwd,
                       const str& fingerprint, str& address, str& port);

// A request addressed to the client's connection.
void webrtc_on_message(connection& c, const str& text, const str& local_address, const str& media_port);
// A response addressed to it.
void webrtc_send_reply(connection& c, const str& text, const str& local_address, const str& media_port);
