// Address-book entries ("adrbook" rows) from the forms, the REST API and
// CSV files, with their speed-dial codes. An entry is domain-wide when its
// "user" is empty and personal when it holds the owner's account id. A
// code is unique among a domain's domain-wide entries and among one
// user's personal entries, and a domain-wide code wins over a personal
// one. Rows of another domain are never touched. Control side, under
// ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct connection;

// The values of one entry as a form or a REST body gives them.
struct adrbook_entry_fields {
    str id;                  // row id text; empty or "0" creates a row
    str number, mobile, fax; // as entered: stored normalised, and as entered in "display_*"
    str first, last;         // "first", "name"
    str type, cmc, comment, speed;
    str email, company, position, melody, category;
    bool dnc = false;        // "dnc" "true" / "false"
};

// Creates or changes one entry of domain (decimal text). Domain-wide: any
// entry of the domain, its owner kept; personal: an entry of the session's
// account ("id"), which must be an account of the domain. The row of
// another domain (or another owner) is left alone and none is created.
// A domain-wide code is taken from every other entry of the domain
// (set_speed_dial); a personal one is stored empty when a domain-wide entry
// holds it (check_speed_dial). The cached books are dropped. The row id,
// 0 when nothing was saved.
int save_adrbook_entry(connection& c, const str& domain, bool domain_wide, const adrbook_entry_fields& f);
// Takes code from every other entry of the domain, domain-wide or
// personal: "Setting speed dial number: %s is ambiguous, erasing old entry"
// (WEBSERVER 5) for each. An empty code changes nothing.
void set_speed_dial(const str& domain, int row, const str& code);
// True when a domain-wide entry of the domain holds code ("Speed dial %s
// is already set under this domain. Don't overwrite it", WEBSERVER 5): the
// caller must not give it. Otherwise the account's other personal entries
// lose it ("Setting speed dial number: %s is already set, erasing old
// entry", WEBSERVER 5 each) and the answer is false; false for "".
bool check_speed_dial(const str& domain, const str& account, int row, const str& code);

// What one CSV import did.
struct adrbook_import_result {
    int created = 0;
    int updated = 0;
    int skipped = 0; // records without a name or a number
};
// Imports CSV text (separator as its first line shows, ';' by default;
// quoted fields allowed) into the domain's shared book (owner 0: first,
// name, number, speed, cmc, mobile, fax) or the owner's personal one
// (first, name, number, speed, cmc). A record updates the entry of the same
// normalised number in that book, else adds one; "display_number" keeps
// the number as written. clear empties that book first. Speed-dial codes
// are taken only when they start with "*". Checks no right: the caller
// does (address_book_import_post).
adrbook_import_result import_address_book(int domain, int owner, const str& csv, bool clear);
// "loadadrbook": the form's "csv", "mode" ("domain": the shared book, for
// a session that may administer the request domain; else the personal
// book of the session's account, which must be an account of the request
// domain: without one nothing is imported) and "clear" ("true").
void address_book_import_post(connection& c);
