// Retention of the call record tables on a passed-in clock: the count and
// age steps with their per-run limit, the files that go with rows (and
// those that must stay), and the orphan sweep that stops at a live call.
#include "features/callrecords/retention.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/setting_names.h"
#include "features/callrecords/call_record_fixture.h"
#include "store/paged_search.h"
#include "store/table.h"

using cdr_test::S;
using cdr_test::paged_row;

namespace {

// Runs the retention steps against real tables and real files below the working directory, with
// the time passed in as NOW_MS or a little later. Each test sets limits through the harness, adds
// rows in a chosen order, calls trim_call_records or delete_call_record, and checks which rows,
// legs and files are left. The order of creation matters, because retention works from the lowest
// row upwards. The fixture clears the remembered expiries and the file folders around each test,
// since both would otherwise carry over.
constexpr uint64_t NOW_MS = cdr_test::BASE_MS;

std::string sec_ms(uint64_t ms)
{
    return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000);
}

class Retention : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The remembered expiries outlive a test, and a fresh row with a reused id could match an
        // old entry.
        retention_forget();
        d = std::to_string(h.box.domain);
        std::filesystem::remove_all("recordings");
        std::filesystem::remove_all("pcap");
        std::filesystem::remove_all("keep");
    }
    void TearDown() override
    {
        retention_forget();
        // Call objects left behind would count as live calls in the next test's orphan sweep.
        for (table* t : { &cobjs })
            clear_table(*t);
        std::filesystem::remove_all("recordings");
        std::filesystem::remove_all("pcap");
        std::filesystem::remove_all("keep");
    }
    // A record started age_ms before now, with one trunk leg.
    int record(const std::string& id, uint64_t age_ms, const std::string& domain = "")
    {
        // The leg carries the record's id, so legs_of shows whether it went with the record.
        paged_row(cdrt, { { &cdrt_cid, id } });
        return paged_row(cdr, { { &cdr_i, id }, { &cdr_d, domain.empty() ? d : domain },
                                { &cdr_t0, sec_ms(NOW_MS - age_ms) } });
    }
    static void file(const std::string& path)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << "x";
    }
    int legs_of(const std::string& id) { return paged_count(cdrt, cdrt_cid.name, S(id)); }

    cdr_test::harness h;
    std::string d;
};

} // namespace

TEST_F(Retention, CountStepDeletesTheOldestWithTheirLegs)
{
    // 13 records against a limit of 10: r0 to r2 go with their legs, and r3 is the first that must
    // keep both.
    h.box.setting(SETTING_MAX_CDR_NUM, "10");
    for (int i = 0; i < 13; i++)
        record("r" + std::to_string(i), 1000);
    trim_call_records(NOW_MS);
    EXPECT_EQ(paged_row_count(cdr), 10);
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        std::string id = "r" + std::to_string(i);
        EXPECT_EQ(paged_find_row(cdr, cdr_i.name, S(id)) == 0, i < 3);
        EXPECT_EQ(legs_of(id), i < 3 ? 0 : 1);
    }
}

TEST_F(Retention, SurplusGoesAHundredPerRun)
{
    h.box.setting(SETTING_MAX_CDR_NUM, "5");
    h.box.setting(SETTING_MAX_REC_NUM, "5");
    // The start times equal now, so the age steps find nothing old. Only the count steps lower 255
    // to 155, 55 and 5, and the fourth run finds no surplus.
    for (int i = 0; i < 255; i++) {
        paged_row(cdr, { { &cdr_i, "c" + std::to_string(i) }, { &cdr_d, d }, { &cdr_t0, sec_ms(NOW_MS) } });
        paged_row(recs, { { &recs_d, d }, { &recs_t, sec_ms(NOW_MS) } });
    }
    for (int left : { 155, 55, 5, 5 }) {
        SCOPED_TRACE(left);
        trim_call_records(NOW_MS);
        EXPECT_EQ(paged_row_count(cdr), left);
        EXPECT_EQ(paged_row_count(recs), left);
    }
}

TEST_F(Retention, AgeByDomainWithItsOwnKeep)
{
    int strict = h.box.add_domain("strict.example");
    set(domains, strict, domains_cdr_keep, S("1d"), false, false);
    set(domains, strict, domains_rec_keep, S("1d"), false, false);
    std::string s = std::to_string(strict);
    // Two days are 172800 s, more than the strict domain's own keep of 86400 s. Domain d has no
    // keep of its own here and falls back to the system's, which still covers that age.
    const uint64_t two_days = 2 * 86400 * 1000ULL;
    record("lax-old", two_days);
    record("strict-old", two_days, s);
    record("strict-young", 3600 * 1000, s);
    paged_row(recs, { { &recs_d, s }, { &recs_t, sec_ms(NOW_MS - two_days) }, { &recs_f, "recordings/old.wav" } });
    paged_row(recs, { { &recs_d, d }, { &recs_t, sec_ms(NOW_MS - two_days) }, { &recs_f, "recordings/lax.wav" } });
    file("recordings/old.wav");
    file("recordings/lax.wav");
    trim_call_records(NOW_MS);
    EXPECT_NE(paged_find_row(cdr, cdr_i.name, S("lax-old")), 0);
    EXPECT_EQ(paged_find_row(cdr, cdr_i.name, S("strict-old")), 0);
    EXPECT_EQ(legs_of("strict-old"), 0);
    EXPECT_NE(paged_find_row(cdr, cdr_i.name, S("strict-young")), 0);
    EXPECT_EQ(paged_count(recs, recs_d.name, S(s)), 0);
    EXPECT_EQ(paged_count(recs, recs_d.name, S(d)), 1);
    EXPECT_FALSE(std::filesystem::exists("recordings/old.wav"));
    EXPECT_TRUE(std::filesystem::exists("recordings/lax.wav"));
}

TEST_F(Retention, KeepSecondsExactlyStaysOneMoreGoes)
{
    h.box.setting(SETTING_CDR_KEEP, "100s");
    // The age is cut to whole seconds before it is compared: 100999 ms gives 100, which is not
    // more than 100, while 101000 ms gives 101. In the fourth case the first run remembers a due
    // time of NOW_MS + 1000, and the second run comes at exactly that moment, when the entry no
    // longer holds the row back.
    static const struct {
        const char* name;
        uint64_t age_ms;
        uint64_t later_ms; // the run's now after NOW_MS
        bool stays;
    } rows[] = {
        { "exactly keep", 100000, 0, true },
        { "keep and 999 ms", 100999, 0, true },
        { "one second more", 101000, 0, false },
        { "the same row a second later", 100000, 1000, false },
        { "empty start", 0, 0, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Each case deletes its row at the end, so the next one must not meet the expiry
        // remembered for it.
        retention_forget();
        // Age 0 in the list stands for a row without a start time, not for one that started just
        // now.
        int row = r.age_ms == 0 ? paged_row(cdr, { { &cdr_i, "x" }, { &cdr_d, d } }) : record("x", r.age_ms);
        trim_call_records(NOW_MS);
        if (r.later_ms != 0) {
            // If the row were gone already, the second run would prove nothing about the
            // remembered expiry.
            ASSERT_TRUE(paged_row_exists(cdr, row));
            trim_call_records(NOW_MS + r.later_ms);
        }
        EXPECT_EQ(paged_row_exists(cdr, row), r.stays);
        paged_delete_all_rows(cdr);
        paged_delete_all_rows(cdrt);
    }
    // Keep 0: everything older than a second goes, a hundred per run.
    h.box.setting(SETTING_CDR_KEEP, "");
    // One second is more than a keep of 0, so all 150 rows are old; the budget of 100 leaves 50.
    for (int i = 0; i < 150; i++)
        paged_row(cdr, { { &cdr_i, "z" }, { &cdr_d, d }, { &cdr_t0, sec_ms(NOW_MS - 1000) } });
    trim_call_records(NOW_MS);
    EXPECT_EQ(paged_row_count(cdr), 50);
}

TEST_F(Retention, FilesGoOnlyFromTheirFolders)
{
    // Limits of 0 make the count steps delete every row, so whether a file survives rests on its
    // path alone.
    h.box.setting(SETTING_MAX_CDR_NUM, "0");
    h.box.setting(SETTING_MAX_REC_NUM, "0");
    // Each table is tied to its own folder: a recording row that names pcap/e.wav loses the row
    // but not the file.
    static const struct {
        const char* path;
        bool capture;
        bool removed;
    } rows[] = {
        { "pcap/20210128/1345-0001.pcap", true, true },
        { "pcap/../keep/a.pcap", true, false },
        { "keep/b.pcap", true, false },
        { "recordings/2021/r.wav", false, true },
        { "recordings/..\\keep/c.wav", false, false },
        { "keep/d.wav", false, false },
        { "pcap/e.wav", false, false },
    };
    for (const auto& r : rows) {
        file(r.path);
        if (r.capture)
            paged_row(cdr, { { &cdr_i, "p" }, { &cdr_d, d }, { &cdr_p, r.path }, { &cdr_t0, sec_ms(NOW_MS) } });
        else
            paged_row(recs, { { &recs_d, d }, { &recs_f, r.path }, { &recs_t, sec_ms(NOW_MS) } });
    }
    // These are the files the two ".." paths aim at. On POSIX systems a backslash is an ordinary
    // name character, so that row's own file lies below recordings, and keep/c.wav has to be made
    // separately.
    file("keep/a.pcap");
    file("keep/c.wav");
    trim_call_records(NOW_MS);
    EXPECT_EQ(paged_row_count(cdr), 0);
    EXPECT_EQ(paged_row_count(recs), 0);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(std::filesystem::exists(r.path), !r.removed);
    }
    EXPECT_TRUE(std::filesystem::exists("keep/a.pcap"));
    EXPECT_TRUE(std::filesystem::exists("keep/c.wav"));
}

TEST_F(Retention, OrphanLegsStopAtAKeptOrLiveRecord)
{
    record("kept", 1000);
    // record() also made a leg for "kept". Left in place it would be the lowest cdrt row and stop
    // the sweep before it reached k.
    paged_delete_all_rows(cdrt);
    int call = create_row(cobjs, false);
    set(cobjs, call, cobjs_id, S("live-id"), false, false);
    int other = create_row(cobjs, false);
    set(cobjs, other, cobjs_id, S("x"), false, false);
    set(cobjs, other, cobjs_cdrid, S("live-cdrid"), false, false);
    // In cdri the sweep takes a and b and stops at c, which belongs to a live call by cobjs_id. So
    // e stays, although its record is gone too.
    int a = paged_row(cdri, { { &cdri_cid, "gone" } });
    int b = paged_row(cdri, { { &cdri_cid, "" } });
    int c = paged_row(cdri, { { &cdri_cid, "live-id" } });
    int e = paged_row(cdri, { { &cdri_cid, "gone" } });
    // In cdre the row g stops the sweep through the other column, cobjs_cdrid.
    int f = paged_row(cdre, { { &cdre_cid, "gone" } });
    int g = paged_row(cdre, { { &cdre_cid, "live-cdrid" } });
    // In cdrt the stored record "kept" stops the sweep at l, which leaves m behind it.
    int k = paged_row(cdrt, { { &cdrt_cid, "gone" } });
    int l = paged_row(cdrt, { { &cdrt_cid, "kept" } });
    int m = paged_row(cdrt, { { &cdrt_cid, "gone" } });
    trim_call_records(NOW_MS);
    EXPECT_FALSE(paged_row_exists(cdri, a));
    EXPECT_FALSE(paged_row_exists(cdri, b));
    EXPECT_TRUE(paged_row_exists(cdri, c));
    EXPECT_TRUE(paged_row_exists(cdri, e));
    EXPECT_FALSE(paged_row_exists(cdre, f));
    EXPECT_TRUE(paged_row_exists(cdre, g));
    EXPECT_FALSE(paged_row_exists(cdrt, k));
    EXPECT_TRUE(paged_row_exists(cdrt, l));
    EXPECT_TRUE(paged_row_exists(cdrt, m));
}

TEST_F(Retention, RecordWithoutIdIsLoggedAndStillGoes)
{
    int row = paged_row(cdr, { { &cdr_d, d }, { &cdr_t0, sec_ms(NOW_MS) } });
    // The record's empty ID matches this leg's empty ID, so the leg goes along, while the one with
    // an ID stays.
    int leg = paged_row(cdre, { { &cdre_cid, "" } });
    int other = paged_row(cdre, { { &cdre_cid, "someone" } });
    delete_call_record(row);
    EXPECT_TRUE(h.logged("Object " + std::to_string(row) + " has no CDR call-ID"));
    EXPECT_FALSE(paged_row_exists(cdr, row));
    EXPECT_FALSE(paged_row_exists(cdre, leg));
    EXPECT_TRUE(paged_row_exists(cdre, other));
}

TEST_F(Retention, RememberedExpiryFollowsTheLowestRow)
{
    h.box.setting(SETTING_CDR_KEEP, "1h");
    // The young row gets the lower id, so the first run stops there and never looks at the old
    // one.
    int young = record("young", 1000);
    int old = record("imported-old", 7200 * 1000);
    trim_call_records(NOW_MS);
    EXPECT_TRUE(paged_row_exists(cdr, old)); // behind a young lowest row
    paged_delete_row(cdr, young);
    // The lowest row is no longer the remembered one, so the entry does not count, although its
    // due time is still ahead. The start time is read: 7200 s exceed the keep of 3600 s.
    trim_call_records(NOW_MS + 1);
    EXPECT_FALSE(paged_row_exists(cdr, old));
}

TEST_F(Retention, ThreeOverTheDefaultLimitGoWithTheirLegs)
{
    // The rows live in the index only: the count step reads nothing else.
    for (int i = 0; i < 25003; i++) {
        // Without a start time these rows would count as old, but they carry no domain either, so
        // the age step does not find them and the count step acts alone.
        int row = paged_create_row(cdr, false);
        paged_set(cdr, row, cdr_i.name, S("d" + std::to_string(i)), false);
    }
    for (int i = 0; i < 4; i++)
        paged_row(cdre, { { &cdre_cid, "d" + std::to_string(i) } });
    // 25003 rows against 25000 lose d0, d1 and d2. The leg of d3 stays because the orphan sweep
    // finds its record.
    trim_call_records(NOW_MS);
    EXPECT_EQ(paged_row_count(cdr), 25000);
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(paged_count(cdre, cdre_cid.name, S("d" + std::to_string(i))), i < 3 ? 0 : 1);
    }
}
