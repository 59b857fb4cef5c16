// Address-book rows of the contact synchronisers: found by the exact first
// and last name of the account, created once, numbers refreshed.
#include "config/address_book_entry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "config/config_hooks.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace fs = std::filesystem;

namespace {

std::vector<int> marked;

class AddressBookEntry : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::remove_all("adrbook_entry");
        fs::create_directories("adrbook_entry");
        fs::current_path("adrbook_entry");
        build_tables();
        marked.clear();
        config_hooks.mark_adrbook_changed = [](int account) { marked.push_back(account); };
    }
    void TearDown() override
    {
        config_hooks = config_services{};
        fs::current_path("..");
    }
};

TEST_F(AddressBookEntry, CreatesOnceAndRefreshesTheNumbers)
{
    upsert_address_book_entry(S("1"), S("17"), S("John"), S("Doe"), S("+1 (212) 555-0100"), S("999"),
                              S("+1 917 555 0101"));
    resultset rows = find_rows(adrbook, adrbook_user.name, S("17"));
    ASSERT_EQ(resultset_size(rows), 1u);
    int row = resultset_first(rows);
    EXPECT_EQ(to_std(get(adrbook, row, adrbook_domain)), "1");
    EXPECT_EQ(to_std(get(adrbook, row, adrbook_first)), "John");
    EXPECT_EQ(to_std(get(adrbook, row, adrbook_name)), "Doe");
    EXPECT_EQ(to_std(get(adrbook, row, adrbook_display_number)), "+1 (212) 555-0100");
    EXPECT_EQ(to_std(get(adrbook, row, adrbook_number)), "+12125550100");
    EXPECT_EQ(to_std(get(adrbook, row, adrbook_mobile)), "+19175550101");
    EXPECT_EQ(marked, std::vector<int>{ 17 });

    // The same names again: the row is updated, not doubled; without a work
    // number the cell number is the one shown.
    upsert_address_book_entry(S("1"), S("17"), S("John"), S("Doe"), S(""), S(""), S("+49 30 1234"));
    rows = find_rows(adrbook, adrbook_user.name, S("17"));
    ASSERT_EQ(resultset_size(rows), 1u);
    EXPECT_EQ(to_std(get(adrbook, row, adrbook_display_number)), "+49 30 1234");
    EXPECT_EQ(to_std(get(adrbook, row, adrbook_number)), "+49301234");
    EXPECT_EQ(to_std(get(adrbook, row, adrbook_mobile)), "+49301234");
    EXPECT_EQ(marked, std::vector<int>{ 17 });

    // Names compare exactly, and another account has its own row.
    upsert_address_book_entry(S("1"), S("17"), S("john"), S("Doe"), S("1"), S(""), S(""));
    upsert_address_book_entry(S("1"), S("18"), S("John"), S("Doe"), S("2"), S(""), S(""));
    EXPECT_EQ(resultset_size(find_rows(adrbook, adrbook_user.name, S("17"))), 2u);
    EXPECT_EQ(resultset_size(find_rows(adrbook, adrbook_user.name, S("18"))), 1u);
    EXPECT_EQ(marked, (std::vector<int>{ 17, 17, 18 }));
}

} // namespace
