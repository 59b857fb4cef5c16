// The call leg once its dialog runs: responses to the leg's requests, the
// requests a peer sends inside the dialog, the hang-up with its forced
// clean-up, the SRTP keys, transfers by REFER, and the end-of-call
// voice-quality report. Server side: every function needs srv_run_mutex
// (server timer thread, or the media thread while it holds the lock).
// Ports are numbers 0..1023 of call_ports; a function given a number out of
// that range does nothing unless its comment says otherwise.
#pragma once
#include <cstdint>
#include "core/str.h"

struct sip_message;

// --- responses to the leg's own requests ---------------------------------

// Every response that the response dispatch hands to the port: set-up
// values of the quality report, the media audit, closing the request in
// progress, the response's SDP and capabilities, a new digest nonce, then
// the INVITE logic or clear_last_request; then the re-INVITE that
// send_request held while the leg's INVITE had no final answer.
void handle_leg_response(int port, sip_message& response);
// PRACK once per RAck, ACK (and BYE when hung up meanwhile) on 2xx, the SRTP
// key check, redirection on a single Contact, and WIRE_LEG_RESPONSE.
void handle_invite_response(int port, sip_message& response);
// Empties pending_request (the leg's request other than INVITE).
void clear_last_request(int port);
// Callback of the leg's ring timer: hangs up with "timeout".
void ring_timeout(int port);

// --- hang-up ------------------------------------------------------------------

// Ends the leg as its dialog state requires (BYE, the stored final answer,
// or CANCEL) and arms the 8 s media timer. Idempotent and escalating: a
// second call arms the 30 s forced clean-up, later calls only log.
void send_hangup(int port, const str& reason);
// The leg's final answer to an INVITE was never acknowledged and the call
// never answered: reports the hang-up "timeout" and frees the port. No SIP.
void drop_port_after_timeout(int port);
// A copy of the leg's hang-up reason; empty for a bad port.
str get_hangup_reason(int port);
// Milliseconds from the BYE to now into the report's disconnect delay;
// nothing when no BYE went out.
void note_disconnect_delay(int port);
// The set-up and tear-down values of the quality report back to "none".
void clear_vq_report_values(int port);

// --- SRTP keys ---------------------------------------------------------------

// Hands srtp_rx_key to the receive context when it changed since the last
// time. Logs the port only, never key material.
void update_srtp_rx_keys(int port);
// Hands srtp_tx_key and tx_ssrc to the send context when either changed.
void update_srtp_tx_keys(int port);
// Forgets every key of the port and resets both contexts.
void clear_srtp_keys(int port);

// --- requests in a running dialog ------------------------------------------

// Each takes the received request; process_invite has recorded it and
// processed its SDP before.
void handle_reinvite(int port, sip_message& request);
void handle_cancel(int port, sip_message& request);
void handle_bye(int port, sip_message& request);
void handle_prack(int port, sip_message& request);
void handle_update(int port, sip_message& request);
void handle_info(int port, sip_message& request);
void handle_notify(int port, sip_message& request);
void handle_options(int port, sip_message& request);

inline bool is_ringing_code(int code) { return code >= 180 && code < 200; }
inline bool is_answered_code(int code) { return code >= 200 && code < 300; }
inline bool is_failed_code(int code) { return code >= 300; }
// The role of the leg's local SDP by its offer state: "answer" in states 4
// and 5, "offer" in 3, else empty.
str sdp_role(int port);
struct sdp_session;
// The peer's SDP (a copy) turned into the one this leg sends in pass-through
// mode: addresses and ports become placeholders the control side fills in.
void rewrite_passthrough_sdp(int port, sdp_session& sdp);
// The digit of a dtmf-relay Signal value: 0..9 and beyond for a number, *
// 10, # 11, A..D 12..15, anything else 16.
int info_signal_digit(const str& value);

// --- transfers ---------------------------------------------------------------

// A REFER in the dialog: reported as message 21; it stays unanswered until
// send_refer_response.
void handle_refer(int port, sip_message& request);
// The control side's answer to the REFER with that CSeq number; nothing
// when another request has replaced it.
void send_refer_response(int port, int code, uint32_t cseq, const str& reason);
// A progress NOTIFY (event "refer") whose message/sipfrag body is the status
// line of response_text; none when the REFER said Refer-Sub: false.
void send_refer_notify(int port, const str& response_text);
// A REFER with that Refer-To value in the dialog.
void send_refer(int port, const str& refer_to);
// The sipfrag body of a progress NOTIFY: the response's status line and
// CR LF, empty when the text is not a response.
str refer_sipfrag_body(const str& response_text);

// --- voice-quality report ------------------------------------------------------

// The leg's end-of-call report text (RFC 6035 "VQSessionReport: CallTerm").
// Carries no key material. Empty for a bad port.
str make_vq_session_report(int port);
// The x-SIPmetrics value ("SVA=RG SRD=2500 SFC=0"); empty for an incoming leg.
str vq_sip_metrics(int port);
// The x-SIPterm value ("SDC=OK SDD=12 SDR=OR").
str vq_sip_term(int port);
