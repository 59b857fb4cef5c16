// What an ended leg leaves behind, on a fixed moment (2021-01-28 13:45:07
// UTC): its trunk and extension rows with idle time, display flags and
// limit, its recording rows, its billing row, its statistics and the
// outputs of the record target list.
#include "features/callrecords/leg_cdr.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "calls/recording_entry.h"
#include "core/setting_names.h"
#include "core/shell_test_util.h"
#include "features/callrecords/cdr_test_util.h"
#include "core/files.h"
#include "store/row_file.h"

using cdr_test::S;

namespace {

// Each test here builds a call row and one or more leg rows, hands them to write_leg_cdr and reads
// the tables, the log or the output file back. The fixture supplies default columns for extension
// 40, and a test adds those it is about. Rows, statistics and calls.csv stay between two calls of
// write_leg_cdr: the tests of display flags, idle time and the record limit build on the rows
// already there, while the loops over independent cases clear what they read first. With the clock
// standing at 1611841507, an answered leg has talked 95 s and expected values can be written as
// constants.
const char REPORT_25[] = "LocalMetrics:\r\nQualityEst: MOSCQ=2.5\r\n";

// Every leg comes from leg(), which ties it to ext, and every call from call(), which sets the
// record id rec-1. Two calls made by one test therefore share that record id unless the test
// passes another cobjs_cdrid.
class LegCdr : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ext is a row of the users table; the row in extensions is reached through its users_id
        // column, as NeverAnsweredLeg does for the last call time.
        ext = h.box.account("40");
        std::filesystem::remove_all("cdr");
        std::filesystem::remove_all("calls.csv");
    }
    void TearDown() override
    {
        std::filesystem::remove_all("cdr");
        std::filesystem::remove_all("calls.csv");
    }
    // Gives the default call from 5551234 to extension 40. A test's own columns come after the
    // defaults, so for a column named twice, such as cobjs_cdrid, the tests count on the later
    // value winning.
    int call(const cdr_test::columns& extra = {})
    {
        cdr_test::columns values = { { &cobjs_from, "<sip:5551234@pbx.example>" },
                                     { &cobjs_to, "<sip:40@pbx.example>" }, { &cobjs_cdrid, "rec-1" },
                                     { &cobjs_t0, "1611841400.000" } };
        values.insert(values.end(), extra.begin(), extra.end());
        return h.call(values);
    }
    // A leg of extension 40 that rang from 13:43:20; answered at 13:43:32
    // when connect is set.
    int leg(int call_row, bool answered, const cdr_test::columns& extra = {})
    {
        cdr_test::columns values = { { &legs_ext, std::to_string(ext) }, { &legs_start, "1611841400.000" },
                                     { &legs_cid, "c1@host" } };
        // The column stays unset for an unanswered leg. A test that needs another connect time
        // passes answered as false and supplies legs_connect itself, as the billing test does.
        if (answered)
            values.push_back({ &legs_connect, "1611841412.000" });
        values.insert(values.end(), extra.begin(), extra.end());
        return h.leg(call_row, values);
    }
    std::vector<int> extension_rows() { return h.rows(cdre); }
    std::string col(int row, const table_column& c) { return h.value(cdre, row, c); }

    cdr_test::harness h;
    // Row of account 40 in users; the same number stands in legs_ext, in cdre_u and, as one word,
    // in the call's missed list.
    int ext = 0;
};

} // namespace

TEST_F(LegCdr, NeverAnsweredLeg)
{
    // The missed list is a text of numbers parted by blanks. The extension is its second entry
    // here, which gives the kind "m" checked below.
    int c = call({ { &cobjs_missed, "12 " + std::to_string(ext) } });
    write_leg_cdr(c, leg(c, false));
    std::vector<int> rows = extension_rows();
    ASSERT_EQ(rows.size(), 1u);
    int r = rows[0];
    // The values for cdre_u and cdre_i are placeholders: both depend on row numbers known at run
    // time and are filled in by the loop.
    const struct {
        const table_column* column;
        const char* value;
    } expected[] = {
        { &cdre_cid, "rec-1" }, { &cdre_o, "O" }, { &cdre_c, "" }, { &cdre_idle, "" },
        { &cdre_s, "1611841400.000" }, { &cdre_sd, "20210128" }, { &cdre_e, "1611841507.0" },
        { &cdre_ct, "m" }, { &cdre_dl, "" }, { &cdre_u, "" }, { &cdre_i, "" },
    };
    for (const auto& e : expected) {
        std::string want = e.value;
        if (e.column == &cdre_u)
            want = std::to_string(ext);
        if (e.column == &cdre_i)
            want = "call-" + std::to_string(c);
        EXPECT_EQ(col(r, *e.column), want) << to_std(e.column->name);
    }
    // The leg has no trunk text, so it must leave an extension record but no trunk record.
    EXPECT_TRUE(h.rows(cdrt).empty());
    // The stamp of the extension was taken.
    EXPECT_EQ(to_std(get(extensions, to_int(get(users, ext, users_id)), extensions_lastcall)),
              "1611841507.0");
}

TEST_F(LegCdr, CallKindAndRecordId)
{
    // Traces how the kind is chosen. An inbound leg is "d" even when its extension is in the
    // missed list; an outbound one is "m" when the list holds the extension as a whole word, else
    // "r". With extension 7 the second list reads "97  79", which contains the digit twice but not
    // the word.
    const struct {
        const char* inbound;
        const char* missed;
        const char* cdrid;
        const char* kind;
        const char* direction;
    } cases[] = {
        { "true", "%", "rec-9", "d", "I" },
        { "false", "9%  %9", "rec-9", "r", "O" },
        { "false", "1 %", "", "m", "O" },
    };
    for (const auto& k : cases) {
        // Leaves the row of the current case as the only one, so that at(0) below cannot pick up
        // an earlier case's row.
        paged_delete_all_rows(cdre);
        std::string missed = k.missed;
        // Puts the extension's number in for each %. The loop ends because the inserted digits
        // hold no % themselves.
        for (size_t at; (at = missed.find('%')) != std::string::npos;)
            missed.replace(at, 1, std::to_string(ext));
        int c = call({ { &cobjs_missed, missed }, { &cobjs_cdrid, k.cdrid } });
        write_leg_cdr(c, leg(c, true, { { &legs_inbound, k.inbound } }));
        int r = extension_rows().at(0);
        EXPECT_EQ(col(r, cdre_ct), k.kind) << k.missed;
        EXPECT_EQ(col(r, cdre_o), k.direction);
        // An empty cdrid makes the record id fall back to the call's own id, "call-" and its row
        // number.
        EXPECT_EQ(col(r, cdre_cid), *k.cdrid ? k.cdrid : "call-" + std::to_string(c));
    }
}

// An empty cdre_dl means the entry is shown, "true" that it is hidden. Legs of one record with the
// same parties and direction compete for the one visible place, and an answered leg takes it from
// unanswered ones.
TEST_F(LegCdr, DisplayFlagsKeepOneEntryVisible)
{
    int c = call();
    write_leg_cdr(c, leg(c, false));
    write_leg_cdr(c, leg(c, false));
    std::vector<int> rows = extension_rows();
    ASSERT_EQ(rows.size(), 2u);
    // Of two unanswered legs the earlier keeps its place; the later is hidden from the start.
    EXPECT_EQ(col(rows[0], cdre_dl), "");
    EXPECT_EQ(col(rows[1], cdre_dl), "true");
    // The answered one becomes the visible one.
    write_leg_cdr(c, leg(c, true));
    rows = extension_rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(col(rows[0], cdre_dl), "true");
    EXPECT_EQ(col(rows[1], cdre_dl), "true");
    EXPECT_EQ(col(rows[2], cdre_dl), "");
    // Another pair of parties in the same call is flagged on its own.
    int other = call({ { &cobjs_to, "<sip:41@pbx.example>" } });
    write_leg_cdr(other, leg(other, false));
    // This call has the same record id rec-1 but another called party, so the visible answered
    // entry above does not hide its row.
    EXPECT_EQ(col(extension_rows().back(), cdre_dl), "");

    // Missed legs: the first missed one stays visible.
    paged_delete_all_rows(cdre);
    // The missed list now names the extension, so the two outbound legs below are of kind "m". The
    // table was emptied first because this call reuses rec-1 and the old rows would compete with
    // the new ones.
    int m = call({ { &cobjs_missed, std::to_string(ext) } });
    // The inbound leg comes first on purpose: if direction were ignored, it would take the visible
    // place and rows[1] would be hidden.
    write_leg_cdr(m, leg(m, false, { { &legs_inbound, "true" } }));
    write_leg_cdr(m, leg(m, false));
    write_leg_cdr(m, leg(m, false));
    rows = extension_rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(col(rows[1], cdre_dl), "");
    EXPECT_EQ(col(rows[2], cdre_dl), "true");
    EXPECT_EQ(col(rows[0], cdre_dl), "");  // inbound: other parties' direction
}

// Row files of "cdre" written (closed after writing, or renamed into
// place) since the watch began, by name.
class row_writes {
public:
    // The directory must exist before a watch can be put on it. The descriptor does not block,
    // which lets take() stop once the pending events are read instead of waiting for the next one.
    row_writes()
    {
        std::filesystem::create_directories("cdre");
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        inotify_add_watch(fd, "cdre", IN_CLOSE_WRITE | IN_MOVED_TO);
    }
    ~row_writes() { close(fd); }
    // The counts add up over the life of the object and are not reset, so a second call returns
    // the writes of the first one too. The caller gets a copy, and looking up a missing name with
    // [] in it leaves seen unchanged.
    std::map<std::string, int> take()
    {
        // The bytes are read as inotify_event structures, so the buffer needs their alignment. One
        // read can return several events back to back.
        alignas(inotify_event) char buffer[16384];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            for (char* p = buffer; p < buffer + n;) {
                // The name follows the fixed part and is padded with zero bytes; len counts that
                // padding and is 0 when the event carries no name. Building the string from the
                // pointer stops at the first zero.
                auto* e = reinterpret_cast<inotify_event*>(p);
                std::string name = e->len > 0 ? e->name : "";
                // Names with a leading dot are left out, so they do not add to the count of a row
                // file.
                if (!name.empty() && name[0] != '.')
                    seen[name]++;
                // Steps over the fixed part and the padded name to the next event. Using the
                // length of the name instead would land inside the padding.
                p += sizeof(inotify_event) + e->len;
            }
        return seen;
    }

private:
    int fd = -1;
    std::map<std::string, int> seen;
};

TEST_F(LegCdr, EachRowIsWrittenOnceUnlessItsFlagChanges)
{
    int c = call();
    write_leg_cdr(c, leg(c, false));
    std::vector<int> rows = extension_rows();
    ASSERT_EQ(rows.size(), 1u);
    // The watch starts after the first row was stored, so that row's own first write is not
    // counted and a later count of 1 for it means its flag changed.
    row_writes writes;
    // A second unanswered leg: hidden, written once; the first keeps its
    // flag and its file.
    write_leg_cdr(c, leg(c, false));
    rows = extension_rows();
    ASSERT_EQ(rows.size(), 2u);
    std::string first = std::to_string(rows[0]) + ".xml", second = std::to_string(rows[1]) + ".xml";
    std::map<std::string, int> seen = writes.take();
    // Asks with count because [] would add the name with 0 to the map.
    EXPECT_EQ(seen.count(first), 0u);
    EXPECT_EQ(seen[second], 1);
    EXPECT_EQ(col(rows[1], cdre_dl), "true");
    // An answered leg: written once, visible; the first row is hidden now
    // (written again), the second stays hidden (not written).
    write_leg_cdr(c, leg(c, true));
    rows = extension_rows();
    ASSERT_EQ(rows.size(), 3u);
    // The counts include those of the first take(): 1 for the second row is its original write and
    // would be 2 if it had been stored again. The 1 for the first row is new, as it had none
    // before.
    seen = writes.take();
    EXPECT_EQ(seen[first], 1);
    EXPECT_EQ(seen[second], 1);
    EXPECT_EQ(seen[std::to_string(rows[2]) + ".xml"], 1);
    EXPECT_EQ(col(rows[0], cdre_dl), "true");
    EXPECT_EQ(col(rows[2], cdre_dl), "");
    // The flags reached the files, not only the index.
    const char* want[] = { "true", "true", "" };
    // Reads the stored files themselves. The record id is checked beside the flag to show that
    // storing a changed flag keeps the other columns.
    for (size_t i = 0; i < 3; i++) {
        std::map<str, str> stored;
        parse_row_text(read_file(S("cdre/" + std::to_string(rows[i]) + ".xml"), false),
                       stored);
        EXPECT_EQ(to_std(stored[S("dl")]), want[i]) << i;
        EXPECT_EQ(to_std(stored[S("cid")]), "rec-1") << i;
    }
}

// Idle time is the connect time less the end of the extension's previous answered call, kept when
// it is within the domain's limit. A gap of 100 s passes without a set limit, 50000 s needs the
// limit 86400, and 100 s is dropped under a limit of 60.
TEST_F(LegCdr, IdleTimeSinceThePreviousAnsweredCall)
{
    const struct {
        // At -30 the earlier call ended at 1611841442, after this leg's connect at 1611841412; the
        // result is 0, not a negative number.
        int64_t gap_seconds;  // previous answered call's end before this connect
        const char* max_idle;
        const char* idle;
    } cases[] = {
        { 100, "", "100" },
        { 50000, "", "" },
        { 50000, "86400", "50000" },
        { 100, "60", "" },
        { -30, "", "0" },
    };
    for (const auto& k : cases) {
        paged_delete_all_rows(cdre);
        set(domains, h.box.domain, domains_max_idle, S(k.max_idle), false, false);
        int earlier = paged_create_row(cdre, false);
        paged_set(cdre, earlier, cdre_u.name, str_from_int(ext), false);
        // Any connect text marks the row as answered; the value itself plays no part in the
        // expected idle time.
        paged_set(cdre, earlier, cdre_c.name, S("1"), false);
        paged_set(cdre, earlier, cdre_e.name, str_from_long(1611841412 - k.gap_seconds), false);
        paged_write_row(cdre, earlier);
        // An unanswered one in between does not count.
        int missed = paged_create_row(cdre, false);
        paged_set(cdre, missed, cdre_u.name, str_from_int(ext), false);
        // This row ends one second before the connect. If unanswered calls counted, idle would be
        // 1 in the cases that expect 100 or 50000.
        paged_set(cdre, missed, cdre_e.name, S("1611841411"), false);
        paged_write_row(cdre, missed);
        int c = call();
        write_leg_cdr(c, leg(c, true));
        EXPECT_EQ(col(extension_rows().back(), cdre_idle), k.idle) << k.gap_seconds << " " << k.max_idle;
    }
    // Never answered: no idle time.
    int c = call();
    // Answered rows of the last case are still in the table, so the empty result comes from this
    // leg having no connect time and not from a lack of earlier calls.
    write_leg_cdr(c, leg(c, false));
    EXPECT_EQ(col(extension_rows().back(), cdre_idle), "");
}

// Three old rows and the new one make four, and the limit is applied with the new row counted in.
// Limit 2 thus deletes two, and limit 0 deletes even the record just written.
TEST_F(LegCdr, RecordLimitPerAccount)
{
    // An empty limit keeps everything, while a text that is no number works as 0 and keeps
    // nothing. A null line means that the log is not checked for that case.
    const struct {
        const char* max_cdrs;
        size_t kept;
        const char* line;
    } cases[] = {
        { "0", 0, "CDR: Deleted 4 records for" },
        { "2", 2, "CDR: Deleted 2 records for" },
        { "", 4, nullptr },
        { "many", 0, "because of limit 0" },
    };
    for (const auto& k : cases) {
        paged_delete_all_rows(cdre);
        set(users, ext, users_max_cdrs, S(k.max_cdrs), false, false);
        for (int i = 0; i < 3; i++) {
            int old = paged_create_row(cdre, false);
            paged_set(cdre, old, cdre_u.name, str_from_int(ext), true);
        }
        h.new_log_section();
        int c = call();
        write_leg_cdr(c, leg(c, true));
        std::vector<int> rows = extension_rows();
        EXPECT_EQ(rows.size(), k.kept) << k.max_cdrs;
        if (k.line != nullptr) {
            EXPECT_TRUE(h.logged(k.line)) << k.max_cdrs;
        }
        // The newest stay.
        if (!rows.empty()) {
            // The old rows were made without a record id, so rec-1 in the last row shows that the
            // new record survived.
            EXPECT_EQ(col(rows.back(), cdre_cid), "rec-1");
        }
    }
}

// The quality series per trunk needs both a numeric trunk and a known score. The text trunk
// "sip-gw" still counts for system, account and domain, and a leg without a report is recorded as
// NR and counted nowhere.
TEST_F(LegCdr, TrunkRecordAndStatistics)
{
    int carrier = h.trunk("carrier");
    const struct {
        std::string trunk;
        const char* stat;
        const char* mos;
        bool trunk_series;
    } cases[] = {
        { std::to_string(carrier), REPORT_25, "25", true },
        { "sip-gw", REPORT_25, "25", false },
        { std::to_string(carrier), "", "NR", false },
    };
    for (const auto& k : cases) {
        paged_delete_all_rows(cdrt);
        // The statistics are shared by the whole process; without this the second and third case
        // would still see the first one's trunk series.
        call_quality_clear();
        int c = call({ { &cobjs_type, "extcall" }, { &cobjs_ia, "77" } });
        write_leg_cdr(c, leg(c, true, { { &legs_trunk, k.trunk }, { &legs_stat, k.stat },
                                        { &legs_cr, "5551234" }, { &legs_cl, "40" },
                                        { &legs_code, "200" }, { &legs_codec, "PCMU" } }));
        std::vector<int> rows = h.rows(cdrt);
        ASSERT_EQ(rows.size(), 1u) << k.trunk;
        int r = rows[0];
        EXPECT_EQ(h.value(cdrt, r, cdrt_i), k.trunk);
        EXPECT_EQ(h.value(cdrt, r, cdrt_mos), k.mos);
        EXPECT_EQ(h.value(cdrt, r, cdrt_k), "200");
        EXPECT_EQ(h.value(cdrt, r, cdrt_tc), "PCMU");
        EXPECT_EQ(h.value(cdrt, r, cdrt_x), "77");
        EXPECT_EQ(h.value(cdrt, r, cdrt_y), "extcall");
        EXPECT_EQ(h.value(cdrt, r, cdrt_cid), "rec-1");
        bool counted = std::string(k.mos) != "NR";
        EXPECT_EQ(trunk_quality.count(carrier) != 0, k.trunk_series);
        // The leg talked from 1611841412 to 1611841507, which is 95 s and touches two minutes of
        // the series.
        EXPECT_EQ(mos_series_peak(system_quality), counted ? 2 : 0);  // 95 s: two minutes
        EXPECT_EQ(mos_series_peak(account_quality[ext]), counted ? 2 : 0);
        EXPECT_EQ(mos_series_peak(domain_quality[h.box.domain]), counted ? 2 : 0);
    }
}

// Takes two recordings through the JSON form, the closing of the running one and the rows written
// when the leg ends. Closing has to come before the list is put into legs_reci, since the second
// row's length is read from there.
TEST_F(LegCdr, RecordingRowsAndLists)
{
    std::vector<recording_entry> list(2);
    list[0].id = S("tape");
    list[0].filename = S("recordings/a.wav");
    list[0].codec = S("wav");
    list[0].automatic = 1;
    list[0].extension = ext;
    list[0].start = S("0000000000000000");
    list[0].duration = S("12");
    // A copy of the first entry, now made a recording of group 55 instead of an extension, with an
    // empty duration that marks it as still running.
    list[1] = list[0];
    list[1].filename = S("recordings/b.wav");
    list[1].extension = 0;
    list[1].group = 55;
    list[1].duration = S("");
    str json = recording_entry_json(list);
    std::vector<recording_entry> again;
    recording_list_json(json, again);
    // Writing, reading and writing again must give the same text, otherwise closing a list would
    // change entries it has no business with.
    EXPECT_EQ(to_std(recording_entry_json(again)), to_std(json));

    // The open one gets its length when the leg goes.
    str closed = close_recording_list(json, 7600000000LL);
    // Counted from a start of zero, 7600000000 ns are 7.6 s, rounded to 8. The finished entry
    // keeps its 12.
    EXPECT_NE(find(closed, S("\"duration\":\"8\"")), -1) << to_std(closed);
    // A later closing finds no running entry, so the 8 does not grow to 9.
    EXPECT_EQ(to_std(close_recording_list(closed, 9000000000LL)), to_std(closed));

    int c = call();
    int l = leg(c, true, { { &legs_reci, to_std(closed) } });
    leg_cdr v;
    ASSERT_TRUE(gather_leg_cdr(c, l, v));
    write_leg_cdr(c, l);
    std::vector<int> rows = h.rows(recs);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(h.value(recs, rows[0], recs_f), "recordings/a.wav");
    EXPECT_EQ(h.value(recs, rows[0], recs_e), std::to_string(ext));
    // A zero group or extension is stored as an empty text, not as "0"; the second row shows the
    // same for the extension.
    EXPECT_EQ(h.value(recs, rows[0], recs_a), "");
    EXPECT_EQ(h.value(recs, rows[0], recs_D), "12");
    EXPECT_EQ(h.value(recs, rows[0], recs_r), "20210128");
    EXPECT_EQ(h.value(recs, rows[0], recs_c), "rec-1");
    EXPECT_EQ(h.value(recs, rows[1], recs_a), "55");
    EXPECT_EQ(h.value(recs, rows[1], recs_e), "");
    EXPECT_EQ(h.value(recs, rows[1], recs_D), "8");

    // [] and a broken text write nothing.
    for (const char* text : { "[]", "{not json" }) {
        int c2 = call();
        write_leg_cdr(c2, leg(c2, true, { { &legs_reci, text } }));
        // The two rows from above are still there, so an unchanged count of 2 means nothing was
        // added.
        EXPECT_EQ(h.rows(recs).size(), 2u) << text;
    }
}

// Units are started intervals: 61 s at 60 s each give 2, and an empty cd gives 2 as well. A leg
// that never connected still gets its row, with 0 units.
TEST_F(LegCdr, BillingRowOfAChargedLeg)
{
    const struct {
        const char* connect;
        const char* cd;
        // A cn of "0.10" leaves the price column empty, while "0" acts like an empty cn and lets
        // the 0.25 through.
        const char* cn;
        const char* units;
        const char* price;
    } cases[] = {
        { "1611841446.000", "60", "", "2", "0.25" },   // 61 s
        { "1611841446.000", "60", "0.10", "2", "" },
        { "1611841446.000", "", "0", "2", "0.25" },
        { "", "60", "", "0", "0.25" },
    };
    for (const auto& k : cases) {
        paged_delete_all_rows(billcdr);
        int c = call();
        cdr_test::columns values = { { &legs_cc, "0.25" }, { &legs_cd, k.cd }, { &legs_cn, k.cn },
                                     { &legs_cp, "0.25" }, { &legs_rate, "national" } };
        if (*k.connect)
            values.push_back({ &legs_connect, k.connect });
        // Passing false keeps the helper from adding its own connect time, so the case's value is
        // the one that counts.
        write_leg_cdr(c, leg(c, false, values));
        std::vector<int> rows = h.rows(billcdr);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(h.value(billcdr, rows[0], billcdr_m), k.units) << k.connect << k.cd;
        EXPECT_EQ(h.value(billcdr, rows[0], billcdr_r), k.price) << k.cn;
    }
}

TEST_F(LegCdr, RecordTargets)
{
    h.box.setting(SETTING_CDR_FILE_NAME, "$c/$m/$d.csv");
    // Schemes ending in t, to or ti depend on the leg: filet wants a trunk, fileto an outbound and
    // fileti an inbound one. In the third case the leg is outbound on a trunk, so two of three
    // targets write. The fifth case adds up the domain's and the system's list, in mixed case and
    // with or without the slashes, to three posts.
    const struct {
        const char* domain_list;
        const char* system_list;
        const char* inbound;
        bool trunk;
        int files;     // lines in calls.csv
        int posts;     // "SOAP: Store CDR in" lines
        int tcp;       // "SOAP: Send CDR to" lines
        int mails;
    } cases[] = {
        { "mailto:ops@example.com soap://127.0.0.1:9/cdr ftp://127.0.0.1/x", "", "false", true, 0, 1, 0, 1 },
        { "file:calls.csv filet:calls.csv", "", "false", false, 1, 0, 0, 0 },
        { "filet:calls.csv fileto:calls.csv fileti:calls.csv", "", "false", true, 2, 0, 0, 0 },
        { "trunk:127.0.0.1:9 trunkout:127.0.0.1:9 trunkin:127.0.0.1:9 cdr:127.0.0.1:9", "", "true", true,
          0, 0, 3, 0 },
        { "json:127.0.0.1:9/cdr", "jsons://127.0.0.1:9/cdr HTTPS:127.0.0.1/x", "false", false, 0, 3, 0, 0 },
        { "", "\t file:calls.csv \r\n", "false", false, 1, 0, 0, 0 },
    };
    for (const auto& k : cases) {
        // Records of an earlier case would otherwise be counted again below.
        std::filesystem::remove_all("calls.csv");
        set(domains, h.box.domain, domains_cdr_adr, S(k.domain_list), false, false);
        h.box.setting(SETTING_SOAP_CDR_ADR, k.system_list);
        h.new_log_section();
        int c = call();
        cdr_test::columns values = { { &legs_inbound, k.inbound } };
        if (k.trunk)
            values.push_back({ &legs_trunk, "gw" });
        write_leg_cdr(c, leg(c, true, values));
        int posts = 0, tcp = 0;
        for (const std::string& line : logged_lines()) {
            // A search limited to position 0 tests for a prefix, and the comparison adds 1 for a
            // matching line and 0 otherwise.
            posts += line.rfind("SOAP: Store CDR in", 0) == 0;
            tcp += line.rfind("SOAP: Send CDR to 127.0.0.1:9", 0) == 0;
        }
        std::string file = std::filesystem::exists("calls.csv") ? read_whole("calls.csv") : "";
        int lines = 0;
        for (char ch : file)
            lines += ch == '\n';
        // The file holds one line more than the records written to it, so that line is taken off;
        // a file that was never made has no lines and counts as 0.
        EXPECT_EQ(lines == 0 ? 0 : lines - 1, k.files) << k.domain_list << k.system_list;
        EXPECT_EQ(posts, k.posts) << k.domain_list;
        EXPECT_EQ(tcp, k.tcp) << k.domain_list;
        EXPECT_EQ(h.mail.take_mails().size(), static_cast<size_t>(k.mails)) << k.domain_list;
    }
    set(domains, h.box.domain, domains_cdr_adr, S(""), false, false);
    h.box.setting(SETTING_SOAP_CDR_ADR, "");
}
