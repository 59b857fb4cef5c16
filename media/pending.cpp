// Stand-ins for media-engine services that are not built yet; each keeps
// its callers working with the least behaviour.
#include "runtime/inbox.h"

// Commands from the control side are dropped until their handlers exist.
void dispatch_srv_command(const str&) {}
