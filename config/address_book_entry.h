// Personal address-book rows written by the contact synchronisers
// (CardDAV, ActiveSync): one row per first and last name of the account.
// Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

// The first `adrbook` row of the domain and account (ids in decimal) whose
// `first` and `name` equal first and last exactly, created when there is
// none (and the account's cached book marked changed). Then
// `display_number` is work, or cell when work is empty, `number` that
// number normalised for the domain and `mobile` cell normalised, and the
// row is written. The home number is not stored.
void upsert_address_book_entry(const str& domain, const str& account, const str& first,
                               const str& last, const str& work, const str& home,
                               const str& cell);
