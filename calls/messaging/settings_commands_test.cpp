// The settings reach the server's copy: at start-up from the settings file,
// later on every write.
#include "core/shell_test_util.h"
#include "calls/calls_install.h"
#include "calls/messaging/settings_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/settings_hooks.h"
#include "core/setting_names.h"
#include "core/test_util.h"
#include "media/media_install.h"
#include "runtime/inbox.h"
#include "runtime/startup_options.h"
#include "config/settings.h"

// The server's reader; the control side never calls it outside tests.
str srv_read_registry(int index);
void srv_settings_reset();

namespace {

std::string fixture_dir()
{
    return source_path("tests/fixtures/settings-copy");
}

} // namespace

TEST(SettingsCopy, ServerCopyEqualsTheControlSettingsBeforeTheThreadsStart)
{
    // A copy: reading the file makes this installation's key and saves it.
    std::filesystem::copy_file(fixture_dir() + "/pbx.xml", "pbx.xml",
                               std::filesystem::copy_options::overwrite_existing);
    settings_file = str_from_cstr("pbx.xml");
    init_setting_defaults();
    srv_settings_reset();
    calls_install();
    media_install(); // the server side's dispatcher behind the inbox
    post_all_settings();
    pbxsrv_soap(); // the drain start-up runs once before the threads
    for (int i = 0; i < SETTING_COUNT; i++)
        EXPECT_EQ(to_std(srv_read_registry(i)), to_std(ctrl_read_registry(i))) << i;
    EXPECT_EQ(to_std(srv_read_registry(107)), "41000");
    EXPECT_EQ(to_std(srv_read_registry(74)), "a & b");

    ctrl_write_registry(108, str_from_cstr("42000"), false);
    EXPECT_NE(to_std(srv_read_registry(108)), "42000") << "not before the drain";
    pbxsrv_soap();
    EXPECT_EQ(to_std(srv_read_registry(108)), "42000") << "arrives after one drain";
}
