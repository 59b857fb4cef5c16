// The account pages' generic edit form ("editaccount"). Control side,
// under ctrl_run_mutex.
#pragma once
#include <map>
#include "core/str.h"

struct connection;
struct http_session;

// Writes the form to the session's account (attribute "id") when it is of
// the request's domain: the alias list ("alias_hint"), unsent check boxes
// ("check_hint": default value, then field names), playable 8 kHz mono
// recordings ("wav_hint" field:column:tag -> "recordings/<tag><id>.wav"),
// a picture ("image_hint", "file_ext" one of .bmp .png .jpg .jpeg .gif,
// ".bmp" when empty), then every field named like a column of the type
// table in name order ("*" draws a new "password", "web_pass" or
// "mb_pin" of an extension), the type row written last; "update_hint"
// "true" recomputes the dialog state. Fields "table:column:attribute"
// write that table at the row the session attribute names, at once, within
// limits: a user reaches only his own "users" and type rows, a domain
// administrator only rows of his domain, neither the columns "domain",
// "type", "id", "alias" nor the tables "admins", "certificates",
// "accesslist", "webpages", "pnp_parms", "domains", "billcfg"; a user
// never sets the privileges the REST user settings protect ("barge",
// "listen", "all_recs", ...). Refused fields are logged (WEBSERVER 3).
// Tags other than letters, digits, '_' and '-' are skipped.
void edit_account_form(http_session& session, int domain, const std::map<str, str>& form);
// post_file's "editaccount" verb: the above for the connection's session.
void account_edit_post(connection& c);
