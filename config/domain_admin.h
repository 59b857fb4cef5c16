// Creating and deleting domains, the form of a domain name, and the
// strength rule of passwords ("password_policy"). Control side, under
// ctrl_run_mutex.
#pragma once
#include <vector>
#include "core/str.h"

// "ok" for a name (lower-cased) of a-z, 0-9, '.' and '-' where '.' is
// neither first nor after another '.', and '-' is neither first nor last
// nor next to a '.'; "empty" for an empty name, "invalid" otherwise.
str check_domain_name_syntax(const str& name);
// Creates a domain with the names (each lower-cased) as its aliases, the
// first as its name, and the defaults of a new domain. The checks run in
// this order over the whole list, the first failing one answering:
// "empty" (no name), "name" (a name of bad form), "exists" (a name already
// an alias of a domain); then "ok". Nothing is created unless "ok".
str check_new_domain_name(const std::vector<str>& names);
// The feature codes a new domain starts with ("*78" do-not-disturb on,
// "*71" call forward all, ...), written into the domain's code columns.
void write_star_code_defaults(int domain);
// The domain's aliases replaced by the names (lower-cased, each once), the
// first becoming its name: "empty" for no name, "invalid" when a name has
// a bad form or is an alias of another domain (nothing changes then), else
// "ok".
str replace_domain_aliases(int domain, const std::vector<str>& names);
// The "domains" columns only a system administrator may set: the
// domain's identity and visibility, its limits, billing and money, and the
// sign-in identity its users' tokens are checked against. One list for the
// web pages and the REST resource.
bool domain_column_needs_system_admin(const str& column);
// Removes the domain: its accounts (delete_user), aliases, every row of a
// table whose "domain" column names it, its log store and its row.
// Logs "Delete domain %s" (WEBSERVER 2). Nothing for a domain that does not
// exist.
void delete_domain(int domain);
// Deletes the "domain_alias" row. When it named the domain's primary name,
// the domain's lowest remaining alias becomes the name; when none is left
// the domain goes with all its data (delete_domain), logged "Deleting last
// alias, removing all domain data" (WEBSERVER 2). Nothing for a missing
// row.
void delete_domain_alias(int alias);
// True when setting "password_policy" is neither "medium" nor "high";
// otherwise the password's score must reach 120 ("medium") or 200
// ("high"). The score: 10 per character, and 10 more for each of the four
// classes (digits, upper-case, lower-case, punctuation) it uses.
bool password_is_strong(const str& password);
// The same policy for a mailbox PIN: at least 4 ("medium") or 6 ("high")
// characters and a score of at least that number, 2 for each neighbouring
// pair whose codes differ by more than 1 and 1 for a pair that differs by
// exactly 1. Anything passes under another policy.
bool pin_is_strong(const str& pin);
