// The server side's copy of the system settings. The control side
// fills it by command 60 (one per setting, then the marker "finished") and
// sends every later change the same way; server code reads only the copy.
// Guarded by srv_run_mutex.
#pragma once
#include "core/str.h"

// As SETTING_COUNT of core/setting_names.h.
constexpr int SRV_SETTING_COUNT = 456;

// Command 60: field 85 the name, 159 the value. "finished" sets the ready
// flag and builds the codec tables and multicast sockets; after it, a
// changed value of 176, 178, 179 or 90 acts at once. Unknown names are
// ignored.
void soap_setting(const str& value);
// The setting's text; empty outside 0..SRV_SETTING_COUNT - 1. Asserts srv_run_mutex held and
// ctrl_run_mutex not held (site "srv_read_registry", the number as site
// number); a violation is reported and the value still returned.
str srv_read_registry(int index);
// What a changed setting sets off; tests replace the entries.
struct srv_setting_effects {
    void (*load_codec_settings)();
    void (*setup_multicast_ports)();
    void (*mark_ip_replacement_stale)();
};
extern srv_setting_effects srv_setting_effect;

// True once "finished" arrived.
bool srv_settings_ready();
// Back to the start state (tests).
void srv_settings_reset();
