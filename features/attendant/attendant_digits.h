// The attendant's keypad dialogue: the caller's keys (attendant_keys.cpp),
// the end of each prompt (attendant_prompt_end.cpp), what typed digits and
// names mean (attendant_digit_entry.cpp), the called party's keys and the
// in-call star code (attendant_called_keys.cpp), and intercom and
// cell-phone dialling (attendant_intercom.cpp). Control side, under
// ctrl_run_mutex; the tests run them on call control's harness like the
// other attendant units (attendant_calls.h).
//
// Decisions kept here:
// - PIN entry: the domain's "mb_fail_count" wrong PINs are tolerated (3
//   when empty or 0), the next one enters "action_failed" (its prompt, then
//   486) with one log line naming the account and the source address; each
//   wrong PIN counts towards the source's blacklisting. The count lives in
//   the call object's "i8".
// - The door opener ("#" on a connected call) opens only for a caller
//   whose leg belongs to an extension: a trunk or attendant caller could
//   otherwise open the door of anybody it reaches.
// - "1" from a connected called party is ignored: feeding the answer again
//   would re-run the answer steps (recordings, the duration limit).
// - A leg moved into a star-code call gets a call object of its own: a new
//   Call-ID, no accounting or service columns, never the attendant type.
#pragma once
#include <map>
#include "core/str.h"

struct attendant_leg;
struct table_column;

// --- the caller's keys (attendant_keys.cpp) ---
// One key of the caller's leg (or the "#" of the "press" timer).
void attendant_on_dtmf(attendant_leg& record, const str& key);
// The states that collect a PIN or a system code: their keys and digits
// show as "x" in the log.
bool attendant_state_is_secret(const str& state);
// The same for the call object's state (the call-service entry).
bool attendant_keys_are_secret(int call);

// --- the end of a prompt (attendant_prompt_end.cpp) ---
void attendant_on_play_end(attendant_leg& record);
// Arms "operator" after the welcome when "timeout" is a number and an
// operator is set.
void attendant_arm_operator_timer(attendant_leg& record);
// After the last welcome repetition: "operator" (or "loopout") in 1 s.
void attendant_loop_out(attendant_leg& record);

// --- typed digits and names (attendant_digit_entry.cpp) ---
// The result for target_name after the last key; may set target and
// target_name.
str attendant_classify_digits(attendant_leg& record, char key);
// One menu key fires ("r" or "l" in result); prefix is set (never cleared)
// while the typed number could still grow into the input.
bool attendant_match_menu_input(attendant_leg& record, const table_column& input,
                                const table_column& prompt, const table_column& code, char key,
                                bool& prefix, str& result);
// The attendant's "excluded" (unless "excldirect") and "limited" lists.
bool attendant_number_allowed(const attendant_leg& record, const str& number);
// The result for the name keys in digits; may set target, target_name and
// name_matches.
str attendant_classify_name_digits(attendant_leg& record, char key);
// Account id (ascending) to the keypad digits of its matching name word.
void attendant_find_names(int attendant_row, int domain, std::map<int, str>& result,
                          const str& keys);
// ITU-T E.161, one digit per byte; "1" for any byte without a letter group.
str attendant_keypad_digits(const str& word);
// The ids, ascending, joined by single blanks.
void attendant_store_name_matches(str& out, const std::map<int, str>& result);

// --- the called party's keys (attendant_called_keys.cpp) ---
void attendant_on_other_leg_dtmf(attendant_leg& record, const str& leg_call_id, const str& key);
// Feeds call control an internally generated answer of the leg.
void attendant_accept_other_leg(attendant_leg& record, int leg, int code);
// Deletes the caller's name recording, if any, and forgets it.
void attendant_delete_name_recording(attendant_leg& record);
// Moves the leg into a call object of its own under the domain's "code_cm"
// star code.
void attendant_move_leg_to_star_code(attendant_leg& record, int leg);
void process_in_call_star_code(int domain, int call, int leg);

// --- intercom and cell phones (attendant_intercom.cpp) ---
void attendant_on_dial_intercom(attendant_leg& record, const str& name);
void attendant_on_dial_cell_phone(attendant_leg& record, const str& name);
// True unless the domain's "canon" is "false".
bool domain_canon_enabled(int domain);
