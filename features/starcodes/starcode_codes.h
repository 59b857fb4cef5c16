// Steps the feature codes and their dialogues share: the change log with
// the caller's address, the extension-status notice, the account's then
// the domain's action request, the APP log lines, and the dialogue steps
// that starcode_call.cpp hands keys and playback ends to. Folder-internal.
// Control side, under ctrl_run_mutex.
#pragma once
#include <vector>
#include "core/records.h"
#include "core/str.h"

struct starcode_leg;
struct table_column;

// log_account_change on the account with the "ipadr" of the view's leg.
void starcode_record_change(const starcode_leg& view, int account, const str& text);
// The same with "%s" in pattern replaced by argument.
void starcode_record_change1(const starcode_leg& view, int account, const char* pattern,
                             const str& argument);
// The account's extension-status notice.
void starcode_notify(int account);
// The account's action request named by its users column, then the
// domain's of the same name; empty settings send nothing.
void starcode_action_requests(int account, int domain, const table_column& user_column,
                              const table_column& domain_column,
                              const std::vector<str_pair>& variables);
// "domain" and "extension" of the account, the variables most requests take.
std::vector<str_pair> starcode_account_variables(int account);
// A line with "%s" slots filled, APP at the level (global and domain log).
void starcode_log1(const starcode_leg& view, int level, const char* pattern, const str& a);
void starcode_log2(const starcode_leg& view, int level, const char* pattern, const str& a,
                   const str& b);
// The account's type table name ("extensions", "acds", ...) from "users".
str starcode_account_type(int account);

// --- dialogue steps (the forwarding, hot-desking, wake-up and recording
// dialogues) ---
// "#" in "cfae1", "cfbe1", "cfne1", "cfaa1".
void starcode_forward_confirm(starcode_leg& view);
// "*" with nothing keyed in a forwarding question or keying state.
void starcode_forward_clear(starcode_leg& view, const str& key);
// A digit in "cfr1", "cfr2" or "cfr6" (already appended to i1).
void starcode_hot_desk_digit(starcode_leg& view, const str& key);
// The wake-up dialogue's keys in "wkw".
void starcode_wakeup_key(starcode_leg& view, const str& key);
// After the last tolerated wrong PIN of hot desking: "cfr6" plays once more
// and the call ends; keys no longer count.
bool starcode_hot_desk_ended(const starcode_leg& view);
// The prompt lists of the dialogues' states: true when the state is theirs.
bool forwarding_prompt(const starcode_leg& view, str& list);
bool hotel_prompt(const starcode_leg& view, str& list);
bool recording_prompt(const starcode_leg& view, str& list);
bool call_menu_prompt(const starcode_leg& view, str& list);
// Keys of the call menu and its dialogues; true when the state was theirs.
bool starcode_call_menu_key(starcode_leg& view, const str& key);
// Entering "record" starts the prompt recording; leaving it stops it.
void starcode_start_prompt_recording(starcode_leg& view);
void starcode_stop_prompt_recording(starcode_leg& view);
// Keys of the prompt-recording states; true when the key was theirs.
bool starcode_recording_key(starcode_leg& view, const str& key);
// End of playback in the recording review ("rec_play1" .. "rec_play3").
void starcode_review_play_end(starcode_leg& view);
// Keys of the recording review; true when the state was the review's.
bool starcode_review_key(starcode_leg& view, const str& key);
