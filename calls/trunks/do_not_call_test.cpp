#include "calls/trunks/do_not_call.h"

#include <gtest/gtest.h>
#include "calls/control/control_test_util.h"

using namespace control_test;

namespace {

int book_entry(int domain, const char* owner, const char* number, const char* mobile,
               const char* fax, const char* dnc)
{
    int row = create_row(adrbook, false);
    set(adrbook, row, adrbook_domain, str_from_int(domain), false, false);
    set(adrbook, row, adrbook_user, S(owner), false, false);
    set(adrbook, row, adrbook_number, S(number), false, false);
    set(adrbook, row, adrbook_mobile, S(mobile), false, false);
    set(adrbook, row, adrbook_fax, S(fax), false, false);
    set(adrbook, row, adrbook_dnc, S(dnc), false, false);
    return row;
}

struct books {
    books() { clear_table(adrbook); }
    harness h;
};

} // namespace

// Account 5 of domain 1; the numbers in the form the books hold them.
TEST(DoNotCall, WhichBookAndWhichColumnDecides)
{
    books b;
    book_entry(1, "5", "+4930111", "", "", "");       // own book, unmarked
    book_entry(1, "", "+4930111", "", "", "true");    // domain book, marked
    book_entry(1, "5", "+4930222", "+4930333", "", "true");
    book_entry(1, "5", "+4930333", "", "", "");       // number of an unmarked entry
    book_entry(1, "5", "+4930444", "", "+4930555", "true");
    book_entry(1, "5", "+4930666", "", "", "true");
    book_entry(1, "5", "+4930666", "", "", "");       // a second entry: the first decides
    book_entry(1, "6", "+4930777", "", "", "true");   // another account's
    book_entry(2, "", "+4930888", "", "", "true");    // another domain's
    static const struct {
        const char* number;
        bool user;
        bool domain;
    } rows[] = {
        { "+4930111", false, true }, { "+4930222", true, false }, { "+4930333", true, false },
        { "+4930555", true, false }, { "+4930666", true, false }, { "+4930777", false, false },
        { "+4930888", false, false }, { "4930222", false, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.number);
        EXPECT_EQ(user_dnc_listed(1, 5, S(r.number)), r.user);
        EXPECT_EQ(domain_dnc_listed(1, S(r.number)), r.domain);
    }
    // +4930333 is the number of row 4 (unmarked) and the mobile of row 3
    // (marked): the columns are asked in turn up to the first mark.
    EXPECT_FALSE(user_dnc_entry(1, 5, S("number"), S("+4930333")));
    EXPECT_TRUE(user_dnc_entry(1, 5, S("mobile"), S("+4930333")));
    EXPECT_TRUE(domain_dnc_entry(1, S("number"), S("+4930111")));
    EXPECT_TRUE(domain_dnc_listed(2, S("+4930888")));
}

TEST(DoNotCall, ClearingTakesTheFirstEntryOfTheOwnBookOnly)
{
    books b;
    int by_number = book_entry(1, "5", "+4930111", "", "", "true");
    int by_mobile = book_entry(1, "5", "+4930999", "+4930111", "", "true");
    int shared = book_entry(1, "", "+4930111", "", "", "true");
    int unmarked = book_entry(1, "5", "+4930222", "", "", "");
    clear_user_dnc(1, 5, S("+4930111"));
    EXPECT_EQ(cell(adrbook, by_number, adrbook_dnc), "");
    EXPECT_EQ(cell(adrbook, by_mobile, adrbook_dnc), "true");
    EXPECT_EQ(cell(adrbook, shared, adrbook_dnc), "true");
    EXPECT_TRUE(user_dnc_listed(1, 5, S("+4930111"))); // now by the mobile
    // Clearing again finds the same first entry by its number: the
    // mobile's mark stays.
    clear_user_dnc(1, 5, S("+4930111"));
    EXPECT_EQ(cell(adrbook, by_mobile, adrbook_dnc), "true");
    EXPECT_TRUE(domain_dnc_listed(1, S("+4930111")));

    set(adrbook, unmarked, adrbook_dnc, S("no"), false, false);
    EXPECT_TRUE(clear_user_dnc_entry(1, 5, S("number"), S("+4930222")));
    EXPECT_EQ(cell(adrbook, unmarked, adrbook_dnc), "");
    EXPECT_FALSE(clear_user_dnc_entry(1, 5, S("fax"), S("+4930222")));
    EXPECT_FALSE(clear_user_dnc_entry(1, 6, S("number"), S("+4930222")));
}
