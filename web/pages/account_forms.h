// Account changes from the classic pages that need a permission decision,
// a uniqueness check or a change-log entry, and registrations added by
// hand. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct connection;
struct http_session;

// What "addacc" hands to the account form, in the page's field order.
struct account_form_fields {
    str account_ext;   // the new extension's names, "/"-separated
    str account;       // other types: blank-separated groups of "/"-separated names
    str type;          // "extensions", another type table, "" (CSV import), "modify" (CSV update)
    str first_name, last_name, position, department, building;
    str password, web_pass;  // a fresh random password stands in for an empty field
    str mb_pin, cell, email, mac;
    str vendor, model;       // empty from the web page
    str pnp, dialplan, location, csv, csv1;
};

// Creates the accounts of the form in the request's domain: one extension
// with its details, passwords, phones (bound by MAC, with the vendor and
// model; plug and play opened for "pnp_duration" minutes when the MAC text
// has 12 characters or more and "pnp_open_on_creation" is "true"), dial
// plan and location; or one account of another type per group of names
// (a "colines" row gets the form's "trunk"); or the CSV imports below.
// Sends no reply.
void save_account_form(connection& c, const account_form_fields& fields);
// Whether type is one of the eleven account types with a quota column of
// "domains" ("max_" and the type: extensions, attendants, callingcards,
// hunts, hoots, srvflags, ivrnodes, alerts, acds, conferences, colines).
bool account_type_has_quota(const str& type);
// Whether the domain may get one more account of type: always for a type
// without a quota and for an empty quota; otherwise while the domain's
// accounts of that type, disabled ones too, are fewer than the quota (a
// quota that is no number counts as 0 and bars every creation).
bool account_quota_allows(int domain, const str& type);
// CSV account imports (separator found once, ';' by default; a header of
// column names, "type" and "alias" (blank-separated names) among them).
// Creation: one account per line in the request's domain (attribute
// "domain"), header names trimmed, a line skipped (and logged) once the
// domain's quota of its type is reached; update: the accounts a line's aliases
// name, header names as they stand; a name of no account logs "Account %s
// not found in domain %s for the update" (APP 5), an account of another
// type than the line's is skipped and logged. Other columns go to "users"
// when it has them ("dial_plan" by the domain's dial plan name, "0" for
// none), else to the type's table; "id" and "domain" are never written,
// so no line moves an account or re-links its type row.
void create_account_form(const str& csv, http_session& request);
void update_account_form(const str& csv, http_session& request);

// Whether the change of column of table's row (account: the account it
// belongs to) was handled here, written or refused; false tells the caller
// to write the value itself. "extensions": "max_regs" for levels 0 and 1,
// level 2 up to setting "max_regs", level 3 up to the domain's "max_regs"
// (the setting when that is no number); every other column written with
// set_account_setting. A change is logged in the account's change log as
// "Change parameter %s to \"%s\"", an encrypted column's value as
// "**********". "users": "epid" "*" draws a fresh unique one, another
// value is kept only when no other account has it; "ani" is the caller's to
// write for levels 0 and 1 and for level 2 unless "ani_dom_admin" is
// "false", else refused (true: the caller logs "No permission to assign
// the ANI").
bool change_parameter_form(http_session& session, const str& table, int account, int row, const str& column,
                           const str& value);
// A registration row of the session's account (attributes "domain" and
// "id") with contact as given and event ("dialog" for an http or https
// contact); none for an account whose "euse" is "noreg", "mailbox" or
// "app". A missing domain or an account of another domain is logged
// ("Add Registration: ...", WEBSERVER 1) and adds nothing. The
// registration statistics are recorded after the insertion.
void add_registration_form(http_session& session, const str& contact, const str& event);
// The event of a hand-made contact: "dialog" for http and https URLs.
str registration_event_of(const str& contact);
