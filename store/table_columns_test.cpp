// Column shorthands: a declared column exists, an unknown one does not.
#include "store/table_columns.h"

#include <gtest/gtest.h>

struct table;
extern table users;

TEST(TableColumns, DeclaredColumnsExist)
{
    EXPECT_FALSE(column_exists(users, str_from_cstr("tc_plain")));
    add_plain_column(users, str_from_cstr("tc_plain"));
    add_indexed_column(users, str_from_cstr("tc_indexed"), true);
    EXPECT_TRUE(column_exists(users, str_from_cstr("tc_plain")));
    EXPECT_TRUE(column_exists(users, str_from_cstr("tc_indexed")));
    EXPECT_FALSE(column_exists(users, str_from_cstr("tc_other")));
    EXPECT_FALSE(column_exists(users, str_from_cstr("")));
}
