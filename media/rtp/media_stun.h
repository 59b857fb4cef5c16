// STUN on a call port's RTP socket.
//
// Outside ICE (the port holds no ICE password) a plain binding request
// (RFC 5389 type 1) is answered with MAPPED-ADDRESS, so that a peer behind
// NAT learns its public address and keeps its binding open.
//
// With ICE (RFC 8445 7.2 and 7.3, short-term credentials of RFC 5389
// 10.1) the port answers the peer's checks on the media thread and sends
// only triggered checks of its own. A binding request must carry the
// magic cookie, a good FINGERPRINT, a USERNAME "<our ufrag>:<their
// ufrag>" and a MESSAGE-INTEGRITY keyed by our ICE password. It is
// answered with XOR-MAPPED-ADDRESS, signed with our password, and followed
// by our own check to the same address ("<their ufrag>:<our ufrag>",
// signed with theirs), which nominates the pair (USE-CANDIDATE) when the
// peer said it is controlled. The peer's success response to our check,
// signed with its password, is what starts DTLS on the port ("dtlsstart").
// Anything that fails a check is logged at MEDIA 9 and dropped without an
// answer, unless it is a plain request on a port that has no password of
// the peer: that one still gets the plain answer.
#pragma once
#include <cstdint>
#include "core/str.h"

struct socket_address;
struct stun_message;

// The plain binding success response to request from source: 32 bytes for
// IPv4, 44 for IPv6, the request's bytes 8..19 echoed after the magic
// cookie. Empty when the request is shorter than 20 bytes.
str stun_binding_response(const str& request, const socket_address& source);

// Outcome of the ICE checks on one received datagram, in the order they
// are made.
enum ice_check_result {
    ICE_CHECK_OK,
    ICE_CHECK_COOKIE,      // not an RFC 5389 message
    ICE_CHECK_FINGERPRINT, // FINGERPRINT missing, not last, or wrong
    ICE_CHECK_USERNAME,    // a request for another user fragment than ours
    ICE_CHECK_INTEGRITY,   // MESSAGE-INTEGRITY missing or not under the key
};

// Parses datagram into m (cookie mode) and checks it: a request (type 1)
// against local_ufrag and local_pwd, a success response (0x0101) against
// remote_pwd, any other type against either password.
ice_check_result ice_check_message(stun_message& m, const str& datagram, const str& local_ufrag,
                                   const str& local_pwd, const str& remote_pwd);
// Our success response to a checked request from source: the request's
// transaction ID and USERNAME, XOR-MAPPED-ADDRESS of source, ICE-CONTROLLED,
// MESSAGE-INTEGRITY under local_pwd, FINGERPRINT.
str ice_binding_response(const stun_message& request, const socket_address& source, const str& local_pwd);
// Our check towards the peer: a new transaction ID, USERNAME
// "<remote_ufrag>:<local_ufrag>", USE-CANDIDATE when asked,
// MESSAGE-INTEGRITY under remote_pwd, FINGERPRINT.
str ice_binding_request(const str& remote_ufrag, const str& local_ufrag, const str& remote_pwd, bool use_candidate);

// The receive path's STUN datagram (first byte 0 or 1) of the port; answers
// go out on the RTP socket of the source's family. srv_run_mutex held.
void on_stun(int port, const str& datagram, const socket_address& source, int64_t arrival_ns);
