// The remaining server messages: 83 a leg's call port, 1 an administrator
// notification, 30 a finished recording, 34 an instant message between
// local accounts, 24 a DNS answer for a control-side client, 35 the next
// queued instant messages, 82 a phone asking for its profile; and the
// loopback pair through which the control task thread hands DNS answers to
// the main loop and wakes it. Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

struct udp_socket;

void on_leg_port(const str& value);                 // 83
void soap_admin_email(const str& value);            // 1
void on_recording_done_message(const str& value);   // 30
void on_instant_message(const str& value);          // 34
void on_udp_send_message(const str& value);         // 24
void on_send_messages_message(const str& value);    // 35
void on_device_discovery_message(const str& value); // 82

// Reports of media and call time-outs (WIRE_ADMIN_EMAIL of kinds 52 and 53),
// whether or not a mail went out; the SNMP agent reads them.
extern int rtp_timeout_count;
extern int call_timeout_count;

// Opens the pair on 127.0.0.1, each connected to the other, so the
// receiver takes datagrams from the sender alone; installs the receiver
// as the main loop's DNS source and the one-byte wake-up of new client
// connections. False, with nothing installed, when a socket fails.
bool open_dns_socket_pair();
void open_dns_socket();
// A datagram read from the receiving socket: the answer for a web, plain
// or mail client. Shorter than two bytes (the wake-up "X"): ignored.
void on_dns_response(const str& datagram);
// The pair's sockets (closed until opened).
udp_socket& dns_sender_socket();
udp_socket& dns_receiver_socket();
// Closes both and removes the main loop's source (tests).
void close_dns_socket_pair();

// What these handlers hand to the folders above calls/; a null entry drops
// the message.
struct server_message_services {
    void (*send_notification)(int domain, int setting, const str& subject, const str& body,
                              const str& attachment);
    void (*receive_recording_file)(const str& pages, const str& path);
    void (*send_instant_message)(int from, int to, int registration, const str& body,
                                 const str& content_type, const str& subject);
    void (*send_queued_messages)(const str& call_id);
    void (*record_sip_device)(const str& ip, const str& mac, const str& vendor, const str& model,
                              const str& version);
    void (*smtp_dns_result)(const str& key, const str& qtype, const str& name, const str& answer);
};
extern server_message_services server_message_hooks;
