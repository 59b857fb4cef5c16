// Busy-lamp state of accounts: the dialog list of every watched account,
// its versions, the feature lamps, and the entries call control uses when
// a leg or call object changes. Everything here runs on the control side
// under ctrl_run_mutex and reports nothing: missing rows read as empty.
#pragma once
#include <cstdint>
#include <map>
#include <vector>
#include "core/str.h"

// One side of a dialog (RFC 4235 local or remote).
struct dialog_party {
    str display;  // may be empty
    str identity; // URI text
    str target;   // URI a watcher dials to act on this side; empty for none
    str tag;      // SIP tag; may be empty
};

enum dialog_entry_state : uint32_t {
    DIALOG_TRYING = 0,
    DIALOG_EARLY = 1,
    DIALOG_CONFIRMED = 2,
    DIALOG_TERMINATED = 3,
};
// Their words in a dialog-info document (RFC 4235 4.1.6.1).
#define DIALOG_WORD_TRYING "trying"
#define DIALOG_WORD_EARLY "early"
#define DIALOG_WORD_CONFIRMED "confirmed"
#define DIALOG_WORD_TERMINATED "terminated"

// One dialog of an account's document.
struct dialog_entry {
    str id;                              // call object id, leg id, "1" or "dnd"
    str call_id;                         // may be empty
    str direction;                       // "initiator", "recipient" or empty
    uint32_t state = DIALOG_TERMINATED;
    int32_t account = 0;                 // whose call: the pickup permission; not compared
    dialog_party remote;
    dialog_party local;
    bool rendering = true;               // false while the watched side holds the call
    bool resume = false;                 // just taken off hold
};

struct dialog_list {
    std::vector<dialog_entry> entries;
    uint32_t version = 0;                // only grows
};

// Still terminated and without a Call-ID: nothing filled it.
bool dialog_entry_is_placeholder(const dialog_entry& e);
// Every field but `account`.
bool dialog_entry_equal(const dialog_entry& a, const dialog_entry& b);
// Same length and equal entries position by position; the version is not
// compared.
bool dialog_lists_equal(const dialog_list& a, const dialog_list& b);
// The fresh entries replace the stored ones; every stored entry that was not
// terminated and whose id the fresh list lacks follows them once, as
// terminated. The version is left alone.
void merge_dialog_lists(dialog_list& stored, const dialog_list& fresh);
// The same, taking the fresh entries over instead of copying them.
void merge_dialog_lists(dialog_list& stored, dialog_list&& fresh);

// A feature lamp: state 0 off, 2 on, with its one-entry list.
struct virtual_dialog {
    int32_t state = 0;
    dialog_list list;
};

// The last list computed for each account; entries are never removed.
extern std::map<int32_t, dialog_list> dialog_states;
// Feature lamps by account, then by key (a feature code, or the agent
// toggle code followed by a group id and ":").
extern std::map<int32_t, std::map<str, virtual_dialog>> virtual_dialogs;

// Recomputes the account's list and, when it differs from the stored one,
// publishes it (scripts, dialog and intercom subscriptions, pickup groups,
// CSTA, web clients). An unchanged list sends nothing but still updates the
// pickup groups that include the account.
void calculate_dialog_state(int account);
// Hands a call object to a service: writes `iu` (account, empty for 0),
// `il` (the "user_alias" row the account was dialled through, empty for 0)
// and `type`; a change of account recomputes the old and the new one, and
// a call leaving an agent group ("acd") is reported there as redirected.
void set_leg_extension(int call_object, int account, const str& type, int alias_row);
// Switches a feature lamp; a lamp already in that state sends nothing.
void set_virtual_dialog(int account, const str& key, bool on);
// A written "dnd" (on unless "false") or "cfa" (on unless empty) switches
// the lamp under the domain's `code_dndt` or `code_cfat`.
void feature_lamp_setting(int account, const str& column, const str& value);
// The account's lamps go with the account.
void drop_virtual_dialogs(int account);
// After an account was deleted: its lamps go, and the pickup groups that
// named it are read again.
void presence_user_deleted(int account, int domain);

// Web clients and notification URLs: the account's user state (extensions
// and park orbits only), and the calls of a domain.
void publish_user_state(int account, int domain);
void publish_call_state(int domain);
// The number of the external call an outside system reported for the
// extension while its deadline lasts; empty otherwise (and an expired
// deadline is cleared).
str active_external_call(int account);
