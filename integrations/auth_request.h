// An HTTP request to an external service kept by id while the identity
// token it needs is being fetched. Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include <map>
#include "core/str.h"

// Called with the request's argument text and the service's answer.
using auth_reply_fn = void (*)(const str& argument, int status, const str& body);

struct auth_request {
    int32_t owner = 0;               // row id of whoever sent it
    str request;                     // the request text
    std::map<str, str> headers;      // extra header lines, name to value
    auth_reply_fn reply = nullptr;   // none: the answer is dropped
    str argument;                    // handed back to reply
    int32_t auth_kind = 0;           // how the token is obtained
    str user;
    str password;
};

// Every field in order; the texts and the map share their blocks.
void auth_request_copy(auth_request& dst, const auth_request& src);
auth_request& auth_request_assign(auth_request& dst, const auth_request& src);
// Last field first.
void auth_request_destroy(auth_request& r);
