// What the registrar asks of "registrations" on every new binding, kept in
// memory as the rows change: the rows of a (tuser, event, contact); per
// tuser, its bindings (empty `event`) ordered by `date` with those whose
// contact is a WebRTC one apart; the bindings per domain and per fuser. A walk over an account's bindings per
// REGISTER made a sender with a fresh contact each (every port of a NAT,
// SIPp's -t un) quadratic; these answer in O(log n).
//
// The table's value hook keeps it (no column index: the schema stays as
// designed); it is installed and the entries built from a walk on first
// use, and again once the table was set up afresh (table_init clears the
// hook). Rows with an empty `tuser` are in the counts only: no lookup names
// one.
// Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include <vector>
#include "core/str.h"

// The lowest row with these three values, as find_row3 over the columns
// gives it; 0 for none or an empty tuser.
int registration_by_contact(const str& tuser, const str& contact, const str& event);
// Bindings of the tuser (rows with an empty `event`), alive or not.
int tuser_binding_count(const str& tuser);
// Appends, ascending, the tuser's bindings that registration_expired calls
// expired at now_ns; nothing is deleted.
void expired_tuser_bindings(const str& tuser, int64_t now_ns, std::vector<int>& out);
// Appends, ascending, the tuser's bindings whose contact is a WebRTC one
// (webrtc_contact).
void webrtc_tuser_bindings(const str& tuser, std::vector<int>& out);

// The counts of record_statistics: rows with an empty `event` (every row
// count(event "") counts), and those of a `domain` or `fuser` value, as
// count_matching2 with `event` "" gives them.
int binding_count();
int domain_binding_count(const str& domain);
int fuser_binding_count(const str& fuser);

// Whether a `date` value says expired at now_ns: 1.5 s or more before it;
// an empty one never expires.
bool registration_expired(const str& date, int64_t now_ns);
// Whether a `contact` value (a route set, its contact last) carries the URI
// parameter "wrtc=true".
bool webrtc_contact(const str& contact);

// For tests: drops the entries so that the next question rebuilds them.
void forget_registration_index();
