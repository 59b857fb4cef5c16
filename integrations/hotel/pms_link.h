// The link of a domain to its hotel property-management system: one
// outgoing TCP connection per domain to the domain's `uhll_adr`, the
// framing of both link protocols, keep-alives and reconnects.
//
// Link states (one record per linked domain in pms_connections):
//   no record --pms_connect--> open (connect started or established)
//   open --peer closes / connect fails: pms_on_close--> closed, reconnect in 60 s
//   closed --reconnect timer / any send / pms_connect--> open
//   any --pms_disconnect--> no record
// An address that is no IP address and port leaves the record closed
// without a timer; the next send or keep-alive tries again.
//
// Frames: UHLL links STX message ETX check (XOR of the message bytes and
// ETX); "gcpabx" links STX record ETX. The keep-alive 02 0D 0A 03 04 goes
// on both kinds. Every line is logged in category BILL ("PMS: ...").
// Control side, under ctrl_run_mutex; no lock of its own.
#pragma once
#include <cstdint>
#include <map>
#include "core/str.h"
#include "runtime/tcp.h"
#include "runtime/timer.h"

// Unframed input beyond this is a peer that never ends its frame: dropped.
constexpr int PMS_INPUT_MAX = 64 * 1024;

struct pms_connection {
    tcp_connection_ref connection; // empty while the link is closed
    int domain = 0;
    str address;                   // `uhll_adr` at the last connect
    str input;                     // received, not yet framed; kept across reconnects
    str dmm;                       // `uhll_dmm`
    str type;                      // `uhll_type`; "gcpabx" selects the record protocol
    timeout timer;                 // the keep-alive (30 s) or the reconnect (60 s)
};

// By domain id; owns the records. Removing a record disarms its timer and
// releases its connection.
extern std::map<int, pms_connection> pms_connections;

// Whether the link speaks the record protocol ("gcpabx").
bool pms_is_record_link(const pms_connection& link);
// The domain's record, or null.
pms_connection* pms_find_connection(int domain);

// Creates or updates the domain's record and opens the link; domain 0 does
// nothing.
void pms_connect(int domain, const str& address, const str& dmm, const str& type);
// Releases any previous connection, connects without blocking to the
// address, switches TCP keep-alive on and, on "gcpabx" links, sends the
// link start.
void pms_send_link_start(pms_connection& link, const str& address);
// Closes the domain's link and removes its record; nothing without one.
void pms_disconnect(int domain);
// Removes the record (its timer and connection go with it).
void pms_forget_connection(int domain);
// Start-up: pms_connect for every domain with a `uhll_adr`.
void pms_on_connect();
// pms_connect with the record's own domain, address, dmm and type.
void pms_reconnect(pms_connection& link);

// Bytes read from the link / the peer closed or the connect failed.
void pms_on_receive(pms_connection& link, const str& bytes);
void pms_on_close(pms_connection& link);
// Cuts the input into frames and hands each to the link's protocol.
void pms_receive_data(pms_connection& link);

// Frame and send one message; a closed link is reconnected first. Both arm
// the 30-second keep-alive.
void pms_send_uhll(pms_connection& link, const str& message);
void pms_send_record(pms_connection& link, const str& record);
// The XOR of the message bytes and ETX.
uint8_t pms_check_byte(const str& message);

enum pms_timer_kind { PMS_TIMER_KEEP_ALIVE, PMS_TIMER_RECONNECT };
// Arms the record's one timer, replacing a pending arming.
void pms_arm_timer(pms_connection& link, pms_timer_kind kind);
// Timer callbacks, argument the domain id; nothing when the record is gone.
void pms_keep_alive_timer(int domain);
void pms_reconnect_timer(int domain);

// The link's date and time of a broken-down local time: "gcpabx" YYMMDD
// and HHMMSS, UHLL month/day/year and hour:minute:second without leading
// zeros.
void pms_date_time(const pms_connection& link, int year, int month, int day, int hours, int minutes,
                   int seconds, str& date, str& time);
// Now in the domain's time zone, as above.
void pms_date_time_now(const pms_connection& link, str& date, str& time);

// A BILL line for the link's domain, built only when a log wants it.
bool pms_log_wanted(int domain, int level);
void pms_log(int domain, int level, const str& line);

// The main loop's source for the links (slot CONTROL_PMS): every open
// link for input, and for output while it has queued bytes; a writable
// link is flushed, a readable one read (an empty read closes it).
struct pollset;
void pms_poll_add(pollset& set);
void pms_poll_serve(const pollset& set, int64_t pass_ns);
void pms_install_source();
