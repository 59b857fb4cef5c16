// Plug-and-play over HTTP: which file definition a requested name belongs
// to, whether the transport may fetch it, the phone's MAC, the account of
// the request's credentials, and the accounts a device serves, with the
// provisioning windows and address trust. The HTTP entry calls
// pnp_authenticate, then pnp_device_accounts, then the file producer.
// Control side, under ctrl_run_mutex; no state of its own beyond the caps
// of the windows it renews.
//
// A window is the extension setting "pnp_open": the monotonic ns time of
// its end as u64_to_hex text. An unauthenticated fetch by the device moves
// an open window to "pnp_after" minutes from now, but never past a cap of
// "pnp_after" minutes after the first such fetch of that window (or the end
// the administrator set, when later): knowing a MAC keeps nobody's window
// open for ever. The phone's address is then trusted for "http" only, for
// "pnp_after" minutes.
#pragma once
#include <vector>
#include "core/str.h"
#include "provisioning/pnp_records.h"

struct socket_address;

bool is_hex_digit(int ch);
// Whole name against whole pattern: "?" any character (captured), "#" a hex
// digit, else equal ignoring the case of a-z.
bool pnp_pattern_match(const str& name, const str& pattern, str& capture);
// The path after its (n+1)-th "/" from the end, n the pattern's "/" count;
// the whole path when it has no more.
str pnp_path_tail(const str& path, const str& pattern);
// The first run of exactly 12 hex digits (separator skipped inside a run;
// 0 for none), upper-cased; "" when there is none.
str extract_mac_address(const str& text, char separator);
// 12 hex digits from the start, "-" and ":" skipped; "" for fewer.
str pnp_mac_at(const str& text);
// The entry has no user-agent expression, or the user agent matches it
// (core's bounded matcher, A-Z folded).
bool pnp_user_agent_passes(const pnp_file_entry& entry, const str& user_agent);
// A pattern matches the name and the user agent passes the expression.
bool pnp_entry_matches(const pnp_file_entry& entry, const str& name, const str& user_agent);

// True when a file definition matched the name and the transport ("http",
// "https", "tftp") is allowed; sets "curr_user" for valid credentials (URI
// parameters or Basic; an empty stored password never matches). A
// "curr_user" given with the request is dropped first.
bool pnp_authenticate(int domain, const str& file, const str& transport, const str& user_agent,
                      str& template_name, bool& auth_required, str& mac, str& capture, bool& digest,
                      pnp_request_parameters& parameters);
// The device's extensions, by account name; unauthenticated, only while a
// window of one of them is open (renewing it and trusting the address).
std::vector<int> pnp_device_accounts(int domain, const str& mac, const str& address, bool authenticated,
                                     const str& user_agent);
bool pnp_window_open(int device);
// Allows the address (port 0) on "http" for "pnp_after" minutes unless it
// is listed there already.
void pnp_trust_address(const socket_address& address, const str& comment);
// A window's end as written: pnp_open text -> ns; 0 for none or bad text.
int64_t pnp_window_end(const str& text);

// Settings by name ("" when this build has no such setting).
str pnp_setting(const char* name);
str pnp_setting(const str& name);
