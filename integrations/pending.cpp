// Stand-ins for external integrations that are not built yet; each keeps
// their callers working with the least behaviour.
#include "integrations/pending.h"

// No ActiveSync accounts yet.
void activesync_timer_sync(int) {}
