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
