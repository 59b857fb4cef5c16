// Operations of the REST unit that other parts of the system call; no
// REST path leads to them. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"
#include "net/header_list.h"

struct http_session;

// A gateway trunk named name in the domain (decimal id) from the fixed
// template: account's name as "dial_extension", proxy up to its first ':'
// as outbound proxy, the usual header templates. Created through
// add_trunk, which logs and refuses an existing name; the session's own
// "domain" is put back afterwards.
void create_trunk_from_template(http_session& session, const str& name, const str& account, const str& domain,
                                const str& proxy);
// {"response":...,"data":...} as one text frame to every web-client
// WebSocket of the domain (0: of every domain); other connections get
// nothing.
void broadcast_websocket_response(int domain, const str& response, const str& data);
// The completion of /rest/system/http's request: tag is the waiting
// connection's id; its reply is {"code":..,"data":..,"headers":[..]}.
// Nothing when that connection is gone.
void rest_http_reply_callback(const str& tag, const str& host, const str& upload_file, int code, const str& body,
                              const header_list& headers);
