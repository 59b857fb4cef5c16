// The built address book of each extension: the domain's shared entries
// (unless its adrbook_pref leaves them out), its own entries and the
// domain's extensions (unless include_local is "false"), sorted by display
// name and ready for case-insensitive search. Writers of address-book rows
// and of the settings shown in it drop books; the next page request builds
// the book again. There is no lock of its own: everything here runs on the
// control side under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include <map>
#include <vector>
#include "core/str.h"

enum {
    ADRBOOK_ITEM_ROW = 0,       // an "adrbook" row
    ADRBOOK_ITEM_EXTENSION = 1, // an extension of the domain
};

struct adrbook_cache_item {
    int32_t kind = ADRBOOK_ITEM_ROW;
    int32_t id = 0;      // adrbook row id, or account id for an extension
    bool write = false;  // whether the viewing account may change the entry
    std::vector<str> keys; // lower-case search texts, never empty ones
};

struct cached_adrbook {
    std::vector<adrbook_cache_item> items; // in display-name order
    int32_t domain = 0;                    // the account's domain when built
};

// Account id -> its built book. No size bound: a book lives until dropped.
extern std::map<int32_t, cached_adrbook> adrbook_cache;

// Drops the account's book (nothing when it has none).
void mark_adrbook_changed(int account);
// Drops the books of every active extension of the domain.
void mark_domain_adrbooks_changed(int domain);
// Builds the account's book unless the cache holds one.
void rebuild_adrbook_cache(int account);
// {"total":N,"data":[...]}: page p (from 0) of size s, only the items one
// of whose keys contains filter (lower-cased A-Z) when it is not empty;
// total counts every match. A page past the end has an empty "data".
str adrbook_page(int account, int page, int size, const str& filter);
str adrbook_page_json(const cached_adrbook& book, int page, int size, const str& filter);
// One item: the row form for a row (its write flag from the item), the
// extension form (no "id", "write":false) for an extension; "{}" for an
// index out of range.
str adrbook_item_json(const cached_adrbook& book, int index);
// The row form of one "adrbook" row with the given write flag.
str adrbook_entry_json(int row, bool write);
// The display name of the address-book entry that holds the number (the
// account's own entries first, then the domain's; number, mobile, fax);
// fallback when none does.
str adrbook_name_for_number(int domain, int account, const str& number, const str& fallback);

// Whether the account may read and change the row.
struct adrbook_access {
    bool readable = false;
    bool writable = false;
};
// Nothing for a domain or account of 0 or a row of another domain; all for
// a manager or the row's owner; otherwise a shared row is readable when
// shared is true.
adrbook_access adrbook_entry_access(int row, int account, int domain, bool manager, bool shared);
// The account's effective adrbook_pref (its extension's, else its
// domain's) names the shared entries: "", "both" or "domain".
bool adrbook_shows_shared(int account);
// The account's adrbook_manager setting is "true".
bool adrbook_is_manager(int account);
