// Feature services that are still stand-ins (features/pending.cpp), which
// start-up's keep-alive job and the attendant call.
#pragma once
#include <map>
#include "core/str.h"

void acd_check_timer();
void update_conference_status();

// What the attendant's responses call of the digit handler and of the
// called party's keys.
struct attendant_leg;
void attendant_on_dtmf(attendant_leg& record, const str& key);
void attendant_delete_name_recording(attendant_leg& record);
void attendant_move_leg_to_star_code(attendant_leg& record, int leg);

// What the mails ask of the agent groups until they are built: no account
// is logged in as an agent anywhere, and a queue report gets no
// statistics (the map is left as it is).
bool acd_agent_logged_in_any(int account);
void acd_statistics_report(int group, std::map<str, str>& variables, bool shift, bool call_lines,
                           int days, const str& format);
