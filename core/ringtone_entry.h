// One vendor variant of a ring tone, as the ring tone list (phone
// provisioning) hands it to the SIP side, which puts it into the INVITE
// that rings a phone.
#pragma once
#include "core/str.h"

struct ringtone_entry {
    str user_agent_pattern; // regular expression on the phone's user agent; empty matches every agent
    int kind = 0;           // 1 Call-Info, 2 Answer-Mode, 0 Alert-Info
    str value_template;     // with {name} placeholders
};
