// What the accounts need of higher folders (the settings' own record is
// config/settings_hooks.h), installed at
// start-up by the folders that own them.
#pragma once
#include <vector>
#include "core/str.h"

// Entries left null are skipped.
struct config_services {
    // The account's wake-up time changed: cancel the stored call and
    // schedule the new one when value is not empty.
    void (*wakeup_changed)(int account, const str& value);
    // A registration row was deleted: its watchers learn it.
    void (*registration_deleted)(int row);
    // services/: a phone's binding (a registration row, not a subscription)
    // of the account in the domain is about to be deleted: "reg_sub" counts.
    void (*count_deleted_registration)(int domain, int account);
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
    // features/: an extension's `vm_indicator` changed: its message-waiting
    // state goes to every receiver (row 0).
    void (*notify_new_voicemail)(int account, int row);
    // features/: the feature events whose flag is not 0 (do not disturb,
    // forward all, on busy, on no answer) to the extension's subscribers.
    void (*as_feature_event_body)(int account, int dnd, int cfa, int cfb, int cfn, int row);
    // features/: the agent groups hear an extension's "agent_login" (not a
    // stored column: "true" in any case logs the agent into its groups,
    // anything else out) and each change of "dnd", "dnd_reason" and
    // "dnd_cust_reason" (an event row per group the agent is in).
    void (*agent_setting_changed)(int account, const str& column, const str& value);
    // features/: the message-summary body of an account, and its delivery
    // (row 0: every receiver); used when an extension's `cfr` changes.
    str (*mwi_notify_body)(int account);
    void (*send_mwi_notify)(int account, int row, const str& event, const str& content_type,
                            const str& body);
    // web/: drops the cached address book of the account, or of every
    // extension of the domain (a setting that others' books show changed).
    void (*mark_adrbook_changed)(int account);
    void (*mark_domain_adrbooks_changed)(int domain);
    // services/: an extension's "syslog" was written: its registered
    // phones may ("true") or may no longer send their log lines.
    void (*syslog_setting_written)(int account, const str& value);
    // web/: an extension's do-not-disturb or forwarding changed: the CSTA
    // monitors of the account hear name ("dnd", "cfa", "cfb", "cfn",
    // "cfn_timeout") with the value now stored ("dnd" for the two reason
    // settings too, with the current "dnd").
    void (*csta_notify_setting_change)(int domain, int account, const str& name, const str& value);
    // provisioning/: a device no account uses any more leaves the map of
    // discovered phones (raw MAC bytes).
    void (*forget_device)(const str& raw_mac);
    // script/: an account is about to be deleted (its rows still there):
    // the location script hears "revoke" and its "location" is cleared.
    void (*revoke_user_locations)(int domain, int account);
    // script/: the certificate script obtains (create) or drops (delete)
    // certificates for the host names, one call per name.
    void (*acme_create)(const std::vector<str>& names);
    void (*acme_delete)(const std::vector<str>& names);
    // calls/: an extension's "dnd" or "cfa" was written (the new value):
    // the lamps of the do-not-disturb and forwarding keys follow.
    void (*feature_lamp_setting)(int account, const str& column, const str& value);
    // script/: an account's emergency caller number ("eani") was written.
    void (*eani_changed)(int domain, int account, const str& value);
};
extern config_services config_hooks;
