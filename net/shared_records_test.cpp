// The shared members of the SIP log filter, header lists and connections.
#include <gtest/gtest.h>
#include "core/test_util.h"
#include "net/connection.h"
#include "net/header_list.h"
#include "net/sip_log_filter.h"

// Checks the value-like behaviour of three records that other net code shares. Copying a log
// filter must replace the target's flags and watch list and leave the source usable, a header list
// must keep insertion order and repeated names, and a connection must report that its output is
// held back. Each test builds its own objects, so none depends on another.
TEST(SipLogFilter, CopyTakesFlagsAndWatchList)
{
    sip_log_filter src;
    src.regs = 1;
    src.dialog = 1;
    src.watchlist.insert(str_from_bytes("\x0a\x00\x00\x01", 4));
    sip_log_filter dst;
    // Set in the target alone, so the copy has to clear it, not merge the two.
    dst.other = 1;
    dst.watchlist.insert(str_from_bytes("\xc0\xa8\x00\x01", 4));
    sip_log_filter_copy(dst, src);
    EXPECT_EQ(dst.regs, 1);
    EXPECT_EQ(dst.subnot, 0);
    EXPECT_EQ(dst.dialog, 1);
    EXPECT_EQ(dst.other, 0);
    ASSERT_EQ(dst.watchlist.size(), 1u);
    EXPECT_EQ(dst.watchlist.begin()->block, src.watchlist.begin()->block);
    sip_log_filter_destroy(dst);
    EXPECT_TRUE(dst.watchlist.empty());
    EXPECT_EQ(src.watchlist.size(), 1u);
    sip_log_filter_destroy(src);
}

TEST(HeaderList, AppendKeepsOrderAndDuplicates)
{
    header_list list;
    header_list_init(list);
    header_list_append(list, str_from_cstr("Accept"), str_from_cstr("*/*"));
    header_list_add(list, str_from_cstr("Authorization"), str_from_cstr("Bearer x"), 1);
    header_list_append(list, str_from_cstr("Accept"), str_from_cstr("text/plain"));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(to_std(list[0].value), "*/*");
    EXPECT_EQ(list[0].secret, 0);
    EXPECT_EQ(list[1].secret, 1);
    EXPECT_EQ(to_std(list[2].name), "Accept");
    // A second init on a filled list has to empty it.
    header_list_init(list);
    EXPECT_TRUE(list.empty());
}

TEST(Connection, SlowedDownFlag)
{
    connection c;
    EXPECT_FALSE(connection_flag(c));
    c.output_held = 1;
    EXPECT_TRUE(connection_flag(c));
}
