// Stand-ins for feature services that are not built yet; each keeps its
// callers working with the least behaviour.

// No service flags yet: 0 tells the keep-alive job to keep its own grid.
int service_flag_timer() { return 0; }
// No scheduled wake-up or callback calls yet.
void run_scheduled_calls() {}
// No agent groups yet.
void acd_check_timer() {}
// No scheduled conferences yet.
void update_conference_status() {}

// No extensions carry scheduled calls yet.
void reload_scheduled_calls() {}
