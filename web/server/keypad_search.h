// Address-book search by telephone keypad: names turned into the E.161
// digits of their letters, and the address-book rows whose first or last
// name begins with the typed digits, collected in name order for the page
// templates' address-book loops. Control side, under ctrl_run_mutex.
#pragma once
#include <map>
#include "core/str.h"

struct resultset;

// One collected address-book row.
struct adrbook_entry {
    str first_name;
    str last_name;
    str full_name;      // first and last joined by a blank; no blank when either is empty
    str number;
    str display_number;
};

void adrbook_entry_init(adrbook_entry& e);
void adrbook_entry_copy(adrbook_entry& dst, const adrbook_entry& src);
adrbook_entry& adrbook_entry_assign(adrbook_entry& dst, const adrbook_entry& src);
void adrbook_entry_destroy(adrbook_entry& e);

// Collections keyed "<last> <first> <number>": byte order lists them by
// last name, then first name, then number.
using adrbook_map = std::map<str, adrbook_entry>;

// The same length as text, each byte its key on an E.161 keypad: ABC 2,
// DEF 3, GHI 4, JKL 5, MNO 6, PQRS 7, TUV 8, WXYZ 9, either case; every
// other byte (digits, blanks, UTF-8 bytes) 0.
str keypad_digits(const str& text);
// "%s %s %s" of last name, first name and number.
str adrbook_sort_key(const str& last_name, const str& first_name, const str& number);
// "first last", without the blank when either is empty.
str adrbook_full_name(const str& first_name, const str& last_name);
// Whether the keypad digits of the first length(digits) bytes of the first
// name, or else of the last name, are the digits; a name shorter than the
// digits never matches. Empty digits match every name.
bool names_match_keypad(const str& first_name, const str& last_name, const str& digits);

// Adds the "adrbook" rows of the set (ascending id) that match the digits,
// until limit entries were added: rows without any name are skipped, so
// are matching rows without a number (they do not count). An entry whose
// key is taken replaces the earlier one but still counts.
void name_keypad_keys(adrbook_map& out, const resultset& rows, const str& digits, int limit);
// Over the domain's shared book (rows of the domain with an empty "user").
void loop_adrbook_shared(adrbook_map& out, int domain, const str& digits, int limit);
// Over the account's personal book (rows whose "user" is the account).
void loop_adrbook_personal(adrbook_map& out, int account, const str& digits, int limit);
