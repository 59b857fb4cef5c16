// Column shorthands: a declared column exists, an unknown one does not, and
// the indexed shorthand gives the column a value index.
#include "store/table_columns.h"

#include <gtest/gtest.h>

#include "store/table_search.h"

TEST(TableColumns, DeclaredColumnsExist)
{
    table t;
    table_init(t, false);
    EXPECT_FALSE(column_exists(t, str_from_cstr("tc_plain")));
    add_plain_column(t, str_from_cstr("tc_plain"));
    add_indexed_column(t, str_from_cstr("tc_indexed"), true);
    EXPECT_TRUE(column_exists(t, str_from_cstr("tc_plain")));
    EXPECT_TRUE(column_exists(t, str_from_cstr("tc_indexed")));
    EXPECT_FALSE(column_exists(t, str_from_cstr("tc_other")));
    EXPECT_FALSE(column_exists(t, str_from_cstr("")));
    // One index, holding the new rows under "": "idx=1 size=0 col=2 0".
    EXPECT_EQ(std::string(str_peek(table_index_info(t)), string_length(table_index_info(t))),
              "idx=1 size=0 col=2 0");
}
