// The extension state fragment for web and app clients: what an account
// is doing now, rendered from the live tables in a JSON form (members
// each beginning with a comma) or an XML form (child elements each
// followed by CR LF). Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

// By the account's type; empty for other types and unknown accounts.
str render_extension_state(int account, bool json);
// The calls a service account handles, with the pickup a user may dial.
str render_extension_calls(int account, const str& type, bool json);
// The parked calls of a park orbit (JSON only).
str render_orbit_calls(int account);
