// The SOAP administration of extensions, paging groups, dial plans,
// trunks, credit, domains and accounts. Each operation takes the raw
// content of its element and returns the whole answer document (all but
// CountRegistrations inside soap_envelope). Failures show only as
// "<Ok>false</Ok>", an "<Index>" of 0 or a missing element, with the
// reason in the log (SOAP, level 5, no domain). The operations that
// delete look domains up exactly; the others take an unknown name as the
// "localhost" domain and log that they did. Control side, main loop,
// under ctrl_run_mutex; soap_request calls them for levels 0 and 1 only.
#pragma once
#include "core/str.h"

struct http_session;

// One setting of an extension ("Extension" alias@domain, "Parameter"
// exact, "Value"): "dial_plan" and "location" by name in its domain (no Ok
// element), "check-sync..." (nothing, no Ok), "add-credit" (the checked
// sum), a column of "extensions" (change log, set_account_setting), a
// column of "users" (not "id", "type", "domain" or "alias"); else
// "Unknown parameter %s" and Ok false.
str SetExtensionParameterRequest(const str& content);
// The extension reset for its next user ("KeepPassword" "true" in any
// case, or absent, keeps its credentials): its lamp cleared, its phones
// asked to resync, reset_extension. Answers the SetExtensionParameterResponse
// element.
str ResetExtensionParameterRequest(http_session& session, const str& content);
// The registration rows of the account ("Extension" alias, "Domain"), in
// row order.
str GetRegistrations(const str& content);
// The domain's rows without an event.
str GetRegistrationCount(const str& content);
// The amount added to the account's ("Extension") or else the domain's
// "credit"; the new balance answered.
str AddCredit(const str& content);
// The plain registrations of the account, the domain or, without
// "Domain", the system; not enveloped.
str CountRegistrations(const str& content);

// Accounts of type "extensions" and "hoots" with their type row and the
// other elements as settings; the new account id or 0.
str CreateExtension(const str& content);
str CreatePaging(const str& content);
str DeleteExtension(const str& content);
str DeletePaging(const str& content);
// A new plan, or one more entry for an existing plan (its pattern not yet
// there); the new plan's id, else 0.
str CreateDialplan(const str& content);
// Every plan of the name in the domain.
str DeleteDialplan(const str& content);

// create_trunk with every element as a setting; the trunk id.
str CreateTrunk(const str& content);
// Every trunk of the name in the domain (delete_trunk).
str DeleteTrunk(http_session& session, const str& content);
// check_new_domain_name with "Name" and the "alias" names, then the other
// elements as "domains" columns; the new domain id.
str CreateDomain(const str& content);
// The alias "Name" ("alias" "true"), or every alias of its domain and so
// the domain; the domain id.
str DeleteDomain(const str& content);

// An account of "Type" with the "Name" names, its type row, and the other
// elements as settings; the account id.
str CreateAccount(const str& content);
// The other elements as settings of the account "Name" of "Type".
str ModifyAccount(const str& content);
// Every alias of the account "Name", and with the last the account.
str DeleteAccount(const str& content);

// The first "dial_plan" row of the domain with exactly that name; 0 when
// none.
int soap_find_dialplan(int domain, const str& name);
// Whether an entry of the plan has exactly that pattern; false for plan 0.
bool soap_dialplan_has_pattern(int plan, const str& pattern);
