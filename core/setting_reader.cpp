#include "core/setting_reader.h"

#include "core/setting_names.h"
#include "core/str.h"

str (*setting_reader)(int index) = nullptr;
void (*setting_writer)(int index, const str& value, bool save) = nullptr;
str (*srv_setting_reader)(int index) = nullptr;

str read_setting(int index)
{
    if (setting_reader == nullptr)
        return empty_str;
    return setting_reader(index);
}

str srv_read_setting(int index)
{
    if (srv_setting_reader == nullptr)
        return empty_str;
    return srv_setting_reader(index);
}

bool write_setting(int index, const str& value, bool save)
{
    if (setting_writer == nullptr)
        return false;
    setting_writer(index, value, save);
    return true;
}

int setting_index_by_name(const str& name)
{
    for (int i = 0; i < SETTING_COUNT; i++)
        if (setting_names[i] != nullptr && equals_nocase_cstr(name, setting_names[i]))
            return i;
    return SETTING_COUNT;
}
