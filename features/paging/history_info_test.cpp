// History-Info numbering and the stored form, on a call object and its
// caller leg of call control's harness.
#include "features/paging/history_info.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>

#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "sip/message/sip_uri.h"

namespace {

using namespace control_test;

std::vector<str> words(std::initializer_list<const char*> items)
{
    std::vector<str> out;
    for (const char* s : items)
        out.push_back(str_from_cstr(s));
    return out;
}

std::string text(const std::vector<str>& list) { return to_std(history_info_text(list)); }

// hi-entry of RFC 7044 as we print it: a bracketed URI without blanks and
// the index parameter (hi-index = 1*DIGIT *("." 1*DIGIT)).
const std::regex entry_form(R"(<[a-z]+:[^ <>]+>;index=[0-9]+(\.[0-9]+)*)");

TEST(HistoryInfo, AddsTheRequestUriEntry)
{
    static const struct {
        std::initializer_list<const char*> have;
        const char* request;
        const char* want;
    } rows[] = {
        { {}, "sip:200@pbx.example", "<sip:200@pbx.example>;index=1" },
        { { "<sip:a@x>;index=1" }, "sip:200@pbx.example", "<sip:a@x>;index=1 <sip:200@pbx.example>;index=1.1" },
        // Already there (the comparison ignores host case): nothing added.
        { { "<sip:a@x>;index=1", "<sip:200@PBX.example>;index=1.1" }, "sip:200@pbx.example",
          "<sip:a@x>;index=1 <sip:200@PBX.example>;index=1.1" },
        // A last entry without an index numbers the new one from scratch.
        { { "<sip:a@x>" }, "sip:b@y", "<sip:a@x> <sip:b@y>;index=1" },
        { { "<sip:a@x>;index=1.2.3" }, "sip:b@y", "<sip:a@x>;index=1.2.3 <sip:b@y>;index=1.2.3.1" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.want);
        std::vector<str> list = words(r.have);
        sip_uri uri;
        sip_uri_from_text(uri, str_from_cstr(r.request));
        history_info_add_request_uri(list, uri);
        sip_uri_destroy(uri);
        EXPECT_EQ(text(list), r.want);
    }
}

TEST(HistoryInfo, StoredFormSplitsBackIntoTheEntries)
{
    std::vector<str> list;
    history_info_split(S("<sip:a@x>;index=1  <sip:b@y>;index=1.1 "), list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(to_std(list[1]), "<sip:b@y>;index=1.1");
    history_info_split(str(), list);
    EXPECT_TRUE(list.empty());
}

// The stored form is split at blanks, so the blanks and quotes of a
// Reason must not survive unescaped.
TEST(HistoryInfo, ReasonIsEscapedIntoTheUri)
{
    std::vector<str> list = words({ "<sip:a@x>;index=1" });
    history_info_append(list, S("sip:300@carrier.example"), 1, S("SIP;cause=302;text=\"Moved Temporarily\""));
    ASSERT_EQ(list.size(), 2u);
    std::string entry = to_std(list[1]);
    EXPECT_EQ(entry.find(' '), std::string::npos) << entry;
    EXPECT_EQ(entry.find('"'), std::string::npos) << entry;
    EXPECT_NE(entry.find("?Reason=SIP"), std::string::npos) << entry;
    EXPECT_TRUE(std::regex_match(entry, entry_form)) << entry;
    std::vector<str> back;
    history_info_split(history_info_text(list), back);
    EXPECT_EQ(back.size(), 2u);
    // No reason: no header.
    history_info_append(list, S("sip:301@carrier.example"), 2, str());
    EXPECT_EQ(to_std(list[2]), "<sip:301@carrier.example>;index=1.1.2");
}

class HistoryTargets : public ::testing::Test {
protected:
    std::unique_ptr<harness> h = std::make_unique<harness>();
};

// The counter is the call object's: a second attempt numbers 2 although
// the first attempt's entry was never stored on the leg.
TEST_F(HistoryTargets, NumbersTargetsPerCallObject)
{
    int call = h->add_call("c1@host");
    int leg = create_leg(true, S("p1"), S("c1@host"), S("<sip:200@pbx.example>"), S("<sip:100@pbx.example>"),
                         call, false);
    set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
    set(legs, leg, legs_history, S("<sip:100@pbx.example>;index=1"), false, false);
    std::vector<str> list;
    history_info_add_target(call, S("sip:0301@carrier.example"), str(), list);
    EXPECT_EQ(text(list), "<sip:100@pbx.example>;index=1 <sip:0301@carrier.example>;index=1.1");
    history_info_add_target(call, S("sip:0302@carrier.example"), str(), list);
    EXPECT_EQ(text(list), "<sip:100@pbx.example>;index=1 <sip:0302@carrier.example>;index=1.2");
    EXPECT_EQ(cell(cobjs, call, cobjs_history), "2");
    for (const str& e : list)
        EXPECT_TRUE(std::regex_match(to_std(e), entry_form)) << to_std(e);
    // A call object that is gone still gives the target's own entry.
    history_info_add_target(call + 100, S("sip:x@y"), str(), list);
    EXPECT_EQ(text(list), "<sip:x@y>;index=1");
}

} // namespace
