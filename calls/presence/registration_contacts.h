// An account's live registrations as other services need them: whom to
// ring, whom to NOTIFY, which credentials a REGISTER may use, the phones
// of the account, and the clearing of its rows. Every list takes one
// monotonic reading and drops (deletes) the rows that have expired.
// Control side, under ctrl_run_mutex.
#pragma once
#include <map>
#include <vector>
#include "calls/call_records.h"
#include "core/resultset.h"
#include "core/str.h"

// sip: its SIP registrations (those of the account its `cfr` names) and its
// own WebRTC registrations; external: the account for an extension of
// `euse` "teams"; push: its "fcmregs" rows without a connected app; app:
// WebRTC rows whose Call-ID is a push token.
contact_sets account_contacts(int account);
// resultset_size(account_contacts(account).sip), and what finding it does
// (expired rows deleted, the connected-app line), without walking the
// account's bindings (calls/presence/registrar_index.h).
int account_contact_count(int account);
// sip: subscriptions of the package to the account (by subscriber for
// "message-summary") and its "regidx" targets; app as above.
contact_sets account_subscriptions(int account, const str& package);
// sip: subscriptions of the domain to a target key (a code or account id).
contact_sets subscriptions_for_key(int domain, const str& key, const str& package);
// Over the domain's extensions that are not disabled, the sum of their
// live SIP registrations (account_contacts' sip sets).
int domain_registration_count(int domain);
// The extension its `cfr` names in the same domain, else the account.
int registration_target_account(int account);
// First extension of the domain whose `cfr` is the text; 0 when none.
int find_extension_by_cfr(int domain, const str& user);
// Appends (user, password), (user, web password when strong), then each
// phone's (MAC, device password).
void account_credentials(int account, const str& user, std::vector<str_pair>& out);
// WIRE_SET_PASSWORD with the account's credentials for each live row of it.
void update_registration_passwords(int account);
// The account's "macs" rows; out unchanged when there are none.
void account_devices(int account, resultset& out);
// The device moves from the accounts of the old list to those of the new
// (space-separated account ids).
void update_device_index(int device, const str& old_list, const str& new_list);
// Whether the registration of that Call-ID exists and its contact (the
// last of its route set) carries the URI parameter "wrtc=true": a browser
// or app on a WebSocket rather than a push-only app contact.
bool is_webrtc_registration(const str& call_id);
// Deletes every row whose `tuser` is the account.
void clear_account_registrations(int account);
// "first name", else either, else the company.
str adrbook_entry_name(int row);

// Account id -> its "macs" rows; no entry is empty.
extern std::map<int, resultset> device_index;
