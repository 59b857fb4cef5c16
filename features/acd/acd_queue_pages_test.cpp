// The live queue rows, the waiting callers, the recording paths and the
// closing of a group.
#include "features/acd/acd_queue_pages.h"

#include <gtest/gtest.h>

#include "features/acd/acd_test_util.h"

namespace {

using namespace acd_test;

// Every test starts with its own fixture and one group "sales"; gtest builds the object anew for
// each test, so rows set in one do not reach another.
class AcdQueuePages : public ::testing::Test {
protected:
    void SetUp() override { group = f.group("sales"); }
    fixture f;
    int group = 0;
};

TEST_F(AcdQueuePages, CallRowsEscapedInCallOrder)
{
    int agent = f.agent("40");
    // The ages hit both time formats: 75000 ms is 01:15, and 3725000 ms is 3600 + 2 * 60 + 5
    // seconds, so 1:02:05. The ringing call enters at this same moment and expects a blank cell,
    // which holds while the page is built within a second.
    uint64_t now = fixture::wall_now();
    int first = f.queued_call(group, "connected", now - 75000, "\"A<B>\" <sip:201@pbx.example>");
    set(cobjs, first, cobjs_ia, str_from_int(agent), false, false);
    f.queued_call(group, "next", now - 3725000);
    f.queued_call(group, "ringing", now);
    // This call belongs to a second group and must not turn up in the rows of "sales".
    int other = f.group("other");
    f.queued_call(other, "waiting", now);
    // Not admitted yet: no queue time.
    int fresh = f.queued_call(group, "waiting", 0);
    (void)fresh;
    // The three texts differ from the state names, so the result shows the mapping: "connected"
    // gives talk, "ringing" gives ring, and both "next" and "waiting" give wait.
    std::string html = to_std(acd_calls_html(f.h.domain, group, S("talk"), S("ring"), S("wait")));
    EXPECT_EQ(html,
              "<tr><td>A&#60;B&#62; (201)</td><td>100 (40)</td><td>talk</td><td>01:15</td><td></td></tr>\r\n"
              "<tr><td>200</td><td>100</td><td>wait</td><td>1:02:05</td><td></td></tr>\r\n"
              "<tr><td>200</td><td>100</td><td>ring</td><td></td><td></td></tr>\r\n"
              "<tr><td>200</td><td>100</td><td>wait</td><td></td><td></td></tr>\r\n");
    EXPECT_EQ(to_std(acd_calls_html(f.h.domain, f.group("empty"), S("a"), S("b"), S("c"))), "");
}

// The calls in "next" and "waiting" share caller 202, which must appear once. Callers 203 and 204
// are ringing and connected, so they must be missing.
TEST_F(AcdQueuePages, WaitingCallersCountOnce)
{
    uint64_t now = fixture::wall_now();
    f.queued_call(group, "init", now, "<sip:201@pbx.example>");
    f.queued_call(group, "next", now, "<sip:202@pbx.example>");
    f.queued_call(group, "waiting", now, "<sip:202@pbx.example>");
    f.queued_call(group, "ringing", now, "<sip:203@pbx.example>");
    f.queued_call(group, "connected", now, "<sip:204@pbx.example>");
    std::set<str> callers = acd_waiting_callers(group);
    std::vector<std::string> got;
    for (const str& c : callers)
        got.push_back(to_std(c));
    // The set hands its texts out in sorted order, so the vector can be compared directly.
    EXPECT_EQ(got, (std::vector<std::string>{ "201", "202" }));
    EXPECT_TRUE(acd_waiting_callers(f.group("other")).empty());
}

TEST_F(AcdQueuePages, SlotPaths)
{
    std::string g = std::to_string(group);
    static const struct {
        const char* name;
        const char* want; // "#" is the group id
    } rows[] = {
        { "wavfile3", "recordings/acd3_#.wav" },
        { "wavfile0", "recordings/acd0_#.wav" },
        { "wavfile9", "recordings/acd9_#.wav" },
        { "wavfile03", "recordings/acd3_#.wav" },
        // Web and REST input: only plain slots that exist.
        { "wavfile", "" },
        { "wavfile3a", "" },
        { "wavfile-3", "" },
        { "wavfile -3 ", "" },
        { "wavfile 3", "" },
        { "wavfile10", "" },
        { "wavfile99999999999", "" },
        { "wavfile../../x", "" },
        { "flag3", "" },
        { "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::string want = r.want;
        // The group id is known at run time while the table is static, so the "#" is replaced
        // here. Rows that expect "" have no "#" and stay as they are.
        if (size_t p = want.find('#'); p != std::string::npos)
            want.replace(p, 1, g);
        EXPECT_EQ(to_std(acd_wave_slot_path(group, S(r.name))), want);
    }
    // acd_recording_path puts the slot text into the path unchecked; the checks tested above
    // belong to acd_wave_slot_path.
    EXPECT_EQ(to_std(acd_recording_path(42, S("3"))), "recordings/acd3_42.wav");
}

// The rows sit on the borders of the format: 3599 is the last value without hours and 3600 the
// first with them. 90061 is 25 * 3600 + 60 + 1.
TEST_F(AcdQueuePages, MinutesAndSeconds)
{
    static const struct {
        int64_t seconds;
        const char* want;
    } rows[] = { { 0, "" }, { 59, "00:59" }, { 3599, "59:59" }, { 3600, "1:00:00" }, { 90061, "25:01:01" } };
    for (const auto& r : rows)
        EXPECT_EQ(to_std(format_mmss_duration(r.seconds)), r.want) << r.seconds;
}

// The ringing call is older than the waiting one, so it would be the first to go if closing went
// by age alone. The state test must leave it out.
TEST_F(AcdQueuePages, CloseLeavesRingingAndConnectedCalls)
{
    uint64_t now = fixture::wall_now();
    int ringing = f.queued_call(group, "ringing", now - 9000);
    int waiting = f.queued_call(group, "waiting", now - 5000);
    acd_close(group, S("70"));
    EXPECT_TRUE(was_logged("Closing ACD \"sales\" <sip:sales@pbx.example> and redirect calls to 70"));
    EXPECT_EQ(cell(cobjs, ringing, cobjs_is), "ringing");
    // The redirect sends the waiting call elsewhere but keeps its call object, so the row must
    // still be there.
    EXPECT_TRUE(row_exists(cobjs, waiting));
}

} // namespace
