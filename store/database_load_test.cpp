// The database load over copies of the fixtures: the one-domain fixture as
// later tests see it, the corruption ratio, the log settings, the refresh
// of registrations on a virtual clock and of the presence columns, the leg
// rows kept on disk, and a second load that writes nothing.
#include "store/database_load.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "config/accounts.h"
#include "config/settings.h"
#include "core/setting_names.h"
#include "core/ip_address.h"
#include "core/records.h"
#include "core/test_util.h"
#include "net/access_list.h"
#include "runtime/clock.h"
#include "runtime/log_test_util.h"
#include "store/database_test_util.h"
#include "store/row_file.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

using namespace database_test;

namespace {

str s(const char* text) { return str_from_cstr(text); }

// Copies the fixture, loads it there and stays there until the end.
class OneDomain : public ::testing::Test {
protected:
    // A test calls this itself rather than SetUp doing it, so that it can first install hooks or
    // clocks that the load will use.
    void load(const std::string& name)
    {
        dir = copy_fixture("one-domain", name);
        put_setting(dir, "log_length", "100000");
        // load_database sets each category's level from its setting, replacing what was in force
        // before the call. The level the tests need for general lines therefore has to be in the
        // settings file.
        put_setting(dir, "log_event_general", "9");
        // Runs after the copy exists and before anything reads it, so a subclass can still change
        // settings or add row files.
        customise();
        // load_database takes no path and reads the working directory, so this change has to come
        // before it. It is kept in a member because the tests go on using the tables and files
        // after load returns.
        here = std::make_unique<in_directory>(dir);
        forget_record_tables();
        log_capture_all();
        load_database();
    }
    virtual void customise() {}
    void TearDown() override { here.reset(); }

    std::string dir;
    std::unique_ptr<in_directory> here;
};

TEST_F(OneDomain, FindsTheDomainAndTheAccountsOfItsReadme)
{
    load("one_domain");
    int domain = find_domain(s("127.0.0.1"));
    ASSERT_GT(domain, 0);
    EXPECT_EQ(find_domain(s("localhost")), domain);
    EXPECT_EQ(find_domain(s("other.invalid")), domain) << "an unknown host falls back to localhost";
    // The table reads are logged in build_tables, before the full log settings are applied; this
    // line is there because load_database applies the levels once before that as well.
    EXPECT_TRUE(was_logged("Read table extensions (100 entries)"));

    // users.csv holds what the README promises: one line per extension.
    std::istringstream csv(read_whole(dir + "/users.csv"));
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, "SEQUENTIAL");
    int lines = 0;
    while (std::getline(csv, line)) {
        // The user is the first field and the password the last, so the fields between them do not
        // matter here.
        std::string user = line.substr(0, line.find(';'));
        std::string password = line.substr(line.rfind(';') + 1);
        // 11 is the length of ";localhost;", which must follow the user directly.
        EXPECT_EQ(line.substr(user.size(), 11), ";localhost;");
        int account = find_account(domain, from_std(user));
        ASSERT_GT(account, 0) << user;
        EXPECT_EQ(to_std(get_account_setting(account, s("password"))), password) << user;
        // The mailbox PIN is the user number written twice: 100100 for user 100.
        EXPECT_EQ(to_std(get_account_setting(account, s("mb_pin"))), user + user);
        lines++;
    }
    // Without this count an empty users.csv would pass, as the loop would check nothing.
    EXPECT_EQ(lines, 100);
    EXPECT_EQ(to_std(get_account_setting(find_account(domain, s("100")), s("password"))), "pw3f03a5d83c66");
    EXPECT_EQ(to_std(get_account_setting(find_account(domain, s("101")), s("password"))), "pw66c3a423346d");
    // The sanity check found nothing to repair and no account went.
    EXPECT_EQ(row_count(users), 100);
    EXPECT_EQ(row_count(mohs), 1);
    EXPECT_EQ(to_std(ctrl_read_registry(SETTING_VERSION)), "5.1.0");
}

TEST_F(OneDomain, SecondLoadWritesNoRowFile)
{
    load("second_load");
    // File contents by name. A rewrite of the same value would show too where a row holds
    // encrypted values, since each write gives those a fresh IV.
    auto after_first = row_files(dir);
    forget_record_tables();
    load_database();
    auto after_second = row_files(dir);
    // Equal counts, together with every first name being found again below, mean that the second
    // load neither added nor removed a file.
    EXPECT_EQ(after_first.size(), after_second.size());
    for (const auto& [name, bytes] : after_first) {
        auto it = after_second.find(name);
        ASSERT_NE(it, after_second.end()) << name;
        EXPECT_EQ(it->second, bytes) << name;
    }
}

class LogSettings : public OneDomain {
    void customise() override
    {
        put_setting(dir, "log_event_sip", "TRUE");
        put_setting(dir, "log_event_media", "7");
        put_setting(dir, "log_event_app", "yes");
        put_setting(dir, "log_event_dns", "3");
    }
};

TEST_F(LogSettings, LevelsComeFromTheSettingsAndPacketsAreAlwaysFive)
{
    load("log_settings");
    EXPECT_EQ(log_level(LOG_SIP), 5);
    EXPECT_EQ(log_level(LOG_MEDIA), 7);
    // "yes" is no number: the setting keeps its default.
    EXPECT_EQ(log_level(LOG_APP), 5);
    EXPECT_EQ(log_level(LOG_DNS), 3);
    EXPECT_EQ(log_level(LOG_PACKETS), 5);
    // The load has left the levels of this test's settings in force for the process, so capturing
    // is set up again for the tests that follow.
    log_capture_all();
}

// The corruption ratio over an extensions table with bad of n PINs that
// are not UTF-8.
TEST(DatabaseCorruption, MoreThanHalfTheMailboxPinsBroken)
{
    // The ratio is a whole-number division that must exceed 50. 101 of 200 gives 10100 / 200 = 50
    // and passes as intact, while 102 gives 51 and is corrupt. With no rows the division is not
    // reached.
    const struct {
        int n, bad;
        bool corrupt;
    } cases[] = {
        { 0, 0, false }, { 2, 1, false }, { 3, 2, true }, { 200, 101, false }, { 200, 102, true },
        { 1, 1, true },
    };
    fs::remove_all("corruption");
    fs::create_directories("corruption");
    in_directory here("corruption");
    for (const auto& c : cases) {
        // Built again for each case, because rows left from the case before would count into n.
        build_tables();
        // The first c.bad rows get the bytes ff fe, which cannot occur in UTF-8; the others get
        // plain digits.
        for (int i = 0; i < c.n; i++) {
            int row = create_row(extensions, false);
            set(extensions, row, extensions_mb_pin, i < c.bad ? s("\xff\xfe") : s("1234"), false, false);
        }
        EXPECT_EQ(database_looks_corrupt(), c.corrupt) << c.bad << " of " << c.n;
    }
}

// Both clocks stand still, in milliseconds and nanoseconds as the real ones count, so an expiry
// can be compared exactly.
uint64_t fake_wall_ms = 1700000000000;
int64_t fake_monotonic_ns = 5000000000;
uint64_t fake_wall() { return fake_wall_ms; }
int64_t fake_monotonic() { return fake_monotonic_ns; }

class Refresh : public OneDomain {
protected:
    // Set before load() is called, because load_database refreshes the registrations itself and
    // would otherwise use the real time.
    void SetUp() override
    {
        load_wall_clock_ms = fake_wall;
        load_monotonic_ns = fake_monotonic;
    }
    // The clock pointers are global and would stay replaced for later tests. The base is called
    // last to leave the fixture's directory.
    void TearDown() override
    {
        load_wall_clock_ms = time_now;
        load_monotonic_ns = clock_now_ns;
        OneDomain::TearDown();
    }
    // Only the last set writes to disk. It takes the date along, so the row file holds the date
    // given here while later changes in memory do not reach it.
    int registration(const char* date, const std::string& ad)
    {
        int row = create_row(registrations, false);
        set(registrations, row, registrations_from, s("sip:100@localhost"), false, false);
        set(registrations, row, registrations_to, s("sip:100@localhost"), false, false);
        set(registrations, row, registrations_date, s(date), false, false);
        set(registrations, row, registrations_ad, from_std(ad), true, false);
        return row;
    }
};

TEST_F(Refresh, RegistrationsGetTheirMonotonicExpiryOrGo)
{
    load("refresh_registrations");
    // The five rows take the branches of the refresh: 10 s left is kept; 5 s past counts as 0 and
    // goes; 900 ms is less than one whole second and goes; a date without `ad` goes; an empty date
    // is skipped before `ad` is looked at.
    int kept = registration("x", to_std(format_sec_ms(fake_wall_ms + 10000)));
    int past = registration("x", to_std(format_sec_ms(fake_wall_ms - 5000)));
    int soon = registration("x", to_std(format_sec_ms(fake_wall_ms + 900)));
    int no_ad = registration("x", "");
    int untouched = registration("", "");
    refresh_runtime_state();
    ASSERT_TRUE(row_exists(registrations, kept));
    // 5000000000 ns on the fake clock plus 10 s gives 15000000000 ns, stored as hex.
    EXPECT_EQ(to_std(get(registrations, kept, registrations_date)),
              to_std(u64_to_hex(static_cast<uint64_t>(fake_monotonic_ns + 10 * 1000000000LL))));
    EXPECT_FALSE(row_exists(registrations, past));
    EXPECT_FALSE(row_exists(registrations, soon));
    EXPECT_FALSE(row_exists(registrations, no_ad));
    EXPECT_TRUE(row_exists(registrations, untouched));
    // The monotonic expiry is memory only.
    EXPECT_NE(read_whole(dir + "/registrations/" + std::to_string(kept) + ".xml").find("<date>x</date>"),
              std::string::npos);
}

TEST_F(OneDomain, AccessRowsWithoutADecimalLengthFileNothing)
{
    load("access_rows");
    // The first row is the control: a valid length with type "false" gives -1. The others fail the
    // digit test through an empty text, a letter, a trailing space and a sign, so no entry is made
    // and the probe gets 0.
    static const struct {
        const char* adr;
        const char* mask;
        const char* probe;
        int want; // acl_match of the probe after the load
    } rows[] = {
        { "10.0.0.0", "8", "10.1.1.1", -1 },
        { "192.0.2.0", "", "192.0.2.1", 0 },
        { "198.51.100.0", "x", "198.51.100.1", 0 },
        { "203.0.113.0", "24 ", "203.0.113.1", 0 },
        { "[2001:db8::]", "-0", "2001:db8::1", 0 },
    };
    for (const auto& r : rows) {
        int row = create_row(accesslist, false);
        set(accesslist, row, accesslist_adr, s(r.adr), false, false);
        set(accesslist, row, accesslist_mask, s(r.mask), false, false);
        set(accesslist, row, accesslist_type, s("false"), false, false);
    }
    // The load has already run one refresh, but these rows were created after it.
    refresh_runtime_state();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.adr);
        socket_address probe;
        probe.address = parse_ip_address(s(r.probe));
        EXPECT_EQ(acl_match(probe, ACL_TRANSPORT_MANUAL), r.want);
    }
    socket_address loopback;
    loopback.address = parse_ip_address(s("127.0.0.1"));
    EXPECT_EQ(acl_match(loopback, ACL_TRANSPORT_UDP), 0);
    acl_clear();
}

TEST_F(Refresh, PresenceIsClearedInMemoryOnly)
{
    load("refresh_presence");
    set(extensions, 1, extensions_avail, s("busy"), true, false);
    set(extensions, 1, extensions_extts, s("17"), true, false);
    // The fixture's extension 1 is reused above, whereas the trunk is made here; its status is
    // written to disk so that the file can be compared afterwards.
    int trunk = create_row(trunks, false);
    set(trunks, trunk, trunks_status, s("up"), true, false);
    refresh_runtime_state();
    EXPECT_EQ(to_std(get(extensions, 1, extensions_avail)), "");
    EXPECT_EQ(to_std(get(extensions, 1, extensions_extts)), "");
    EXPECT_EQ(to_std(get(trunks, trunk, trunks_status)), "");
    // The old values still in the files show that the refresh cleared the columns without writing
    // the rows.
    EXPECT_NE(read_whole(dir + "/extensions/1.xml").find("<avail>busy</avail>"), std::string::npos);
    EXPECT_NE(read_whole(dir + "/trunks/" + std::to_string(trunk) + ".xml").find("<status>up</status>"),
              std::string::npos);
}

std::vector<int> released_legs;
// A plain function with a global list, because the hook is a function pointer and cannot carry
// state.
void record_release(int leg) { released_legs.push_back(leg); }

class KeptLegs : public OneDomain {
    // Lays out what a stopped process leaves when legs are kept on disk: rows 3 and 9, and an
    // index of 10, one above the highest id.
    void customise() override
    {
        put_setting(dir, "write_legs_to_fs", "true");
        fs::create_directories(dir + "/legs");
        for (int id : { 3, 9 })
            std::ofstream(dir + "/legs/" + std::to_string(id) + ".xml") << "<row><cid>1</cid></row>";
        std::ofstream(dir + "/legs/index.txt") << "10";
    }
};

TEST_F(KeptLegs, LegRowsFoundAtStartHaveTheirLinesReleased)
{
    // The hook must be in place before load(), as the legs are released during the load; the saved
    // services go back right after it.
    store_call_services saved = store_calls;
    store_calls.release_colines_of_leg = record_release;
    released_legs.clear();
    load("kept_legs");
    store_calls = saved;
    // The load collects the ids before it clears the table and releases them afterwards, so both
    // ids arrive although no row is left.
    EXPECT_EQ(released_legs, (std::vector<int>{ 3, 9 }));
    EXPECT_EQ(row_count(legs), 0);
    EXPECT_FALSE(fs::exists(dir + "/legs/3.xml"));
    // The legs table is shared by the tests of this process, so keeping its rows on disk is
    // switched off again.
    set_persist(legs, false);
}

} // namespace
