// Fresh tags for the Call-IDs and SIP tags of dialogs the system starts.
// Any thread: the counter is atomic and the random source is per thread.
#pragma once
#include "core/str.h"

// Eight lower-case hexadecimal digits and "@pbx": seven from the random
// source, the eighth from a random value plus a counter that every call
// advances, so tags made in one burst differ in their last digit too.
str new_call_tag();
