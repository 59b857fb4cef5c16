#include "config/settings.h"

#include <mutex>

#include "config/setting_defaults.h"
#include "config/settings_internal.h"
#include "core/setting_names.h"
#include "core/str.h"

std::mutex settings_mutex;

str* setting_values()
{
    static str* values = [] {
        str* v = new str[SETTING_COUNT];
        setting_values_reset(v);
        return v;
    }();
    return values;
}

void setting_values_reset(str* values)
{
    for (int i = 0; i < SETTING_COUNT; i++)
        values[i] = str();
    for (int i = 0; i < setting_default_count; i++)
        values[setting_defaults[i].index] = str_from_cstr(setting_defaults[i].value);
}

str ctrl_read_registry(int index)
{
    if (index < 0 || index >= SETTING_COUNT)
        return empty_str;
    std::lock_guard<std::mutex> hold(settings_mutex);
    return str_copy(setting_values()[index]);
}

void ctrl_write_registry(int index, const str& value, bool save)
{
    (void)save;
    if (index < 0 || index >= SETTING_COUNT)
        return;
    std::lock_guard<std::mutex> hold(settings_mutex);
    setting_values()[index] = str_copy(value);
}

void ctrl_write_setting(int index, const str& value) { ctrl_write_registry(index, value, false); }


void post_all_settings() {}
