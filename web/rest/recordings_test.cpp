/*
 * Checks the recordings endpoint and its helpers: who sees which rows, paging and searching,
 * playing whole files and ranges, notes, deletion with its report, and the access log. The fixture
 * builds two domains, two extensions and an agent group, and replaces the service hooks with
 * lambdas that write what they are given into static lists. Tests create rows with rec, send
 * requests through the session helpers, then compare the reply with the row's columns, the files
 * on disk and those lists. The table and the hooks outlive a single test, so SetUp has to empty
 * and install them each time.
 */
#include "web/rest/recordings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "calls/control/dialling.h"
#include "core/setting_names.h"
#include "core/timezone.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "core/str_literal.h"
#include "web/rest/rest_test_util.h"

using namespace rest_test;

namespace {

// What the mail hook was handed in one call, copied into standard strings for comparison.
struct notification {
    int domain, setting;
    std::string subject, body;
};
// A static behind a function, because the hook lambdas capture nothing and cannot reach a member
// of the fixture.
std::vector<notification>& notifications()
{
    static std::vector<notification> all;
    return all;
}
// Copies of the fixture's ids for the permission lambda, set anew for each test.
int alice_id = 0, group_id = 0;
// Every path handed to the reader hook, including those of files that do not exist.
std::vector<std::string>& opened()
{
    static std::vector<std::string> all;
    return all;
}
int dummy_reader;

class Recordings : public RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        // The table lives on from test to test of the program.
        paged_delete_all_rows(recs);
        other = add_domain("other.example");
        alice = alice_id = account("40");
        bob = account("41");
        group = group_id = account("45", "acds");
        // The hook tables are global. They are saved before the lambdas go in so that TearDown can
        // put them back.
        saved_dial = dial_service_hooks;
        saved_connection = connection_hooks;
        // Grants "playrec" to alice on the agent group and nothing else, so bob never gains a
        // group recording.
        dial_service_hooks.has_call_permission = [](int account, int other, const str& name, bool) {
            return equals_cstr(name, "playrec") && account == alice_id && other == group_id;
        };
        notifications().clear();
        opened().clear();
        web_service_hooks.send_notification = [](int d, int setting, const str& subject, const str& body,
                                                 const str&) {
            notifications().push_back({ d, setting, to_std(subject), to_std(body) });
        };
        connection_hooks.open_wav_reader = [](const str& name) -> std::shared_ptr<wav_reader> {
            // Noted before the file is looked for, so a test can tell a path that was never tried
            // from one that failed to open.
            opened().push_back(to_std(name));
            if (!std::filesystem::exists(to_std(name)))
                return nullptr;
            // The deleter does nothing, because the pointer leads to a static int that must not be
            // deleted.
            return std::shared_ptr<wav_reader>(reinterpret_cast<wav_reader*>(&dummy_reader), [](wav_reader*) {});
        };
        // Ignores its argument, which refers to no real reader.
        connection_hooks.wav_reader_output_size = [](const wav_reader&) { return 1044; };
        std::filesystem::create_directories("recordings");
    }
    void TearDown() override
    {
        dial_service_hooks = saved_dial;
        connection_hooks = saved_connection;
        RestTest::TearDown();
    }
    // Creates a recording and returns its row number. An extension or owner of 0 leaves the column
    // empty, as in a row that belongs to nobody.
    int rec(int in_domain, int extension, int owner, const std::string& day, const std::string& file = "",
            const std::string& codec = "linear")
    {
        int row = paged_create_row(recs, false);
        // The start time is the same whatever day is passed, so the date tests depend on the day
        // key alone. The row number goes into the callee, which lets a search pick out a single
        // row.
        const std::pair<const table_column*, std::string> values[] = {
            { &recs_c, "call" + std::to_string(row) },
            { &recs_t, "1704067200.250" },
            { &recs_r, day },
            { &recs_f, file },
            { &recs_a, owner == 0 ? "" : std::to_string(owner) },
            { &recs_e, extension == 0 ? "" : std::to_string(extension) },
            { &recs_d, std::to_string(in_domain) },
            { &recs_s, "ok" },
            { &recs_F, "\"Alice\" <sip:40@pbx.example>" },
            { &recs_T, "<sip:" + std::to_string(row) + "@pbx.example>" },
            { &recs_D, "7" },
            { &recs_C, codec },
        };
        // Columns are set without writing, then the row is written once below.
        for (const auto& [column, value] : values)
            paged_set(recs, row, column->name, from_std(value), false);
        paged_write_row(recs, row);
        return row;
    }
    // The setting lives in the extensions table, whose row is found through the id column of the
    // users row.
    void all_recs(int account, const char* value)
    {
        set(extensions, to_int(get(users, account, users_id)), extensions_all_recs, S(value), false, false);
    }
    // The login name is put straight into the session's variables, where the access log and the
    // deletion report take the user from.
    connection& as_user(int account, const std::string& login = "")
    {
        connection& c = client();
        std::string id = session(c, SESSION_USER, domain, account);
        http_session_map[from_std(id)].variables[S("login_name")] = from_std(login);
        return c;
    }
    connection& domain_admin()
    {
        connection& c = client();
        session(c, SESSION_DOMAIN, domain);
        return c;
    }
    // Reduces a JSON list to its row numbers in order of appearance, so a list of rows 6 and 5
    // becomes "6 5" and both content and order are compared.
    static std::string files(const std::string& body)
    {
        std::string out;
        std::regex id("\\{\"file\":([0-9]+)");
        for (auto it = std::sregex_iterator(body.begin(), body.end(), id); it != std::sregex_iterator(); ++it)
            out += (out.empty() ? "" : " ") + (*it)[1].str();
        return out;
    }
    int other = 0, alice = 0, bob = 0, group = 0;
    dial_service_calls saved_dial;
    connection_services saved_connection;
};

} // namespace

TEST(RecordingAccessLog, AppendsAndKeepsTheNewest)
{
    const std::string e = "{\"time\":1}";
    // E in the wanted text stands for the new entry. A comma or bracket inside a string must not
    // split an element, and an unclosed bracket or string makes the old text count as no array.
    static const struct {
        const char* old;
        const char* want;
    } rows[] = {
        { "", "[E]" },
        { "[]", "[E]" },
        { "[ ]", "[E]" },
        { "[{\"a\":1}]", "[{\"a\":1},E]" },
        { "[\"x,]y\",{\"b\":[1,2]}]", "[\"x,]y\",{\"b\":[1,2]},E]" },
        { "junk", "[E]" },
        { "[{\"a\":1}", "[E]" },
        { "[\"open]", "[E]" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.old);
        std::string want = r.want;
        // Replaces the first capital E, so the wanted texts must contain no other before it.
        want.replace(want.find('E'), 1, e);
        EXPECT_EQ(to_std(append_access_entry(S(r.old), from_std(e))), want);
    }
    std::string full = "[";
    // Exactly RECORDING_LOG_MAX numbers from 0, so one more entry has to push out the 0 and the
    // result starts with 1.
    for (int i = 0; i < RECORDING_LOG_MAX; i++)
        full += (i ? "," : "") + std::to_string(i);
    full += "]";
    std::string kept = to_std(append_access_entry(from_std(full), from_std(e)));
    EXPECT_EQ(kept.substr(0, 5), "[1,2,") << "the oldest goes";
    // 1000 entries have 999 commas between them; the new entry contains none of its own.
    EXPECT_EQ(std::count(kept.begin(), kept.end(), ','), RECORDING_LOG_MAX - 1);
    EXPECT_EQ(kept.substr(kept.size() - e.size() - 1), e + "]");
}

TEST_F(Recordings, AccessEntriesCarryTimeUserDeviceAndAddress)
{
    int row = rec(domain, alice, 0, "20240101");
    log_recording_access(row, S("alice@pbx.example"), S("Phone \"X\""), S("[::1]"));
    // Moves the test clock on by 5000 ms, which shows as 5 seconds between the two entries.
    wall_ms() += 5000;
    log_recording_access(row, S("b"), S(""), S("10.1.2.3"));
    // A row that does not exist is passed over, and the check at the end makes sure that it was
    // not created either.
    log_recording_access(999, S("b"), S(""), S("10.1.2.3"));
    EXPECT_EQ(to_std(paged_get(recs, row, recs_l.name)),
              "[{\"time\":1600000000,\"user\":\"alice@pbx.example\",\"device\":\"Phone \\\"X\\\"\",\"adr\":\"[::1]\"},"
              "{\"time\":1600000005,\"user\":\"b\",\"device\":\"\",\"adr\":\"10.1.2.3\"}]");
    EXPECT_FALSE(paged_row_exists(recs, 999));
}

TEST_F(Recordings, WhoSeesWhich)
{
    int own = rec(domain, alice, 0, "20240101");
    int bobs = rec(domain, bob, 0, "20240101");
    int groups = rec(domain, 0, group, "20240102");
    // A row of the other domain that no count below may include; the highest possible is therefore
    // 3.
    rec(other, 0, 0, "20240102");
    // Viewer 1 is alice and 2 is bob. The wanted text is the count for a 200, otherwise the
    // status, a blank and the body, so "403 " means an empty body.
    struct row {
        const char* all_recs;
        int viewer;        // 0: domain admin
        const char* path;
        const char* want;
    };
    const std::string o = std::to_string(own), b = std::to_string(bobs), g = std::to_string(groups);
    // Alice starts with 2, her own and the group's; "play" or "true" adds bob's. Bob has no
    // permission on the group and stays at 1. The path of the agent group narrows the domain
    // administrator to the group's single row.
    const row rows[] = {
        { "", 1, "/rest/user/self/recs", "2" },
        { "", 1, "/rest/user/40@pbx.example/recs", "2" },
        { "play", 1, "/rest/user/self/recs", "3" },
        { "true", 1, "/rest/user/self/recs", "3" },
        { "false", 2, "/rest/user/self/recs", "1" },
        { "", 2, "/rest/user/40@pbx.example/recs", "403 " },
        { "", 1, "/rest/domain/pbx.example/recs", "403 " },
        { "", 0, "/rest/domain/pbx.example/recs", "3" },
        { "", 0, "/rest/acd/45@pbx.example/recs", "1" },
        { "", 0, "/rest/system/recs", "403 " },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.all_recs) + " " + std::to_string(r.viewer) + r.path);
        all_recs(alice, r.all_recs);
        connection& c = r.viewer == 0 ? domain_admin() : as_user(r.viewer == 1 ? alice : bob);
        rest_reply got = request(c, "GET", r.path);
        std::string shown = got.status == 200 ? got.body : std::to_string(got.status) + " " + got.body;
        EXPECT_EQ(shown, r.want);
    }
    // The loop leaves the last value of the setting behind, so it is cleared before the list is
    // compared.
    all_recs(alice, "");
    connection& c = as_user(alice);
    // The newest row comes first, and the group's recording was created after alice's own.
    EXPECT_EQ(files(request(c, "GET", "/rest/user/self/recs", "", "page=1&size=10").body), g + " " + o);
    EXPECT_EQ(request(c, "GET", "/rest/user/self/recs", "", "id=" + b).status, 404) << "not in the list, not played";
}

TEST_F(Recordings, ListsPagesSearchesAndDates)
{
    int n[7] = {};
    // Two rows a day: n[1] and n[2] on 20240101, n[3] and n[4] on 20240102, n[5] and n[6] on
    // 20240103. Index 0 stays unused so that the tables can count from 1.
    for (int i = 0; i < 6; i++)
        n[i + 1] = rec(domain, alice, 0, "2024010" + std::to_string(1 + i / 2));
    // Turns positions such as "6 5" into the row numbers actually given out, which the tables
    // cannot know.
    auto real = [&](const std::string& numbers) {
        std::string out;
        std::istringstream in(numbers);
        for (int k; in >> k;)
            out += (out.empty() ? "" : " ") + std::to_string(n[k]);
        return out;
    };
    connection& c = domain_admin();
    // A query without page is answered with a count, one with page by a list. A page without a
    // size, or page 0, lists nothing. Alice is the caller in every row, so that search shows the
    // window being taken from all six. The bare year 2024 as start lets all days through.
    static const struct {
        const char* query;
        const char* want;
    } rows[] = {
        { "", "6" },
        { "page=1", "" },
        { "page=0&size=10", "" },
        { "page=1&size=4", "6 5 4 3" },
        { "page=2&size=4", "2 1" },
        { "callid=%3Csip%3AN3", "0" },  // only "id" is decoded
        { "callid=<sip:N3@", "1" },
        { "callid=Alice&page=1&size=2", "6 5" },
        { "start=20240102", "4" },
        { "end=20240101", "2" },
        { "start=2024", "6" },
        { "start=20240102&end=20240102&page=1&size=9", "4 3" },
        { "user=40", "6" },
        { "user=45", "0" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.query);
        std::string query = r.query;
        // Replaces N and its digit with the row number, so N3 becomes the number of the third row.
        // The numbers contain no N, so the loop ends.
        for (size_t at; (at = query.find('N')) != std::string::npos;)
            query.replace(at, 2, std::to_string(n[query[at + 1] - '0']));
        rest_reply got = request(c, "GET", "/rest/domain/pbx.example/recs", "", query);
        // Lists are compared by their row numbers, counts by the body itself.
        if (!got.body.empty() && got.body[0] == '[') {
            EXPECT_EQ(files(got.body), real(r.want));
        } else {
            EXPECT_EQ(got.body, r.want);
        }
    }
}

TEST_F(Recordings, ObjectsUnderADomainAndTheSystem)
{
    int row = rec(domain, alice, group, "20240101");
    paged_set(recs, row, recs_n.name, S("note"), true);
    std::vector<str> list;
    // The same row rendered for a domain and for the system; the "domain" member between head and
    // tail is the only difference allowed.
    recordings_json(list, domain, row);
    recordings_json(list, 0, row);
    const std::string head = "{\"file\":" + std::to_string(row) +
                             ",\"from\":\"\\\"Alice\\\" <sip:40@pbx.example>\",\"to\":\"<sip:" + std::to_string(row) +
                             "@pbx.example>\",";
    const std::string tail = "\"agent\":\"40\",\"group\":\"45\",\"status\":\"ok\",\"notes\":\"note\",\"log\":\"\","
                             "\"time\":\"1704067200.250\",\"duration\":7}";
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(to_std(list[0]), head + tail);
    EXPECT_EQ(to_std(list[1]), head + "\"domain\":\"pbx.example\"," + tail);
}

TEST_F(Recordings, PlaysWholeFilesAndRanges)
{
    // Larger than the 122880 bytes that an open range returns, so the limit shows in the reply as
    // 0-122879.
    std::string bytes(300000, 'a');
    std::ofstream("recordings/r1.wav", std::ios::binary) << bytes;
    // The same bytes outside the media folder, so only the path can explain the 404.
    std::ofstream("outside.wav", std::ios::binary) << bytes;
    int linear = rec(domain, alice, 0, "20240101", "recordings/r1.wav");
    // Shares its file with the linear row, so the codec alone makes the range be ignored.
    int gsm = rec(domain, alice, 0, "20240101", "recordings/r1.wav", "gsm");
    int outside = rec(domain, alice, 0, "20240101", "outside.wav");
    int missing = rec(domain, alice, 0, "20240101", "recordings/none.wav");
    struct row {
        int id;
        const char* range;
        int status;
        const char* content_range;
        int entries; // access entries written
    };
    // Ranges past the end, reversed or with a capital B fall back to the whole file with a 200.
    // Only requests that begin at byte 0 with more than 64 bytes, or that take the whole-file way,
    // leave an entry; the two that end in 404 took that way.
    const row rows[] = {
        { linear, "", 200, "(none)", 1 },
        { linear, "bytes=0-", 206, "bytes 0-122879/300000", 1 },
        { linear, "bytes=0-64", 206, "bytes 0-64/300000", 1 },
        { linear, "bytes=0-63", 206, "bytes 0-63/300000", 0 },
        { linear, "bytes=100-199", 206, "bytes 100-199/300000", 0 },
        { linear, "bytes=299990-", 206, "bytes 299990-299999/300000", 0 },
        { linear, "bytes=400000-", 200, "(none)", 1 },
        { linear, "bytes=9-5", 200, "(none)", 1 },
        { linear, "Bytes=0-", 200, "(none)", 1 },
        { gsm, "bytes=0-", 200, "(none)", 1 },
        { outside, "bytes=0-", 404, "(none)", 1 },
        { missing, "", 404, "(none)", 1 },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.id) + " " + r.range);
        // The log is cleared so that each case counts its own entries only.
        paged_set(recs, r.id, recs_l.name, S(""), true);
        connection& c = as_user(alice, "alice@pbx.example");
        std::string lines = "User-Agent: Player/1\r\n";
        if (*r.range)
            lines += std::string("Range: ") + r.range + "\r\n";
        headers(c, lines);
        // The second id, 99, has to be ignored.
        rest_reply got = request(c, "GET", "/rest/user/self/recs", "", "id=" + std::to_string(r.id) + "+99");
        EXPECT_EQ(got.status, r.status);
        EXPECT_EQ(got.header("Content-Range"), r.content_range);
        if (r.status == 200) {
            EXPECT_EQ(got.header("Content-Disposition"), "attachment; filename=\"r1.wav\"");
        }
        std::string log = to_std(paged_get(recs, r.id, recs_l.name));
        // An entry is one flat object, so the opening braces give the number of entries.
        EXPECT_EQ(static_cast<int>(std::count(log.begin(), log.end(), '{')), r.entries) << log;
        if (r.entries > 0) {
            EXPECT_NE(log.find("\"user\":\"alice@pbx.example\",\"device\":\"Player/1\",\"adr\":\"127.0.0.1\""),
                      std::string::npos)
                << log;
        }
    }
    EXPECT_EQ(std::count(opened().begin(), opened().end(), "outside.wav"), 0) << "never opened";
}

TEST_F(Recordings, NotesOnlyWhereTheListReaches)
{
    int own = rec(domain, alice, 0, "20240101");
    int bobs = rec(domain, bob, 0, "20240101");
    // A recording without a domain, which only the system path can reach.
    int system_row = rec(0, 0, 0, "20240101");
    connection& c = as_user(alice);
    std::string list = std::to_string(own) + "+" + std::to_string(bobs) + "+" + std::to_string(system_row);
    // All three ids go in one request; only alice's own row may change, yet the answer is "true".
    rest_reply got = request(c, "POST", "/rest/user/self/recs", "\"call back\"", "id=" + list);
    EXPECT_EQ(got.body, "true");
    EXPECT_EQ(to_std(paged_get(recs, own, recs_n.name)), "call back");
    EXPECT_EQ(to_std(paged_get(recs, bobs, recs_n.name)), "");
    connection& a = client();
    session(a, SESSION_ADMINISTRATOR);
    request(a, "POST", "/rest/system/recs", "\"sys\"", "id=" + list);
    EXPECT_EQ(to_std(paged_get(recs, system_row, recs_n.name)), "sys");
    EXPECT_EQ(to_std(paged_get(recs, own, recs_n.name)), "call back") << "only rows whose d is 0";
    // An object instead of a string empties the note.
    request(a, "POST", "/rest/system/recs", "{\"x\":1}", "id=" + std::to_string(system_row));
    EXPECT_EQ(to_std(paged_get(recs, system_row, recs_n.name)), "");
}

TEST_F(Recordings, DeletionNeedsAllRecsTrueAndSendsTheReport)
{
    std::ofstream("recordings/own.wav") << "x";
    std::ofstream("keep.wav") << "x";
    int own = rec(domain, alice, 0, "20240101", "recordings/own.wav");
    int groups = rec(domain, 0, group, "20240101");
    int bobs = rec(domain, bob, 0, "20240101");
    // Alice may delete this row, but its file lies outside the media folder and has to survive.
    int odd = rec(domain, alice, 0, "20240101", "keep.wav");
    std::string notes;
    // 99 characters which, with the label of 11, cannot fit on one mail line of 72.
    for (int i = 0; i < 20; i++)
        notes += i ? " note" : "note";
    paged_set(recs, own, recs_n.name, from_std(notes), true);
    // One word longer than a mail line.
    paged_set(recs, own, recs_l.name,
              S("[{\"time\":1,\"user\":\"someone-with-a-long-name@pbx.example\",\"device\":\"x\",\"adr\":\"1\"}]"),
              true);
    std::string list = std::to_string(own) + "+" + std::to_string(groups) + "+" + std::to_string(bobs) + "+" +
                       std::to_string(odd);
    // "play" lets her list everything but delete nothing, not even her own.
    all_recs(alice, "play");
    connection& c = as_user(alice, "alice@pbx.example");
    rest_reply got = request(c, "DELETE", "/rest/user/self/recs", "", "id=" + list);
    EXPECT_EQ(got.status, 403);
    EXPECT_EQ(got.header("Content-Type"), "application/json");
    EXPECT_EQ(got.body, "false");
    EXPECT_TRUE(paged_row_exists(recs, own));

    all_recs(alice, "true");
    // With "true" the rule for the single row decides, so bob's recording is still passed over.
    connection& d = as_user(alice, "alice@pbx.example");
    got = request(d, "DELETE", "/rest/user/self/recs", "", "id=" + list);
    EXPECT_EQ(got.body, "3") << "own, the group's by playrec, the odd path; not bob's";
    EXPECT_TRUE(paged_row_exists(recs, bobs));
    EXPECT_FALSE(std::filesystem::exists("recordings/own.wav"));
    EXPECT_TRUE(std::filesystem::exists("keep.wav"));
    ASSERT_EQ(notifications().size(), 3u);
    // Reports follow the order of the ids in the query, so the first is for alice's own row.
    const notification& n = notifications()[0];
    EXPECT_EQ(n.domain, domain);
    EXPECT_EQ(n.setting, SETTING_EMAIL_REC_DEL);
    EXPECT_EQ(n.subject, "Call recording deletion");
    std::istringstream lines(n.body);
    std::string line;
    std::map<std::string, std::string> values;
    int broken = 0;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        EXPECT_LE(line.size(), 72u) << line;
        // A labelled line has its colon before position 11, a blank at 10 and its value from 11
        // on: "Duration:  7" has the colon at 8 and the value at 11. Everything else is a
        // continuation or a label without a value and is counted as broken.
        if (line.size() > 11 && line.find(':') < 11 && line[10] == ' ' && line[11] != ' ')
            values[line.substr(0, line.find(':'))] = line.substr(11);
        else
            broken++;
    }
    EXPECT_GT(broken, 0) << "the notes went on over a second line";
    EXPECT_EQ(values["ByUser"], "alice@pbx.example");
    EXPECT_EQ(values["Address"], "127.0.0.1");
    EXPECT_EQ(values["Domain"], "pbx.example");
    EXPECT_EQ(values["Extension"], "40");
    EXPECT_EQ(values["File"], "recordings/own.wav");
    EXPECT_EQ(values["Codec"], "linear");
    EXPECT_EQ(values["Duration"], "7");
    auto logged_reports = logged("Call recording deletion");
    ASSERT_EQ(logged_reports.size(), 3u);
    // The log gets the report before it is wrapped, so the notes must stand there on a single
    // line.
    EXPECT_NE(logged_reports[0].second.find("Notes:     " + notes + "\n"), std::string::npos)
        << "the log keeps the report unbroken";
    EXPECT_EQ(request(d, "PATCH", "/rest/user/self/recs").status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for recs").size(), 1u);
}

TEST_F(Recordings, ReportStartsInTheDomainsTime)
{
    int row = rec(domain, alice, group, "20240101");
    std::string report = to_std(recording_report_text(row, S("u"), S("d"), S("a")));
    // The expected text is computed with the same conversion, so the test holds whatever time zone
    // the domain has. The row's time is 1704067200.250 and its fraction must be dropped.
    local_time t = get_localtime3(1704067200, get_domain_timezone(domain));
    char start[64];
    snprintf(start, sizeof start, "Start:     %04d%02d%02d %02d:%02d:%02d\n", t.year, t.month, t.day, t.hours,
             t.minutes, t.seconds);
    EXPECT_NE(report.find(start), std::string::npos) << report;
    // Two lines of 13 characters with their line ends and the 8 of "Address:" make 34, which pins
    // the order and the padding of the first labels.
    EXPECT_EQ(report.substr(0, 34), "ByUser:    u\nDevice:    d\nAddress:");
    // The group and the extension appear by account name, 45 and 40, not by the row ids stored in
    // the recording.
    EXPECT_NE(report.find("Account:   45\nExtension: 40\nStatus:    ok\n"), std::string::npos) << report;
}
