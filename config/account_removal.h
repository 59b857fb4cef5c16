// Removing accounts, aliases and registrations, and the per-domain upkeep
// the database load runs: the domain's address book of its extensions, its
// log levels, and the files left to wipe. Control side, under
// ctrl_run_mutex (or at start-up before the threads).
#pragma once
#include "core/str.h"

// The account's `users` row, its type row, its aliases, its address-book
// entries and web pages, and its greeting and name recordings; logs
// "Deleted user with id %d". Nothing for an account that does not exist.
void delete_user(int account);
// Logs "Deleting user with alias %s" (CONFIG, 1) and deletes the alias row.
// When it was the account's primary alias, the account's lowest remaining
// alias becomes primary (its domain copied to the account); with none left
// the account is deleted.
void delete_alias(int alias);
// Logs "Delete registration for account %s contact %s for user-agent %s"
// (REGISTER, 5), deletes the row and tells the registrar (config_hooks).
void delete_registration(int row);
// One address-book entry (type "extension") per extension of the domain,
// named and numbered after it; entries of that type whose account is no
// longer an extension of the domain go. Rows are written only on change.
void update_domain_address_book(int domain);
// Every file named in "wipers" whose context is not "record" is removed,
// then the table is emptied.
void wipe_pending_files();
// The domain's log levels from blank-separated "CATEGORY=level" pairs, the
// category compared without case; unknown categories are skipped.
// "length=N" caps the domain's in-memory log at N entries (0 to
// DOMAIN_LOG_MAX_LENGTH); without it the cap is DOMAIN_LOG_DEFAULT_LENGTH.
constexpr int DOMAIN_LOG_DEFAULT_LENGTH = 100;
constexpr int DOMAIN_LOG_MAX_LENGTH = 500;
void set_log_levels(int domain, const str& text);
