// JSON arrays of the words of a setting (a blank-separated list), for the
// localization resource. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

// ["w1","w2",...]; "[]" for a number outside the settings or no words.
str json_string_list(int setting);
// [{"w1":"translated w1"},...] with the general texts of the language.
str json_pair_list(int setting, const str& language);
