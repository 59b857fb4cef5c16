/*
 * Checks the fields sent for a new call by replacing the action-URL hook with a recorder and
 * comparing what arrives. The fixture builds one call with a leg, a trunk and an extension in a
 * harness of its own; each test then varies the arguments or a row and sends. The recorder writes
 * to a list with static lifetime, which is why it is emptied before each test. Field values are
 * read back through a map keyed by field name.
 */
#include "calls/control/new_call_url.h"

#include <gtest/gtest.h>
#include <map>
#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "core/records.h"

using namespace control_test;

namespace {

struct request {
    std::string url;
    std::vector<std::pair<std::string, std::string>> fields;
};
// The hook lambda captures nothing, so it reaches the recorded requests through this function
// static, which outlives each fixture object.
std::vector<request>& requests()
{
    static std::vector<request> v;
    return v;
}

class NewCallUrl : public ::testing::Test {
protected:
    void SetUp() override
    {
        requests().clear();
        call_hooks.send_action_url = [](int, const str& url, const std::vector<str_pair>& vars) {
            request r{ to_std(url), {} };
            for (const str_pair& v : vars)
                r.fields.push_back({ to_std(v.first), to_std(v.second) });
            requests().push_back(r);
        };
        // A caller under "+1" and a callee under "+49", so that both nanpa branches are covered:
        // the dropped "+1" and the added "011".
        call = h.add_call("abc@host", "\"Bob\" <sip:+12125551234@pbx.example>",
                          "<sip:+4930123@pbx.example>");
        set(cobjs, call, cobjs_lang, S("de"), false, false);
        set(cobjs, call, cobjs_clip, S("false"), false, false);
        leg = create_leg(true, S("7"), S("abc@host"), S("<sip:a@x>"), S("<sip:b@x>"), call, false);
        set(legs, leg, legs_source, S("udp:127.0.0.1:5062"), false, false);
        trunk = create_row(trunks, false);
        set(trunks, trunk, trunks_name, S("Carrier"), false, false);
        ext = h.add_extension("100");
    }
    std::map<std::string, std::string> sent_fields(size_t i = 0)
    {
        // An index past the recorded requests gives an empty map. A repeated field name would keep
        // its last value here, hence the separate size check on the raw list in the first test.
        std::map<std::string, std::string> out;
        if (i < requests().size())
            for (const auto& [k, v] : requests()[i].fields)
                out[k] = v;
        return out;
    }

    harness h;
    int call = 0, leg = 0, trunk = 0, ext = 0;
};

TEST_F(NewCallUrl, DescribesTheCallWithEveryNumberForm)
{
    // Trunk 0 without loopback must still send a "trunk" field, with an empty value.
    send_new_call_action_url(call, leg, h.domain, S("http://crm.example/new"), S("+33123"), false,
                             0, ext);
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].url, "http://crm.example/new");
    std::map<std::string, std::string> want = {
        { "id", std::to_string(call) },
        { "callid", "abc@host" },
        { "domain", "pbx.example" },
        { "lang", "de" },
        { "clip", "false" },
        { "trunk", "" },
        { "extension", "100" },
        { "source", "udp:127.0.0.1:5062" },
        { "from", "\"Bob\" <sip:+12125551234@pbx.example>" },
        { "from-display", "Bob" },
        { "from-ani-raw", "+12125551234" },
        { "from-ani-plus", "+12125551234" },
        { "from-ani", "+12125551234" },
        { "from-ani-e164", "12125551234" },
        { "from-ani-nanpa", "2125551234" },
        { "from-ani-row", "0012125551234" },
        { "to", "<sip:+4930123@pbx.example>" },
        { "to-display", "" },
        { "to-ani-raw", "+4930123" },
        { "to-ani-plus", "+4930123" },
        { "to-ani", "+4930123" },
        { "to-ani-e164", "4930123" },
        { "to-ani-nanpa", "0114930123" },
        { "to-ani-row", "004930123" },
        { "target", "+33123" },
        { "target-ani", "+33123" },
        { "target-ani-e164", "33123" },
        { "target-ani-nanpa", "01133123" },
        { "target-ani-plus", "+33123" },
        { "target-ani-row", "0033123" },
    };
    EXPECT_EQ(sent_fields(), want);
    // Keys are unique.
    EXPECT_EQ(requests()[0].fields.size(), want.size());
}

TEST_F(NewCallUrl, NonNumbersLoseTheirFirstCharacterInDiallingForms)
{
    set(cobjs, call, cobjs_from, S("<sip:alice@pbx.example>"), false, false);
    send_new_call_action_url(call, leg, h.domain, S("http://x/"), S("100"), false, 0, 0);
    std::map<std::string, std::string> f = sent_fields();
    EXPECT_EQ(f["from-ani-plus"], "alice");
    // Without a plus the e164 form keeps the whole text; only the nanpa and row forms cut the "a".
    EXPECT_EQ(f["from-ani-e164"], "alice");
    EXPECT_EQ(f["from-ani-nanpa"], "011lice");
    EXPECT_EQ(f["from-ani-row"], "00lice");
    // The target "100" has no plus either: the row form drops the "1" and puts "00" before the
    // "00" that is left.
    EXPECT_EQ(f["target-ani-row"], "0000");
}

TEST_F(NewCallUrl, TrunkFieldByOrigin)
{
    static const struct {
        bool loopback;
        bool on_trunk;
        bool from_extension;
        const char* trunk;
        const char* extension;
    } rows[] = {
        { false, false, true, "", "100" },
        { true, false, false, "lo", "" },
        { false, true, false, "Carrier", "" },
        { false, true, true, "Carrier", "100" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.trunk) + "/" + r.extension);
        // All rows share one fixture, so the list is cleared for each row; otherwise sent_fields()
        // would keep returning the first row's request.
        requests().clear();
        send_new_call_action_url(call, leg, h.domain, S("http://x/"), S("200"), r.loopback,
                                 r.on_trunk ? trunk : 0, r.from_extension ? ext : 0);
        EXPECT_EQ(sent_fields()["trunk"], r.trunk);
        EXPECT_EQ(sent_fields()["extension"], r.extension);
    }
}

TEST_F(NewCallUrl, EmptyAddressSendsNothing)
{
    send_new_call_action_url(call, leg, h.domain, S(""), S("200"), false, 0, ext);
    EXPECT_TRUE(requests().empty());
}

} // namespace
