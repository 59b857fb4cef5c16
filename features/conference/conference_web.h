// What the web clients ask of the conference and pickup features, as
// entries of web_service_hooks. Control side, under ctrl_run_mutex.
#pragma once

// Builds the call object's conference view on leg, adds it to the ad-hoc
// conference of the account and writes the view back.
void conference_add_call_from_web(int call, int leg, int account);
// The first leg in id order whose "ext" is the account and whose "state"
// is "connected"; -1 when none.
int find_user_connected_leg(int account);
