// Posting an agent-group call's steps to the group's "soap_welcome" URL:
// "json://host/path" and "jsons:host/path" post the JSON document over
// http and https, "soap"/"soaps" and any other text (a plain http(s) URL)
// the SOAP request with "SOAPAction: IvrInput". Fire and forget: the reply
// is only logged ("ACD: Received http code %d", WEBCLIENT level 8). The
// https forms verify the server's certificate and name, since the
// documents carry caller numbers. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

#include "net/header_list.h"

struct acd_entry;

// The reply handler of the event postings and the keys' HTTP requests:
// "ACD: Received http code %d" (WEBCLIENT level 8, global log only).
void acd_http_action_reply(const str& tag, const str& host, const str& upload_file, int code, const str& body,
                           const header_list& headers);

// Posts the event (a state name or "terminated") and reason of the call;
// nothing when the group has no "soap_welcome".
void acd_send_event(int group, int call, const str& event, const str& reason);
// The entry from the call object: the event, else the call's "is", as the
// state; the agents' names from "ia" and "i3"; the whole seconds since the
// call entered the queue ("i7"), 0 before it did.
void acd_entry_from_call(acd_entry& entry, int call, const str& event);
// The URL the setting posts to and whether the JSON document goes there.
str acd_event_url(const str& setting, bool& json);
