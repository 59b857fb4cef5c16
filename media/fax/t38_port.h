// A call port in fax mode: the start of a fax (over T.38 with its own
// UDPTL sockets and the "image"/"udptl"/"t38" media, or over audio), the
// T.38 lines of its SDP, the SDP offers and answers of a fax call, and the
// datagrams of its T.38 sockets. Ports by number; server side, under
// srv_run_mutex. Log lines: MEDIA, "Port %d: ...".
//
// A fax call starts once per port (WIRE_START_T38 or the peer's T.38 offer);
// later starts only change the file name and the station id. The T.38
// sockets take over the RTP sockets (RTCP stops) unless setting 393
// t38_newport is "true", which opens new ones on a random media port.
#pragma once
#include <cstdint>
#include "core/str.h"

struct sdp_session;
struct socket_address;

// WIRE_START_T38: starts the fax with the file name; ced is not used. Over
// T.38 the port offers T.38 in a re-INVITE. False when no T.38 socket
// could be opened ("Port %d: Could not allocate T38 port!").
bool start_t38_fax(int port, const str& file_name, bool ced, bool t38);
// The port's local SDP gets a new version and the T.38 media in place of
// all its media.
void t38_write_sdp_offer(int port);
// A new SDP while the fax call runs: the peer's UDPTL address; a new one
// restarts the procedure from idle.
void process_t38_answer(int port, const sdp_session& sdp);
// The peer offers T.38 on a leg without a fax: starts one (file
// "fax-<n>.pdf", n counting the offers since start-up) and answers 200
// with the offered media on our UDPTL port. The peer's INVITE is only
// answered: an offer of our own would cross it (RFC 3261 14.1). True when
// the peer's address is new (the control side is then told "G").
bool process_t38_offer(int port, const sdp_session& sdp);
// A datagram of the port's T.38 sockets.
void on_t38_packet(int port, const str& datagram, const socket_address& source, int64_t arrival_ns);
// What the rest of the server side asks by port number: the packet of the
// port's next step, and a page to send (WIRE_ADD_FAX_PAGE).
str t38_next_packet(int port);
void fax_add_page(int port, const str& page, int total_pages);
