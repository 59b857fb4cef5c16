// The built daemon's script host at start-up: the one-domain fixture with
// the system scripts of script/js/ in "js/" and scripts of the test's own.
#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/shell_test_util.h"
#include "tests/daemon_util.h"

namespace {

// A test calls prepare(), put() and start() in that order: prepare() makes the folder put() writes
// into, and start() returns with the start-up log in err, which the test then searches without
// further waiting.
class ScriptDaemon : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(binary_path().empty()) << "TELSRVD_BINARY is not set";
        // Orphaned descendants are now reparented to the test process instead of init, so it can
        // wait for them.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }
    void TearDown() override
    {
        // The stop gets a string of its own, so err stays what start() read.
        std::string rest;
        EXPECT_EQ(stop_daemon(d, guard, rest), "");
    }

    // A copy of the fixture whose scripts run from disk, the script lines
    // of the first load shown.
    void prepare(const std::string& name)
    {
        dir = locked_fresh_dir(dir_lock, name);
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok("cp -r '" + source_path("tests/fixtures/one-domain") + "/.' '" + dir + "'"));
        // The * stands outside the quotes so that the shell expands it.
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/js' && cp '" + source_path("script/js") + "'/* '" + dir +
                           "/js/'"));
        std::string settings = read_file(dir + "/pbx.xml");
        set_setting(settings, "http_content", "all");
        set_setting(settings, "log_event_script", "5");
        std::ofstream(dir + "/pbx.xml", std::ios::binary) << settings;
    }
    void put(const std::string& name, const std::string& text)
    {
        // A file of the same name that prepare() copied is replaced, as with manifest.json if
        // script/js holds one.
        std::ofstream(dir + "/js/" + name, std::ios::binary) << text;
    }
    // Starts it and reads its log until the threads run.
    void start()
    {
        ASSERT_TRUE(start_daemon_until_up(d, guard, { "--no-daemon", "--dir", dir }, err)) << err;
        ASSERT_TRUE(read_until(d.err_fd, err, "Starting threads\n", 1, 60000)) << err;
    }
    static int count(const std::string& text, const std::string& what)
    {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    }

    // Members are destroyed in reverse order, so the lock has to stay declared first.
    folder_lock dir_lock; // let go after the daemon stops
    process_guard guard;
    spawned d;
    std::string dir;
    std::string err;
};

TEST_F(ScriptDaemon, LoadsTheManifestInByteOrderAndInitialisesOnce)
{
    prepare("script_manifest");
    // b.js is listed before a.js to show that the listing order does not count. "b.js" sorts
    // before "bom.js" because '.' (0x2E) is below 'o' (0x6F). The values differ, null included,
    // and all four scripts are still expected to run.
    put("manifest.json", "{\"b.js\":1,\"a.js\":0,\"bom.js\":true,\"foo.js\":null}");
    put("a.js", "console.log('manifest a ran');\n");
    put("b.js", "console.log('manifest b ran');\n");
    // The literal is split because a hex escape takes in all hex digits that follow: the 'c' of
    // console would become part of \xBF.
    put("bom.js", "\xEF\xBB\xBF" "console.log('bom ran');\n");
    std::string foo;
    for (int i = 1; i < 12; i++)
        foo += "var line" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
    foo += "throw new Error('stop here');\n";
    put("foo.js", foo);
    start();

    size_t a = err.find(": manifest a ran\n");
    size_t b = err.find(": manifest b ran\n");
    size_t bom = err.find(": bom ran\n");
    size_t thrown = err.find(": Script error Load foo.js (foo.js:12)\n");
    size_t init = err.find(": Script start-up complete\n");
    // A missing line gives npos, the largest size_t, which would pass as the right side of
    // EXPECT_LT; hence these checks come before the comparisons.
    ASSERT_NE(a, std::string::npos) << err;
    ASSERT_NE(b, std::string::npos) << err;
    ASSERT_NE(bom, std::string::npos) << err;
    ASSERT_NE(thrown, std::string::npos) << err;
    ASSERT_NE(init, std::string::npos) << err;
    EXPECT_LT(a, b);
    EXPECT_LT(b, bom);
    EXPECT_LT(bom, thrown);
    // A script that throws does not keep start-up from completing.
    EXPECT_LT(thrown, init);
    EXPECT_EQ(count(err, ": Script start-up complete\n"), 1) << err;
}

TEST_F(ScriptDaemon, AnArrayManifestLoadsNothing)
{
    prepare("script_array");
    // The array names a file that does exist, so the missing output below cannot come from a
    // missing script.
    put("manifest.json", "[\"a.js\"]");
    put("a.js", "console.log('manifest a ran');\n");
    start();
    EXPECT_NE(err.find(": Script start-up complete\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("manifest a ran"), std::string::npos) << err;
}

} // namespace
