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

// Bytes as lower-case hex and back: how tests hand binary data to the
// python3 reference scripts, one value per line.
inline std::string to_hex(const std::string& s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() * 2);
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::string from_hex(const std::string& h)
{
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}
