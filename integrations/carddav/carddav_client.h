// The CardDAV client: copies the contacts of an account's address book at
// the provider's CardDAV service into its personal address book (adrbook).
//
// Per account, a carddav_account (core/carddav_account.h) in
// carddav_accounts, created by a posted authorisation code and erased by a
// logout; nothing of it is stored, so after a restart an account syncs
// again only with a new code.
//
//   code posted --carddav_start--> code exchange (POST /o/oauth2/token)
//     2xx: tokens kept, refresh timer (expires_in - 10 s, 60 s when that
//          is not above 0), start timer 5 s
//   start timer --> PROPFIND (members, etags) --> multiget of the new and
//     changed vCards --> PROPFIND sync-token (when none is kept);
//     sync timer armed for 900 s
//   sync timer / empty code --> sync-collection REPORT with the kept token
//     --> multiget of the changes; sync timer armed again
//   refresh timer --> refresh grant --> new access token, timer again
// A reply outside 200-299 logs its failure line and arms nothing: that
// part of the cycle stops until the next code. A reply or timer of an
// account without record logs "No carddav object found." and is dropped.
//
// The provider's hosts are the settings "cdav_oauth_host" (token endpoint)
// and "cdav_api_host" (scope, principals and discovery), "host[:port]".
// Form values are percent-encoded and hrefs XML-escaped. The code exchange
// is sent once: a code is good for one use, so a second try after a
// time-out could only be refused.
//
// Control side, under ctrl_run_mutex: the user-settings resource and the
// HTTP replies on the main thread, the timers on the control timer queue.
#pragma once
#include <map>
#include <vector>
#include "core/str.h"

struct carddav_account;

// The registry, by account id. Records are never copied in or out: the
// timers of a record are armed on that record only.
extern std::map<int, carddav_account> carddav_accounts;
// Null when the account has no record.
carddav_account* carddav_find(int account);
// A new record (carddav_account_init, principals on "cdav_api_host") when
// there is none.
carddav_account& carddav_find_or_create(int account);
// Disarms the record's timers and removes it; nothing when there is none.
void carddav_erase(int account);

// Fills domain, account, owner ("carddav_email") and the registration,
// then sends the code exchange.
void carddav_start(carddav_account& a, int domain, int account, const str& code);
// The refresh grant; nothing when the refresh token is empty.
void carddav_refresh_token(carddav_account& a);
// Replies of the two grants: key is the account id text.
void carddav_on_token(const str& key, int status, const str& body);
void carddav_on_refresh(const str& key, int status, const str& body);
// Timers, armed with the account id text.
void carddav_start_timer(const str& key);
void carddav_refresh_timer(const str& key);
void carddav_sync_timer(const str& key);

// The requests of the cycle and the three it does not send.
void carddav_initial_sync(carddav_account& a);
void carddav_fetch_contacts(carddav_account& a, const std::vector<str>& hrefs);
void carddav_get_sync_token(carddav_account& a);
void carddav_sync_collection(carddav_account& a);
void carddav_discover(carddav_account& a);
void carddav_get_ctag(carddav_account& a);
void carddav_query_all(carddav_account& a);
// Their replies (key, status, body).
void carddav_on_initial_sync(const str& key, int status, const str& body);
void carddav_on_contacts(const str& key, int status, const str& body);
void carddav_on_sync_token(const str& key, int status, const str& body);
void carddav_on_sync_collection(const str& key, int status, const str& body);
void carddav_on_discovery(const str& key, int status, const str& body);
void carddav_on_ctag(const str& key, int status, const str& body);
void carddav_on_all_contacts(const str& key, int status, const str& body);

// The request bodies 1 to 6 of the cycle.
str carddav_propfind_body();
str carddav_multiget_body(const std::vector<str>& hrefs);
str carddav_sync_token_body();
str carddav_sync_collection_body(const str& sync_token);
str carddav_ctag_body();
str carddav_query_all_body();

// Reads one multistatus reply as XML, elements known by namespace URI
// (DAV:, CardDAV, CalendarServer) whatever their prefixes and line layout;
// the provider's undeclared "d:", "cs:" and "card:" count as declared.
// The collection's own response sets sync token, ctag and display name; a
// member updates the contacts map, joins hrefs when new or changed, and
// its vCard 3.0 (folded lines, TYPE lists and grouped TEL lines read)
// goes into the address book; properties of a propstat whose status is no
// 200 are left aside; a member's own 404 drops it (its adrbook row stays);
// another collection of the server (an href ending in "/") is no member;
// a sync token beside the responses becomes the record's.
void carddav_read_multistatus(carddav_account& a, const str& body, std::vector<str>& hrefs);
// "/<principals path>/<owner>/lists/default/".
str carddav_collection_href(const carddav_account& a);

// The web_services entries for the user settings "carddav_authcode" and
// "carddav_logout".
void carddav_install();
