// The verbs of the user and domain pages (conferences, address-book
// search, ActiveSync, instant messages, registrations, welcome and
// check-sync messages, trunk re-registration, dial plans, the CDR report,
// agent groups, messages, calls, outbound numbers, locations), and the
// pieces of them that the list forms share. Each verb acts on the
// session's own account ("id") and on objects of the request domain only;
// a user (level 3) reaches only its own account's registrations and calls.
// Refusals change nothing and log only where a line is named. A service
// that is not there (a null entry of web_service_hooks) logs "Web pages:
// %s not available, nothing done" (WEBSERVER 5). Control side, under
// ctrl_run_mutex.
#pragma once
#include <map>
#include "core/str.h"

struct connection;
struct http_session;

// Runs the verb (a field name of the verb table) for the connection's
// form; true when it sent its own answer (the invitation or recording
// download), so that no page follows. An unknown verb does nothing.
bool user_domain_post(connection& c, const str& verb);

// --- shared with the list forms ---
// The conference form's fields ("room", "date", "start", "end", "name",
// "emails", "numbers", "record", "mod_enter", "mod_exit",
// "initiate_call") booked for the moderator (account id text).
void schedule_conference_form(const str& moderator, const std::map<str, str>& form);
// The account's ActiveSync settings, synchronised under "domain:account".
// Asserts ctrl_run_mutex under site. Nothing for an empty account.
void start_activesync_form(const str& domain, const str& account, const char* site);
// The text to each active extension of the domain but the sender whose
// name matches one of the blank-separated dial patterns, each with its own
// "IM" subject; the registrations addressed in all (0 for an empty list
// or sender 0).
int send_im_to_matching(int domain, int sender, const str& patterns, const str& text);
// The account's emergency location becomes the location (a "locations"
// row of the domain; "", "0" or another domain's row: nothing), written,
// told to the scripts and kept as the session's "location". Account 0
// logs "locations: A user id must be set in the session" (WEBSERVER 3).
void set_location_form(int domain, int account, const str& location, http_session* session);
