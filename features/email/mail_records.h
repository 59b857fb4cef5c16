// The records of the mail code: a mail's header list, a template's
// variables, a queued mail and the delivery state of one SMTP server.
// Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include <map>
#include <vector>
#include "core/records.h"
#include "core/str.h"
#include "crypto/tls_connection.h"
#include "runtime/tcp.h"
#include "runtime/timer.h"

// The header lines of a mail in their order (name, value). Names compare
// without case (A to Z); a name may occur more than once. Names that begin
// with "-" are the system's own and never sent; "sms" carries the SMS
// text of a notification.
using mail_header_list = std::vector<str_pair>;
// The variables of a mail template, by name.
using template_vars = std::map<str, str>;

struct email_message {
    uint32_t id = 0;                 // row in "emails"; 0 while not stored
    str body;                        // the MIME body; empty: no mail
    std::vector<str_pair> envelope;  // "From" first, then one pair per recipient, "<a@b>"
    mail_header_list headers;
    uint32_t attempts = 0;           // failed delivery attempts
    uint32_t domain = 0;             // 0 for system mails
    std::vector<str> to;             // the To recipients "<a@b>", for log lines only
};

void email_message_init(email_message& m);
void email_message_copy(email_message& dst, const email_message& src);
void email_message_destroy(email_message& m);
// Back to the state of a new record: id, attempts and domain 0, the
// texts and lists empty.
void email_message_clear(email_message& m);

// Dialogue states; smtp_state_name gives their names.
enum smtp_state {
    SMTP_IDLE = 0,        // no dialogue
    SMTP_DNS = 1,         // waiting for the server name's address
    SMTP_CONNECT = 2,     // TCP connect under way
    SMTP_CONNECTED = 3,   // waiting for the greeting
    SMTP_EHLO = 4,
    SMTP_HELO = 5,        // EHLO was refused
    SMTP_STARTTLS = 6,
    SMTP_EHLO2 = 7,       // EHLO again, over TLS
    SMTP_AUTH_LOGIN = 8,  // AUTH sent, credentials being exchanged
    SMTP_FROM_TO = 9,     // MAIL FROM or RCPT TO sent
    SMTP_DATA = 10,
    SMTP_BODY = 11,       // message text sent
    SMTP_QUIT = 12,
};

struct smtp_connection {
    str auth_method;               // "", "PLAIN" or "LOGIN" from the EHLO reply
    bool starttls_offered = false; // kept for the life of the record
    bool tls_active = false;       // the dialogue runs over TLS
    tls_connection tls;
    str name;                      // the server address text as configured; the map key
    tcp_connection_ref tcp;
    str user;
    str password;                  // never logged, never in the status document
    str tls_mode;                  // "tls" TLS from the first byte; "true" allows STARTTLS
    bool data_sent = false;        // a DATA went out at least once on this record
    str address;                   // IP address text in use
    int32_t port = 0;
    int32_t state = SMTP_IDLE;
    str rx_buffer;                 // reply text not yet complete
    timeout timer;                 // DNS, connect and reply time-out, and the retry delay
    email_message mail;            // empty body: none loaded
    int32_t envelope_sent = 0;     // pairs of mail.envelope sent in this dialogue
    bool delivered = false;        // the last dialogue ended with the mail accepted
};

// Every text empty, every number 0, every flag false, the timer idle.
void smtp_connection_init(smtp_connection& c);
// Every member in order: the TLS state by tls_connection_copy, the socket
// handle shared (count + 1), the timer its own entry at the source's
// deadline, the mail by email_message_copy.
void smtp_connection_copy(smtp_connection& dst, const smtp_connection& src);
// Every member in reverse order; the timer is disarmed, the handle released.
void smtp_connection_destroy(smtp_connection& c);
