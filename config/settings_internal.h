// Shared by the settings' own files only.
#pragma once
#include <mutex>

struct str;

extern std::mutex settings_mutex;
// The SETTING_COUNT values; settings_mutex held for every access.
str* setting_values();
// Every value back to its default; settings_mutex held (or not yet shared).
void setting_values_reset(str* values);
// Stores without side effects.
void store_setting(int index, const str& value);
// A changed value of a named setting goes on to the server side's copy.
void post_setting_change(int index, const str& value);
