// What the web page forms ask of the settings layer: the music-on-hold
// row shown for editing, new dial plans, and the trunk forms. Results go
// into the session's attributes, which the answering page shows. Control
// side, under ctrl_run_mutex.
#pragma once
#include <map>
#include "core/str.h"

struct http_session;

// Whether a name (a dial plan's, a trunk's) can be shown in pages, select
// lists and log lines as it is: not empty, no control character and none
// of < > " & '.
bool shown_name_is_valid(const str& name);

// "moh_id", "moh_name", "moh_type", "moh_file" and "moh_domain" from the
// "mohs" row (all empty for row 0 or a missing row).
void post_moh_form(http_session& session, int row);
// A dial plan of the trimmed name in the session's domain (attribute
// "domain"): an empty name, or one with a control character or one of
// < > " & ', sets "dom_name" to "true"; a name the domain already has sets
// "dom_exists" to "true"; otherwise the "dial_plan" row is written.
void post_domain_form(http_session& session, const str& name);
// A random 10-digit emergency caller id that no account's "epid" holds
// (looked up by the column's index).
str make_unique_epid();
// Every alias of the account goes (delete_alias); the last takes the
// account with it.
void delete_user_aliases(int account);
// The account switched off ("disabled" "true") or on again, logged
// "Disable user initiated from the web interface on user id %d" / "Enable
// user ..." (WEBSERVER 3). Nothing for a missing account.
void disable_user(int account);
void enable_user(int account);
// The dial plan and its entries.
void delete_dial_plan(int dial_plan_id);
// A domain that owns no dial plan and whose "default_dialplan" names none
// gets the plan "Default" (its new default) with one entry: preference
// "100", pattern "*", to trunk. Otherwise nothing changes.
void ensure_default_dial_plan(int domain, int trunk);
// A trunk from the new-trunk form in the session's domain (attribute
// "domain"): an empty name, or one with a control character or one of
// < > " & ', sets "dom_name" to "true" and "tname" to the name; a name the
// domain has already sets "dom_exists" and logs "Trunk %s in domain %s
// already exists". Otherwise the trunk is made with the default header
// templates and every form field that names a trunk column ("domain",
// "id" and "uuid" never; "global", "trusted", "interoffice" and "pcap"
// only from levels 0 and 1), logged "Adding new trunk %s (id=%d, type=%s)
// in domain %s", and the domain gets its default dial plan if it has none.
void add_trunk(http_session& session, const std::map<str, str>& form);
// The trunk edit form's settings text, a JSON object of column names and
// texts, applied to the trunk with the column rule of add_trunk and one
// row write. False (nothing changed, logged at WEBSERVER 3) for a text
// that is not an object or a column value that is not a text; false for a
// missing trunk. Whether the session may edit this trunk is the caller's.
bool trunk_form_json(int trunk, const str& text, const http_session& session);
// The form's fields stored for the trunk (id as text) with the column rule
// of add_trunk, but its "name", which stays. A trunk that is missing or not of the session's domain is
// left alone, logged "Could not save trunk because it affects another
// domain" (WEBSERVER 2).
void post_trunk_form(http_session& session, const str& trunk, const std::map<str, str>& form);
