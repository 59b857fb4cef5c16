// A dialog-state list with its name. Control side.
#pragma once
#include <vector>
#include "core/str.h"

struct named_list {
    std::vector<str> items;
    str name;
};

void named_list_copy(named_list& dst, const named_list& src);
// The name, then the list.
void named_list_destroy(named_list& l);
