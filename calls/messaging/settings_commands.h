// WIRE_SETTING: one system setting for the server side's copy.
#pragma once
#include "core/str.h"

// Queues WIRE_SETTING (field 85 the name, 159 the value) for the server side.
void post_setting(const str& name, const str& value);

