// What the SOAP administration operations share: their answer elements,
// their log lines (SOAP, no domain), the domain lookup with its
// fall-back made visible, the checked money sum, and the one rule that
// applies a setting to an account. Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

#include <map>

struct amount;
struct soap_param;

// soap_read of the named parameters, the others into others when given.
void soap_read_named(const str& content, soap_param* params, int count,
                     std::map<str, str>* others = nullptr, int flags = 0);

// soap_envelope of "<sns:element>" inner "</sns:element>".
str soap_answer(const char* element, const str& inner);
// soap_answer with one "<Index>" or one "<Ok>" element inside.
str soap_index_answer(const char* element, int64_t id);
str soap_ok_answer(const char* element, bool ok);
// "<Ok>true</Ok>" or "<Ok>false</Ok>" appended.
void soap_append_ok(str& out, bool ok);
// "<Index>id</Index>" appended.
void soap_append_index(str& out, int64_t id);

// The fixed text with up to two arguments at the level (SOAP), when wanted.
void soap_log(int level, const char* format, const str& a1 = str(), const str& a2 = str());
// A parameter trace ("Other parameter %s, %s", "trunk parameter %s, %s")
// at level 9; the value of a password-like name shows as "********".
void soap_log_parameter(const char* format, const str& name, const str& value);

// The domain of the lower-cased name. A name that is no alias gets the
// "localhost" domain as find_domain gives it, logged "SOAP: Domain %s
// unknown, using the default domain" (level 2) so that a misspelt name
// shows; 0 when there is neither.
int soap_find_domain(const str& name);
// The domain whose alias is the lower-cased name, no fall-back: for the
// operations that delete.
int soap_find_domain_exact(const str& name);
// "alias@domain" through soap_find_domain and find_account; 0 for either
// missing (also without "@").
int soap_find_account_by_address(const str& address);

// The balance plus the added amount as amount_format writes it. False for
// an added text that is not [+-]digits[.digits] (amount_parse would read
// ".5", "1.2.3" or "12abc" as something else) or too long for 64 bits, and
// for a sum past the signed 64-bit range: the caller stores nothing.
bool soap_credit_sum(const str& balance, const str& added, str& sum);

// "id", "type", "domain" and "alias": the users columns that tie an account
// to its type row, its domain and its primary alias.
bool soap_is_structural_column(const str& column);
// One setting of a new or changed account, by the first rule that fits:
// a "users" column (but never "id", "type", "domain" or "alias", which tie
// the account to its rows) is set there; for an extension an "extensions"
// column is logged with change_text (column, value; "********" for an
// encrypted column) and set with set_account_setting; for another type a
// column of its type table is set in its row; else "Unknown parameter %s".
// Each row is written at once.
void soap_apply_account_setting(int account, const str& type, const str& column, const str& value,
                                const char* change_text);
// The type table of an account type with one ("extensions", "acds",
// "hunts", "hoots", "attendants", "callingcards", "srvflags", "ivrnodes",
// "alerts", "conferences", "orbits"); null for any other text.
struct table;
table* soap_type_table(const str& type);
