// A new inbound INVITE on the control side: the authorisation query
// (WIRE_AUTHORIZE_CALL) and the new call (32) share one decoder; call control
// answers every query with WIRE_ACCEPT_INVITE, and a trunk call's dialog gets
// its credentials with WIRE_SET_DIALOG_CREDENTIALS. WIRE_TRUSTED_ADDRESS puts
// a trunk's resolved address on the access white list. Control side, under
// ctrl_run_mutex; the commands go to the server inbox (pbxsrv_post) and
// nothing waits.
//
// WIRE_ACCEPT_INVITE and WIRE_SET_DIALOG_CREDENTIALS carry passwords in the
// clear: nothing here logs a command or a message value.
#pragma once
#include <vector>
#include "core/str.h"

struct call_request;
struct str_pair;
struct wire_form;

// Fills a freshly initialised record from a value of WIRE_AUTHORIZE_CALL or
// WIRE_INCOMING_CALL (form wire_authorize_call or wire_incoming_call): the
// whole value into message, then every field the table has. The History-Info
// entries go into history in order; any other repeat overwrites; privacy only
// for the exact "true"; unknown codes are skipped. Never fails: missing
// fields stay empty.
void decode_call_request(const wire_form& form, const str& value, call_request& request);

// 31: decodes and hands the query to authorize_inbound_call, which answers.
void on_authorize_call_message(const str& value);

// WIRE_ACCEPT_INVITE. Authorised: the leg, "true", the address restriction and
// realm, a user/password pair per credential, "true" or "false" for
// no_authentication, the domain and its maximum call duration. Refused:
// exactly the leg and "false".
void post_call_authorization(bool authorised, bool no_authentication, int domain,
                             const str& leg, const str& auth_address, const str& realm_host,
                             const std::vector<str_pair>& credentials);

// WIRE_SET_DIALOG_CREDENTIALS: the leg, then the pairs; an empty list still
// sends the leg.
void post_set_dialog_credentials(const str& leg, const std::vector<str_pair>& credentials);

// 3: white-lists the address for exactly that address and port when the
// message has a port, else for the whole address, on its list, for its
// lifetime (0: no expiry), with its comment. Only 4- and 16-byte
// addresses are taken: anything else would make a prefix of 0 to 16 bits
// that lets everyone in, so it is dropped with a line (SIP, 2).
void on_address_event_message(const str& value);

