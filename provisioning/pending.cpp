// Stand-ins for phone provisioning until it is built; each keeps its
// callers working with the least behaviour.
#include "core/str.h"

// No ringtone table yet.
void load_ringtones(const str&) {}
