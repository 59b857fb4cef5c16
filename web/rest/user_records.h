// The call-record page of a domain as REST serves it (/rest/domain/<d>/cdr/
// <first>-<end>): summaries of the records at positions first to end - 1,
// 0 being the newest, with the domain's caller-number masking. Control
// side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

// "[...]" of the summaries; "[]" for an empty or unreadable range. Reads
// only the rows it passes on the "d" index, newest first.
str cdr_range_json(int domain, const str& range);
