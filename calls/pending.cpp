// Stand-ins for control-side messaging services that are not built yet;
// each keeps its callers working with the least behaviour.
#include "runtime/inbox.h"

// Messages from the server side are dropped until their handlers exist.
void ctrl_dispatch(const str&) {}
