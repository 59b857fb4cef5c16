// Links back to the web interface for mails, provisioning files, scripts
// and REST answers: the scheme (http or https), the host (the domain's name
// or the system's address) and the port (left out when it is the scheme's
// default), the base URL of a domain's web interface, and click-to-dial
// links. Settings are read anew on every call. Control side, under
// ctrl_run_mutex.
#pragma once
#include "core/str.h"

// Whether the name holds a '.'.
bool is_dotted_name(const str& name);
// scheme: "https" when setting http_tls_web is "true", "http" when it is
// "false", else https exactly when the certificate store holds a valid
// certificate for (kind "domain" or "default", host). port: left as it was
// (callers pass it empty) when a web listener of that TLS flag is on the
// scheme's default port, else the first such listener's port.
void use_https_scheme(const str& kind, const str& host, str& scheme, str& port);
// By setting provision_domain_name: "true" the domain's name (or, for no
// domain, sys_adr while http_tls_web is "true"), "automatic" the domain's
// name when it is dotted (else a dotted sys_adr); false, with the outputs
// untouched, when no address is given.
bool domain_web_address(int domain, str& scheme, str& host, str& port);
// Setting c2d_root when set; else "<scheme>://<host>[:<port>]" of
// domain_web_address, or "http://" and the system's own address towards
// the public network when it gives no host. No trailing '/'.
str web_base_url(int domain);
// "<base>/remote_call.htm?user=<alias@domain>&dest=<destination>", both
// url_encode'd; with c2d_root "-" relative: "remote_call.htm?...".
str action_url(int account, const str& destination);
