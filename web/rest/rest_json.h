// What every REST handler shares: the replies of the conventions (200 with
// JSON, 400), the one reader of request bodies
// with its two tests (a whole document; an object whose known members have
// their kinds), and the masker that keeps secrets out of the REST log
// lines. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct connection;
struct json_value;

// "application/json", the type of every JSON reply; built by
// rest_static_init.
extern str rest_json_type;
// Start-up (web_install), once; tests call it too.
void rest_static_init();

// 400 "Bad Request" with an empty type and body.
void send_rest_bad_request(connection& c);
// status (400 "Bad Request", 403 "Forbidden" or 409 "Conflict") with the
// JSON body {"error":reason,"field":field}, so a client can show which
// input was refused and why.
void send_rest_field_error(connection& c, int status, const str& field, const str& reason);
// 200 "Ok", "application/json", body.
void send_rest_json(connection& c, const str& body);
// The refusal and the unsupported-method answer: web/rest/rest_common.h.

// The one reader of a request body. A body of blanks only reads as null
// (true). A body that is no whole JSON document (json_text_is_valid), or
// is not valid UTF-8, gets 400 and false: json_parse would keep what it built of it, and a handler
// must not store half a request. The caller answers nothing more then.
bool rest_json_body(connection& c, const str& body, json_value& value);
// The same for a handler that stores or answers success from the members:
// anything but an object (an empty body, an array, a number) also gets
// 400 and false, so nothing is stored for nothing.
bool rest_json_body_object(connection& c, const str& body, json_value& value);

// A member that a settings write knows, with the json_kind it must have.
struct rest_member {
    const char* name;
    int kind;
};
// Settings writes: true when every member of object named in members (by
// exact name) has that kind; otherwise 400 and false, and the caller
// stores nothing. Members of other names are ignored here and must never
// be stored.
bool rest_json_members_typed(connection& c, const json_value& object, const rest_member* members,
                             int count);

// text (a JSON document, or any part of one) with the value of every
// member whose name contains "pass", "secret", "private", "pin", "token" or
// "key" (any case) replaced by "**********", also a value cut off at the
// end. Other text is copied as it stands. For log lines only.
str mask_secret_members(const str& text);
