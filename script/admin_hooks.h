// The administrative hooks: certificates ("acme.js"), billing
// ("billing.js"), agent-group information (system.getAcdInfo), the
// performance mail ("emails.js"), and the emergency numbers and locations
// of an outside provider ("eani.js"); with the emergency locations
// themselves (the "locations" table, shared per domain).
//
// Hooks follow the common pattern of hooks.h. Billing and ACD information
// answer a waiting REST request later: billing through the callback of its
// request object (script_service_hooks.billing_reply: 200 sends the body
// as JSON, any other status 404 with nothing; a closed connection gets
// nothing), ACD information through restApiCallback. A request the script
// never answers ends with its connection (the REST side's deadline or the
// connection's idle deletion).
//
// Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include <vector>
#include "core/str.h"

// "acme.js"'s answer to the challenge request target; empty on failure.
str js_acme_challenge(const str& target);
// system.acme({operation, names}) with the non-empty names.
void js_acme_operation(const std::vector<str>& names, const str& operation);
// One js_acme_operation per name, each with that name alone.
void acme_create(const std::vector<str>& names);
void acme_refresh(const std::vector<str>& names);
void acme_delete(const std::vector<str>& names);

void js_load_billing();
// system.bill({id, domain name, action, json when not empty, callback}).
void js_bill_account(int32_t connection_id, int domain, const str& action, const str& json);
void js_get_acd_info(int32_t connection_id, int account, int domain, const str& data);
void js_performance_email();

// With the setting location_provider set: raises max_web_requests to the
// domains plus the active extensions (one line), then tells "eani.js" each
// domain's and extension's emergency number, else its plain number.
void js_sync_eani();
// system.eani(domain name, account name or "", the last blank-separated
// part of ani, normalised). A plain number (emergency false) is not told
// while an emergency number is set.
void js_eani_change(int domain, int account, const str& ani, bool emergency);
// system.location with the event of the operation ("add", "delete",
// "change" carry a location id, "assign", "revoke", "move" an account id).
void js_location_change(int domain, const str& operation, int id);

// --- emergency locations ---------------------------------------------------------

struct location_record {
    str name, comment, street, apartment, city, state, zip, country, latitude, longitude;
};
bool location_equal(const location_record& a, const location_record& b);
bool location_empty(const location_record& r);
void location_from_row(int row, location_record& out);

// Stores the record as the account's location (account 0: the domain's
// default), sharing the domain's row of the same address; the old row
// goes when nothing counts it any more (the domain default and the
// domain's extensions count). A reference into another domain's row is
// no reference.
void store_location(int domain, int account, const location_record& record);
void set_user_location(int domain, int account, const std::vector<str>& fields);
// Fires "revoke" for the account and clears its "location".
void revoke_user_locations(int domain, int account);
