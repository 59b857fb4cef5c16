// A running average of squared 16-bit values, shared by the fax modems'
// carrier detectors: value += (x * x - value) >> shift.
#pragma once
#include <cstdint>

struct power_average {
    int32_t shift = 4;
    int32_t value = 0;
};

inline void power_average_reset(power_average& a, int shift)
{
    a.shift = shift;
    a.value = 0;
}

// x is taken as 16 bits; returns the new value.
inline int32_t power_average_step(power_average& a, int x)
{
    int32_t v = static_cast<int16_t>(x);
    a.value += (v * v - a.value) >> a.shift;
    return a.value;
}
