// Trunks created, rewritten and deleted for an administrator's request (the
// SOAP API): one call writes the whole trunk. The "trunks" change hook of
// config/trunk_loader.h carries each write and removal to the server side.
// Control side, under ctrl_run_mutex.
#pragma once
#include <map>
#include "core/str.h"

struct http_session;

// A trunk of the session's domain (attribute "domain") from settings by
// lower-cased column name. The attributes "dom_exists" and "dom_name" are
// removed first. The name ("name", trimmed of blanks, tabs, CR and LF)
// must be letters, digits, blanks and "&+-./_", else "dom_name" is set to
// "true" and nothing changes. Without "trunk" a new trunk is made (its id
// then stored in settings["trunk"], a fresh "uuid", the domain's default
// dial plan when it has none), unless one of that name exists ("dom_exists"
// "true"); with "trunk" that trunk is rewritten, unless another trunk of
// the domain has the name. Every taken column is set, an absent one to
// empty; of the address columns only the first blank-separated word is
// kept. The trunk id, 0 when refused.
int create_trunk(http_session& session, std::map<str, str>& settings);
// The trunk's CO lines with their accounts, the dial-plan entries that
// route to it, its row, and the user aliases bound to it (an account goes
// with its last alias). True; also for a trunk that does not exist.
bool delete_trunk(const http_session& session, int trunk);
