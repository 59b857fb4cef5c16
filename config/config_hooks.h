// What the accounts need of higher folders (the settings' own record is
// config/settings_hooks.h), installed at
// start-up by the folders that own them.
#pragma once
#include "core/str.h"

// Entries left null are skipped.
struct config_services {
    // The account's wake-up time changed: cancel the stored call and
    // schedule the new one when value is not empty.
    void (*wakeup_changed)(int account, const str& value);
    // A registration row was deleted: its watchers learn it.
    void (*registration_deleted)(int row);
    // An account was deleted: its feature lamps go and the pickup groups
    // that named it are read again.
    void (*user_deleted)(int account, int domain);
    // web/: the text of a page file's entry in the language (an empty
    // language is "en"), after the fallbacks to the general file and to
    // English; empty when there is none. Null: callers show the entry
    // itself, untranslated.
    str (*translate)(const str& file_key, const str& entry, const str& language);
    // features/: an extension's `email_address` list changes from old_list
    // to new_list (the account's entries of the address index follow).
    void (*email_address_changed)(int account, const str& old_list, const str& new_list);
    // features/: deletes every message of the account with its files and
    // updates its message-waiting state.
    void (*delete_account_messages)(int account);
};
extern config_services config_hooks;
