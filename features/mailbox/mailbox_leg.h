// The mailbox call: the record of one event of a call of type "mailbox",
// built from the call object's service columns and written back where it
// changed, and the operations of the call flow. Control side, under
// ctrl_run_mutex; commands for the server side are only queued, their
// outcome comes back as later events.
//
// Columns between events:
//   "iu" the mailbox account (never written)   "i3" counts "new saved u u"
//   "is" state                                 "i4" current message row
//   "if" prompts still to play                 "i5" playback speed
//   "i1" message list "<row>:<seq> ..."         "i6" wrong-PIN counter
//   "i2" keypad digits
//
// States (mailbox_states order) and who moves them: the entry operations
// set the first state (announcement, anorec, full, ask_pin, name_greet,
// read_messages, menu; annfax for a fax mailbox; read_short, greet_prerec,
// name_prerec, rec1 from star codes); afterwards only mailbox_enter_state
// changes it, except the switch to fax. End of playback:
//   announcement* --> record --> thanks --> (487, call ends)
//   anorec, full, thanks, thanks2, annfax --> (487, call ends)
//   record --"stop" timer--> after_recording (30 s, then "inactive")
//   annfax --"force_t38"--> fax (reception with CED)
// "inactive" hangs up with 486 outside message playback.
#pragma once
#include "core/str.h"

struct call_view;

struct mailbox_leg {
    str leg_id_text;       // "id" of the leg: names it in every command
    int call = 0;          // "cobjs" row; 0 once handed to an external call
    int leg = 0;           // the caller's leg
    int account = 0;       // "iu"
    int domain = 0;        // the account's domain, else the call's
    bool counts_loaded = false;
    str state;             // "is"
    str playlist;          // "if"
    str message_list;      // "i1"
    str digits;            // "i2"
    str counts;            // "i3"
    int current_message = 0; // "i4"
    str speed;             // "i5"
    int pin_failures = 0;  // "i6"
    str loaded[8];         // "is", "if", "i1" ... "i6" as read
};

// The 47 state names in order; mailbox_state_index gives -1 for others.
extern const char* const mailbox_states[47];
int mailbox_state_index(const str& state);

// Builds the record (leg 0: the call's "leg"); never fails, missing rows
// read as empty. Destroy writes the columns that changed and the row once,
// nothing when call is 0 or the row is gone, and frees the record.
mailbox_leg* mailbox_leg_create(int call, int leg);
void mailbox_leg_destroy(mailbox_leg* record);
// The registry's view of a mailbox event.
call_view* mailbox_view_create(int call, int leg);
void mailbox_view_destroy(call_view* view);
mailbox_leg& mailbox_of(call_view* view);
// Registers the "mailbox" call type and the mailbox's hook entries.
void mailbox_install();

// --- call flow (mailbox_leg.cpp, mailbox_flow.cpp) ---
// own: the caller is known to be the owner; greeting: a personal greeting
// number asked for, 0 for the current one.
void mailbox_on_dial(mailbox_leg& record, bool own, int greeting);
void mailbox_on_dial_fax(mailbox_leg& record);
void mailbox_on_play_end(mailbox_leg& record);
void mailbox_on_timeout(mailbox_leg& record, const str& reason, const str& argument);
void mailbox_on_hangup(mailbox_leg& record);
// message: a "messages" row id as text.
void mailbox_play_message(mailbox_leg& record, const str& message);
void mailbox_start_greeting_recording(mailbox_leg& record);
void mailbox_start_name_recording(mailbox_leg& record);
void mailbox_start_message_recording(mailbox_leg& record);
// After an attended transfer: replays a greeting state's prompts; false
// (nothing done) in any other state.
bool mailbox_replay_announcement(mailbox_leg& record);
// Writes the call's "diversion" as <account URI>;reason="<reason>".
void mailbox_set_diversion(int call, int account, const str& reason);

void mailbox_enter_state(mailbox_leg& record, const str& state);
bool mailbox_play_next(mailbox_leg& record);
void mailbox_arm_inactivity(mailbox_leg& record, int extra_seconds);
void mailbox_stop_prompt(mailbox_leg& record);
const char* mailbox_time_column(const str& state);
str mailbox_entry_state(mailbox_leg& record, bool owner);
str mailbox_main_state(mailbox_leg& record);
void mailbox_redirect_external(mailbox_leg& record, const str& pattern);

// --- predicates ---
bool caller_is_owner_phone(mailbox_leg& record);
bool owner_is_hotel_room(mailbox_leg& record);
bool mailbox_callback_allowed(mailbox_leg& record, const str& number);
bool caller_is_account(int domain, int account, int call);
bool play_envelope_enabled(int domain, int account);
str mailbox_escape_destination(int domain, int account);
bool mailbox_offer_cell_phone(int domain, int account, const str& caller);
// The message limit: the "extensions" row's "mb_size", else the domain's,
// else 999999.
int mailbox_size_limit(mailbox_leg& record);
// The prompt ("$a/name.wav") exists in the call's language folder.
bool mailbox_prompt_exists(int call, const char* prompt);
// Seconds: the domain's "max_mb_duration", else setting 404; 0 when not a
// positive number.
int mailbox_max_message_seconds(int domain);

// --- recording and fax (mailbox_recording.cpp) ---
// Starts the recording of a recording state whose prompt list is empty.
void mailbox_start_state_recording(mailbox_leg& record);
// The stop command of the leg's "mailbox" recording.
void mailbox_stop_recording(mailbox_leg& record);
// Stops and keeps ("vmail", callid, duration) or deletes current_message
// when shorter than minimum_seconds (0: always kept).
void finish_mailbox_recording(mailbox_leg& record, int minimum_seconds);
void mailbox_message_deposited(mailbox_leg& record, int message);
// The owner's missed-call entry of this call marked read.
void mark_missed_call_read(mailbox_leg& record);
// The "force_t38" delay in ms for the account, 0 for none.
int mailbox_t38_switch_delay(mailbox_leg& record);
// Fax reception into a new "fax" row; answer_tone sends CED first.
void mailbox_start_fax(mailbox_leg& record, bool answer_tone);

// --- prompt lists (mailbox_prompts.cpp) ---
str mailbox_playlist(mailbox_leg& record, int greeting);

// A line in category APP to the global log and the record's domain's,
// each where its level admits it.
bool mailbox_log_wanted(int domain, int level);
void mailbox_log(int domain, int level, const str& line);

// --- the keypad (mailbox_keys.cpp) and the message menu (message_menu.cpp) ---
// One DTMF text: only one character is a key, taken upper-cased; "F", "G"
// and "S" are the media side's fax tone, T.38 offer and event 31.
void mailbox_on_dtmf(mailbox_leg& record, const str& key);
// True when the greeting key ("0", "3", "9") took the call elsewhere.
bool mailbox_greeting_escape(mailbox_leg& record, const str& key);
// Plays the next message of the list (advance: drops the first entry
// first), or enters menu when none is left.
void mailbox_next_message(mailbox_leg& record, bool advance);
// Every row of the callid heard, each owner's lamp updated; nothing for "".
void mark_message_copies_heard(const str& callid);
// Copies the message into the mailboxes behind target (an extension: the
// one named by list; an agent group's agents; a hunt group's stages), each
// extension once; false when the target gave no names.
bool send_message_copies(int target, int account, int message, const str& list);
// Leaves the mailbox dialling number as the mailbox account (or as none);
// owner: the owner's clean-up first; fax_off: fax-tone detection off.
void mailbox_leave_dialling(mailbox_leg& record, bool owner, bool fax_off, int from_account,
                            const str& number);

// --- message-waiting (message_waiting.cpp) ---
void update_mwi_state(int account);

// --- deliveries (mailbox_delivery.cpp) ---
void check_voicemail_delivery(int message);
void email_mailbox_full(int account, int call, int count);
// Cell-phone and supervisor delivery of a new message
// (features/mailbox/cell_delivery.h).
void schedule_voicemail_callbacks(int account);
