// Fresh tags for the Call-IDs and SIP tags of dialogs the system starts.
// Control side, under ctrl_run_mutex (the counter is not locked).
#pragma once
#include "core/str.h"

// Eight lower-case hexadecimal digits and "@pbx": seven from the random
// source, the eighth from a random value plus a counter that every call
// advances, so tags made in one burst differ in their last digit too.
str new_call_tag();
