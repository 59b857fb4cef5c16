// The XML answers of "ajax.htm", the small questions an open classic page
// asks while the user types: whether names exist, suggestions for a
// prefix, an agent group's live calls, an account's id or type, a page
// template's text and a page's translations; and the translation editor's
// save. domain: the request's domain id as decimal text. Every text put
// into an answer is XML-escaped, and bytes below 0x20 other than tab, CR
// and LF are dropped, as XML 1.0 cannot carry them. Control side, under
// ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct http_session;

// The blank-separated names looked up in order: 404 "Not Found" naming
// the first that no active account holds, else 200 "Ok" (also for none).
str ajax_verify_agents(const str& text, const str& domain);
// 200 "Already Exists" when an active account holds the name, else 404.
str ajax_verify_extension(const str& text, const str& domain);
// 200 "Ok" when the name is an active service flag's, else 404.
str ajax_verify_service_flag(const str& text, const str& domain);
// Suggestions whose primary alias name begins with text (case-sensitive),
// among the domain's active accounts of one type, in row order.
str ajax_suggest_extensions(const str& text, const str& domain);
str ajax_suggest_attendants(const str& text, const str& domain);
str ajax_suggest_conferences(const str& text, const str& domain);
str ajax_suggest_service_flags(const str& text, const str& domain);
str ajax_suggest_ivr_nodes(const str& text, const str& domain);
// "Codes in Use", then the domain's address-book speed codes beginning
// with text; the text "8" selects the codes beginning with "*".
str ajax_suggest_speed_dials(const str& text, const str& domain);
// The number and the mobile of the account's (id) personal entries whose
// first name or name begins with text, case-insensitive; an empty id
// searches the domain's shared book.
str ajax_suggest_adrbook(const str& text, const str& domain, const str& id);
// Active accounts whose first name, description or alias name begins with
// text, case-insensitive; empty text gives the empty list.
str ajax_suggest_accounts(const str& text, const str& domain, const str& id);
// The group's calls as "<Calls>" rows, the session's "domain" and "queue"
// naming them; one answer per group is kept 5 s and given to every asker,
// labels and all. f: unused link target.
str ajax_acd_calls(int queue, http_session& session, const str& f, const str& c, const str& r, const str& w);
// Bare texts, not XML: the account id of the alias name in the domain,
// and that account's type; empty when there is none. Disabled accounts
// count.
str ajax_get_user_id(const str& domain, const str& user);
str ajax_get_user_type(const str& domain, const str& user);
// The stored (or with default_page the default) text of a page for a
// domain and user in a "<resultSet>"; remove with default_page deletes the
// stored copy first. Empty text for a level not allowed (domain 0: levels
// 0 and 1; other domains: also a domain administrator whose request
// domain, session_domain, it is), for a user of another domain and for a
// page name that is not a plain relative one (is_safe_file_name).
str ajax_load_template(int domain, int user, const str& page, bool default_page, int level, bool remove,
                       int session_domain);
// The page's "key: translation" lines of the language from
// "translation.txt" (its default copy with default_page), for levels 0 and
// 1; empty text for others and for a language the file lacks ("Language
// %s not found in dictionary", WEBSERVER 5).
str ajax_load_translation(const str& page, bool default_page, const str& lang, int level);
// Lines "key: text" (CR, LF or CR LF) stored as the page's translations
// in the language, text trimmed of blanks; lines without a key skipped;
// then "dict.json" is written once.
void save_page_translations(const str& text, const str& page, const str& language);
// "<list>" of "number@host" per leg of the domain's conference calls that
// reach the conference account, "" when there is none.
str conference_participants_xml(int domain, int conference);
// Answers kept in the call-list cache (the memory report's count).
int ajax_acd_calls_cache_size();
