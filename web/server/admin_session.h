// The end of a successful administrator login: the client's address is
// trusted for the session's lifetime, the session gets its level, its
// administrators-table row and its language. Control side, under
// ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct connection;
struct http_session;

// admin_row: the "admins" row that logged in, 0 for the system
// administrator of the system settings (level 0, named "admin"; a row
// gives level 1). The peer's address (every port) goes on access list 3
// for session_timeout_seconds() with the comment "HTTP <name>". "lang"
// becomes language, or setting 192 language_web when empty, checked
// against setting 226's list. Returns the session's "reg_link" (empty
// when unset): the page the login continues to.
str start_admin_session(connection& c, http_session& session, const str& language, int admin_row);
