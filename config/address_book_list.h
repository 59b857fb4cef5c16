// The short address-book lists that the web clients and the domain book
// search show: matching entries by name, a fixed member list each. Control
// side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

// "[...]" of at most length entries (10 when below 1) of the domain's
// shared book (shared) or the account's own entries, whose lower-cased
// display numbers (else numbers), number, first and last name, cmc, speed,
// email, position, company or category contain the lower-cased search (an
// empty search matches all), ordered by "first last" (trimmed), ties by
// their JSON text.
str address_book_json(int domain, int account, const str& search, int length, bool shared);
