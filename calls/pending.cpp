// Stand-ins for control-side messaging services that are not built yet;
// each keeps its callers working with the least behaviour.
#include "runtime/inbox.h"

// Messages from the server side are dropped until their handlers exist.
void ctrl_dispatch(const str&) {}

// Number formats: until domains carry country and area codes, a cleaned
// number is already in its canonical form.
str canonical_number(int, const str& number) { return number; }

// The call-callback list belongs to call control: until it exists there is
// no pending callback to cancel.
void cancel_call_callback_type(int, const str&) {}
