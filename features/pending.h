// Feature services that are still stand-ins (features/pending.cpp) and
// that start-up's keep-alive job calls.
#pragma once

// Seconds to the next service flag change; 0 keeps the job's own grid.
int service_flag_timer();
void run_scheduled_calls();
void acd_check_timer();
void update_conference_status();
