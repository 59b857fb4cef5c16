// The classic web pages' form posts: the one dispatcher that runs at most
// one verb per post and answers with a page, the multipart/form-data
// parser in front of it, and the form handlers built here (domain
// settings and selection, administrator settings, domain log levels).
// The router hands these only sessions at levels 0 to 3, and only requests
// that passed its cross-site rule (a POST, or a GET with query fields,
// multipart uploads included). Control side, under ctrl_run_mutex.
#pragma once
#include <map>
#include "core/str.h"

struct connection;
struct http_session;

// Runs the verb of the connection's form (c.variables) and answers with
// page, else with the session's "reg_link" page; without a session no verb
// runs. The connection may be gone when this returns.
void post_file(connection& c, const str& page);
// The verb step of post_file: the number of the verb-table row that ran
// (1..77), 0 when none matched or no session is bound. answered is set
// when the verb sent its own answer.
int run_form_verb(connection& c, bool& answered);

// What parse_multipart_body found.
enum multipart_result {
    MULTIPART_OK,        // every part is in the form
    MULTIPART_NO_END,    // no closing delimiter (or no boundary): form untouched
};
// Adds the parts of a multipart/form-data body to form, by each part's
// content-disposition name. A part with a "filename" parameter keeps its
// content byte for byte; other values lose surrounding spaces and tabs
// (logged at WEBSERVER 6). Names ending in "[]" collect their values under
// the name without it, each after one space. domain: of the log lines.
multipart_result parse_multipart_body(const str& body, const str& boundary, std::map<str, str>& form,
                                      int domain);
// The router's entry for a multipart/form-data POST: parse_multipart_body
// into the connection's form, then post_file; a body without its closing
// delimiter is answered 400 "Bad Request" and runs no verb.
void parse_multipart_form(connection& c, const str& page, const str& body, const str& boundary);

// "editdomain": the request domain's columns from the form, for a session
// that may administer it. Limits are never written here; a domain
// administrator cannot change the system administrator's columns (name,
// visibility, billing, other limits, sign-in identity) nor, unless setting
// "ani_dom_admin" is "true", "ani". One row write, and one address-book
// rebuild when the country code changed.
void save_domain_form(connection& c, http_session& session);
// "gotodomain": the domain of that id, else of that name (find_domain),
// becomes the session's and the request's; false when none exists.
bool go_to_domain(connection& c, http_session& session, const str& value);
// "domainedit": the domain of that id becomes the session's and the
// request's, with "primary_name" and "alias_name" for the page.
void edit_domain_selection(connection& c, http_session& session, const str& value);
// "domaindel": the alias of that row id, else of that name (lower case),
// goes (delete_domain_alias; the last one takes the domain).
void delete_domain_name(const str& value);

// "save": the system settings of the form for a system administrator
// session; the built-in administrator's name and password only from level
// 0. Settings file saved once.
void save_admin_form(std::map<str, str>& form, http_session& session);
// The administrators of domain (0: the system's) become the posted list
// "admin_name<n>" ...: rows posted are updated or created, then the rows
// not posted go, so an interrupted save never leaves the list empty.
void save_admin_list(const std::map<str, str>& form, int domain);
// "domain_log_level": the session domain's log levels from the fields
// named after log categories, stored in name order and applied at once;
// false (nothing changed) for a user session or a missing domain.
bool save_domain_log_levels(const std::map<str, str>& form, http_session& session);

// "savedial": the plan of the form's "dialplan" (else of the session's
// "dialplan") renamed, made global (system_admin only), and the session
// plan's entries saved from the rows dpz0.. or replaced from "csv". A plan
// of another domain, as the form's or as the session's, changes nothing
// and is logged "Could not save dial plan because it affects another
// domain"; so is, per row, an entry of another plan or a trunk the domain
// may not use ("Received inconsistent input for dial plan, not writing
// it"). A CSV record whose trunk name the domain may not use is dropped.
void save_dial_plan_form(http_session& session, const std::map<str, str>& form, bool system_admin);
// "savetrunk": the form's "text" applied to the trunk "trunk"
// (trunk_form_json) when it is the session domain's, else logged "Could
// not save trunk because it affects another domain".
void save_trunk_form(http_session& session, const std::map<str, str>& form, bool system_admin);
// The value when it is the id of an account of the domain (id text), else
// empty; 0 and non-numbers give empty.
str form_choice_value(const str& domain, const str& value);

// The system administration verbs ("savetar", "savepnp", "importcert",
// "deletecert", "upload", "templates", "clearlog", "testemail",
// "midnight_event", "edit_texts"): verb is the form's verb, the
// dispatcher's gate already passed. "savetar" tells the system log only
// the mask of the session id; "upload" and "templates" write nothing for
// a name that could leave its folder (is_safe_file_name); "testemail" and
// "midnight_event" do nothing while their service is missing.
void system_admin_post(connection& c, const str& verb);
// "translation": the form's "content" lines stored as the translations of
// "page" in "lang", for levels 0 and 1 only.
void save_page_translations(connection& c);

// "savemoh": the "mohs" row of "moh" (new when 0 or missing) gets "name",
// "type", "file" and "domain" and is written; with an "upload" the file
// is stored as "audio_moh/<file>" when it is a playable WAV and "file" a
// plain name (no folder), else logged as not a WAV. Nothing without a
// name and a type. Lines in WEBSERVER, in the posted domain's log too.
void save_moh_upload(http_session& session, const std::map<str, str>& form);
// "saveaudio": a playable WAV "upload" stored as "audio_upload/<row>.wav"
// for the "audiofiles" row of "audio" (new when 0 or missing).
void save_audio_upload(http_session& session, const std::map<str, str>& form);
// "deletemoh", "deleteaudio": the rows of the blank-separated ids with
// their files; an audio file's users ("rb", "rbb" of domains, "rf", "rb"
// of users) are cleared.
void delete_moh_form(const std::map<str, str>& form);
void delete_audio_form(const std::map<str, str>& form);
