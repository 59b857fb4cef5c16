// The TFTP server (RFC 1350) phones fetch their files from: a read request
// is answered from the folder "tftp/" when the file is there, else from the
// model script's template rendered for the phone (domain 0, no accounts, so
// no account password ever goes out over TFTP). Each transfer has a UDP
// port of its own, a session: lock-step 512-byte blocks, every DATA sent at
// most four times one second apart, and an end 60 s after the last block
// sent. Write requests are acknowledged and, with `tftp_write` "true",
// stored in the same folder, which every phone that asks is served:
// anything uploaded is public. Options (RFC 2347) are not answered, so every
// transfer uses 512-byte blocks.
//
//   RRQ --> DATA 1 --ACK 1--> DATA 2 ... --ACK of the short block--> end
//             \-- four sends unanswered, an ERROR, or the close timer --> end
//   WRQ --> ACK 0 --DATA 1--> ACK 1 ... short block: stored, ACKed
//
// Control side, under ctrl_run_mutex (main loop and control timer queue).
// Timer callbacks carry the session's port and find it again, so one whose
// session has ended does nothing.
#pragma once
#include <cstdint>
#include <list>
#include "core/records.h"
#include "core/str.h"
#include "runtime/timer.h"
#include "runtime/udp_socket.h"

struct tftp_session {
    udp_socket socket;    // its local port names the session
    socket_address peer;
    bool from_file;
    int file;             // -1: none
    str content;          // generated data not yet sent
    timeout close_timer;
    timeout retransmit_timer;
    str last_packet;      // the DATA in flight
    int retries;          // sends of last_packet
    uint16_t block;       // read: being sent; write: last one taken
    bool last_block;
    str name;
    str upload;
    bool upload_complete;
    bool is_upload;
};

void tftp_session_init(tftp_session& s);
// Closes the file and the socket and disarms both timers.
void tftp_session_destroy(tftp_session& s);

// Running transfers, oldest first; at most TFTP_SESSIONS_MAX. A read request
// beyond that gets ERROR 1, a write request nothing.
extern std::list<tftp_session>& tftp_sessions;
constexpr int TFTP_SESSIONS_MAX = 256;

// A datagram of a main TFTP socket (listen_port_hooks.tftp).
void tftp_on_receive(udp_socket& main_socket, const str& datagram, const socket_address& peer);
void tftp_read_request(udp_socket& main_socket, const str& datagram, const socket_address& peer);
void tftp_write_request(udp_socket& main_socket, const str& datagram, const socket_address& peer);
// A datagram of a session's own socket.
void tftp_on_packet(tftp_session& s, const str& datagram, const socket_address& peer);
// Start a session sending content or the open file (which it then owns).
void tftp_open_port(const str& content, const socket_address& peer, const str& name);
void tftp_open_port_for_file(int fd, const socket_address& peer, const str& name);
void tftp_send_block(tftp_session& s);
void tftp_send_ack(udp_socket& socket, const socket_address& peer, uint16_t block);
void tftp_send_error(udp_socket& socket, int code, const str& message, const socket_address& peer);
void tftp_retransmit_timer(int port);
void tftp_port_close_timer(int port);
// True when the safe name opened in "tftp/" and its transfer started.
bool tftp_serve_folder_file(const str& name, const socket_address& peer);
str text_before_nul(const str& text);
// The session sockets as the main loop's CONTROL_TFTP_TRANSFER source.
void tftp_install_sources();

// For the memory report ("pnp_entries", "pnp_user_agent").
int pnp_entry_count();
int pnp_user_agent_count();
// Whether one of the domain's "mwi-notify" patterns (else the system
// list's) matches the user agent; a domain with a set of its own never
// falls back.
bool user_agent_pattern_match(int domain, const str& user_agent);
