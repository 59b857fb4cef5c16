// The SOAP administration API's entry: one SOAP 1.1 envelope per HTTP
// request, its body's elements dispatched by name through one operation
// table. Element names are compared by local name without case; namespace
// URIs are never looked at. Control side, main loop, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct http_session;

// The operation an "ajax.htm" post may carry out: only the element whose
// local name is operation (any case); for a session of level 3 or 4 only
// when its calling or requesting device is the session's own account
// (for ClearCall: a call in which that account has a leg).
struct soap_request_limit {
    str operation; // "MakeCall", "ClearCall" or "DirectedPickup"
};

// Whether the limit lets the element (its local name and raw content)
// run for the session: the name is the limit's operation, and a level 3
// or 4 session's "user" is the account of "callingDevice" (MakeCall) or
// "requestingDevice" (DirectedPickup), user part, in its "domain", or has
// a leg in the call "callToBeCleared" names (ClearCall, by the call's id).
bool soap_limit_allows(const http_session& session, const soap_request_limit& limit, const str& local,
                       const str& content);

// Handles one request body. The caller has set status 200 and both texts
// empty; they change only as follows: a root that is no "Envelope" (or a
// body that is no XML) gives 500 "Not Implemented" with an empty body
// ("SOAP: Unrecognized type %s, expect envelope"); each administration
// operation that runs (levels 0 and 1 only) sets 200 "Ok" and its answer;
// a CSTA operation sets all three itself. Operations run in document
// order and the last one that answered wins. The session's "domain" and
// "user" variables (decimal, 0 when missing) are the CSTA operations'
// domain and account. A document type declaration is dropped unread:
// entities it declares are never expanded.
void soap_request(http_session& session, const str& body, int& status, str& reason, str& answer);
// The same under a limit (null: none).
void soap_request_limited(http_session& session, const str& body, const soap_request_limit* limit,
                          int& status, str& reason, str& answer);
