// CO lines: the named lines of a trunk ("colines" rows), each also an
// account of type "colines" (its `id` the row, its alias the line's name)
// so that phones can watch it on a line key.
//
// States, from the columns:
//   free    `user` empty, no `leg`
//   seized  `user` the seizing account, `ts` the monotonic stamp (16 hex
//           digits of the nanosecond count's bytes, u64_to_hex), no `leg`
//   busy    `leg` the leg of the call on it; `user` and `ts` empty
// Moves: free -> seized by seize_line (provisioning); seized -> free by
// expire_coline_seizure(s) once older than setting `seize_timeout`, or
// release_coline; free or seized -> busy by coline_attach_leg and busy ->
// free by release_colines_of_leg (calls/control/coline_legs.h). Every move
// recomputes the dialog state of the line's account.
//
// `type` "i" takes inbound calls only, "o" outbound only, anything else
// both. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct http_session;
struct name_addr;
struct sip_uri;

// The "colines" account of the line; 0 when it has none.
int coline_account(int line);

// A line of the trunk for a call: the line the account holds seized (of
// any trunk and type), else the first free line of the trunk whose type is
// not excluded_type and whose inbound parameter (`in`=`iv` on the URI
// `ih` names: "to", "contact", else the request URI) the request carries,
// else the first free line. line is 0 when the trunk has no lines, and the
// call may proceed. False when every line is taken; with the trunk's
// `send_email` "true" the domain is told (setting email_coline_allocation)
// unless notify is off: the dial plan only looks for the line's name, and
// the call's own allocation tells once.
// Outbound calls pass "i", their account and empty URIs; inbound ones "o",
// account 0 and the INVITE's request URI, To and Contact.
bool allocate_coline(int trunk, const str& excluded_type, int& line, int account,
                     const sip_uri& request_uri, const name_addr& to, const name_addr& contact,
                     bool notify = true);

// Releases the line when its seizure is older than `seize_timeout` seconds
// (rounded to the nearest second; exactly that age keeps it). True when it
// did. A line without a seizure is left alone (false).
bool expire_coline_seizure(int line);
// expire_coline_seizure for every seized line (the keep-alive job).
void expire_coline_seizures();
// Clears the seizure (`user`, `ts`); a call on the line stays.
void release_coline(int line);

// Brings the trunk's lines in line with the list text ("line1:i line2":
// blank-separated names, each with ":" and its type where it has one):
// lines whose account is named keep it (the type and dialog permission set
// anew), the others go with their account, names left over become lines
// with accounts created from the form request. Stops at the first account
// that cannot be created. An empty list deletes every line of the trunk.
void coline_list(int trunk, const str& list, const str& permission, const http_session& request);
// The trunk's lines as a list text, in row order, and the first non-empty
// dialog permission of their accounts.
str coline_list_text(int trunk, str& permission);
