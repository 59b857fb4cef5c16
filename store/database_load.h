// The database load of start-up, of the in-process restart and of the
// failover take-over; its sanity check with the upgrades of older data; the
// two start-up upgrades of recordings, call records and address book; and
// the generators of random credentials. Control side: at start-up before
// the threads, else under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include <map>
#include "core/str.h"

struct table;

// What the load needs of the folders above the store, installed by their
// <folder>_install(); an entry left null is skipped (a null formatter or
// date leaves the value alone). The call control's part is store_calls
// (store/schema.h). Tests install recording doubles.
struct store_load_services {
    // Billing: the in-memory rate tables again from "billcfg".
    void (*load_all_rates)();
    // Conferences: schedules the dial-outs of every schedule switched on.
    void (*schedule_conference_dialout)();
    // Provisioning: the description files of all domains under that name.
    void (*reload_all_description_files)(const str& file_name);
    // Mailboxes: files the account under each address of the list.
    void (*email_index_add)(int account, const str& list);
    // Mailboxes: the map from normalised `sani` number to account.
    void (*rebuild_sani_index)();
    // Mailboxes: that map (number -> account, in the number's order), for
    // the REST SMS lists; null while no mailbox service is installed.
    const std::map<str, int>& (*sani_index)();
    // Presence: re-reads the extension's pickup groups.
    void (*refresh_pickup_group)(int domain, int account);
    // Agent groups: recomputes the group's escalation.
    void (*acd_update_escalation)(int group_account);
    // Number formats: the number in the domain's national display format.
    str (*format_number_national)(int domain, const str& number);
    // Call records: "YYYYMMDD" of a seconds[.ms] time in the account's zone.
    str (*user_local_date)(int account, const str& time);
    // Start-up: the default music-on-hold rows when "mohs" is empty.
    void (*install_default_moh)();
    // Mailboxes: messages still being recorded when the process stopped.
    void (*remove_unfinished_recordings)();
};
extern store_load_services store_load;

// The clocks the registrations are refreshed against; tests replace them.
extern uint64_t (*load_wall_clock_ms)();
extern int64_t (*load_monotonic_ns)();

// Settings (a settings file that init_setting_defaults refuses ends the
// process with status 1 before any table is read), tables, rates, the
// corruption test (unless --ignore-corrupt:
// a corrupt database prints "Database seems to be corrupt. Run PBX with
// option --ignore-corrupt to proceed anyway" on standard output and ends the
// process with status 1), log and DNS settings, the emptied call tables,
// the sanity check, the runtime state, conference dial-outs and the
// provisioning description files.
void load_database();
// More than half (bad x 100 / n above 50) of the extensions have an
// `mb_pin` that is not UTF-8 as read: a wrong key or damaged files.
bool database_looks_corrupt();
// The runtime state kept in tables, in memory only: registrations get
// their monotonic expiry (or go), the registration index is emptied,
// presence of extensions and trunks is cleared, the e-mail and pickup maps,
// the access lists and the sani index are filled again.
void refresh_runtime_state();

// Removes rows that point nowhere, fills defaults, converts older forms,
// stamps the version and repairs the "cdre" index. Bulk deletions of
// accounts, messages or recordings are refused by deletion_allowed.
void database_sanity_check();
// Rows of the account-type table without account, and accounts of that
// type without row, are deleted.
void check_account_table(table& t, const char* type);
void set_default_trunk_headers(int trunk);
// 16 characters of "0-9a-zA-Z!$+#*_-", 10 decimal digits; uniform.
str random_password();
str random_digits();

// A load may remove at most 4 rows, or 10 % of what the table holds, in
// one step; more looks like a lost disk or file rather than stale rows:
// logs "Database sanity check: Keeping %d of %d %s that would be deleted"
// (level 0) and answers false.
bool deletion_allowed(int planned, int total, const char* what);

// Date keys of recordings and call records ("cdre" `sd`, "recs" `r`, "cdr"
// `y`) after the time zones are loaded; recordings that cannot be tied to
// their call record and domain go with their file. Start-up only.
void upgrade_call_recordings();
// The address book's searchable `number` again from `display_number`.
void normalize_address_book_numbers();
// "cdre" rows without `sd` get it (the sanity check's date pass). Runs in
// the load once the time zones are known, else in upgrade_call_recordings.
void fill_call_record_dates();
// Set by upgrade_call_recordings: from then on the load fills the dates.
extern bool call_record_dates_ready;
