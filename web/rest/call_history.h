// An extension's call history over REST (/rest/user/<u>/history) and the
// missed-call rule it shares with the session documents of the web and
// app clients. Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

// 86400: missed calls count for a day.
int missed_call_span_seconds();
// Whether the "cdre" row's start ("s", seconds.millis) lies less than
// span seconds before now_ms (wall clock); a start after now_ms does not.
bool missed_call_within_span(int row, int span_seconds, uint64_t now_ms);
// The history entry of the "cdre" row, its parties' numbers in national
// form and their names from the account's address book.
str call_history_json(int domain, int account, int row);
