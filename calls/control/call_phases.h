// Call phases and segment records. While a service holds a call the call
// is waiting ("dw"), ringing ("dr") or talking ("dt"); the time of each
// phase adds up in the call object until the segment ends (the empty
// phase), which writes one "cdri" row. The same moments drive the CRM
// screen-pop and report, the external call's action URL and the script
// events "call-dialed" and "call-hungup".
//
//   no segment --phase--> in phase p --other phase q--> in phase q
//        ^                     |                            |
//        +------ "" (close_call_segment, counters cleared) -+
//
// Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

// Charges the time since "ss" to the current phase, then enters the new
// one; the empty phase closes the segment. Repeating the current phase
// changes nothing.
void update_call_times(int call, const str& phase);
// Writes the segment record and clears the segment columns; nothing when
// "ss" is empty.
void close_call_segment(int call);
// talk: the segment's "dt" as text, or "0" at a phase change.
void report_call_phase(int call, int domain, const str& from, const str& to, const str& type,
                       const str& member, const str& talk, const str& cmc, bool final,
                       const str& phase);
void notify_crm_call(int call, int domain, int account, bool outbound, const str& from,
                     const str& to, const str& talk, const str& cmc, bool final, const str& phase);
void crm_report_call(int account, const str& number, int domain, const str& direction,
                     const str& talk, const str& cmc, bool final);
// The user part of a name-addr text ("" when it has none); the number of a
// tel URI.
str name_addr_user_part(const str& text);
// The display name of a name-addr text, unquoted ("" when it has none).
str name_addr_display_part(const str& text);
// The host of a name-addr text's URI in lower case ("" when it has none).
str name_addr_host_part(const str& text);
// "<display>" <scheme:user@host> as the SIP layer prints it (the display
// quoted only when given).
str print_sip_name_addr(const str& display, const str& scheme, const str& user, const str& host);
// The name-addr text with its URI's user part replaced; the rest kept.
str name_addr_with_user(const str& text, const str& user);
// The name-addr text with its display name replaced (quoted as needed).
str name_addr_with_display(const str& text, const str& display);
