// The small predicates every form handler of the classic pages shares:
// whether a field carries a value (image buttons included), whether the
// posting session is a system administrator, and whether a domain
// administrator may change trunks, dial plans and accounts. Control side,
// under ctrl_run_mutex; settings are read anew on every call.
#pragma once
#include <map>
#include "core/str.h"

struct connection;

// The field of exactly that name is present and not empty.
bool form_field_set(const connection& c, const std::map<str, str>& form, const str& name);
// form_field_set for the name, else for the name with ".x" appended: an
// image button posts its name with ".x" and ".y" and the click position.
bool form_has_value(const std::map<str, str>& form, const str& name);
// The connection has a session and its level is 0 or 1; false for an
// unknown or expired session id.
bool post_session_is_system_admin(const connection& c);
// Level 0 or 1; level 2 only while setting "trunk_dom_admin" (resp.
// "dp_dom_admin", "ac_dom_admin") is not exactly "false". Never a user
// (level 3) and never a connection without a session.
bool session_may_edit_trunks(const connection& c);
bool session_may_edit_dialplans(const connection& c);
bool session_may_edit_accounts(const connection& c);
// Always false: no form post writes a named file.
bool form_file_write_allowed(const connection& c, const str& file_name);
// Called once by a form handler when its work is done; no effect.
void form_handler_stub();
