// The server side's copy of the domain table, replaced whole by
// WIRE_REPLICATE_DOMAINS and read by the SIP receive path. Server side, under
// srv_run_mutex.
#pragma once
#include <map>
#include <set>
#include "core/str.h"

// Domain id -> the raw addresses (4 or 16 bytes) the domain names.
extern std::map<int, std::set<str>> domain_addresses;
// Host name or address text of a domain -> its id.
extern std::map<str, int> domain_by_name;
