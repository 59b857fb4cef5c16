// The state of one account's link to a CardDAV address book: its OAuth
// tokens and registration, the default address book's sync state, three
// timers and the contacts seen at the last synchronisation. The CardDAV
// client keeps one per account id and fills it; the user settings resource
// starts and ends the link. Control side only, under ctrl_run_mutex.
#pragma once
#include <map>
#include "core/str.h"
#include "runtime/timer.h"

// One member of the address book as last stored, so that a contact the
// server reports gone can be found again (by first and last name).
struct carddav_contact {
    str href;
    str etag;
    str first;
    str last;
    str work;
    str cell;
    str home;
};

struct carddav_account {
    str domain;          // domain id in decimal: the "domain" of the rows written
    str account;         // account id in decimal: the key, and the timers' argument
    str access_token;    // sent as the Bearer token
    str refresh_token;
    str expires_in;      // seconds in decimal, from the last token answer
    str token_type;
    str principals_url;  // the default address book is "/<path>/<email>/lists/default/"
    str email;           // the account setting "carddav_email": the book's owner
    str sync_token;      // "d:sync-token"; emptied when a new access token arrives
    str ctag;            // "cs:getctag"
    str display_name;    // "d:displayname"
    str scope;           // OAuth scope, client id, secret and redirect URI:
    str client_id;       // filled together when the link starts
    str client_secret;
    str redirect_uri;
    timeout start_timer;   // 5 s after a token answer: the first synchronisation
    timeout sync_timer;    // 900 s after a synchronisation answer: the next one
    timeout refresh_timer; // expires_in - 10 s (60 s when not above 0): refresh
    std::map<str, carddav_contact> contacts; // by "d:href"
};

// The public service's principals URL, the default of principals_url.
extern const char* const CARDDAV_PRINCIPALS_URL;
// Its CardDAV scope, used when the setting "cdav_scope" is empty.
extern const char* const CARDDAV_SCOPE_URL;
// The redirect URI of an installed application, used with that scope.
extern const char* const CARDDAV_OOB_REDIRECT;

// Every text empty, the timers idle, no contacts; then principals_url set
// to CARDDAV_PRINCIPALS_URL.
void carddav_account_init(carddav_account& a);
// Field by field; an armed timer of the source arms the copy's own entry
// at the same deadline (runtime/timer.h).
void carddav_account_copy(carddav_account& dst, const carddav_account& src);
carddav_account& carddav_account_assign(carddav_account& dst, const carddav_account& src);
// Disarms the three timers, then empties the rest.
void carddav_account_destroy(carddav_account& a);
// The OAuth registration of a new link from the settings: with "cdav_scope"
// set, that scope, "cdav_clientid", "cdav_clientsecret" and "cdav_redirect";
// without it CARDDAV_SCOPE_URL and CARDDAV_OOB_REDIRECT, and still the
// client id and secret of the settings, which have no built-in value (an
// installation that has registered no client sends empty ones, and the
// service refuses them). read(number) gives a setting's value.
void carddav_account_set_registration(carddav_account& a, str (*read)(int setting));
