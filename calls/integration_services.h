// What the external integrations (integrations/: the hotel link, the
// ActiveSync calendar) ask of
// the folders beside them. Each entry is put in by its owner's
// <folder>_install(); an entry left null does what its comment says.
// Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

struct integration_services {
    // --- features/ ---
    // Re-evaluates the account's message-waiting state from its messages
    // and notifies its phones when it changed. Null: no lamp changes.
    void (*update_mwi_state)(int account) = nullptr;
    // Books the moderator's (account id text) conference in the room (its
    // number) from a "m/d/y" date and "h:mm" times in the moderator's zone;
    // the new schedules row, 0 when none was made (logged there). Null:
    // nothing is booked (the caller logs).
    int (*create_scheduled_conference)(const str& moderator, const str& room, const str& date,
                                       const str& start_time, const str& end_time, const str& name,
                                       const str& emails, const str& numbers, const str& record,
                                       const str& mod_enter, const str& mod_exit,
                                       const str& initiate_call) = nullptr;
    // The UTC seconds of a local date and time in the zone, as the booking
    // computes them; 0 when invalid. Null: 0.
    uint32_t (*parse_conference_time)(const str& zone, const str& date, const str& time) = nullptr;
};
extern integration_services integration_hooks;
