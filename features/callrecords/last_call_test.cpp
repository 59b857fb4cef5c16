// The last-call stamp reaches the disk at most hourly, counted from the
// stamp last written.
#include "features/callrecords/last_call.h"

#include <gtest/gtest.h>

#include "features/callrecords/cdr_test_util.h"
#include "store/row_file.h"

namespace {

bool on_disk(int row)
{
    const table_row* r = find_row_record(extensions, row);
    return r != nullptr && !r->dirty;
}

} // namespace

TEST(LastCall, HourlyWritesFromTheLastWrittenStamp)
{
    cdr_test::harness h;
    int account = h.box.account("40");
    int row = to_int(get(users, account, users_id));
    write_row(extensions, row, false);
    int writes = 0;
    // A stamp every 10 minutes for 3 hours.
    for (int minute = 0; minute < 180; minute += 10) {
        cdr_test::wall_ms() = cdr_test::BASE_MS + static_cast<uint64_t>(minute) * 60000;
        update_last_call(account);
        EXPECT_EQ(to_std(get(extensions, row, extensions_lastcall)),
                  to_std(format_sec_ms(cdr_test::wall_ms())));
        if (on_disk(row))
            writes++;
        write_row(extensions, row, false);  // what a later save would do anyway
    }
    // 0, 70 and 140 minutes.
    EXPECT_EQ(writes, 3);
}

TEST(LastCall, StampedRowsAndOthers)
{
    cdr_test::harness h;
    int account = h.box.account("40");
    int group = h.box.account("50", "acds");
    int row = to_int(get(users, account, users_id));
    // A loaded stamp counts as written: 10 s later stays in memory, 3601 s
    // after it writes.
    set(extensions, row, extensions_lastcall, format_sec_ms(cdr_test::BASE_MS), true, false);
    cdr_test::wall_ms() = cdr_test::BASE_MS + 10000;
    update_last_call(account);
    EXPECT_FALSE(on_disk(row));
    cdr_test::wall_ms() = cdr_test::BASE_MS + 3601000;
    update_last_call(account);
    EXPECT_TRUE(on_disk(row));
    // An agent group has no stamp.
    update_last_call(group);
    EXPECT_EQ(to_std(get(acds, to_int(get(users, group, users_id)), S("lastcall"))), "");
}
