// What the directory, call list and caller-ID resources of a user share
// with the rest of the web: which accounts the directory last listed to a
// viewer (so that presence sends a web client the states of those only),
// which domain calls the call list shows, and the caller-ID display list.
// Control side, under ctrl_run_mutex.
#pragma once
#include <map>
#include <set>
#include <vector>
#include "core/str.h"

// What GET /rest/user/<u>/accounts last listed to one viewer. A listing
// of every account of the viewer's domain keeps only the flag, so that a
// domain of thousands of accounts costs one entry per viewer, not one set.
struct listed_entry {
    bool sees_all = false;   // every enabled, visible account of the domain
    std::set<int> accounts;  // else these (empty while sees_all)
};
// Viewer account id -> what it was shown. An entry goes with the viewer's
// last WebSocket (listed_accounts_forget).
extern std::map<int, listed_entry> listed_accounts;

// True when the viewer has no entry, or its entry holds the account
// (sees_all: the account is enabled and visible).
bool account_list_includes(int viewer, int account);
// Drops the viewer's entry (its last WebSocket closed).
void listed_accounts_forget(int viewer);
// Whether the domain view of the call list shows the call object to the
// account: exactly when the appcalls value is empty.
bool call_list_includes(int call, int account, const str& appcalls);
// Appends the display form (national_number_display) of each entry of a
// blank-separated caller-ID list: an entry "number" or "label:number";
// entries of other part counts append nothing.
void append_ani_numbers(std::vector<str>& list, int domain, const str& text);
