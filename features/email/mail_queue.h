// The persistent mail queue and the SMTP connections that deliver it.
//
// Every mail is a row of the disk-resident table "emails" until a server
// accepts it or it failed ten times, so queued mail survives a restart. A
// row is never changed: a retry stores a new row (behind the mails stored
// since) and deletes the old one. There is one smtp_connection per server
// address text, kept in smtp_connections; it delivers its server's mails
// one at a time in row order, each over a new TCP connection:
//
//   idle --name--> dns --address--> connect --writable--> connected
//     --greeting--> the dialogue (smtp_dialogue.h) --> quit --closed--> idle
//
// The one timer of a connection is the DNS, connect and reply time-out
// (60 s after each command) and the retry delay; it carries the
// connection's name and looks the record up again when it fires. Every
// failure goes through email_retry. The next mail starts at once after a
// mail was accepted, 60 s after a failure, when schedule_email finds the
// connection idle, or from the main loop when another connection closed.
//
// Log lines go to EMAIL (email_log.h). Control side, under ctrl_run_mutex:
// the main loop's slot, the control timer queue and the DNS answers.
//
// A connection opened in a timer or a DNS answer calls control_loop_wake(),
// so the main loop polls its socket at once, not at its next turn.
#pragma once
#include <map>
#include "core/str.h"
#include "features/email/mail_records.h"

struct pollset;

// By server address text, in byte order. The map owns its records.
std::map<str, smtp_connection>& smtp_connections();
// The record of the server, or null.
smtp_connection* find_smtp_connection(const str& name);
// The record of the server, created (key and name = server) when missing.
smtp_connection& smtp_connection_for(const str& server);
// Closes every connection and empties the map (tests, shutdown).
void smtp_connections_clear();

// Queues a composed mail on its server's connection: stores a copy
// without the "-" and "sms" headers, and starts delivering when the
// connection is idle.
void schedule_email(smtp_connection& c, const email_message& m);
// Writes the message as a new row with adr = server (its id is left).
void store_email(const email_message& m, const str& server);
// The lowest valid row of the server into m (cleared first; empty body
// when there is none). Rows without To or body are deleted on the way, and
// so are rows whose envelope holds an address that cannot go into a
// command (logged).
void load_next_email(email_message& m, const str& server);
// user, password and tls_mode: settings 273, 274, 276, or the domain's
// email_user, email_pass, email_starttls when its email_user is set and
// setting 277 is not "true".
void load_smtp_credentials(smtp_connection& c, int domain);
// Loads the next stored mail of the server and starts its delivery;
// nothing when none is stored.
void start_email_delivery(smtp_connection& c);
// A DNS answer for the connection: "a" empty asks "aaaa", "aaaa" empty
// fails the attempt, an address connects. Ignored unless in state dns.
void smtp_dns_result(smtp_connection& c, const str& record_type, const str& host,
                     const str& address);
// The same by connection name (the server messages' entry); a name
// without record is ignored.
void smtp_dns_answer(const str& name, const str& record_type, const str& host,
                     const str& address);
// Opens the non-blocking TCP connection to address:port (state connect).
void smtp_connect(smtp_connection& c);
// The peer closed the socket.
void smtp_on_closed(smtp_connection& c);
// Ends the attempt of the loaded mail as failed: stored again with one
// more attempt and retried 60 s later, or dropped after the tenth.
void email_retry(smtp_connection& c);
// The callback of every connection's timer, by name.
void smtp_timeout(const str& name);
// State idle, socket released.
void smtp_release(smtp_connection& c);
// Idle and no row of the server stored: the main loop may remove it.
bool smtp_connection_idle(const smtp_connection& c);
// Rows of "emails" for the connection's server.
int pending_mail_count(const smtp_connection& c);
// The address of the first envelope pair whose lower-case name is kind
// ("from", "to"), or "".
str envelope_lookup(const email_message& m, const char* kind);
str smtp_state_name(const smtp_connection& c);
// "null" without mail, else {"to":..,"from":..,"attempts":N}.
str mail_status_json(const smtp_connection& c);
// [{"name":..,"state":..,"address":..,"port":N,"pending":N,"next":..},...]
// in key order; "[]" without connections.
str smtp_status_json();

// The main loop's slot: removes idle connections (and looks at the lowest
// stored row when it did), polls the others, serves what is ready.
void smtp_clients_poll_add(pollset& set);
void smtp_clients_poll_serve(const pollset& set, int64_t pass_ns);
// Gives every server with stored mail a connection and starts it: after a
// restart the stored mail goes out without waiting for new mail.
void start_stored_email();
// The main loop's slot and the DNS answers' entry; start_stored_email on
// the first pass of the control timer queue, after the database load.
void email_queue_install();
