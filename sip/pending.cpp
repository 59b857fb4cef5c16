// Stand-ins for SIP services that are not built yet; each keeps its callers
// working with the least behaviour.
#include "core/str.h"

// No SIP watch list yet: no address is watched.
bool is_watched_address(const str&) { return false; }
