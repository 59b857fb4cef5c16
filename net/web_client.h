// The outbound HTTP/1.1 client (http and https): a request with its
// completion callback goes into the queue of its destination (scheme, host
// and port); the destination's one connection works through the queue one
// request after another. Nothing blocks and nothing is returned: the
// callback is the only answer, and some refusals ("HTTP address is empty",
// a full queue) end a request without any callback.
//
// Codes the client reports itself: 404 the name has no address, 408 the
// time-out ran out on the last attempt, 500 the connection ended before a
// response (or the response grew past WEBCLIENT_RESPONSE_MAX), 503 the
// server's certificate does not name the host, 403 the request's address
// check refused the address the host resolved to.
//
// Logs: a header added with the secret flag shows as sixteen "*" in every
// logged copy ("Authorization" keeps its first word), log_path replaces the
// path, and log_body false keeps the body out, and the answer's body too
// (a request carrying a secret is answered with a token). Secrets carried
// in a body or a query must use those two.
//
// Control side only, under ctrl_run_mutex.
//
// Host names resolve through dns_requests, which calls_install() fills
// with the sender of WIRE_DNS_REQUEST. A request made with
// http_client_request_checked passes each address it would use (resolved,
// literal, a kept-alive peer) through its check; presence and the action
// requests hand it notification_address_allowed (net/outbound_address.h).
#pragma once
#include <cstdint>
#include "core/str.h"
#include "net/header_list.h"

// tag, host and upload file of the request, then the outcome. headers are
// the response's.
using http_client_callback = void (*)(const str& tag, const str& host, const str& upload_file,
                                      int code, const str& body, const header_list& headers);

// The full form. scheme "https" (exactly) selects TLS; host is "host:port"
// as parse_url gives it. attempts counts every try of a request that
// times out (or is answered 408). verify checks the server certificate's
// name against the host. An empty host is refused with a line.
void http_client_request_ex(int domain, const str& tag, const str& scheme, const str& host,
                            const str& path, const str& method, const str& body,
                            const header_list& headers, http_client_callback callback,
                            int connect_timeout_ms, int read_timeout_ms, int attempts, bool verify,
                            bool log_body, const str& log_path);
// Judges an address a request is about to use: raw_address is its 4 or 16
// bytes, host the request's "host:port". False refuses it: the request
// completes with 403 after "HTTP client: %s resolves to an internal address
// (%s), not connecting" (host, address).
using http_address_check = bool (*)(const str& raw_address, const str& host);

// http_client_request_ex with every address it would use passed through
// address_allowed first (as http_client_request_checked below).
void http_client_request_ex_checked(int domain, const str& tag, const str& scheme, const str& host,
                                    const str& path, const str& method, const str& body,
                                    const header_list& headers, http_client_callback callback,
                                    int connect_timeout_ms, int read_timeout_ms, int attempts,
                                    bool verify, bool log_body, const str& log_path,
                                    http_address_check address_allowed);
// 15 s time-outs, verify, the body logged, the path as log path.
void http_client_request(int domain, const str& tag, const str& scheme, const str& host,
                         const str& path, const str& method, const str& body,
                         const header_list& headers, http_client_callback callback, int attempts);
// The same, with every address it would use (the one a host name resolves
// to, a literal, the peer of a kept-alive connection) passed through
// address_allowed first: the target of a URL that outside input sets is
// known only after resolution.
void http_client_request_checked(int domain, const str& tag, const str& scheme, const str& host,
                                 const str& path, const str& method, const str& body,
                                 const header_list& headers, http_client_callback callback,
                                 int attempts, http_address_check address_allowed);
// The file's content is the body, read while it is sent.
void http_client_upload(int domain, const str& tag, const str& scheme, const str& host,
                        const str& path, const str& method, const header_list& headers,
                        http_client_callback callback, const str& upload_file, int attempts);
// GET with "Accept: */*", one attempt.
void http_client_get(int domain, const str& tag, const str& scheme, const str& host,
                     const str& path, http_client_callback callback);
// The URL split by parse_url, then http_client_get; a URL without host is
// refused with "HTTP client: Cannot resolve URL %s".
void http_client_request_url(int domain, const str& tag, const str& url,
                             http_client_callback callback);
// The same with the caller's time-outs.
void http_client_get_url(int domain, const str& tag, const str& url, http_client_callback callback,
                         int connect_timeout_ms, int read_timeout_ms);

// "http://" or "https://" (any case) sets scheme to "http" or "https"; host
// gets ":80" or ":443" when it carries no port; path starts with "/".
// Another scheme leaves host and path empty and scheme untouched.
void parse_url(const str& url, str& scheme, str& host, str& path);

// The memory report's text: the number of queued requests, then " host:n"
// per host requested so far. Needs ctrl_run_mutex.
str web_requests_size();

// Name lookups go to the server side's resolver through this record, which
// the control-side messaging fills at start-up; it hands the answer to
// webclient_on_dns (net/web_client_table.h) of the client whose key follows
// "wc " in id. While the slot is null a host name has no address (404);
// address literals need no lookup.
struct dns_request_hooks {
    void (*post_dns_request)(const str& name, const str& id, const str& qtype);
};
extern dns_request_hooks dns_requests;

// The client's slot in the main loop.
void web_clients_install_source();
