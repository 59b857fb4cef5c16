// The server side's copy of the system settings, by the numbers of
// core/setting_names.h. The server side reads only this copy, never the
// control side's settings.
#pragma once

struct str;

// The current value, empty for a number out of range.
str srv_read_registry(int index);
