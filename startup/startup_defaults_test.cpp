#include "startup/startup_defaults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_util.h"
#include "runtime/log.h"
#include "runtime/log_test_util.h"

struct table;
extern table mohs;
extern table legs;
extern table cobjs;
int create_row(table& t, bool write);
str get(const table& t, int id, const str& column);
void clear_table(table& t);
int row_count(const table& t);
int first(const table& t);
int next_row(const table& t, int id);
void add_column(table& t, const str& name, bool indexed, bool encrypted);
void store_install();

namespace {

std::vector<std::string> rows_of(table& t, const char* column)
{
    std::vector<std::string> values;
    for (int id = first(t); id != 0; id = next_row(t, id))
        values.push_back(to_std(get(t, id, str_from_cstr(column))));
    return values;
}

class StartupDefaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_capture_all();
        store_install();
        for (const char* column : { "name", "type", "file" })
            add_column(mohs, str_from_cstr(column), false, false);
        clear_table(mohs);
    }
};

TEST_F(StartupDefaults, DefaultMusicOnHoldOnlyInAnEmptyTable)
{
    install_default_moh();
    EXPECT_EQ(rows_of(mohs, "name"), (std::vector<std::string>{ "moh.wav", "moh2.wav", "moh3.wav" }));
    EXPECT_EQ(rows_of(mohs, "type"), (std::vector<std::string>{ "file", "file", "file" }));
    EXPECT_EQ(rows_of(mohs, "file"), (std::vector<std::string>{ "moh.wav", "moh.wav", "moh.wav" }));
    install_default_moh();
    EXPECT_EQ(row_count(mohs), 3);
}

TEST_F(StartupDefaults, RestartEmptiesTheCallTablesAndSaysSo)
{
    create_row(legs, false);
    create_row(legs, false);
    create_row(cobjs, false);
    system_restart();
    EXPECT_EQ(row_count(legs), 0);
    EXPECT_EQ(row_count(cobjs), 0);
    EXPECT_TRUE(was_logged("Restart"));
}

} // namespace
