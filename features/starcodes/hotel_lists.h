// The hotel features of the star codes and the small list operations they
// share with the REST interface: the do-not-disturb report to the property
// management link, the wake-up time, the personal address book, and an
// account's caller-ID number list ("ani": blank-separated items, each a
// number or "label:number"; the first is the number presented). Control
// side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct starcode_leg;

// Tells the domain's property-management link the room's do-not-disturb
// state ("PMS: DND %s message sent from domain %s", WEBSERVER 8); nothing
// without a link.
void report_dnd_to_pms(const str& extension, int domain, bool on);

// Whether keyed digits form a wake-up time: 3 or 4 digits, tens of minutes
// 0-5, hours 0-23. Three digits starting 0, 1 or 2 may still grow into a
// four-digit time, so they count only when final ("#" was pressed).
bool valid_wakeup_digits(const str& digits, bool final);
// Stores the account's "wakeup" as "H:MM" ("0715" as "7:15"; empty digits remove
// it) and sends the account's, then the domain's wake-up action request
// ("acturl_wakeupcall", or "acturl_clearwakeup" when removed). The stored
// text.
str set_wakeup_time(int account, const str& digits);

// Adds or updates the account's address-book entry for the number, setting
// column to value ("type" "white"/"black", "dnc" "true"). An empty number
// means the last caller of a call that ended at most 300 whole seconds ago.
// i1 of the view gets the number stored; false when there was none.
bool add_to_address_book(starcode_leg& view, int account, const str& number, const str& column,
                         const str& value);
// Whether an item of the list has the number (each item's number
// normalised for the domain; items with two colons are skipped).
bool ani_list_contains(int domain, const str& list, const str& number);
// Makes number the first item of the account's "ani" list and drops its
// other occurrences; items of three or more colon parts always stay.
void ani_list_put_first(int domain, int account, const str& number);
