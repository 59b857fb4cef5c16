// The "user-state" and "call-state" events of web and app clients, sent as
// WebSocket text frames and posted as application/json to each URL of the
// domain's `notification_url`. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

#include "net/header_list.h"

// {"action":"user-state",...} for one account.
str user_state_json(int account);
// The calls of a domain (0: all domains) as the viewer may see them
// (0: no viewer, everything).
str call_state_json(int domain, int viewer);
// Posts one event to one notification URL; tests replace it. The default
// refuses hosts notification_host_allowed (net/outbound_address.h)
// refuses, connects only to addresses notification_address_allowed
// admits, and ignores the reply.
extern void (*notification_post)(int domain, const str& url, const str& body);
void ignore_http_reply(const str& tag, const str& host, const str& upload_file, int code,
                       const str& body, const header_list& headers);
