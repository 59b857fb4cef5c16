// The attendant's operations on a call, one section per unit. Every call
// to an auto attendant and every call between two extensions runs through
// them: entry, welcome and prompts, actions and timers, routing to the
// destination, its responses, busy handling and forwarding. Control side,
// under ctrl_run_mutex.
//
// The units call each other directly. Their tests run the real units on
// call control's harness (calls/control/control_test_util.h) and check what
// became of the call, not which sibling was asked: the record's state and
// the call object's columns, the timers armed (describe_call_callbacks, or
// fired on the harness's virtual clock), the commands posted, the mailbox
// diversions (a recorder in dial_service_hooks.mailbox_set_diversion) and
// the hand-overs that land on the fake services of
// calls/control/service_test_util.h. A target without a registered phone
// is unavailable and its mailbox takes the call: a test that wants it rung
// gives it a registrations row. The mailbox is reached through the "mailbox" slot of the
// service table (run_dial_handler), so a call handed to it ends with 404
// until the mailbox service registers there. The ringtone list's default
// melodies come through ring_melody_hooks (calls/control/ring_melodies.h),
// which provisioning fills.
#pragma once
#include "core/str.h"

struct attendant_leg;
struct leg_response;

// --- entry (attendant_entry.cpp) ---
// The dial handler of "attendant" calls: destination is the dialled
// extension, or 0 for the auto attendant of the record's account;
// check_cell when the caller may be one of the domain's cell phones; alias
// the "user_alias" row dialled (0 none). The record's call becomes 0 when
// the call was handed on through dial_number.
void attendant_on_dial(attendant_leg& record, int destination, bool check_cell, int alias);
// True when the call was handled as one from an extension's own cell phone.
bool attendant_cell_phone_caller(attendant_leg& record);
// True when the attendant's flag and night lists redirected the call.
bool attendant_night_redirect(attendant_leg& record);
void attendant_set_first_language(attendant_leg& record);
void attendant_enable_fax_detection(attendant_leg& record);
// Arms the dialogue time-out of the attendant's "hangup" setting.
void attendant_arm_timeout(attendant_leg& record);

// --- welcome, states and prompts (attendant_welcome.cpp) ---
// The mailbox's cell-phone offer is features/mailbox/mailbox_leg.h, paging's
// caller announcement features/paging/paging_leg.h; "say_ip" finds our own
// address towards attendant_ip_probe (a public address). Key and keypad
// prompts and spoken numbers: calls/control/spoken_prompts.h.
// name: a number or name already chosen; empty starts the dialogue.
void attendant_welcome(attendant_leg& record, const str& name, bool check_cell);
void attendant_set_state(attendant_leg& record, const str& state);
// The prompt list of the record's state.
str attendant_state_prompt(attendant_leg& record);
// Posts the list to the caller's leg; always true.
bool attendant_play_prompt(attendant_leg& record, const str& list);
// 180 or 183: the provisional code a caller's leg gets while its
// destination rings.
int ringing_response_code(int leg);
// The extension whose cell-phone number ends like this number; 0 none.
int find_account_seven_digits(int domain, const str& number);
// The greeting file of a column pair whose flag column names an active
// service flag; false when none applies.
bool attendant_conditional_file(int domain, int attendant_row, const char* file_column,
                                const char* flag_column, str& file);
str attendant_menu_item_prompt(int call, int attendant_row, const char* prompt_column,
                               const char* input_column, const char* gap_column);
// "space<N>" for a gap text (empty: 2).
str attendant_pause_prompt(const str& gap);
// Music gains in 1/65536: the full level of the welcome and the menu
// (volume in percent), and the muted level elsewhere (muting percent of
// that). Taken in 64 bits and bounded to an int.
int attendant_music_gain(int volume);
int attendant_muted_gain(int muting, int volume);
// The raw IPv4 address towards which "say_ip" finds the system's own
// address; any routable address serves. Tests set 127.0.0.1.
extern unsigned char attendant_ip_probe[4];

// --- actions and timers (attendant_actions.cpp) ---
// The chosen target: say its name first (unless "verify" is "false"),
// route at once, run the attendant's action, or ask for the target's PIN.
void attendant_proceed(attendant_leg& record);
// The attendant's "action" for the target; a refused or impossible action
// enters "action_failed". A hand-over (mailbox, conference, star code)
// sets the record's call to 0.
void attendant_run_action(attendant_leg& record);
// Dials target_name with the caller extension's rights and dial plan,
// else the attendant's; the record's call becomes 0.
void attendant_dial_target_name(attendant_leg& record);
// Fax-tone detection off on the caller's leg; auto-attendant calls only.
void attendant_stop_fax_detection(attendant_leg& record);
// Completion of a door-opener request: the context given with it (the
// caller's account name), the HTTP status, the rest of the reply (ignored).
void door_open_result(const str& context, int status, const str& reply);
// Forgets the digits collected on a connected call (account: the domain
// of the log line).
void attendant_clear_collected_dtmf(attendant_leg& record, int account);
// Whether the target's own ring group rings now by its "hunt_condition".
bool attendant_hunt_condition_met(attendant_leg& record);
// Seconds before voicemail takes the call: the extension's "mb_timeout",
// else the domain's, else 30; 100000 (no timer) without voicemail.
int extension_mailbox_timeout(int account);
// Seconds before an unanswered call is forwarded: "cfn_timeout" of the
// account, else of its domain, else 30.
int extension_no_answer_timeout(int account);
// Replaces the "press" timer (argument: the input it delivers); seconds
// <= 0 cancels it. Nothing once the call was handed on.
void attendant_arm_press_timer(attendant_leg& record, int seconds, const str& input);
// Replaces the call's timer of that type, empty argument, not kept.
void attendant_arm_timer(attendant_leg& record, int seconds, const str& type);
// Cancels the call's timers and ends every leg but the caller's with 486.
void attendant_stop_ringing(attendant_leg& record);

// --- destination routing (attendant_routing.cpp) ---
// Routes the caller to the record's target: an extension's mailbox-only
// use, forwards, do-not-disturb, working hours, screening, then its
// contacts, hunt list and cell phones with the no-answer timers; any
// other account goes to its own service's dial handler.
void attendant_connect_destination(attendant_leg& record);

// --- responses, time-outs and hang-up (attendant_responses.cpp) ---
void attendant_on_ringing(attendant_leg& record, const leg_response& response);
// True when call control shall connect the caller with the answering leg
// now; false when the attendant keeps the call (confirmation, screening).
bool attendant_on_answered(attendant_leg& record, const str& leg_id, bool internal);
void attendant_on_failed(attendant_leg& record, int code, const str& leg_id,
                         const str& contact);
void attendant_on_other_leg_play_end(attendant_leg& record, const str& leg_id);
void attendant_on_hangup(attendant_leg& record, int leg, int main_leg);
// True when the call may be put on hold.
bool attendant_on_hold(attendant_leg& record);
void attendant_on_refer(attendant_leg& record, int transferor);
void attendant_on_timeout(attendant_leg& record, const str& type, const str& argument);
str attendant_called_party_prompt(attendant_leg& record);
// Answers another leg with 200 "Ok" and plays the list on it once,
// reporting its end.
void attendant_answer_other_leg(attendant_leg& record, const str& leg_id, const str& list);
void attendant_return_to_transferor(attendant_leg& record);
void attendant_hangup_busy(attendant_leg& record);

// --- busy, camp-on and callback (attendant_busy.cpp) ---
// The target is busy or refuses the call (do-not-disturb, line limit, a
// 486): busy on busy, forward on busy, the camp-on offer ("ask_cb"), the
// mailbox, or 486 "Busy Here", in this order.
void attendant_destination_busy(attendant_leg& record);
// The target cannot be reached: forward always, the camp-on offer
// ("ask_cb2"), the mailbox, or 480 "Temporarily Unavailable".
void attendant_destination_unavailable(attendant_leg& record);
// Screening refused the caller: forward on busy, else state "blocked".
void attendant_block_caller(attendant_leg& record);
// The domain's "camp_enabled" (else setting 260) allows camp-on for the
// caller of the call towards the target: never when "false" or for a
// caller without a number; the target's address book ("black", "white")
// decides first, then a known cell phone or an internal caller leg.
bool camp_on_allowed(int call, int caller_leg, int domain, int target);
// The missed-call mail of the target and the call's end reason "missed";
// nothing without a target.
void attendant_mark_missed(attendant_leg& record);
// Adds the caller's user part once to the callback list of the extension
// the call was for ("ia"), then state "callback_added".
void attendant_add_callback(attendant_leg& record);
// The account has just become free: starts a due automatic callback.
void check_auto_callbacks(int account);
// A live "autocallback" row with the account as target (as_requester
// false) or as requester; 0 none. Expired rows met on the way go.
int find_auto_callback(int account, bool as_requester);
// Places the callback call of the row through the service calls and
// deletes every row between the two parties; a requester in
// do-not-disturb towards the target, or without a contact, keeps the row.
void start_auto_callback(int row);
// No leg, no do-not-disturb, a contact, and room under "cw" and "lines".
bool extension_can_take_call(int account);
// An extension with at least one "legs" row, whatever its state.
bool extension_has_legs(int account);

// The missed-call mail is features/email/call_event_mails.h; the service
// calls this unit starts are features/servicecalls/service_calls.h.

// --- redirection, mailbox and forwarding (attendant_forwarding.cpp) ---
// Routes a number the caller dialled (after it was read back): a
// residential extension is unavailable, the mailbox prefix reaches a
// mailbox, anything else goes to attendant_connect_destination.
void attendant_connect_number(attendant_leg& record, const str& number);
// Moves the call to another number as a call forward of the target, the
// reason ("unconditional", "user-busy", "no-answer", ...) going into the
// call's Diversion as given. Too many redirections end the call with 482;
// a number naming the target itself is refused ("Cannot redirect to
// myself") as unavailable; an external number while ringing plays the
// "redirecting" prompt first. Otherwise dial_number on behalf of the
// target, and the record is detached (call 0).
void attendant_redirect(attendant_leg& record, const str& number, const str& reason);
// Hands the call to the target's mailbox (greeting 0: its current one), or
// back to whoever blind-transferred it. The record is detached.
void attendant_send_to_mailbox(attendant_leg& record, const str& reason, int greeting);
// The account whose mailbox the dialled text reaches through the domain's
// "mb_prefix" ("<prefix><mailbox>*<greeting>"; the prefix alone: the
// caller's own), its greeting number in greeting; 0 none, also while the
// domain uses an external voicemail.
int dial_mailbox_prefix(int domain, const str& dialled, int& greeting, int caller);
// Whether a forward rule (the "cf?_times" JSON) applies now for this
// caller; caller_class is the matching "cf?_numbers" ("internal",
// "external", anything else: every caller).
bool forward_condition_met(int domain, int account, const str& rule, int caller_leg,
                           const str& caller_class);
// The number names the caller's own extension.
bool attendant_number_is_caller(attendant_leg& record, const str& number);
// Ends a failed attempt: the other legs end; an auto attendant or a
// connected caller enters the state (its prompt plays), any other caller
// gets the final response code and reason.
void attendant_fail_call(attendant_leg& record, const str& state, int code, const str& reason);
// Rings the number as the target's cell phone over a trunk; true when the
// call was started.
bool attendant_dial_cell_phone(attendant_leg& record, const str& number);
// Enters "ask1": the caller is asked to say a name.
void attendant_ask_name(attendant_leg& record);
// Installs the attendant's handlers and hooks (attendant_service.cpp).
void attendant_install();
