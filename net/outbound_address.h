// Where the requests that outside input aims may go: web-client
// notification posts, action URLs and the hotel systems' web hooks. A
// tenant writes those URLs, so none may reach loopback, link-local or
// private addresses unless the system administrator names the host in
// setting web_contact_allow_list (host names or address literals,
// blank-separated, "host" or "host:port"; empty by default). Control side,
// under ctrl_run_mutex (the allow list is a setting).
#pragma once
#include "core/str.h"

// Loopback, unspecified (0/8, "::"), link-local, private (RFC 1918) and
// unique-local (RFC 4193) addresses; an IPv6 address carrying an IPv4 one
// (::ffff:a.b.c.d, ::a.b.c.d) is judged as that. raw is 4 or 16 bytes;
// anything else counts as internal.
bool is_internal_address(const str& raw);
// Whether a request may go to the host ("host:port" as parse_url gives
// it): not to internal address literals (or "localhost") unless the allow
// list names the host. A host name passes here and is judged on its
// addresses by notification_address_allowed.
bool notification_host_allowed(const str& host_port);
// The address check of such requests (http_address_check): the address
// the client is about to use is not internal, or the allow list names the
// host.
bool notification_address_allowed(const str& raw_address, const str& host_port);
// An action URL as it is about to be requested: the scheme is "http" or
// "https" (any case) and notification_host_allowed passes its host.
bool action_url_allowed(const str& url);
// What an action-URL column may hold: "" (none), a request description
// (a JSON object; its "url" member is judged, an empty one sends nothing),
// or a bare URL. A host that still holds a {variable} is judged only once
// the variables are filled in, by action_url_allowed at the request.
bool action_configuration_allowed(const str& value);
