// A queued mail and the delivery state of one SMTP server. Control side,
// under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include <vector>
#include "core/records.h"
#include "core/str.h"
#include "crypto/tls_connection.h"
#include "runtime/tcp.h"
#include "runtime/timer.h"

// The header lines of a mail in their order (name, value).
using mail_header_list = std::vector<str_pair>;

struct email_message {
    uint32_t id = 0;                 // row in "emails"; 0 while not stored
    str body;                        // the MIME body; empty: no mail
    std::vector<str_pair> envelope;  // "From" first, then one pair per recipient
    mail_header_list headers;        // names starting with "-" are never sent
    uint32_t attempts = 0;           // failed delivery attempts
    uint32_t domain = 0;             // 0 for system mails
    std::vector<str> to;             // To recipients, for log lines only
};

// Empty texts and lists; the numbers are the producer's.
void email_message_init(email_message& m);
void email_message_copy(email_message& dst, const email_message& src);
// The To list, the two lists, then the body.
void email_message_destroy(email_message& m);
// True when the body is empty: nothing to send.
bool second_str_is_empty(const email_message& m);

struct smtp_connection {
    str auth_method;               // "", "PLAIN" or "LOGIN"
    bool starttls_offered = false;
    bool tls_active = false;
    tls_connection tls;
    str name;                      // the server address text as configured
    tcp_connection_ref tcp;
    str user;
    str password;
    str tls_mode;                  // "tls": TLS from the first byte
    bool data_sent = false;
    str address;                   // IP address text in use
    int32_t port = 0;
    int32_t state = 0;             // dialogue state 0..12
    str rx_buffer;                 // reply text not yet complete
    timeout timer;                 // DNS, connect, reply timeout and retry delay
    email_message mail;            // empty body: none loaded
};

// Every text empty, every number 0, every flag false, the timer idle.
void smtp_connection_init(smtp_connection& c);
// Every member in order: the TLS state by tls_connection_copy, the socket
// handle shared (count + 1), the timer its own entry at the source's
// deadline, the mail by email_message_copy.
void smtp_connection_copy(smtp_connection& dst, const smtp_connection& src);
// Every member in reverse order; the timer is disarmed, the handle released.
void smtp_connection_destroy(smtp_connection& c);
str smtp_peer_address(const smtp_connection& c);
int smtp_peer_port(const smtp_connection& c);
