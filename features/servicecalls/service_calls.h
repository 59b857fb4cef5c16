// Calls the system places itself (call type "caller"): a call object owned
// by an account rings a first party and, once answered, plays the kind's
// prompt and waits for one digit, or hands itself to another service.
//
//   start --dial first party--> idle ("dr") --answer--> connected ("dw")
//   connected --digit/prompt end--> handed on, snoozed, or hung up
//   any timer (the answer time-out, a leg's) --> hung up (486)
//   the last leg failing --> hung up (486)
//
// Kinds ("is"): "camp", "wakeup", "cb", "ccb", "jc" start here ("camp" 1
// goes to the attendant, "cb" on to the trunk call); the others
// of the kinds table ("mwi", "c2d", "c2d2", "c2c", "ivrnode", "acd", "alert",
// "fax") are answered as their prompts say, and hand over to stand-ins
// where their services are not built. Columns: "i1" owning account, "i2"
// answer time-out in s, "i3" second party, "i4" first party, "i5" extra id,
// "i6" caller-ID number. Control side, under ctrl_run_mutex.
#pragma once
#include <vector>
#include "core/str.h"

struct call_view;

// The view of a service call: call control's generic view of the row.
struct caller_leg;
// A new call object of type "caller" owned by the account with that From
// and To and the call's identifier, in state "idle"; its view in view (null
// when the account has no domain).
void caller_start_call(caller_leg*& view, int account, const str& from, const str& to,
                       const str& call_id);
// Writes the changed columns back and frees the view; nothing for null.
void caller_leg_destroy(caller_leg* view);

// The starters: each sets the kind and its columns, rings the first party
// and allows it seconds to answer; a first party that cannot be rung hangs
// the call object up (486). A null view does nothing.
// Camp-on: the waiting caller (an account name) learns the extension is free.
void caller_start_callback(caller_leg* view, const str& destination, int flag, int seconds);
// Wake-up call with the time and a snooze.
void caller_start_wakeup(caller_leg* view, const str& first, const str& second, int seconds);
// Scheduled callback: on the answer the trunk call for account dials second.
void caller_start_scheduled_callback(caller_leg* view, const str& first, const str& second,
                                     int account, int seconds);
// Cell-phone callback of the account.
void caller_start_cell_callback(caller_leg* view, const str& first, const str& second,
                                int account, int seconds);
// Dial-out of a conference: a room of type "call" (schedule 0) or a
// scheduled conference's row.
void caller_start_conference_join(caller_leg* view, const str& first, const str& second,
                                  int schedule, int seconds);

// Delivery of a new voicemail to a number ("mwi"): "1" opens the mailbox.
void caller_start_voicemail_delivery(caller_leg* view, const str& number, int seconds);
// Click-to-dial: the user's own phone (first) rings; "c2d" dials number
// after the user pressed 1, "c2d2" (for_user, with the intercom tone) as
// soon as the user answers. caller_id (may be empty) is the number the
// second party sees. False when the user cannot be rung: the call object
// is hung up and the failure logged (APP 5).
bool click_to_dial(caller_leg* view, const str& number, const str& first, const str& caller_id,
                   int seconds);
bool click_to_dial_for_user(caller_leg* view, const str& number, const str& first,
                            const str& caller_id, int seconds);
// Invitation: on 1 the first party's text is dialled from the owning account.
void caller_start_c2c(caller_leg* view, const str& first, const str& second, int seconds);
// Outbound call of an IVR node (the owning account); the node takes the
// answered call.
void caller_start_ivrnode_call(caller_leg* view, const str& first, const str& second, int seconds);
// A queue's outbound-list call; entry is the list's row. The queue takes
// the answered call and learns "U" (no answer) or "P" (failed).
void caller_start_acd_outbound(caller_leg* view, const str& first, const str& second, int entry,
                               int seconds);
// Fax pages: bitmaps of FAX_PAGE_WIDTH pixels by FAX_PAGE_LINES lines, one
// bit a pixel, MSB leftmost, 1 black; a shorter one is filled with white.
// Each is coded (call_hooks.code_fax_page) and queued for the leg the
// dialling made; they go to the media side once that leg has its call
// port, at the latest on the answer. False when the number cannot be
// dialled: the call object is hung up.
constexpr int FAX_PAGE_WIDTH = 1728;
constexpr int FAX_PAGE_LINES = 1145;
bool send_fax_call(caller_leg* view, const str& number, const std::vector<str>& pages, int seconds);
// The click-to-dial caller-ID ("i6"), in the domain's canonical form, as
// the user part of the call's From; nothing when it is empty.
void caller_apply_caller_id(caller_leg* view);

// Rings the first party ("i4") for the owning account; new_leg gets the
// leg a trunk or cell-phone call made, else the first leg rung (0 for
// none). True when it rings.
// intercom: the intercom ring tone. From and To of the legs are the
// call's swapped for every kind but "camp".
bool caller_dial_first_party(caller_leg* view, bool intercom, int& new_leg);
// The prompt list the kind plays after the answer; "" for none.
str caller_prompt(caller_leg* view);
// The wake-up guest did not answer (reason "timeout") or refused
// ("error"): the action URLs and the mail of "wakeup_fail_email".
void wakeup_failure_notice(int leg, const str& reason);
// The snooze: the owner's local time plus 5 minutes as "H:MM" ("8:03")
// into its "wakeup" setting.
void caller_snooze(int account);

// Registers the type with call control (start-up).
void caller_install();
