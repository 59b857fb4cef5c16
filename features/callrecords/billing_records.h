// The billing row of a charged leg ("billcdr"), kept for the invoice months.
// Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

// At most this many old rows go per new row, so a backlog shrinks over
// many calls instead of stalling one.
constexpr int BILLING_DROPS_PER_ROW = 100;

// Charged units: ceil(talk / interval), the interval 60 when below 1.
int64_t billing_units(int64_t talk_seconds, int64_t interval_seconds);
// Writes the row with its call line "date;time;from user;to user;price;
// charge\n" in the domain's zone; nothing when the rate name is empty.
// Then drops the rows of three or more months before the new row's month,
// from the oldest on, logging "Dropping %d records" (BILL 7).
void write_cdr_csv(int domain, const str& start, const str& from, const str& to,
                   const str& charge, const str& price, const str& rate, int64_t units);
