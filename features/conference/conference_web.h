// What the web clients ask of the conference feature, as an entry of
// web_service_hooks (the connected leg comes from features/park/park.h).
// Control side, under ctrl_run_mutex.
#pragma once

// Builds the call object's conference view on leg, adds it to the ad-hoc
// conference of the account and writes the view back.
void conference_add_call_from_web(int call, int leg, int account);
