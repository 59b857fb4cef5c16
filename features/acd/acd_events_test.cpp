// The event URL forms and the call record posted (the postings themselves:
// tests/acd_event_post_test.cpp, which links the document writers).
#include "features/acd/acd_events.h"

#include <gtest/gtest.h>

#include "calls/acd_entry.h"
#include "calls/feature_services.h"
#include "features/acd/acd_test_util.h"
#include "net/web_client.h"

namespace {

using namespace acd_test;

// The rows cover the four scheme words, extra colons and slashes, and texts that must come back
// unchanged, with and without a colon.
TEST(AcdEventUrl, SchemeWordsAndPlainUrls)
{
    static const struct {
        const char* setting;
        const char* url;
        bool json;
    } rows[] = {
        { "json://127.0.0.1:8080/ev", "http://127.0.0.1:8080/ev", true },
        { "jsons:host.example/ev", "https://host.example/ev", true },
        { "jsons:::///host/ev", "https://host/ev", true },
        { "soap://host/acd", "http://host/acd", false },
        { "soaps://host/acd", "https://host/acd", false },
        { "http://host/acd", "http://host/acd", false },
        { "https://host:8443/acd?x=1", "https://host:8443/acd?x=1", false },
        { "host/acd", "host/acd", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.setting);
        // Starts as the opposite of the expected value, so the check fails if the function leaves
        // it unwritten.
        bool json = !r.json;
        EXPECT_EQ(to_std(acd_event_url(S(r.setting), json)), r.url);
        EXPECT_EQ(json, r.json);
    }
}

class AcdEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The hooks are global; they are saved here and put back in TearDown.
        saved = feature_hooks;
        group = f.group("sales");
        agent = f.agent("40");
        call = f.queued_call(group, "waiting", fixture::wall_now() - 12000, "\"Jo\" <sip:201@pbx.example>");
        set(cobjs, call, cobjs_id, S("abc@host"), false, false);
    }
    void TearDown() override { feature_hooks = saved; }
    feature_services saved;
    fixture f;
    int group = 0, agent = 0, call = 0;
};

// An empty event falls back to the call's own "waiting", while a given one replaces it. The stored
// agent ids decide the names: "#" stands for the real agent, and both "" and "0" must give none.
TEST_F(AcdEvents, EntryFromTheCallObject)
{
    static const struct {
        const char* event;
        const char* i7; // "now-12" or a literal
        const char* ia;
        const char* i3;
        const char* state;
        int duration;
        bool agent;
    } rows[] = {
        { "", "now-12", "", "", "waiting", 12, false },
        { "terminated", "now-12", "#", "#", "terminated", 12, true },
        { "connected", "now-12", "0", "0", "connected", 12, false },
        // Before admission there is no queue time: 0, not the epoch.
        { "ringing", "", "", "", "ringing", 0, false },
        { "ringing", "0.0", "", "", "ringing", 0, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.event) + "/" + r.i7);
        std::string i7 = r.i7;
        // The start time is taken afresh for each row. Since the duration is cut to whole seconds,
        // up to a second may pass before the check and it still reads 12.
        if (i7 == "now-12")
            i7 = to_std(format_sec_ms(fixture::wall_now() - 12000));
        set(cobjs, call, cobjs_i7, S(i7.c_str()), false, false);
        std::string id = std::to_string(agent);
        set(cobjs, call, cobjs_ia, S(std::string(r.ia) == "#" ? id.c_str() : r.ia), false, false);
        set(cobjs, call, cobjs_i3, S(std::string(r.i3) == "#" ? id.c_str() : r.i3), false, false);
        acd_entry e;
        acd_entry_init(e);
        acd_entry_from_call(e, call, S(r.event));
        EXPECT_EQ(to_std(e.callid), "abc@host");
        EXPECT_EQ(to_std(e.from), "\"Jo\" <sip:201@pbx.example>");
        EXPECT_EQ(to_std(e.state), r.state);
        EXPECT_EQ(e.duration, r.duration);
        EXPECT_EQ(to_std(e.extension), r.agent ? "40" : "");
        EXPECT_EQ(to_std(e.agent), r.agent ? "40" : "");
        EXPECT_EQ(to_std(e.reason), "");
        acd_entry_destroy(e);
    }
}

// The fixture's group has no "soap_welcome", so acd_send_event must return before it builds a
// request.
TEST_F(AcdEvents, NoUrlNoPosting)
{
    web_clients_install_source();
    acd_send_event(group, call, S("waiting"), str());
    // Only the first character is compared, because the count is the start of the text; a queued
    // request would make it another digit.
    EXPECT_EQ(to_std(web_requests_size()).substr(0, 1), "0");
}

} // namespace
