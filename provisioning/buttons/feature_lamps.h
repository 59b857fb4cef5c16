// The lamps of phone keys that dial the domain's feature codes (do not
// disturb, forwarding, cell phone, intercom, pickup, voicemail, agent
// log-in): their first state, the NOTIFYs to their subscribers and the
// browsers' user-state message; and the seizing of a shared line.
// Control side, under ctrl_run_mutex.
//
// The registrar's virtual dialogs keep a lamp per account under the code
// (the agent toggle code also as code, group id, ":"). A subscription to a
// lamp is stored under the key followed by the account id; one to the bare
// code (no account named) is the subscriber's own lamp.
#pragma once
#include "core/str.h"

// row is the new subscription's "registrations" row, or 0 for a change of
// the lamp: then every subscriber hears it and the domain's WebSocket
// clients get {"action":"user-state","type":...,"extension":...}.
void notify_button_user_state(int account, const str& key, int row);
// Marks the shared line named line_name as seized by the registration's
// account; "Seize line: Cannot find line %s" (APP 5) when there is none.
void seize_line(int domain, int registration_row, const str& line_name);
