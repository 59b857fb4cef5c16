// The configuration loader on a scratch store and folder: the order of the
// changes, the rows and files they leave, and what is skipped.
#include "web/soap/config_download.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "config/settings.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "net/header_list.h"
#include "runtime/trace_mutex.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_walk.h"
#include "web/server/web_test_util.h"

namespace {

using web_test::WebTest;

int hook_calls = 0;
void counting_hook(table&, int) { hook_calls++; }

class ConfigDownload : public WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        saved_hook = dial_plan.change_hook;
        set_change_hook(dial_plan, counting_hook);
        hook_calls = 0;
    }
    void TearDown() override
    {
        set_change_hook(dial_plan, saved_hook);
        WebTest::TearDown();
    }
    void deliver(int code, const std::string& body)
    {
        header_list headers;
        on_config_available(S(""), S("cfg"), S(""), code, from_std(body), headers);
    }
    table_change_hook saved_hook = nullptr;
};

TEST_F(ConfigDownload, ConfigElementsApplyInOrder)
{
    for (int i = 0; i < 3; i++)
        create_row(dial_plan, true);
    hook_calls = 0;
    // The first Config empties the table; the second writes row 2 anew.
    deliver(200, "<?xml version=\"1.0\"?><x:config><DeleteTable table=\"dial_plan\"/>"
                 "<SetSetting name=\"no_such_setting\">x</SetSetting></x:config><Other/>"
                 "<CONFIG><SetEntry table=\"dial_plan\" row=\"2\"><Column name=\"name\">a&amp;b</Column>"
                 "<Column name=\"domain\">4</Column><Column>skipped</Column><Column name=\"name\">c</Column>"
                 "</SetEntry></CONFIG>");
    EXPECT_EQ(first(dial_plan), 2);
    EXPECT_EQ(next_row(dial_plan, 2), 0);
    EXPECT_EQ(to_std(get(dial_plan, 2, S("name"))), "c");
    EXPECT_EQ(to_std(get(dial_plan, 2, S("domain"))), "4");
    // Three removals, then one write of the row with its two cells.
    EXPECT_EQ(hook_calls, 4);
    EXPECT_TRUE(std::filesystem::exists("dial_plan/2.xml"));
    EXPECT_FALSE(std::filesystem::exists("dial_plan/1.xml"));
    // Emptied, a table numbers its rows from 1 again.
    load_config_tables(S("<DeleteTable table=\"dial_plan\"/>"));
    EXPECT_EQ(create_row(dial_plan, false), 1);
}

TEST_F(ConfigDownload, SetEntryDeletesOrUpdatesAndSkipsBadTargets)
{
    set(dial_plan, 5, S("name"), S("five"), true, false);
    hook_calls = 0;
    static const struct {
        const char* what;
        const char* change;
        bool row5;
        const char* name5;
    } rows[] = {
        { "no such table", "<SetEntry table=\"nope\" row=\"5\"/>", true, "five" },
        { "row 0", "<SetEntry table=\"dial_plan\" row=\"0\"/>", true, "five" },
        { "negative row", "<SetEntry table=\"dial_plan\" row=\"-5\"/>", true, "five" },
        { "update", "<SetEntry table=\"dial_plan\" row=\"5\"><Column name=\"name\">new</Column></SetEntry>", true,
          "new" },
        { "delete", "<SetEntry table=\"dial_plan\" row=\"5\"></SetEntry>", false, "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        load_config_tables(S(r.change));
        EXPECT_EQ(row_exists(dial_plan, 5), r.row5);
        EXPECT_EQ(to_std(get(dial_plan, 5, S("name"))), r.name5);
    }
    EXPECT_EQ(hook_calls, 2);
    EXPECT_FALSE(std::filesystem::exists("dial_plan/5.xml"));
}

TEST_F(ConfigDownload, SetSettingWritesKnownNamesOnly)
{
    std::string name = to_std(setting_name_by_index(SETTING_SOAP_TRUSTED_IP));
    load_config_tables(from_std("<SetSetting name=\"" + name + "\">127.0.0.1 a&amp;b</SetSetting>"));
    EXPECT_EQ(to_std(ctrl_read_registry(SETTING_SOAP_TRUSTED_IP)), "127.0.0.1 a&b");
    EXPECT_TRUE(std::filesystem::exists("pbx.xml"));
}

TEST_F(ConfigDownload, DeleteDirectoryStaysInsideAndKeepsHiddenFolders)
{
    namespace fs = std::filesystem;
    web_test::put_file("recs/a.wav", "a");
    web_test::put_file("recs/sub/b.wav", "b");
    web_test::put_file("recs/.keep/c.wav", "c");
    web_test::put_file("outside/d.wav", "d");
    fs::create_symlink(fs::absolute("outside/d.wav"), "recs/link.wav");
    fs::create_directory_symlink(fs::absolute("outside"), "recs/linked-dir");
    web_test::put_file("other/e.wav", "e");
    web_test::put_file("top.txt", "t");
    load_config_tables(S("<DeleteDirectory>../x</DeleteDirectory><DeleteDirectory>/tmp/none</DeleteDirectory>"
                         "<DeleteDirectory>recs/../other</DeleteDirectory><DeleteDirectory></DeleteDirectory>"
                         "<DeleteDirectory>.</DeleteDirectory><DeleteDirectory>./</DeleteDirectory>"
                         "<DeleteDirectory>./.</DeleteDirectory><DeleteDirectory>recs</DeleteDirectory>"));
    // The working directory itself is never emptied.
    EXPECT_TRUE(fs::exists("top.txt"));
    EXPECT_FALSE(fs::exists("recs/a.wav"));
    EXPECT_FALSE(fs::exists("recs/sub/b.wav"));
    EXPECT_TRUE(fs::is_directory("recs/sub"));
    EXPECT_TRUE(fs::exists("recs/.keep/c.wav"));
    EXPECT_FALSE(fs::is_symlink("recs/link.wav"));
    EXPECT_TRUE(fs::exists("outside/d.wav"));
    EXPECT_TRUE(fs::exists("other/e.wav"));
}

TEST_F(ConfigDownload, AFailedDownloadChangesNothing)
{
    create_row(dial_plan, true);
    hook_calls = 0;
    deliver(404, "<Config><DeleteTable table=\"dial_plan\"/></Config>");
    EXPECT_EQ(first(dial_plan), 1);
    EXPECT_EQ(hook_calls, 0);
    EXPECT_TRUE(was_logged("Loading Configuration: Server returned 404"));
}

} // namespace
