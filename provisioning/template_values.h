// The values the provisioning template engine writes: variables of the
// request, parameters, settings, the account and the domain; the PBX's
// address as a phone should use it; the SIP listener and transport for a
// phone; absolute URLs; multicast paging groups; and the escaping of values
// for the file's encoding, recording where secrets were written. Safe file
// names and the brace splitter live in core/ (file_layer.h,
// brace_variables.h). Control side, under ctrl_run_mutex.
#pragma once
#include "core/records.h"
#include "core/str.h"
#include "provisioning/pnp_records.h"

// "xml": XML escaping; "json": JSON string escaping without quotes; any
// other encoding: the value unchanged.
str pnp_escape(const str& value, const str& encoding);
// pnp_escape, and a non-empty result recorded in secrets at the length of
// output (the text written so far).
str pnp_escape_secret(const str& value, const str& encoding, const str& output, pnp_secret_ranges& secrets);

// The first of: a quoted literal; a request parameter ("ip" as text); a
// declared parameter (its pnp_parms row, else the default);
// "provision_has_cert"; "active"; "version"; "provisional"; "pairing";
// "valid_certificate"; one of fourteen settings; "bgimage:<category>:
// <resolution>" (an image's version); an extension column of the account
// (reading "syslog" with an "ip" registers or drops the phone for syslog);
// a users column of the account; a domains column; else "".
str pnp_variable_value(int domain, int account, pnp_request_parameters& parameters, const str& name);
// The second of those rules alone: the request parameter ("ip" as text);
// false when the request has none of that name.
bool pnp_request_value(const pnp_request_parameters& parameters, const str& name, str& value);
// The "pnp_parms" row of the name for the account, else the domain, else
// the system; 0 when none.
int pnp_parameter_row(int domain, int account, const str& name);
// The host a phone of the domain should use for the PBX: "provaddress"
// (when provision_domain_name is "true"), the domain's web host,
// "provredirect" without its scheme, or the local address towards peer.
str pbx_host_for_domain(int domain, const str& peer);
// An absolute URL of path, by how the request came ("http_scheme",
// "http_host", "host"); https asks for an HTTPS URL.
str pnp_http_url(int domain, pnp_request_parameters& parameters, const str& path, bool https);
// The listener of setting (blank-separated "port", "addr:port" or
// "[addr]:port" items) that faces peer; an empty address and port 0 when
// none.
socket_address listen_address_for_peer(int setting, const str& peer);
// listen_address_for_peer of the TLS, TCP or UDP SIP setting by transport
// name ("tls", "tcp", anything else UDP).
socket_address sip_listen_address(const str& transport, const str& peer);
// The domain's "prov_proxy" rule (address/prefix/host:port[/transport])
// that holds peer: host, port and transport, and true. Else the transport
// of the account, domain or system "siptrans" (host and port untouched),
// and false.
bool pnp_sip_transport(int domain, int account, const str& peer, str& host, str& port, str& transport);
// Of the multicast paging groups of the account's domain (row order), the
// n-th (from 0): selector 0 address, 1 port, 2 address:port, 3 the packet
// size setting, 4 display, 5 the group's number. The default for a group
// whose member list leaves the account out, or when none is left.
str pnp_multicast_value(int account, int n, int selector, const str& default_value);
// The hoots row of the domain's n-th multicast paging group (from 0) when
// the account may listen to it, group its account; 0 otherwise.
int pnp_multicast_group(int domain, int account, int n, int& group);
// A raw address of all zero bytes (not the empty text).
bool is_unspecified(const str& raw);
// Whether the raw address lies in "address/prefix".
bool pnp_address_in_prefix(const str& raw, const str& network, int prefix);
