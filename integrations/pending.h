// Integrations that are still stand-ins (integrations/pending.cpp), which
// start-up's keep-alive job calls.
#pragma once

// The ActiveSync accounts' periodic sync, every so many seconds.
void activesync_timer_sync(int seconds);
