// The directory search (RFC 4511 4.5): a phone bound as an extension
// searches its own domain. Candidates come from four walks, in order: the
// domain's extensions (unless `include_local` is "false"), the requester's
// personal address book (unless `adrbook_pref` is "domain"), the domain's
// shared address book (unless it is "personal") and the contacts synced for
// the requester. The preferences come from the requester's extension, else
// from its domain. Entries of one display name (any case) merge into one,
// sent in byte order of the lower-cased name with DN "cn=<escaped name>".
//
// Bounds: at most `ldap_size_limit` (or the request's smaller sizeLimit)
// candidates, 100 ms from the start of the walks (checked at every 100th
// candidate), and a filter of 1024 content bytes or more is not evaluated
// (no entries, success). A search before a bind as an extension is
// answered with insufficientAccessRights (50) and no entries.
//
// Control side, under ctrl_run_mutex, in one go from request to the
// SearchResultDone, which is always code 0 once a bound client asked.
#pragma once
#include <cstdint>
#include "core/str.h"

struct connection;

constexpr int LDAP_FILTER_MAX_BYTES = 1023;
constexpr int LDAP_SEARCH_BUDGET_MS = 100;

// Sends the matching SearchResultEntry messages and one SearchResultDone,
// all in one write.
void ldap_search(connection& c, const str& message_id, const str& content);

// Counts one more candidate; true unless this is a 100th one and the time
// since start_ns (monotonic) has reached the budget.
bool ldap_search_time_ok(int& counter, int64_t start_ns);
// The setting, replaced by the request's limit when that lies between 1
// and the setting (as unsigned numbers); a negative setting counts as 0.
uint32_t ldap_size_limit(uint32_t requested);
