// HTTP header fields in their order of arrival, duplicates kept.
#pragma once
#include <cstdint>
#include <vector>
#include "core/str.h"

struct http_header {
    str name;
    str value;
    int32_t secret = 0; // non-zero: the value never appears in logs
};

using header_list = std::vector<http_header>;

void header_list_init(header_list& list);
// Appends one header.
void header_list_add(header_list& list, const str& name, const str& value, int secret);
// Appends one header that may be logged.
void header_list_append(header_list& list, const str& name, const str& value);
