// Settings for the tests of core/ and runtime/, which link nothing above
// them: a table of values in the test program, installed as the core's
// setting_reader and setting_writer before any test runs. Every number
// reads as empty until a test writes it.
#pragma once
#include <map>
#include <mutex>
#include <string>

#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "core/str.h"

inline std::mutex test_settings_mutex;
inline std::map<int, std::string> test_settings;

inline str test_setting_read(int index)
{
    std::lock_guard<std::mutex> hold(test_settings_mutex);
    auto it = test_settings.find(index);
    if (it == test_settings.end())
        return empty_str;
    return str_from_bytes(it->second.data(), static_cast<int64_t>(it->second.size()));
}

inline void test_setting_write(int index, const str& value, bool)
{
    std::lock_guard<std::mutex> hold(test_settings_mutex);
    test_settings[index] = std::string(str_peek(value), static_cast<size_t>(string_length(value)));
}

// Sets one value as the control side's writer would.
inline void test_setting_set(int index, const char* value) { test_setting_write(index, str_from_cstr(value), false); }

inline const bool test_settings_installed = [] {
    setting_reader = test_setting_read;
    setting_writer = test_setting_write;
    return true;
}();
