// What the settings reach above their layer: the command that copies a
// setting to the server side lives in control-side messaging, which fills
// this record at start-up (calls_install). Until then nothing is posted.
#pragma once
#include "core/str.h"

struct settings_hook_record {
    // Posts one setting (or the marker "finished") to the server's copy.
    void (*post_setting)(const str& name, const str& value) = nullptr;
    // Posts a domain's SIP log levels; post_all_settings sends every
    // domain's after "finished".
    void (*post_sip_filter)(int domain, const str& log_level) = nullptr;
};

extern settings_hook_record settings_hooks;
