/*
 * Keeps the settings as one array of strings indexed by setting number, guarded by settings_mutex.
 * Reads and writes lock just long enough to copy one string, and the hooks are called with the
 * mutex released. A write compares, stores and then posts the change, while post_all_settings
 * sends the whole set at once.
 */
#include "config/settings.h"

#include <mutex>

#include "config/setting_defaults.h"
#include "config/settings_hooks.h"
#include "config/settings_internal.h"
#include "core/setting_names.h"
#include "core/str.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_walk.h"

std::mutex settings_mutex;
settings_hook_record settings_hooks;

// Takes no lock itself: callers hold settings_mutex for as long as they use the array.
str* setting_values()
{
    // Built once, on the first call, with the defaults already in place; the language makes this
    // initialisation thread-safe. The array is never freed.
    static str* values = [] {
        str* v = new str[SETTING_COUNT];
        setting_values_reset(v);
        return v;
    }();
    return values;
}

void setting_values_reset(str* values)
{
    // Everything is cleared first because a number without a default row would otherwise keep its
    // earlier value.
    for (int i = 0; i < SETTING_COUNT; i++)
        values[i] = str();
    // The index is used unchecked, so every row of the defaults table must stay below
    // SETTING_COUNT.
    for (int i = 0; i < setting_default_count; i++)
        values[setting_defaults[i].index] = str_from_cstr(setting_defaults[i].value);
}

str ctrl_read_registry(int index)
{
    if (index < 0 || index >= SETTING_COUNT)
        return empty_str;
    std::lock_guard<std::mutex> hold(settings_mutex);
    // The copy is made while the lock is held, before another thread can replace the entry.
    return str_copy(setting_values()[index]);
}

void store_setting(int index, const str& value)
{
    if (index < 0 || index >= SETTING_COUNT)
        return;
    std::lock_guard<std::mutex> hold(settings_mutex);
    setting_values()[index] = str_copy(value);
}

void post_setting_change(int index, const str& value)
{
    // Outside the settings mutex: the post takes the inbox lock.
    if (settings_hooks.post_setting != nullptr && index >= 0 && index < SETTING_COUNT &&
        setting_names[index] != nullptr)
        settings_hooks.post_setting(str_from_cstr(setting_names[index]), value);
}

void ctrl_write_setting(int index, const str& value)
{
    if (index < 0 || index >= SETTING_COUNT || equals(setting_value_by_index(index), value))
        return;
    store_setting(index, value);
    post_setting_change(index, value);
}

str setting_name_by_index(int index)
{
    if (index < 0 || index >= SETTING_COUNT || setting_names[index] == nullptr)
        return str();
    return str_from_cstr(setting_names[index]);
}

str setting_value_by_index(int index)
{
    if (index < 0 || index >= SETTING_COUNT)
        return str();
    std::lock_guard<std::mutex> hold(settings_mutex);
    return str_copy(setting_values()[index]);
}

void post_all_settings()
{
    // Without this hook the SIP filters further down are not sent either.
    if (settings_hooks.post_setting == nullptr)
        return;
    // ctrl_read_registry locks for each value separately, so the hook never runs under the
    // settings mutex.
    for (int i = 0; i < SETTING_COUNT; i++)
        if (setting_names[i] != nullptr)
            settings_hooks.post_setting(str_from_cstr(setting_names[i]), ctrl_read_registry(i));
    settings_hooks.post_setting(str_from_cstr("finished"), str_from_cstr("true"));
    // The server side filters a domain's SIP log by the domain's levels.
    if (settings_hooks.post_sip_filter != nullptr)
        for (int domain = first(domains); domain > 0; domain = next_row(domains, domain))
            settings_hooks.post_sip_filter(domain, get(domains, domain, domains_log_level));
}
