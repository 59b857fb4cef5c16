// Call control from the web interface or the app: the actions that start,
// transfer, hold, conference, answer, clear and record the calls of the
// user's own extension, wherever they run (desk phone, soft client or the
// browser), and the CRM entry of a call. Each acts on call objects
// ("cobjs") and legs ("legs") after the ownership or administrator test
// of the action. Control side, under ctrl_run_mutex; the server commands
// (NOTIFY talk, answers, music) are queued through the inbox.
//
// Decisions:
// - "conference" chooses the room and lists the user's calls before it
//   touches anything: without a room or without calls the call objects
//   and legs stay exactly as they were, instead of keeping a split-off
//   call object and a stand-in leg that nothing would ever end.
// - "clear-call" of another domain's call by a domain administrator is
//   refused and logged like any call the user may not clear.
#pragma once
#include "core/str.h"

struct connection;
struct json_value;

// Starts a click-to-dial call for the account of address ("@localhost"
// appended when it has no host) to number; nothing for an unknown address
// or an empty number.
void webclient_click_to_dial(const str& address, const str& number);
// The user drops out of the call of that Call-ID and the other party is
// dialled to "to" on its own account's behalf. from is not used.
void webclient_blind_transfer(int account, const str& call_id, const str& from, const str& to);
// Tells the user's phone to hold its leg of the call, or to resume it
// when the leg is "holding".
void webclient_toggle_hold(int account, const str& call_id);

void webclient_make_call(connection& c, const json_value& v);
void webclient_blind_transfer_action(connection& c, const json_value& v);
void webclient_blind_transfer2_action(connection& c, const json_value& v);
void webclient_hold_call(connection& c, const json_value& v);
void webclient_att_transfer(connection& c, const json_value& v);
void webclient_conference(connection& c, const json_value& v);
void webclient_accept_call(connection& c, const json_value& v);
void webclient_clear_call(connection& c, const json_value& v);
void webclient_rec_call(connection& c, const json_value& v);
void webclient_add_to_crm(connection& c, const json_value& v);
