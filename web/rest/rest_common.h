// What the REST resource handlers share beyond the JSON replies
// (web/rest/rest_json.h): the refusal and the unsupported-method answer
// with their log line, the member emitters of row listings, and the test
// that a reference column names something the domain may use. Control
// side, under ctrl_run_mutex.
#pragma once
#include <vector>
#include "core/str.h"

struct connection;
struct table;

// How rest_deny answers.
enum {
    REST_DENY_PLAIN = 1,     // send_http_response: no Cache-Control, no log line
    REST_DENY_LOWER_D = 2,   // "Permission denied", as the user address book says it
};
// 403 "Permission Denied" with an empty type and body; flags as above.
void rest_deny(connection& c, int flags = 0);
// Logs text (WEBSERVER, 4) globally and in log_domain's log, then answers
// 404 "Not Found" with an empty type and body.
void rest_unsupported(connection& c, const str& text, int log_domain);
// The same in the log of the connection's current domain.
void rest_unsupported(connection& c, const str& text);
// "REST: Unsupported call for domain admins" so.
void rest_unsupported(connection& c);

// The largest body a settings write takes: no row's columns need more,
// and a longer one would only fill the row files.
constexpr int REST_SETTINGS_BODY_MAX = 1 << 20;
// False, after 413 "Request Entity Too Large" with an empty body, for a
// body longer than REST_SETTINGS_BODY_MAX.
bool rest_settings_body_fits(connection& c, const str& body);

// "\"<name>\":<value as a JSON string>": the name is written unescaped,
// so only column names (no quote, no backslash) go in.
str rest_column_member(const str& name, const str& value);
// Appends rest_column_member to out, after a ',' unless out is just "{".
void rest_append_column(str& out, const str& name, const str& value);
// Appends text as a JSON string literal, as "%j" writes it.
void rest_append_json(str& out, const str& text);
// Appends ",\"<key>\":" and value as "%j" (the key unescaped): one member
// of an object that has a first member already.
void rest_append_member(str& out, const char* key, const str& value);
// "%j:%j": both sides escaped.
str rest_pair_member(const str& name, const str& value);
// Appends text unquoted when it is a JSON number (optional minus, digits,
// optional fraction and exponent; blanks around allowed), else as a JSON
// string: stored texts that should be numbers may hold anything.
void rest_append_number_or_string(str& out, const str& text);
// A JSON array of strings: "[\"a\",\"b\"]", "[]" for none.
str rest_string_array(const std::vector<str>& items);

// Whether a reference column of the domain may hold row (a decimal id of
// t): true for "" and "0", for a row of t whose "domain" is the domain,
// and for a row of "dial_plan" or "trunks" whose "global" is "true".
// False for anything else, also a row that does not exist or junk.
bool owned_or_global(const table& t, const str& row, int domain);

// Who may change a domain's trunks: only the system administrator when
// setting "trunk_dom_admin" is exactly "false", else the domain's
// administrators too. A caller who does not pass gets the 403 here and
// the handler returns without a second reply.
bool rest_check_trunk_access(connection& c, int domain);
// The same rule for dial plans, by setting "dp_dom_admin".
bool rest_check_dialplan_access(connection& c, int domain);
