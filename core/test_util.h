// Helpers for tests: readable conversions between str and std::string.
#pragma once
#include <string>
#include "core/str.h"

inline std::string to_std(const str& s)
{
    return std::string(str_peek(s), static_cast<size_t>(string_length(s)));
}

inline str from_std(const std::string& s)
{
    return str_from_bytes(s.data(), static_cast<int64_t>(s.size()));
}
