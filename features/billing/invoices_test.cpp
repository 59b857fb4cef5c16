// Readouts and invoices: the month's rows, the closing of earlier months,
// the argument object as python3's json module reads it, proration and the
// days of a month against python3's calendar, and the readout summary.
#include "features/billing/invoices.h"

#include <gtest/gtest.h>
#include <fstream>
#include <map>

#include "core/resultset.h"
#include "core/timezone.h"
#include "store/table_search.h"
#include "features/billing/billing_test_util.h"

using namespace billing_test;

namespace {

// The command prefix for the checker script; callers append a mode ("invoice", "days" or
// "readouts") and its arguments.
std::string script() { return "/usr/bin/python3 " + source_path("features/billing/testdata/billing_check.py"); }

// Imports the modules as well as starting python3, so a test that needs them is skipped rather
// than failed where they are absent.
bool have_python() { return run_ok("/usr/bin/python3 -c 'import json, calendar, csv'"); }

// The argument object as json.loads reads it: "path=value" lines and the
// member lists "path{a,b}".
std::map<std::string, std::string> read_invoice(const std::string& argument)
{
    // The argument goes through a file, which spares quoting its JSON for the shell.
    std::ofstream("invoice.json", std::ios::binary) << argument;
    std::map<std::string, std::string> out;
    for (const std::string& line : lines_of(run_checked(script() + " invoice invoice.json"))) {
        size_t brace = line.find('{');
        size_t eq = line.find('=');
        // Whichever of '=' and '{' comes first decides the kind of line. A value may itself hold a
        // brace, as customer.config does, and must still be read as a value. Member lists are
        // stored under the path plus "{}", so the outermost object's list has the key "{}".
        if (eq != std::string::npos && (brace == std::string::npos || eq < brace))
            out[line.substr(0, eq)] = line.substr(eq + 1);
        else if (brace != std::string::npos)
            out[line.substr(0, brace) + "{}"] = line.substr(brace);
    }
    return out;
}

// Adds one billed call, with units, cost and price as the text the billing rows hold. Only the
// last write passes true, once the row's other cells are set.
void billed_call(int domain, const char* period, const char* units, const char* cost, const char* name,
                 const char* price)
{
    int row = paged_create_row(billcdr, false);
    paged_set(billcdr, row, billcdr_d.name, str_from_int(domain), false);
    paged_set(billcdr, row, billcdr_y.name, S(period), false);
    paged_set(billcdr, row, billcdr_m.name, S(units), false);
    paged_set(billcdr, row, billcdr_c.name, S(cost), false);
    paged_set(billcdr, row, billcdr_t.name, S(name), false);
    paged_set(billcdr, row, billcdr_r.name, S(price), true);
}

// Counts the calls still stored for the period, which shows whether an invoice consumed them.
int billed_rows(int domain, const char* period)
{
    return static_cast<int>(
        resultset_size(paged_find_rows2(billcdr, billcdr_d.name, str_from_int(domain), billcdr_y.name, S(period))));
}

// Covers the four counts most tests need; the remaining classes stay 0 and are set by hand where a
// test wants them.
billing_counts counts(int ext, int extm = 0, int acd = 0, int conf = 0)
{
    billing_counts c;
    c.ext = ext;
    c.extm = extm;
    c.acd = acd;
    c.conf = conf;
    return c;
}

// Looks the row up by the same three columns as the code under test; 0 means the month has no row.
int month_row(int domain, int year, int month)
{
    return find_row3(billdata, billdata_domain.name, str_from_int(domain), billdata_month.name,
                     str_from_int(month), billdata_year.name, str_from_int(year));
}

} // namespace

// The years cover each leap rule: 2023 is ordinary, 2024 divides by 4, 1900 and 2100 are centuries
// without a leap day, 2000 and 2400 are centuries with one.
TEST(Invoices, DaysOfTheMonthAgreeWithPythonCalendar)
{
    if (!have_python())
        GTEST_SKIP() << "python3 missing";
    int checked = 0;
    for (const std::string& line : lines_of(run_checked(script() + " days 1900 2000 2023 2024 2100 2400"))) {
        int year, month, days;
        ASSERT_EQ(sscanf(line.c_str(), "%d %d %d", &year, &month, &days), 3);
        EXPECT_EQ(days_in_month(year, month), days) << line;
        checked++;
    }
    // Six years of twelve months. Without this count, empty output from the script would pass
    // unnoticed.
    EXPECT_EQ(checked, 72);
    EXPECT_EQ(days_in_month(2024, 13), 0);
}

TEST(Invoices, ReadoutsCountOncePerDay)
{
    harness h;
    record_billing_readout(h.domain, 2021, 3, 5, counts(10, 2, 1, 3));
    EXPECT_EQ(h.cell(domains, h.domain, domains_billing_start), "2021-03-05");
    int row = month_row(h.domain, 2021, 3);
    ASSERT_NE(row, 0);
    // The second readout of the day carries very different counts, so a sum of 10 proves that it
    // was dropped and not merely averaged in.
    record_billing_readout(h.domain, 2021, 3, 5, counts(99, 99, 99, 99));
    EXPECT_EQ(h.cell(billdata, row, billdata_read), "1");
    EXPECT_EQ(h.cell(billdata, row, billdata_ext), "10");
    // A new day adds to the sums: ext 10 + 12 = 22, extm 2 + 1 = 3, acd 1 + 1 = 2, conf 3 + 3 = 6.
    record_billing_readout(h.domain, 2021, 3, 6, counts(12, 1, 1, 3));
    EXPECT_EQ(h.cell(billdata, row, billdata_read), "2");
    EXPECT_EQ(h.cell(billdata, row, billdata_day), "6");
    EXPECT_EQ(h.cell(billdata, row, billdata_ext), "22");
    EXPECT_EQ(h.cell(billdata, row, billdata_extm), "3");
    EXPECT_EQ(h.cell(billdata, row, billdata_acd), "2");
    EXPECT_EQ(h.cell(billdata, row, billdata_conf), "6");
    // The first readout stays the start.
    EXPECT_EQ(h.cell(domains, h.domain, domains_billing_start), "2021-03-05");
    // There is no earlier month to close, so these readouts send nothing.
    EXPECT_TRUE(invoices().empty());
}

TEST(Invoices, DomainCountsByUseClass)
{
    harness h;
    // One extension per use text, numbered 100 to 108. The empty text and "other" belong to no
    // class.
    const char* uses[] = { "", "mailbox", "teams", "hotel", "resident", "app", "class", "noreg", "other" };
    int n = 0;
    for (const char* use : uses)
        h.account(std::to_string(100 + n++).c_str(), "extensions", use);
    h.account("500", "acds");
    h.account("501", "acds");
    h.account("600", "conferences");
    billing_counts c = domain_billing_counts(h.domain);
    // All nine count in ext, while the classes add up to only seven; extc is 2 because "class" and
    // "noreg" share it.
    EXPECT_EQ(c.ext, 9);
    EXPECT_EQ(c.extm, 1);
    EXPECT_EQ(c.extt, 1);
    EXPECT_EQ(c.exth, 1);
    EXPECT_EQ(c.extr, 1);
    EXPECT_EQ(c.exta, 1);
    EXPECT_EQ(c.extc, 2);
    EXPECT_EQ(c.acd, 2);
    EXPECT_EQ(c.conf, 1);
}

TEST(Invoices, FreeUnitsAndRateTexts)
{
    if (!have_python())
        GTEST_SKIP() << "python3 missing";
    harness h;
    // Creates the January row that the invoice needs. It also sets the start to the first of the
    // month, so the share is 31/31 and nothing is scaled.
    record_billing_readout(h.domain, 2021, 1, 1, counts(1));
    // 250 units costing 25 at 0.10 under each name.
    for (const char* name : { "local/100", "local/100/8" }) {
        billed_call(h.domain, "202101", "100", "10", name, "0.10");
        billed_call(h.domain, "202101", "150", "15.0", name, "0.10");
    }
    // These two calls differ in price, and the "blank" pair below has one price missing. Both ways
    // of disagreeing must leave the rate text empty.
    billed_call(h.domain, "202101", "10", "1", "mixed/5", "0.10");
    billed_call(h.domain, "202101", "10", "2", "mixed/5", "0.20");
    billed_call(h.domain, "202101", "3", "0.3", "blank", "");
    billed_call(h.domain, "202101", "3", "0.3", "blank", "0.1");
    billed_call(h.domain, "202102", "1", "9", "local/100", "0.10"); // another month
    generate_monthly_invoice(h.domain, month_row(h.domain, 2021, 1), 2021, 1, true);
    ASSERT_EQ(invoices().size(), 1u);
    auto v = read_invoice(invoices()[0]);
    // Ascending byte order of the names.
    EXPECT_EQ(v["minutes[0].name"], "'blank'");
    EXPECT_EQ(v["minutes[0].rate"], "''");
    EXPECT_EQ(v["minutes[1].name"], "'local/100'");
    // 100 + 150 units less the 100 free ones; the cost is 25 - 0.10 * 100 = 15.
    EXPECT_EQ(v["minutes[1].minutes"], "150");
    EXPECT_EQ(v["minutes[1].cost"], "15");
    EXPECT_EQ(v["minutes[1].rate"], "'0.10'");
    EXPECT_EQ(v["minutes[2].name"], "'local/100/8'");
    EXPECT_EQ(v["minutes[2].minutes"], "150");
    // Here the name itself gives the amount to take off, so 25 - 8 = 17 whatever the price.
    EXPECT_EQ(v["minutes[2].cost"], "17");
    // Rows that disagree on the price: no rate text, so no free cost.
    EXPECT_EQ(v["minutes[3].name"], "'mixed/5'");
    // The free units still come off, 20 - 5 = 15, but the cost stays at 1 + 2 = 3.
    EXPECT_EQ(v["minutes[3].minutes"], "15");
    EXPECT_EQ(v["minutes[3].cost"], "3");
    EXPECT_EQ(v["minutes[3].rate"], "''");
    // Four names and no fifth entry: the February call has a name already listed and must not have
    // been added to it either.
    EXPECT_EQ(v.count("minutes[4].name"), 0u);
    // A preview keeps the month's calls.
    EXPECT_EQ(billed_rows(h.domain, "202101"), 8);
}

TEST(Invoices, ArgumentObjectInOrderAndProrated)
{
    if (!have_python())
        GTEST_SKIP() << "python3 missing";
    harness h;
    set(domains, h.domain, domains_display, S("Example \"Ltd\""), false, false);
    set(domains, h.domain, domains_parm1, S("3"), false, false);
    set(domains, h.domain, domains_parm2, S("1.5"), false, false);
    set(billcfg, h.plan, billcfg_data, S("{\"currency\":\"EUR\"}"), false, false);
    // Started on the 20th of January: 12 of 31 days count.
    record_billing_readout(h.domain, 2021, 1, 20, counts(7, 1, 2, 1));
    // With two readouts the averages are halves of the sums, such as 15/2 for ext, so the division
    // and the proration are both exercised.
    record_billing_readout(h.domain, 2021, 1, 21, counts(8, 2, 2, 0));
    generate_monthly_invoice(h.domain, month_row(h.domain, 2021, 1), 2021, 1, true);
    ASSERT_EQ(invoices().size(), 1u);
    auto v = read_invoice(invoices()[0]);
    // The member lists are compared as whole strings, which fixes the order of the members as well
    // as their presence.
    EXPECT_EQ(v["{}"], "{customer,settings,ext,extm,extt,exth,extr,exta,extc,acd,conf,parameter1,parameter2,"
                       "parameter3,minutes,domain,action}");
    EXPECT_EQ(v["customer{}"], "{name,config,description,parameter1,parameter2,parameter3}");
    EXPECT_EQ(v["customer.name"], "'pbx.example'");
    // The plan's JSON arrives as one escaped string, not as a nested object.
    EXPECT_EQ(v["customer.config"], "'{\"currency\":\"EUR\"}'");
    EXPECT_EQ(v["customer.description"], "'Example \"Ltd\"'");
    EXPECT_EQ(v["customer.parameter1"], "'3'");
    EXPECT_EQ(v["customer.parameter3"], "''");
    EXPECT_EQ(v["settings.year"], "2021");
    EXPECT_EQ(v["settings.month"], "1");
    EXPECT_EQ(v["action"], "'month'");
    EXPECT_EQ(v["domain"], "'pbx.example'");
    // Python's own arithmetic: the average times 12/31.
    std::string expect = run_checked("/usr/bin/python3 -c 'f=12/31; print(repr(15/2*f), repr(3/2*f), repr(4/2*f), "
                                     "repr(1/2*f), repr(3.0*f), repr(1.5*f))'");
    // The values are compared as text. That works because repr and to_chars both give the shortest
    // form that reads back as the same double, and because Python divides first and multiplies by
    // the share second, as the code does.
    EXPECT_EQ(v["ext"] + " " + v["extm"] + " " + v["acd"] + " " + v["conf"] + " " + v["parameter1"] + " " +
                  v["parameter2"] + "\n",
              expect);
    // A count that was never raised and a parameter that was never set both come out as the number
    // 0, although the customer object shows the unset parameter as an empty string.
    EXPECT_EQ(v["extt"], "0");
    EXPECT_EQ(v["parameter3"], "0");

    // February is not prorated.
    invoices().clear();
    // As the first readout of February, this also sends January's final invoice, which is why the
    // preview is the second entry.
    record_billing_readout(h.domain, 2021, 2, 1, counts(4));
    generate_monthly_invoice(h.domain, month_row(h.domain, 2021, 2), 2021, 2, true);
    ASSERT_EQ(invoices().size(), 2u); // January's final one, then this preview
    auto feb = read_invoice(invoices()[1]);
    EXPECT_EQ(feb["ext"], "4");
    EXPECT_EQ(feb["parameter2"], "1.5");

    // No bill plan: no invoice.
    invoices().clear();
    set(domains, h.domain, domains_bill_plan, S("0"), false, false);
    // The row exists and only the plan is gone, so the empty list shows that the plan check alone
    // stops the invoice.
    generate_monthly_invoice(h.domain, month_row(h.domain, 2021, 2), 2021, 2, true);
    EXPECT_TRUE(invoices().empty());
}

TEST(Invoices, FirstReadoutOfAMonthClosesTheMonthBefore)
{
    if (!have_python())
        GTEST_SKIP() << "python3 missing";
    harness h;
    // December and January lie in different years, so this covers closing across the turn of the
    // year.
    record_billing_readout(h.domain, 2020, 12, 30, counts(5));
    billed_call(h.domain, "202012", "2", "0.4", "local", "0.2");
    record_billing_readout(h.domain, 2021, 1, 1, counts(5));
    ASSERT_EQ(invoices().size(), 1u);
    auto december = read_invoice(invoices()[0]);
    EXPECT_EQ(december["settings.year"], "2020");
    EXPECT_EQ(december["settings.month"], "12");
    EXPECT_EQ(december["minutes[0].cost"], "0.4");
    // The final invoice was taken, so December's call is gone.
    EXPECT_EQ(billed_rows(h.domain, "202012"), 0);

    // A script error keeps the month's calls.
    billed_call(h.domain, "202101", "1", "0.2", "local", "0.2");
    // The hook still receives the argument, hence a second invoice, but reports failure, so
    // January's call has to stay.
    script_succeeds() = false;
    record_billing_readout(h.domain, 2021, 2, 1, counts(5));
    EXPECT_EQ(invoices().size(), 2u);
    EXPECT_EQ(billed_rows(h.domain, "202101"), 1);
    script_succeeds() = true;
    // The next readouts of February close nothing more.
    record_billing_readout(h.domain, 2021, 2, 2, counts(5));
    EXPECT_EQ(invoices().size(), 2u);

    // March never ran: April's first readout closes February.
    record_billing_readout(h.domain, 2021, 4, 1, counts(5));
    // Just one more invoice: February had readouts, so the walk ends there and does not go back to
    // January, whose call is still stored.
    ASSERT_EQ(invoices().size(), 3u);
    EXPECT_EQ(read_invoice(invoices()[2])["settings.month"], "2");
    // Skipping a month must not create a row for it.
    EXPECT_EQ(month_row(h.domain, 2021, 3), 0);
}

// A preview creates the month's row before any readout. The test checks that such a row neither
// uses up the day's readout nor hides that earlier months are still open.
TEST(Invoices, PreviewBeforeTheFirstReadoutStillClosesTheMonth)
{
    if (!have_python())
        GTEST_SKIP() << "python3 missing";
    harness h;
    record_billing_readout(h.domain, 2021, 1, 31, counts(3));
    billed_call(h.domain, "202101", "2", "0.4", "local", "0.2");
    billed_call(h.domain, "202102", "1", "0.2", "local", "0.2");
    // 2021-02-01 08:00 UTC, in the domain's zone (UTC).
    generate_current_invoice_at(h.domain, 1612166400 + 8 * 3600);
    ASSERT_EQ(invoices().size(), 1u);
    auto preview = read_invoice(invoices()[0]);
    EXPECT_EQ(preview["settings.month"], "2");
    EXPECT_EQ(preview["minutes[0].cost"], "0.2");
    int row = month_row(h.domain, 2021, 2);
    ASSERT_NE(row, 0);
    // An empty day is what lets the readout later that day pass the once-a-day guard.
    EXPECT_EQ(h.cell(billdata, row, billdata_day), "");
    // The preview has consumed neither its own month's call nor January's.
    EXPECT_EQ(billed_rows(h.domain, "202102"), 1);
    EXPECT_EQ(billed_rows(h.domain, "202101"), 1);

    // That day's readout counts and sends January's final invoice.
    record_billing_readout(h.domain, 2021, 2, 1, counts(4));
    // The preview's row is reused, with its readout count going from nothing to 1.
    EXPECT_EQ(h.cell(billdata, row, billdata_read), "1");
    EXPECT_EQ(h.cell(billdata, row, billdata_ext), "4");
    ASSERT_EQ(invoices().size(), 2u);
    EXPECT_EQ(read_invoice(invoices()[1])["settings.month"], "1");
    EXPECT_EQ(billed_rows(h.domain, "202101"), 0);
    // February's call stays, since only January has had a final invoice.
    EXPECT_EQ(billed_rows(h.domain, "202102"), 1);

    // A preview row left without readouts is closed together with the
    // month before it.
    harness again;
    record_billing_readout(again.domain, 2021, 1, 10, counts(1));
    generate_current_invoice_at(again.domain, 1612166400 + 8 * 3600); // February's row
    // Drops the preview just recorded, so that only the final invoices are counted below.
    invoices().clear();
    record_billing_readout(again.domain, 2021, 3, 2, counts(1));
    ASSERT_EQ(invoices().size(), 2u);
    // The walk goes backwards, so February is sent before January.
    EXPECT_EQ(read_invoice(invoices()[0])["settings.month"], "2");
    EXPECT_EQ(read_invoice(invoices()[1])["settings.month"], "1");
}

TEST(Invoices, ReadoutSummaryEqualsPythonJson)
{
    if (!have_python())
        GTEST_SKIP() << "python3 missing";
    harness h;
    // No row exists yet, which gives the bare "false".
    EXPECT_EQ(to_std(billing_readouts_json(h.domain, 2024, 2)), "false");
    billing_counts c = counts(10, 1);
    c.extt = 2;
    c.exth = 1;
    c.extr = 1;
    c.exta = 1;
    c.extc = 1;
    c.acd = 2;
    c.conf = 1;
    // Two readouts with equal counts double each sum: ext 20, extt 4, acd 4 and the others 2. The
    // start on the 20th makes 10 of the 29 days count.
    record_billing_readout(h.domain, 2024, 2, 20, c);
    record_billing_readout(h.domain, 2024, 2, 21, c);
    // 20 ext less 2+4+2+2+2+2 in classes: 6 in none.
    EXPECT_EQ(to_std(billing_readouts_json(h.domain, 2024, 2)) + "\n",
              run_checked(script() + " readouts 2 1 29 10 6 2 4 2 2 2 2 4 2"));
    // Later months are not prorated; classes summing past the total give
    // no extension in none (not a wrapped count).
    int row = create_row(billdata, false);
    set(billdata, row, billdata_domain, str_from_int(h.domain), false, false);
    set(billdata, row, billdata_year, S("2024"), false, false);
    set(billdata, row, billdata_month, S("3"), false, false);
    set(billdata, row, billdata_read, S("1"), false, false);
    set(billdata, row, billdata_ext, S("1"), false, false);
    set(billdata, row, billdata_extm, S("3"), false, false);
    // The start lies in February, so March has all 31 days and no proration. Its classes give 1 -
    // 3 = -2, which must be reported as 0.
    std::string want = run_checked(script() + " readouts 1 0 31 31 0 3 0 0 0 0 0 0 0");
    EXPECT_EQ(to_std(billing_readouts_json(h.domain, 2024, 3)) + "\n", want);
}

TEST(Invoices, DailyReadoutCountsEveryDomain)
{
    harness h;
    h.account("100", "extensions", "mailbox");
    // A second domain without any accounts: it still has to get a row and a start date.
    int other = create_row(domains, false);
    set(domains, other, domains_name, S("other.example"), false, false);
    // 2021-01-28 13:45:07 UTC; the system's zone is unset (UTC).
    billing_daily_readouts(1611841507);
    // An hour later on the same date, so the readout count below must still be 1.
    billing_daily_readouts(1611841507 + 3600);
    int row = month_row(h.domain, 2021, 1);
    ASSERT_NE(row, 0);
    EXPECT_EQ(h.cell(billdata, row, billdata_read), "1");
    EXPECT_EQ(h.cell(billdata, row, billdata_ext), "1");
    EXPECT_EQ(h.cell(billdata, row, billdata_extm), "1");
    EXPECT_EQ(h.cell(billdata, row, billdata_day), "28");
    ASSERT_NE(month_row(other, 2021, 1), 0);
    EXPECT_EQ(h.cell(domains, other, domains_billing_start), "2021-01-28");
    // The next day adds a second readout to the same row.
    billing_daily_readouts(1611841507 + 86400);
    EXPECT_EQ(h.cell(billdata, row, billdata_read), "2");
}
