/*
 * Counts what a domain uses, adds the counts once a day to a per-month "billdata" row, and turns
 * such a row plus the month's billed calls into one JSON argument for the billing hook. Control
 * normally starts at the daily pass: the first readout of a month walks back through earlier rows
 * and sends their final invoices before its own counts are stored. Previews take the same path
 * through generate_monthly_invoice but leave the billed calls in place. The row's readout count
 * steers both sides: zero means the month has not yet closed its predecessors, and a positive
 * count is the divisor of the averages.
 */
#include "features/billing/invoices.h"

#include <charconv>
#include <cmath>
#include <map>
#include "calls/feature_services.h"
#include "config/accounts.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "core/timezone.h"
#include "features/billing/rates.h"
#include "runtime/clock.h"
#include "runtime/resource_usage.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "store/table_walk.h"

// Only a leap February departs from the table: 2000 and 2400 divide by 400 and give 29, while 2100
// divides by 100 but not by 400 and gives 28. The range check must come before the table is
// indexed.
int days_in_month(int year, int month)
{
    static const int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    if (month < 1 || month > 12)
        return 0;
    if (month == 2 && (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)))
        return 29;
    return days[month - 1];
}

// Runs parallel to sum_names and count_fields: index 0 is the extension total, 1 to 6 are the use
// classes, 7 and 8 the agent groups and conference rooms. billing_readouts_json relies on these
// positions and the loops use a literal 9, so a new count has to be added in all of these places.
static const table_column* const sum_columns[] = {
    &billdata_ext, &billdata_extm, &billdata_extt, &billdata_exth, &billdata_extr,
    &billdata_exta, &billdata_extc, &billdata_acd, &billdata_conf,
};
// These become top-level member names of the invoice argument, so renaming one changes what the
// billing script receives.
static const char* const sum_names[] = { "ext", "extm", "extt", "exth", "extr", "exta", "extc", "acd", "conf" };

static const int32_t billing_counts::*const count_fields[] = {
    &billing_counts::ext,  &billing_counts::extm, &billing_counts::extt,
    &billing_counts::exth, &billing_counts::extr, &billing_counts::exta,
    &billing_counts::extc, &billing_counts::acd,  &billing_counts::conf,
};

// Maps an extension's use text to the counter it raises. Two texts may share a counter, and a text
// not listed, the empty one included, raises only ext.
static const struct {
    const char* use;
    int32_t billing_counts::*field;
} use_classes[] = {
    { "mailbox", &billing_counts::extm }, { "teams", &billing_counts::extt },
    { "hotel", &billing_counts::exth },   { "resident", &billing_counts::extr },
    { "app", &billing_counts::exta },     { "class", &billing_counts::extc },
    { "noreg", &billing_counts::extc },
};

// Takes the domain's users rows of type "extensions" and follows users_id into the extensions
// table for the use text. Agent groups and conference rooms have no class to look up, so counting
// the matching users rows is enough.
billing_counts domain_billing_counts(int domain)
{
    billing_counts c;
    str id = str_from_int(domain);
    for (int account : find_rows2(users, users_domain.name, id, users_type.name, S("extensions"))) {
        c.ext++;
        str use = get(extensions, to_int(get(users, account, users_id)), extensions_euse);
        for (const auto& u : use_classes)
            if (equals_cstr(use, u.use)) {
                // The member pointer picks the counter, so a "teams" extension leaves both ext and
                // extt one higher.
                c.*u.field += 1;
                break;
            }
    }
    c.acd = count_matching2(users, users_domain.name, id, users_type.name, S("acds"));
    c.conf = count_matching2(users, users_domain.name, id, users_type.name, S("conferences"));
    return c;
}

// Numbers the months without gaps so that they compare across years: December 2020 is 2020 * 12 +
// 11 = 24251, January 2021 is 24252.
static int month_key(int year, int month) { return year * 12 + month - 1; }

static int billdata_row(int domain, int year, int month)
{
    return find_row3(billdata, billdata_domain.name, str_from_int(domain), billdata_month.name,
                     str_from_int(month), billdata_year.name, str_from_int(year));
}

// The domain's row of the latest month before key; 0 when none.
static int latest_row_before(int domain, int key)
{
    // A row with neither year nor month has key -1 and so never beats the starting best_key.
    int best = 0, best_key = -1;
    for (int row : find_rows(billdata, billdata_domain.name, str_from_int(domain))) {
        int k = month_key(to_int(get(billdata, row, billdata_year)), to_int(get(billdata, row, billdata_month)));
        // Strictly below key, because the month being opened may already have a row made by a
        // preview.
        if (k < key && k > best_key) {
            best = row;
            best_key = k;
        }
    }
    return best;
}

// Walks back from the newest earlier month, sending a final invoice for each row, and stops after
// the first one that had readouts. With January read, February only previewed and March now
// starting, it sends February, then January, then stops.
static void close_earlier_months(int domain, int key)
{
    for (int row = latest_row_before(domain, key); row != 0;) {
        // Year, month and readout count are fetched before the invoice goes out, so the step back
        // does not depend on what the hook does to the row.
        int year = to_int(get(billdata, row, billdata_year));
        int month = to_int(get(billdata, row, billdata_month));
        bool had_readout = to_int(get(billdata, row, billdata_read)) > 0;
        generate_monthly_invoice(domain, row, year, month, false);
        // A month with readouts closed its own predecessor at its first one.
        if (had_readout)
            break;
        // The key is now that of the row just closed, so it falls with each round and the loop
        // must end.
        row = latest_row_before(domain, month_key(year, month));
    }
}

// Earlier months are closed before this month's row is made or its readout count raised. That
// count is the sign that closing is done: once it is above zero, later readouts of the month skip
// the step.
void record_billing_readout(int domain, int year, int month, int day, const billing_counts& counts)
{
    // Written only while empty, since proration compares this date with the invoiced month;
    // overwriting it would prorate a later month.
    if (string_is_empty(get(domains, domain, domains_billing_start))) {
        str start;
        str_format3(start, "%04d-%02d-%02d", format_arg_int(year), format_arg_int(month), format_arg_int(day));
        set(domains, domain, domains_billing_start, start, true, false);
    }
    int row = billdata_row(domain, year, month);
    if (row == 0 || to_int(get(billdata, row, billdata_read)) == 0)
        close_earlier_months(domain, month_key(year, month));
    if (row == 0)
        row = create_row(billdata, false);
    if (row == 0)
        return;
    // The once-a-day guard, which makes the hourly repeats harmless. The day is compared as text,
    // so a preview's row with its empty day does not match and the day still counts.
    if (to_int(get(billdata, row, billdata_year)) == year && to_int(get(billdata, row, billdata_month)) == month &&
        equals(get(billdata, row, billdata_day), str_from_int(day)))
        return;
    set(billdata, row, billdata_domain, str_from_int(domain), false, false);
    set(billdata, row, billdata_month, str_from_int(month), false, false);
    set(billdata, row, billdata_year, str_from_int(year), false, false);
    set(billdata, row, billdata_day, str_from_int(day), false, false);
    set(billdata, row, billdata_read, str_from_int(to_int(get(billdata, row, billdata_read)) + 1), false, false);
    // Adds to the running sums: 10 extensions on one day and 12 on the next leave 22, which two
    // readouts later average to 11. Only the last column's write passes true, after the other
    // cells are in place.
    for (size_t i = 0; i < 9; i++) {
        int32_t sum = to_int(get(billdata, row, *sum_columns[i])) + counts.*count_fields[i];
        set(billdata, row, *sum_columns[i], str_from_int(sum), i == 8, false);
    }
}

// --- the invoice's argument object ---------------------------------------

static void put_key(str& out, const char* key)
{
    // The key is written unescaped, so it must be a plain literal. Separating commas are left to
    // the caller.
    append_char(out, '"');
    append_cstr(out, key);
    append_cstr(out, "\":");
}

static void put_string(str& out, const char* key, const str& value)
{
    put_key(out, key);
    append_char(out, '"');
    append(out, json_escape(value));
    append_char(out, '"');
}

// The shortest text that reads back as the same double.
static void put_number(str& out, const char* key, double value)
{
    put_key(out, key);
    // JSON has no form for infinity or NaN, so either becomes 0 and the argument stays parseable.
    if (!std::isfinite(value))
        value = 0;
    // The shortest form of a double takes at most 24 characters, so 32 bytes suffice. to_chars
    // writes no terminator; the length comes from end.ptr.
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, value);
    append(out, str_from_bytes(text, end.ptr - text));
}

static void put_int(str& out, const char* key, int64_t value)
{
    put_key(out, key);
    append(out, str_from_long(value));
}

// Groups the month's calls by rate name and then takes off the free units coded in the name. The
// matching rows go back through the rows parameter, so that a final invoice deletes exactly the
// calls it summed and none billed later.
static std::map<str, rate_usage> sum_billed_calls(int domain, const str& period, resultset& rows)
{
    std::map<str, rate_usage> usage;
    rows = paged_find_rows2(billcdr, billcdr_d.name, str_from_int(domain), billcdr_y.name, period);
    for (int row : rows) {
        amount cost = amount_parse(paged_get(billcdr, row, billcdr_c.name));
        int32_t units = static_cast<int32_t>(to_unsigned(paged_get(billcdr, row, billcdr_m.name)));
        str name = paged_get(billcdr, row, billcdr_t.name);
        str rate = paged_get(billcdr, row, billcdr_r.name);
        auto it = usage.find(name);
        if (it == usage.end()) {
            // The first call of a name sets the price text that the later ones are compared with.
            rate_usage fresh;
            fresh.rate = rate;
            it = usage.emplace(name, fresh).first;
        }
        rate_usage& u = it->second;
        u.units += units;
        u.cost = amount_add(u.cost, cost);
        // Once cleared, the text stays empty: a later non-empty price differs from it and clears
        // it again. The result does not depend on the order of the rows.
        if (string_is_empty(rate) || !equals(u.rate, rate))
            str_clear(u.rate);
    }
    // "name/units[/amount]": the first units of the month are free.
    for (auto& [name, u] : usage) {
        // With 250 units costing 25 at 0.10, "local/100" leaves 150 units and 25 - 0.10 * 100 =
        // 15, while "local/100/8" leaves 150 units and 25 - 8 = 17. Without a fixed amount the
        // price is the first word of the agreed rate text; when the calls disagree on it, nothing
        // is taken off the cost.
        str free_units = field(name, 1, '/');
        if (string_is_empty(free_units))
            continue;
        int32_t units = to_int(free_units);
        u.units -= units;
        str free_amount = field(name, 2, '/');
        if (!string_is_empty(free_amount))
            u.cost = amount_subtract(u.cost, amount_parse(free_amount));
        else
            u.cost = amount_subtract(u.cost, amount_multiply(amount_parse(field(u.rate, 0, ' ')), units));
    }
    return usage;
}

// Builds the argument from three sources: the row's sums divided by its readouts, the domain's
// three parameters, and the billed calls. Without a valid plan it returns before any call is read
// or deleted.
void generate_monthly_invoice(int domain, int row, int year, int month, bool preview)
{
    int plan = to_int(get(domains, domain, domains_bill_plan));
    if (plan <= 0 || !row_exists(billcfg, plan))
        return;
    // Zero-padded to match the period text of the billed calls, as in "202101".
    str period;
    str_format2(period, "%04d%02d", format_arg_int(year), format_arg_int(month));
    resultset billed;
    std::map<str, rate_usage> usage = sum_billed_calls(domain, period, billed);

    int readouts = to_int(get(billdata, row, billdata_read));
    double averages[9];
    for (size_t i = 0; i < 9; i++)
        averages[i] = readouts > 0 ? to_int(get(billdata, row, *sum_columns[i])) / static_cast<double>(readouts) : 0;
    const table_column* parm_columns[] = { &domains_parm1, &domains_parm2, &domains_parm3 };
    double parameters[3];
    for (int i = 0; i < 3; i++)
        parameters[i] = to_double(get(domains, domain, *parm_columns[i]));

    str start = get(domains, domain, domains_billing_start);
    // True only for the month in which billing started. Averages and parameters are both scaled
    // there: a start on 20 January gives (31 - 20 + 1) / 31 = 12/31.
    if (to_int(field(start, 0, '-')) == year && to_int(field(start, 1, '-')) == month) {
        int days = days_in_month(year, month);
        // A start day outside the month counts the whole month.
        int first = to_int(field(start, 2, '-'));
        if (first < 1 || first > days)
            first = 1;
        double share = (days - first + 1) / static_cast<double>(days);
        for (double& a : averages)
            a *= share;
        for (double& p : parameters)
            p *= share;
    }

    str arg = S("{\"customer\":{");
    put_string(arg, "name", domain_name(domain));
    append_char(arg, ',');
    put_string(arg, "config", get(billcfg, plan, billcfg_data));
    append_char(arg, ',');
    put_string(arg, "description", get(domains, domain, domains_display));
    // The customer object carries the parameters as their stored text; the top-level members of
    // the same names below carry them as numbers, prorated where that applies.
    for (int i = 0; i < 3; i++) {
        static const char* const names[] = { "parameter1", "parameter2", "parameter3" };
        append_char(arg, ',');
        put_string(arg, names[i], get(domains, domain, *parm_columns[i]));
    }
    append_cstr(arg, "},\"settings\":{");
    put_int(arg, "year", year);
    append_char(arg, ',');
    put_int(arg, "month", month);
    append_char(arg, '}');
    for (size_t i = 0; i < 9; i++) {
        append_char(arg, ',');
        put_number(arg, sum_names[i], averages[i]);
    }
    for (int i = 0; i < 3; i++) {
        static const char* const names[] = { "parameter1", "parameter2", "parameter3" };
        append_char(arg, ',');
        put_number(arg, names[i], parameters[i]);
    }
    append_cstr(arg, ",\"minutes\":[");
    bool first_entry = true;
    for (const auto& [name, u] : usage) {
        if (!first_entry)
            append_char(arg, ',');
        first_entry = false;
        append_char(arg, '{');
        put_string(arg, "name", name);
        append_char(arg, ',');
        put_int(arg, "minutes", u.units);
        append_char(arg, ',');
        put_number(arg, "cost", amount_to_double(u.cost));
        append_char(arg, ',');
        put_string(arg, "rate", u.rate);
        append_char(arg, '}');
    }
    append_cstr(arg, "],");
    put_string(arg, "domain", domain_name(domain));
    append_cstr(arg, ",\"action\":\"month\"}");

    // Stays false when no hook is set, so the billed calls are then kept.
    bool taken = false;
    if (feature_hooks.js_bill_invoice != nullptr) {
        resource_usage scope;
        resource_usage_begin(scope, S("Generate monthly invoice"));
        taken = feature_hooks.js_bill_invoice(domain, arg);
        resource_usage_end(scope);
    }
    // The month's calls go only once an invoice holds them.
    if (!preview && taken)
        paged_delete_row_list(billcdr, billed);
}

// Uses the domain's own time zone, so near midnight the previewed month can differ from the one
// the daily readout uses, which goes by the system's zone.
void generate_current_invoice_at(int domain, int64_t now_s)
{
    local_time t = get_localtime3(now_s, get_domain_timezone(domain));
    int row = billdata_row(domain, t.year, t.month);
    if (row == 0) {
        row = create_row(billdata, false);
        if (row == 0)
            return;
        set(billdata, row, billdata_domain, str_from_int(domain), false, false);
        set(billdata, row, billdata_month, str_from_int(t.month), false, false);
        // No "day": the day's readout must still count.
        set(billdata, row, billdata_year, str_from_int(t.year), true, false);
    }
    generate_monthly_invoice(domain, row, t.year, t.month, true);
}

void generate_current_invoice(int domain)
{
    generate_current_invoice_at(domain, static_cast<int64_t>(time_now() / 1000));
}

// Reports raw sums, not averages, with the day counts needed to prorate them. Without a row the
// text "false" is itself valid JSON.
str billing_readouts_json(int domain, int year, int month)
{
    int row = billdata_row(domain, year, month);
    if (row == 0)
        return S("false");
    int days = days_in_month(year, month);
    str start = get(domains, domain, domains_billing_start);
    bool prorate = to_int(field(start, 0, '-')) == year && to_int(field(start, 1, '-')) == month;
    // Stays the whole month unless the start day is a real day of it: a start on 20 February 2024
    // gives 29 - 20 + 1 = 10.
    int count = days;
    if (prorate) {
        int first = to_int(field(start, 2, '-'));
        if (first >= 1 && first <= days)
            count = days - first + 1;
    }
    uint32_t sums[9];
    for (size_t i = 0; i < 9; i++)
        sums[i] = to_unsigned(get(billdata, row, *sum_columns[i]));
    // Extensions in no class; counted signed, as a hand-edited row may sum
    // the classes past the total.
    int64_t free = static_cast<int64_t>(sums[0]) - sums[1] - sums[2] - sums[3] - sums[4] - sums[5] - sums[6];
    str out;
    // The 13 must equal the number of %j places and of arguments, whose order follows the format
    // text.
    str_format(out,
               "{\"readouts\":%j,\"prorate\":%j,\"days\":{\"total\":%j,\"count\":%j},\"sum\":{\"extf\":%j,"
                 "\"extm\":%j,\"extt\":%j,\"exth\":%j,\"extr\":%j,\"exta\":%j,\"extc\":%j,\"acd\":%j,\"conf\":%j}}",
                 13,
                 format_arg_unsigned(to_unsigned(get(billdata, row, billdata_read))), format_arg_bool(prorate),
                 format_arg_unsigned(static_cast<uint32_t>(days)), format_arg_unsigned(static_cast<uint32_t>(count)),
                 format_arg_unsigned(free > 0 ? static_cast<uint32_t>(free) : 0), format_arg_unsigned(sums[1]),
                 format_arg_unsigned(sums[2]), format_arg_unsigned(sums[3]), format_arg_unsigned(sums[4]),
                 format_arg_unsigned(sums[5]), format_arg_unsigned(sums[6]), format_arg_unsigned(sums[7]),
                 format_arg_unsigned(sums[8]));
    return out;
}

// One local date is taken for the whole pass, so the domains agree on the day even if midnight
// passes meanwhile. A year of 0 is no usable date and ends the pass before any row is written.
void billing_daily_readouts(int64_t now_s)
{
    local_time t = get_localtime3(now_s, get_system_timezone());
    if (t.year == 0)
        return;
    for (int domain = first(domains); domain != 0; domain = next_row(domains, domain))
        record_billing_readout(domain, t.year, t.month, t.day, domain_billing_counts(domain));
}
