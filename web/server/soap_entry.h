// The SOAP entry of the router: a posted XML document from a trusted client
// goes to the SOAP API with the client's session, or with a temporary
// administrator session of the Host's domain; an untrusted client's post
// goes on as a page request. Control side, under ctrl_run_mutex.
//
// Trust is setting 139 soap_trusted_ip (default "localhost"): its "name:
// password" entries match Basic credentials (the scheme word in any case,
// compared in constant time), the others are address items (an address,
// "a.b.c.d/n", or "localhost" for 127.0.0.1; IPv6 never matches an IPv4
// item). The default trusts every process of the machine, and so, behind a
// reverse proxy on it, every client of the proxy.
#pragma once
#include "core/str.h"

struct connection;

// address: raw (4 or 16 bytes). 1 when trusted, else 0.
int soap_client_trusted(const str& address, const str& authorization);
// True when it answered (a trusted client); false, after "SOAP: Request
// from untrusted IP address %s" (SOAP 2), when the router goes on.
bool soap_http_request(connection& c, const str& request);
