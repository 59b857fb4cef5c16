// A new inbound INVITE on the control side: the authorisation query
// (message 31) and the new call (32) share one decoder; call control
// answers every query with command 64, and a trunk call's dialog gets its
// credentials with command 37. Message 3 puts a trunk's resolved address
// on the access white list. Control side, under ctrl_run_mutex; the
// commands go to the server inbox (pbxsrv_post) and nothing waits.
//
// Commands 64 and 37 carry passwords in the clear: nothing here logs a
// command or a message value.
#pragma once
#include <vector>
#include "core/str.h"

struct call_request;
struct str_pair;

// Fills a freshly initialised record: the whole value into message, then
// the fields (19, 131, 150, 57, 144, 34, 42, 146, 116, 27, 65, 93, 122, 64,
// 145, 15, 4, 101, 103, 5, 62, 132). Field 62 appends to history in order;
// any other repeat overwrites; privacy only for the exact "true"; unknown
// codes are skipped. Never fails: missing fields stay empty.
void decode_call_request(const str& value, call_request& request);

// 31: decodes and hands the query to authorize_inbound_call, which answers.
void on_authorize_call_message(const str& value);

// Command 64. Authorised: 19, 55 "true", 148, 106, a 153/95 pair per
// credential (first the user, second the password), 146 ("true" with
// no_authentication), 43 the domain, 48 its maximum call duration.
// Refused: exactly 19 and 55 "false".
void post_call_authorization(bool authorised, bool no_authentication, int domain,
                             const str& leg, const str& auth_address, const str& realm_host,
                             const std::vector<str_pair>& credentials);

// Command 37: 19, then the pairs; an empty list still sends 19.
void post_set_dialog_credentials(const str& leg, const std::vector<str_pair>& credentials);

// 3: white-lists the address (field 4) for exactly that address and port
// when field 101 has a port, else for the whole address, on list 107, for
// 48 seconds (0: no expiry), with comment 117. Only 4- and 16-byte
// addresses are taken: anything else would make a prefix of 0 to 16 bits
// that lets everyone in, so it is dropped with a line (SIP, 2).
void on_address_event_message(const str& value);

// The longest call of a domain in seconds (call control; calls/pending.cpp
// until it exists).
int domain_max_call_duration(int domain);
