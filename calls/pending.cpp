// Stand-ins for control-side messaging services that are not built yet;
// each keeps its callers working with the least behaviour.
#include "runtime/inbox.h"

// Messages from the server side are dropped until their handlers exist.
void ctrl_dispatch(const str&) {}

// Number formats: until domains carry country and area codes, a cleaned
// number is already in its canonical form.
str canonical_number(int, const str& number) { return number; }
