// What the exchange posts to the hotel system on its own: call charges of
// room calls, room status codes dialled by housekeeping and do-not-disturb
// changes, as records on "gcpabx" links and as UHLL messages on the
// others. The domain settings `uhll_call_charge`, `uhll_maid_code` and
// `uhll_dnd` "false" switch one kind off. Nothing waits for an answer and
// nothing is sent again. Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

struct pms_connection;

// The called number (its "+" form), the charge text (may be empty), the
// room's alias, the start as local wall-clock seconds in the domain's
// zone and the duration in seconds.
void pms_post_call_charge(pms_connection& link, const str& called, const str& charge, const str& station,
                          int64_t local_start, int64_t duration_s);
// code: the decimal digits dialled after the room-status code.
void pms_send_room_status(pms_connection& link, const str& room, const str& code);
// state "1" on, anything else off.
void pms_send_dnd(pms_connection& link, const str& station, const str& state);

// The name of a room status code 0..10; "Unknown" for any other.
const char* pms_room_status_name(const str& code);
// The RS value of the record protocol for the code and occupancy.
int pms_room_status_value(const str& code, bool occupied);
// "L", "LD" or "F" by the domain's country and area code.
str pms_call_type(int domain, const str& called);

// The entries of the feature and web hook records (integrations_install).
void pms_install_hooks();
