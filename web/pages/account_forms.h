// Account changes from the classic pages that need a permission decision,
// a uniqueness check or a change-log entry, and registrations added by
// hand. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct http_session;

// Whether the change of column of table's row (account: the account it
// belongs to) was handled here, written or refused; false tells the caller
// to write the value itself. "extensions": "max_regs" for levels 0 and 1,
// level 2 up to setting "max_regs", level 3 up to the domain's "max_regs"
// (the setting when that is no number); every other column written with
// set_account_setting. A change is logged in the account's change log as
// "Change parameter %s to \"%s\"", an encrypted column's value as
// "**********". "users": "epid" "*" draws a fresh unique one, another
// value is kept only when no other account has it; "ani" is the caller's to
// write for levels 0 and 1 and for level 2 unless "ani_dom_admin" is
// "false", else refused (true: the caller logs "No permission to assign
// the ANI").
bool change_parameter_form(http_session& session, const str& table, int account, int row, const str& column,
                           const str& value);
// A registration row of the session's account (attributes "domain" and
// "id") with contact as given and event ("dialog" for an http or https
// contact); none for an account whose "euse" is "noreg", "mailbox" or
// "app". A missing domain or an account of another domain is logged
// ("Add Registration: ...", WEBSERVER 1) and adds nothing. The
// registration statistics are recorded after the insertion.
void add_registration_form(http_session& session, const str& contact, const str& event);
// The event of a hand-made contact: "dialog" for http and https URLs.
str registration_event_of(const str& contact);
