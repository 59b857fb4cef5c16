// The CRM connector: reports an account's calls to Salesforce (SOAP login
// of the partner API 34.0, then the REST data API with the session id as
// bearer token) or to a SugarCRM-style REST service (each call a POST of
// one method with its JSON arguments in "rest_data", the login sending the
// password's MD5 digest).
//
// Chains, one per login, each link storing the record (crm_update_object)
// and each reply fetching it again by its key (get_crm_object):
//   REST, final 0:  login -> set_entry (new call) -> get_entry_list -> set_relationship
//   REST, final 1:  login -> set_entry (update when the call id is known and
//                   the duration is above 0, else new) -> the same contact steps
//   Salesforce, 0:  login -> Contact query -> Task (when found) + "crmcontact" frames
//   Salesforce, 1:  login only
// The contact query and the link run only with a number; the link only
// when the contact's "phone_work" equals the number byte for byte.
//
// Log lines (WEBCLIENT, level 5, global log) never show the password, its
// digest or the session id: the REST address is logged without
// "rest_data", the logins' bodies and replies stay out of the client's log
// and the bearer header is secret. Requests that create something in the
// CRM (set_entry of a new call, the Task) are sent once: after a time-out
// the service may already have made it, and a second try would double it.
//
// Control side, under ctrl_run_mutex; no operation here throws.
#pragma once
#include <cstdint>
#include "core/str.h"
#include "net/header_list.h"
#include "net/web_client.h"

struct crm_session;

// Fills the record (marker, settings, the call; an empty type means "sf")
// and sends the login. s is the stored record of the account when valid,
// else a fresh one; its login state and CRM ids carry over.
void crm_login(crm_session& s, const str& domain, const str& account, const str& user,
               const str& password, const str& address, const str& number,
               const str& description, const str& direction, const str& duration,
               const str& cmc, uint8_t final, const str& type);

// One REST call: address + "?method=%s&input_type=json&response_type=json"
// + "&rest_data=" + the arguments percent-encoded. attempts: 3, or 1 for
// a call that creates a record.
void crm_rest_call(crm_session& s, const str& method, const str& arguments,
                   http_client_callback callback, int attempts);
// One Salesforce request: to the CRM address with the SOAP headers when
// login is set, else to the instance URL with the bearer session.
void crm_salesforce_call(crm_session& s, const str& method, bool login, const str& path,
                         const str& body, http_client_callback callback, int attempts);

// The completion callbacks: the common steps (the "CRM response" line, the
// fetch by key, the validity check), then the handler.
void crm_login_reply(const str& tag, const str& host, const str& upload_file, int code,
                     const str& body, const header_list& headers);
void crm_log_call_reply(const str& tag, const str& host, const str& upload_file, int code,
                        const str& body, const header_list& headers);
void crm_contact_reply(const str& tag, const str& host, const str& upload_file, int code,
                       const str& body, const header_list& headers);
void crm_link_reply(const str& tag, const str& host, const str& upload_file, int code,
                    const str& body, const header_list& headers);

// The handlers, on the fetched copy.
void crm_on_login(crm_session& s, const str& body);
void crm_log_call(crm_session& s);
void crm_on_call_logged(crm_session& s, const str& body);
void crm_find_contact(crm_session& s);
void crm_on_contact(crm_session& s, const str& body);
void crm_link_contact(crm_session& s, const str& module);

// The request texts, for the senders above and their tests.
// The SOAP login envelope, user and password XML-escaped.
str crm_soap_login_envelope(const str& user, const str& password);
// {"user_auth":{"user_name":..,"password":<md5 hex of the password>}}
str crm_rest_login_arguments(const str& user, const str& password);
// The set_entry arguments of the call: with update, the CRM call id as "id".
str crm_set_entry_arguments(const crm_session& s, bool update);
// The "q" value of the Salesforce contact query for the number (already
// URL-coded, blanks as "+").
str crm_contact_query(int domain, const str& number);
// Whether the REST kind looks the number up: digits, "+", "*", "#", blank,
// "-", "(", ")", "." and "/" only.
bool crm_number_is_searchable(const str& number);

// Fills call_hooks.crm_login.
void crm_install();
