/*
 * Sends settings as command 60 records through the dispatcher and checks what the server's copy
 * keeps and which effects a change sets off. The fixture empties the copy and swaps the effect
 * table for counters, so no codec table or socket is touched, and puts the real table back
 * afterwards. Values are read back by number through srv_read_registry. The last test switches on
 * mutex checking and reads the report file it leaves, so the order of the tests matters.
 */
#include "media/srv/srv_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

#include "media/srv/srv_test_util.h"
#include "runtime/trace_mutex.h"

namespace {

// At file scope because the effect entries are plain function pointers: only a lambda without
// captures converts to one, so it cannot reach fixture members.
int codec_loads = 0;
int multicast_setups = 0;
int stale_marks = 0;

class SrvSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        srv_settings_reset();
        codec_loads = multicast_setups = stale_marks = 0;
        // Must come before the next assignment, or TearDown would restore the counters instead of
        // the real functions.
        saved = srv_setting_effect;
        srv_setting_effect = {[] { codec_loads++; }, [] { multicast_setups++; },
                              [] { stale_marks++; }};
    }
    void TearDown() override { srv_setting_effect = saved; }
    srv_setting_effects saved{};
};

// The handler goes by the name alone; the value "true" has no effect.
void finished() { srv_test::set_setting("finished", "true"); }

} // namespace

TEST_F(SrvSettings, SideEffectsOnlyAfterTheMarkerAndOnAChange)
{
    srv_test::set_setting("codec_preference", "pcmu");
    srv_test::set_setting("mcast_addresses", "239.0.0.1:5000");
    EXPECT_EQ(codec_loads + multicast_setups, 0) << "before the marker only stored";
    EXPECT_TRUE(equals_cstr(srv_read_registry(178), "239.0.0.1:5000"));
    EXPECT_FALSE(srv_settings_ready());

    finished();
    EXPECT_TRUE(srv_settings_ready());
    EXPECT_EQ(codec_loads, 1);
    EXPECT_EQ(multicast_setups, 1);

    srv_test::set_setting("codec_preference", "pcmu"); // unchanged
    EXPECT_EQ(codec_loads, 1);
    srv_test::set_setting("codec_preference", "pcma");
    EXPECT_EQ(codec_loads, 2);
    srv_test::set_setting("mcast_ttl", "5");
    srv_test::set_setting("mcast_ttl", "5");
    // One from the marker and one from the first "5", which replaced an empty value; the second
    // "5" is no change.
    EXPECT_EQ(multicast_setups, 2);
    srv_test::set_setting("mcast_addresses", "239.0.0.2:5000");
    EXPECT_EQ(multicast_setups, 3);
    srv_test::set_setting("ip_replacement_list", "1.2.3.4=5.6.7.8");
    EXPECT_EQ(stale_marks, 1);
    srv_test::set_setting("port_begin", "1000");
    // Two codec loads, three multicast set-ups and one stale mark make 6.
    EXPECT_EQ(codec_loads + multicast_setups + stale_marks, 6) << "no other setting acts";

    finished(); // a second marker runs its step again
    EXPECT_EQ(codec_loads, 3);
    EXPECT_EQ(multicast_setups, 4);
}

TEST_F(SrvSettings, NamesThatAreNoSettingChangeNothing)
{
    srv_test::set_setting("port_begin", "4000");
    srv_test::set_setting("", "5000");
    srv_test::set_setting("no_such_setting", "6000");
    // A value without any name field is dropped like an empty name.
    dispatch_srv_command(srv_test::command(60, {{159, "7000"}}));
    for (int i = 0; i < SRV_SETTING_COUNT; i++) {
        // 107 is the number of port_begin, the one valid name sent above.
        if (i != 107) {
            EXPECT_TRUE(string_is_empty(srv_read_registry(i))) << i;
        }
    }
    EXPECT_TRUE(equals_cstr(srv_read_registry(107), "4000"));
    EXPECT_TRUE(string_is_empty(srv_read_registry(SRV_SETTING_COUNT)));
    EXPECT_TRUE(string_is_empty(srv_read_registry(-1)));
    // A later field of the same code wins; the value is kept, not a view.
    str entry = srv_test::command(60, {{85, "port_end"}, {159, "1"}, {159, "2"}});
    dispatch_srv_command(entry);
    // Changes the command after it was handled; a stored view of it would now read "9".
    set_char_at(entry, string_length(entry) - 1, '9');
    EXPECT_TRUE(equals_cstr(srv_read_registry(108), "2"));
}

// Last in the file: from here on the mutexes really lock.
TEST_F(SrvSettings, ReadHoldingTheControlLockIsReported)
{
    mutex_threads_started();
    mutex_set_debug(srv_run_mutex, 1);
    mutex_set_debug(ctrl_run_mutex, 1);
    // A report left by an earlier run would satisfy the searches below.
    unlink("mutex.txt");
    mutex_lock(srv_run_mutex, "test", 1);
    srv_test::set_setting("port_begin", "4000");
    mutex_lock(ctrl_run_mutex, "test", 2);
    EXPECT_TRUE(equals_cstr(srv_read_registry(107), "4000")) << "still returns the value";
    mutex_unlock(ctrl_run_mutex, "test", 3);
    mutex_unlock(srv_run_mutex, "test", 4);
    // Neither mutex is held here, so this read breaks the other rule: srv_run_mutex must be owned.
    srv_read_registry(108);

    std::ifstream in("mutex.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string report = text.str();
    EXPECT_NE(report.find("Must not own: srv_read_registry 107"), std::string::npos) << report;
    EXPECT_NE(report.find("Must own: srv_read_registry 108"), std::string::npos) << report;
    mutex_set_debug(srv_run_mutex, 0);
    mutex_set_debug(ctrl_run_mutex, 0);
}
