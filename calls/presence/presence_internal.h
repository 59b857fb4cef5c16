// Helpers shared by the presence files, and the registrar's and the
// accounts' entries they call (stand-ins until those are built).
#pragma once
#include <cstdint>
#include "calls/uri_text.h"
#include "config/accounts.h"
#include "core/resultset.h"
#include "core/str.h"

struct dialog_party;
struct dialog_list;

// An "APP" line with one text argument, to the global log and to the
// domain's log (domain above 0) when their levels allow it.
void presence_log(int level, int domain, const char* format, const str& arg);
// The `type` column of the account's "users" row.
str account_type(int account);
// "true" exactly.
bool is_true(const str& value);
// Display, URI text and (with_tag) tag of a name-addr text; empty fields
// when it does not parse.
dialog_party party_from_name_addr(const str& text, bool with_tag);
// A copy of the URI with the user part replaced by code + name, printed.
// An empty URI gets the code + name at the domain's name, because "code@"
// is no URI a phone can dial.
str pickup_target(const str& uri_text, const str& code, const str& name, int domain);
// The list stored for the account, created (version 1, filled from the
// tables) and logged "Calculate dialog state for user %s" when missing.
dialog_list& stored_dialog_list(int domain, int account);


// The event of a check-sync NOTIFY to a phone with that user agent: the
// check-sync script's answer, "check-sync" when it gives none.
str check_sync_text(const str& user_agent);
