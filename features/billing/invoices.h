// Monthly billing of a domain: the daily usage readouts in "billdata" (one
// row per domain and month, sums of the day's counts), the invoice data
// handed to the billing script (usage averages, prorated in the first
// month, and the month's billed calls per rate name from "billcdr"), and
// the readout summary of the REST API.
//
// Closing a month: the first readout of a month sends the final invoice
// of the domain's latest earlier month, however many months lie between
// (a month the system never ran in has no row); when that row never had a
// readout of its own (a preview made it), the month before it is closed
// too, and so on. A final invoice deletes its month's "billcdr" rows only
// once the script has taken it without error; otherwise they stay for a
// later look (and the three-month drop of the billing rows).
//
// The daily readout runs on the control timer queue five minutes after start
// and then hourly; each domain is counted once per local day of the
// system, so normally in the first hour after midnight.
//
// Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include "core/amount.h"
#include "core/str.h"

struct billing_counts {
    int32_t ext = 0;  // every extension
    int32_t extm = 0; // use class "mailbox"
    int32_t extt = 0; // "teams"
    int32_t exth = 0; // "hotel"
    int32_t extr = 0; // "resident"
    int32_t exta = 0; // "app"
    int32_t extc = 0; // "class" or "noreg"
    int32_t acd = 0;  // agent groups
    int32_t conf = 0; // conference rooms
};

// One invoice line: the billed calls of one rate name.
struct rate_usage {
    int32_t units = 0;
    amount cost;
    str rate; // the price text the calls agree on; empty when they differ
};

// 31, 28 or 29 (Gregorian leap years), 30 ...; 0 outside 1..12.
int days_in_month(int year, int month);
// The domain's counts now.
billing_counts domain_billing_counts(int domain);

// Adds the day's counts to the domain's row of that month, once a day;
// sets "billing_start" ("%04d-%02d-%02d") on the first readout ever, and
// the first readout of a month closes the earlier month (see above).
void record_billing_readout(int domain, int year, int month, int day, const billing_counts& counts);
// Hands the month's invoice to the billing script; nothing without an
// existing bill plan. A final invoice (preview false) consumes the
// month's "billcdr" rows.
void generate_monthly_invoice(int domain, int row, int year, int month, bool preview);
// The preview invoice of the domain's current month (its zone), made at
// now_s; the month's row is created with an empty "day" when missing, so
// that day's readout still counts.
void generate_current_invoice_at(int domain, int64_t now_s);
void generate_current_invoice(int domain);
// The readout summary of the month, or "false" without a row.
str billing_readouts_json(int domain, int year, int month);

// Every domain's readout at now_s in the system's local date.
void billing_daily_readouts(int64_t now_s);
