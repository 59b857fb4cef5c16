// The start-up upgrades: date keys of call records and recordings in the
// domains' zones against python3's zoneinfo, recordings that cannot be tied
// to their call record, the call records' own dates once the zones are
// known, and the address book's searchable numbers.
#include "store/database_load.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_install.h"
#include "config/settings.h"
#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "core/timezone.h"
#include "formats/timezone_file.h"
#include "runtime/log_test_util.h"
#include "runtime/trace_mutex.h"
#include "store/database_test_util.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

using namespace database_test;

namespace {

void put(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

void row(const std::string& path, const std::string& fields) { put(path + ".xml", "<row>" + fields + "</row>"); }

void load_test_zones()
{
    static bool loaded = [] {
        load_timezones_text(from_std(read_whole(source_path("core/testdata/timezones.xml"))));
        return true;
    }();
    (void)loaded;
}

// Seconds around midnight UTC of 2024-03-15 and of 2024-07-01.
const long times[] = { 1710545400, 1710547140, 1710547260, 1719788400, 1719791940, 1719792060 };

// The day keys of every time of the list in the zone, blank-separated.
std::vector<std::string> python_keys(const std::string& zone)
{
    std::string list;
    for (long t : times)
        list += std::to_string(t) + ",";
    std::string out = run_checked("python3 -c \"import datetime, zoneinfo; print(' '.join(datetime.datetime.fromtimestamp(t, "
                                  "zoneinfo.ZoneInfo('" + zone + "')).strftime('%Y%m%d') for t in [" + list + "]))\"");
    std::vector<std::string> keys;
    std::istringstream in(out);
    for (std::string k; in >> k;)
        keys.push_back(k);
    return keys;
}

class Upgrades : public ::testing::Test {
protected:
    void start(const std::string& name)
    {
        dir = fs::absolute(name).string();
        fs::remove_all(dir);
        fs::create_directories(dir);
        put(dir + "/pbx.xml", "<pbx-config><version>5.1.0</version></pbx-config>");
        row(dir + "/domains/1", "<name>berlin</name><tz>Europe/Berlin</tz>");
        row(dir + "/domains/2", "<name>kolkata</name><tz>Asia/Kolkata</tz>");
    }
    void load()
    {
        here = std::make_unique<in_directory>(dir);
        config_install();
        forget_record_tables();
        init_setting_defaults();
        build_tables();
        log_capture_all();
    }
    void TearDown() override { here.reset(); }
    std::string dir;
    std::unique_ptr<in_directory> here;
};

TEST_F(Upgrades, CallRecordDateKeysAgreeWithZoneinfo)
{
    if (!run_ok("python3 -c 'import zoneinfo; zoneinfo.ZoneInfo(\"Europe/Berlin\")'"))
        GTEST_SKIP() << "python3 zoneinfo with tz data is missing";
    load_test_zones();
    start("upgrade_cdr");
    int id = 1;
    for (int domain : { 1, 2 })
        for (long t : times) {
            // Every other row carries the key of a start without zones.
            row(dir + "/cdr/" + std::to_string(id),
                "<d>" + std::to_string(domain) + "</d><t0>" + std::to_string(t) + ".250</t0>" +
                    (id % 2 ? "<y>00000000</y>" : ""));
            id++;
        }
    load();
    upgrade_call_recordings();
    id = 1;
    for (const char* zone : { "Europe/Berlin", "Asia/Kolkata" }) {
        std::vector<std::string> keys = python_keys(zone);
        ASSERT_EQ(keys.size(), sizeof times / sizeof times[0]);
        for (size_t i = 0; i < keys.size(); i++) {
            long t = times[i];
            const std::string& want = keys[i];
            EXPECT_EQ(to_std(paged_get(cdr, id, str_from_cstr("y"))), want) << zone << " " << t;
            EXPECT_NE(read_whole("cdr/" + std::to_string(id) + ".xml").find(want), std::string::npos);
            id++;
        }
    }
}

TEST_F(Upgrades, WithoutAnyZoneTheKeyIsZeros)
{
    start("upgrade_no_zone");
    row(dir + "/cdr/1", "<d>1</d><t0>1710547260</t0>");
    load();
    std::map<str, time_zone> saved;
    mutex_lock(time_mutex, "test", 1);
    saved.swap(zone_table);
    mutex_unlock(time_mutex, "test", 2);
    upgrade_call_recordings();
    mutex_lock(time_mutex, "test", 1);
    saved.swap(zone_table);
    mutex_unlock(time_mutex, "test", 2);
    EXPECT_EQ(to_std(paged_get(cdr, 1, str_from_cstr("y"))), "00000000");
}

TEST_F(Upgrades, RecordingsGetTheirKeyOrGoWithTheirFile)
{
    load_test_zones();
    start("upgrade_recs");
    row(dir + "/cdri/1", "<cid>c1</cid><d>1</d><f>from-1</f><t>to-1</t>");
    row(dir + "/cdri/2", "<cid>c2</cid><d>2</d><f>from-2</f><t>to-2</t>");
    row(dir + "/recs/1", "<c>c1</c><d>1</d><t>1710547260</t><f>recordings/r1.wav</f>");
    row(dir + "/recs/2", "<c>none</c><d>1</d><t>1710547260</t><f>recordings/r2.wav</f>");
    row(dir + "/recs/3", "<c>c2</c><d>1</d><t>1710547260</t><f>recordings/r3.wav</f>"); // other domain
    row(dir + "/recs/4", "<c>c2</c><d>2</d><t>1710547260</t><f>recordings/r4.wav</f><r>00000000</r>");
    for (int i = 1; i <= 4; i++)
        put(dir + "/recordings/r" + std::to_string(i) + ".wav", "RIFF");
    load();
    upgrade_call_recordings();
    EXPECT_EQ(to_std(paged_get(recs, 1, str_from_cstr("r"))), "20240316");
    std::string file = read_whole("recs/1.xml");
    for (const char* text : { "from-1", "to-1", "20240316" })
        EXPECT_NE(file.find(text), std::string::npos) << text << " in " << file;
    for (int gone : { 2, 3 }) {
        std::string name = "recordings/r" + std::to_string(gone) + ".wav";
        EXPECT_TRUE(was_logged("Could not upgrade call recording " + name + ", deleting it"));
        EXPECT_FALSE(paged_row_exists(recs, gone));
        EXPECT_FALSE(fs::exists(name));
    }
    // Two domains: the zero key is computed again.
    EXPECT_EQ(to_std(paged_get(recs, 4, str_from_cstr("r"))), "20240316");
    EXPECT_TRUE(fs::exists("recordings/r1.wav"));
}

TEST_F(Upgrades, OneDomainLeavesZeroKeyRecordingsAlone)
{
    load_test_zones();
    start("upgrade_recs_one_domain");
    fs::remove(dir + "/domains/2.xml");
    row(dir + "/recs/1", "<c>x</c><d>1</d><t>1710547260</t><f>recordings/r1.wav</f><r>00000000</r>");
    load();
    upgrade_call_recordings();
    EXPECT_TRUE(paged_row_exists(recs, 1));
    EXPECT_EQ(to_std(paged_get(recs, 1, str_from_cstr("r"))), "00000000");
}

str local_date_double(int account, const str& time)
{
    str out = str_from_int(account);
    append_cstr(out, "@");
    append(out, time);
    return out;
}

TEST_F(Upgrades, CallRecordDatesWaitForTheZones)
{
    start("upgrade_cdre");
    row(dir + "/cdre/1", "<u>7</u><s>1710547260</s><f>x</f>");
    row(dir + "/cdre/2", "<u>8</u><s>1710547261</s><f>x</f><sd>20240101</sd>");
    load();
    store_load_services saved = store_load;
    store_load.user_local_date = local_date_double;
    call_record_dates_ready = false; // a first start
    database_sanity_check();
    EXPECT_EQ(to_std(paged_get(cdre, 1, str_from_cstr("sd"))), "") << "before the zones are loaded";
    upgrade_call_recordings();
    EXPECT_EQ(to_std(paged_get(cdre, 1, str_from_cstr("sd"))), "7@1710547260");
    EXPECT_EQ(to_std(paged_get(cdre, 2, str_from_cstr("sd"))), "20240101");
    store_load = saved;
}

TEST_F(Upgrades, AddressBookNumbersNormalisedAndUnchangedOnesNotWritten)
{
    start("upgrade_adrbook");
    row(dir + "/adrbook/1", "<domain>1</domain><display_number>(030) 1234-56</display_number>");
    load();
    normalize_address_book_numbers();
    std::string normal = to_std(get(adrbook, 1, adrbook_number));
    ASSERT_FALSE(normal.empty());
    EXPECT_NE(read_whole("adrbook/1.xml").find(normal), std::string::npos);
    // A row already in its form: the file keeps its own bytes.
    put("adrbook/2.xml", "<row><domain>1</domain><display_number>(030) 1234-56</display_number><number>" +
                             normal + "</number></row>");
    build_tables();
    normalize_address_book_numbers();
    EXPECT_EQ(read_whole("adrbook/2.xml").rfind("<row>", 0), 0u);
}

} // namespace
