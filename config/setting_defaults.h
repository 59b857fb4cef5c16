// The default of every named setting; a number without a row defaults to "".
#pragma once

struct setting_default {
    int index;
    const char* value;
};

extern const setting_default setting_defaults[];
extern const int setting_default_count;
// The default text of a setting number; "" for a number without a row.
const char* setting_default_text(int index);
