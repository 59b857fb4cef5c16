/*
 * Runs the maintenance actions against a test store and checks their traces: calls caught by a
 * replaced hook or fake services, commands posted to an inbox recorder, log lines, and a file on
 * disk. The fixture copies the global hook tables before a test and puts them back afterwards, so
 * a test may overwrite them freely. The tests walk a table of cases, and each pass starts from
 * fresh recorders or a cleared log so that one case cannot satisfy the next. Expected lines hold
 * placeholders where an id is known only once its row has been created.
 */
#include "web/pages/maintenance.h"

#include <gtest/gtest.h>

#include "calls/control/call_objects.h"
#include "calls/control/service_test_util.h"
#include "calls/messaging/messaging_test_util.h"
#include "calls/web_services.h"
#include "core/files.h"
#include "core/str_literal.h"
#include "runtime/log_test_util.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "web/server/web_test_util.h"

namespace {

using web_test::WebTest;

using messaging_test::inbox_recorder;
using messaging_test::posted;

// What was posted, once the commands have been flushed to the recorder.
std::vector<posted> taken(inbox_recorder& r)
{
    r.drain();
    return r.take_commands();
}

// The hook installed in SetUp captures nothing, so it reaches its list through this function. The
// static list outlives a test, which is why SetUp and the paging loop both clear it.
std::vector<std::string>& recorded()
{
    static std::vector<std::string> list;
    return list;
}

class Maintenance : public WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        // Copied after the base set-up, so TearDown gives back whatever hooks that set-up left in
        // place.
        saved_web = web_service_hooks;
        saved_maintenance = maintenance_hooks;
        recorded().clear();
        // The paging test expects the account number of the message's owner as the first argument,
        // although the parameter is called group.
        web_service_hooks.stop_paging_from_web = [](int group, int message) {
            recorded().push_back("stop_paging " + std::to_string(group) + " " + std::to_string(message));
        };
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: hooks and services go first, the base class last.
        web_service_hooks = saved_web;
        maintenance_hooks = saved_maintenance;
        clear_call_services();
        WebTest::TearDown();
    }
    // A call object of the type with one connected leg as its main leg.
    int call_of(const char* type, int& leg)
    {
        int call = create_row(cobjs, false);
        set(cobjs, call, cobjs_type, str_from_cstr(type), false, false);
        set(cobjs, call, cobjs_domain, str_from_int(domain), false, false);
        // The two rows point at each other: legs_ref holds the call and cobjs_leg the leg. Both
        // ids must therefore exist before the links can be written, and the leg's id goes back to
        // the caller through the reference.
        leg = create_row(legs, false);
        set(legs, leg, legs_ref, str_from_int(call), false, false);
        set(legs, leg, legs_state, str_from_cstr(LEG_STATE_CONNECTED), false, false);
        set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
        return call;
    }
    // True when one single command carries both values, "486" and "Busy Here". The flags start
    // anew for each command, so a code in one and a reason in another do not count; the keys they
    // come under are not checked.
    static bool posted_busy(const std::vector<posted>& commands)
    {
        for (const posted& p : commands) {
            bool code = false, reason = false;
            for (const auto& [c, v] : p.values) {
                (void)c;
                code = code || v == "486";
                reason = reason || v == "Busy Here";
            }
            if (code && reason)
                return true;
        }
        return false;
    }
    web_services saved_web;
    maintenance_services saved_maintenance;
};

TEST_F(Maintenance, PagingStopsOnlyForTheAccountsOwnMessage)
{
    int owner = account("40");
    int other = account("41");
    // Only the user column is filled in: it is what ties the message to its owner in these cases.
    int message = create_row(messages, false);
    set(messages, message, messages_user, str_from_int(owner), false, false);
    // The table is static and the row ids are not known until the test runs, so it holds selectors
    // and placeholders that the loop turns into real ids.
    static const struct {
        const char* what;
        int account;      // 1: owner, 2: other, 0: none
        bool message;     // else 0
        bool want;
        std::vector<std::string> calls;
    } rows[] = {
        { "own message", 1, true, true, { "stop_paging OWNER MESSAGE" } },
        { "another user's message", 2, true, false, {} },
        { "message 0", 1, false, false, {} },
        { "nobody logged in", 0, true, false, {} },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        recorded().clear();
        clear_log();
        int who = row.account == 1 ? owner : row.account == 2 ? other : 0;
        EXPECT_EQ(delete_paging_form(S("7"), who, row.message ? message : 0), row.want);
        std::vector<std::string> want;
        for (std::string line : row.calls) {
            // Each expected line must contain both placeholders, since replace throws when find
            // has returned npos. With owner 3 and message 8 the line becomes "stop_paging 3 8".
            line.replace(line.find("OWNER"), 5, std::to_string(owner));
            line.replace(line.find("MESSAGE"), 7, std::to_string(message));
            want.push_back(line);
        }
        EXPECT_EQ(recorded(), want);
        // Checked in both directions: the error appears for account 0 and must be absent when a
        // logged-in account is refused.
        EXPECT_EQ(was_logged("Error: Trying to delete paging without user logged in"), row.account == 0);
    }
}

TEST_F(Maintenance, EachCallTypeEndsThroughItsOwner)
{
    service_test::install_fake_services();
    static const struct {
        const char* type;
        std::vector<std::string> lines; // LEG: the main leg
        bool hung_up;
    } rows[] = {
        { "acd", { "acd hangup LEG LEG" }, false },
        { "hunt", { "hunt hangup LEG LEG" }, false },
        { "mailbox", { "mailbox hangup LEG LEG" }, true },
        { "caller", {}, true },
        { "attendant", {}, true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        // A new recorder for each type, so a hang-up posted for the mailbox row cannot be taken
        // for one of the next row.
        inbox_recorder r(false);
        int leg = 0;
        int call = call_of(row.type, leg);
        // Discards lines left from before the action, so the later take_lines returns only what
        // this call caused.
        service_test::take_lines();
        web_clear_call_port(call);
        std::vector<std::string> want;
        for (std::string line : row.lines) {
            // Replaces every LEG, not just the first: with leg 12, "acd hangup LEG LEG" becomes
            // "acd hangup 12 12". The loop ends because the digits put in never contain the
            // searched text.
            for (size_t at = line.find("LEG"); at != std::string::npos; at = line.find("LEG"))
                line.replace(at, 3, std::to_string(leg));
            want.push_back(line);
        }
        EXPECT_EQ(service_test::take_lines(), want);
        // A hang-up has to show twice, as the posted 486 and as the terminated leg. For "acd" and
        // "hunt" neither may happen, as their service ends the call.
        EXPECT_EQ(posted_busy(taken(r)), row.hung_up);
        EXPECT_EQ(get(legs, leg, legs_state) == str_from_cstr(LEG_STATE_TERMINATED), row.hung_up);
    }
    // A call that is gone does nothing.
    web_clear_call_port(9999);
    EXPECT_TRUE(service_test::take_lines().empty());
}

TEST_F(Maintenance, CallPortAndCacheClearsSendOnlyWhatIsValid)
{
    static const struct {
        const char* what;
        bool port;          // else the audio cache
        int number;
        const char* file;
        const char* line;
        int code;           // command posted, 0 none
    } rows[] = {
        { "port", true, 12, "", "Web interface triggered clearing of call port 12", 11 },
        { "port 0", true, 0, "", "Web interface triggered clearing of call port 0", 11 },
        { "negative port", true, -1, "", "Web interface triggered clearing of call port -1", 0 },
        { "cached file", false, 0, "audio_en/welcome.wav", "Clearing audio_en/welcome.wav from the wav cache", 12 },
        { "empty name", false, 0, "", "Clearing  from the wav cache", 0 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        inbox_recorder r(false);
        clear_log();
        if (row.port)
            clear_call_port_form(row.number);
        else
            clear_wav_cache_form(str_from_cstr(row.file));
        // The request is logged even when nothing is sent, so this holds for the negative port and
        // the empty name too.
        EXPECT_TRUE(was_logged(row.line));
        std::vector<posted> commands = taken(r);
        if (row.code == 0) {
            EXPECT_TRUE(commands.empty());
            // The list is empty here, and the checks below read its first element.
            continue;
        }
        // ASSERT leaves the test at once, which keeps commands[0] from being read out of an empty
        // list.
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].code, row.code);
        if (row.port) {
            // The whole command is compared, so an extra value would fail as well; port 12 has to
            // read "11 66=12".
            EXPECT_EQ(messaging_test::describe(commands[0]), "11 66=" + std::to_string(row.number));
        } else {
            EXPECT_EQ(messaging_test::describe(commands[0]), std::string("12 85=") + row.file + " 16=true");
        }
    }
}

// A counter behind a function, because the reboot hook is a lambda without captures, turned into a
// plain function pointer by the leading plus.
int& reboots()
{
    static int n = 0;
    return n;
}

TEST_F(Maintenance, RebootWritesTheReasonThenCallsTheHostOnce)
{
    static const struct {
        const char* what;
        bool installed;
        bool failed_line;
    } rows[] = {
        { "reboot that returns", true, true },
        { "no reboot installed", false, true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Without this the second case could pass on the file that the first one left behind.
        remove_file(S("reboot.txt"), true);
        clear_log();
        reboots() = 0;
        // The recorder checks the reason is on disk before the host goes.
        maintenance_hooks.reboot_host = row.installed ? +[] {
            reboots()++;
            EXPECT_EQ(to_std(read_file(S("reboot.txt"), true)), "{\"reason\":\"reboot\"}");
            // False reports a failed reboot, which sends schedule_reboot down the path that logs
            // the failure and returns to the test.
            return false;
        } : nullptr;
        schedule_reboot();
        EXPECT_EQ(reboots(), row.installed ? 1 : 0);
        // Read again after the return: a failed reboot leaves the reason file in place, also when
        // no hook was installed.
        EXPECT_EQ(to_std(read_file(S("reboot.txt"), true)), "{\"reason\":\"reboot\"}");
        std::vector<std::string> lines = logged_lines();
        // The full list is compared, so order matters and no other line may be logged in between.
        std::vector<std::string> want = { "The PBX will be rebooted in 10 seconds...",
                                          "Writing all the unsaved data to the disk....", "Reboot failed" };
        EXPECT_EQ(lines, want);
    }
}

} // namespace
