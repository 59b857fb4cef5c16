// The attendant's operations on a call, one section per unit. Every call
// to an auto attendant and every call between two extensions runs through
// them: entry, welcome and prompts, actions and timers, routing to the
// destination, its responses, busy handling and forwarding. Control side,
// under ctrl_run_mutex.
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

// --- actions and timers (attendant_actions.cpp) ---
void attendant_proceed(attendant_leg& record);
void attendant_run_action(attendant_leg& record);
void attendant_dial_target_name(attendant_leg& record);
void attendant_stop_fax_detection(attendant_leg& record);
// Completion of a door-opener request: the context given with it, the HTTP
// status, the rest of the reply (ignored).
void door_open_result(const str& context, int status, const str& reply);
void attendant_clear_collected_dtmf(attendant_leg& record, int account);
bool attendant_hunt_condition_met(attendant_leg& record);
// Seconds before voicemail takes the call; 100000 for no timer.
int extension_mailbox_timeout(int account);
// Seconds before an unanswered call is forwarded.
int extension_no_answer_timeout(int account);
void attendant_arm_press_timer(attendant_leg& record, int seconds, const str& input);
void attendant_arm_timer(attendant_leg& record, int seconds, const str& type);
void attendant_stop_ringing(attendant_leg& record);

// --- destination routing (attendant_routing.cpp) ---
// Routes the caller to the record's target.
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

// What the responses, time-outs and hang-up hand on to the attendant's
// other units and to services not built yet: each entry starts as that
// operation (attendant_response_defaults); tests put recorders in.
struct attendant_response_calls {
    void (*set_state)(attendant_leg& record, const str& state);
    void (*welcome)(attendant_leg& record, const str& name, bool check_cell);
    void (*arm_timer)(attendant_leg& record, int seconds, const str& type);
    void (*destination_busy)(attendant_leg& record);
    void (*destination_unavailable)(attendant_leg& record);
    void (*mark_missed)(attendant_leg& record);
    bool (*camp_on_allowed)(int call, int caller_leg, int domain, int target);
    void (*redirect)(attendant_leg& record, const str& number, const str& reason);
    void (*send_to_mailbox)(attendant_leg& record, const str& reason, int greeting);
    void (*fail_call)(attendant_leg& record, const str& state, int code, const str& reason);
    bool (*dial_cell_phone)(attendant_leg& record, const str& number);
    bool (*forward_condition_met)(int domain, int account, const str& rule, int caller_leg,
                                  const str& caller_class);
    bool (*number_is_caller)(attendant_leg& record, const str& number);
    void (*stop_fax_detection)(attendant_leg& record);
    void (*clear_collected_dtmf)(attendant_leg& record, int account);
    // The digit handler, fed the "press" timer's argument.
    void (*on_dtmf)(attendant_leg& record, const str& key);
    void (*delete_name_recording)(attendant_leg& record);
    // Gives the leg a call object of its own with the in-call star codes.
    void (*move_leg_to_star_code)(attendant_leg& record, int leg);
    // Trunk failover: whether the trunk's policy tries another trunk for
    // the code, and the new trunk leg (0 when one was started).
    bool (*trunk_failure_mail)(int trunk, int code, const str& number);
    int (*make_external_call)(int& new_leg, int call, int related_leg, int account,
                              const str& number, int preference, bool cell);
};
extern attendant_response_calls attendant_response_hooks;
attendant_response_calls attendant_response_defaults();

// --- busy, camp-on and callback (attendant_busy.cpp) ---
void attendant_destination_busy(attendant_leg& record);
void attendant_destination_unavailable(attendant_leg& record);
void attendant_block_caller(attendant_leg& record);
bool camp_on_allowed(int call, int caller_leg, int domain, int target);
void attendant_mark_missed(attendant_leg& record);
void attendant_add_callback(attendant_leg& record);
// The account has just become free: starts a due automatic callback.
void check_auto_callbacks(int account);
// A live "autocallback" row with the account as target (as_requester
// false) or as requester; 0 none. Expired rows met on the way go.
int find_auto_callback(int account, bool as_requester);
void start_auto_callback(int row);
bool extension_can_take_call(int account);
bool extension_has_legs(int account);

// --- redirection, mailbox and forwarding (attendant_forwarding.cpp) ---
void attendant_connect_number(attendant_leg& record, const str& number);
// Moves the call to another number as a call forward of the target.
void attendant_redirect(attendant_leg& record, const str& number, const str& reason);
void attendant_send_to_mailbox(attendant_leg& record, const str& reason, int greeting);
// The account whose mailbox the dialled text reaches through the domain's
// mailbox prefix, its greeting in greeting; 0 none.
int dial_mailbox_prefix(int domain, const str& dialled, int& greeting, int caller);
bool forward_condition_met(int domain, int account, const str& rule, int caller_leg,
                           const str& caller_class);
// The number names the caller's own extension.
bool attendant_number_is_caller(attendant_leg& record, const str& number);
void attendant_fail_call(attendant_leg& record, const str& state, int code, const str& reason);
// True when the call to the number was started.
bool attendant_dial_cell_phone(attendant_leg& record, const str& number);
void attendant_ask_name(attendant_leg& record);

// Installs the attendant's handlers and hooks (attendant_service.cpp).
void attendant_install();
