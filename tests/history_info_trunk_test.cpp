// History-Info on the road from an extension out through a trunk
// (tests/sip_call_fixture.h): the entries of the incoming INVITE, the one
// call control adds for its request URI and the one for the trunk target
// reach the SIPp carrier, numbered and printed as RFC 7044 asks.
#include "tests/sip_call_fixture.h"

#include <regex>

namespace {

// The History-Info values of a request, header by header and comma by comma.
std::vector<std::string> history_values(const std::string& message)
{
    std::vector<std::string> out;
    std::istringstream lines(message);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            break;
        if (line.rfind("History-Info:", 0) != 0)
            continue;
        std::string value = line.substr(13);
        std::stringstream parts(value);
        for (std::string part; std::getline(parts, part, ',');) {
            size_t a = part.find_first_not_of(' ');
            out.push_back(a == std::string::npos ? "" : part.substr(a));
        }
    }
    return out;
}

// hi-targeted-to-uri in brackets and the hi-index of RFC 7044 9:
// 1*DIGIT *("." 1*DIGIT).
const std::regex hi_entry(R"(<(sip|sips|tel):[^ <>]+>;index=([0-9]+(\.[0-9]+)*))");

std::vector<std::string> indexes(const std::vector<std::string>& values)
{
    std::vector<std::string> out;
    for (const std::string& v : values) {
        std::smatch m;
        out.push_back(std::regex_match(v, m, hi_entry) ? m[2].str() : "bad: " + v);
    }
    return out;
}

// The trunk passes History-Info on ("use_history" "true").
class HistoryInfoTrunk : public SipCallCarrier {
protected:
    HistoryInfoTrunk() { trunk_columns = "<use_history>true</use_history>"; }
    std::vector<std::string> carrier_history(const char* caller_scenario)
    {
        pid_t carrier = sipp_background("carrier_refuses_486.xml", "called.csv", called, carrier_port,
                                        "-m 1 -timeout 60s");
        pid_t caller_run = sipp_background(caller_scenario, "caller.csv", caller, uac_port,
                                           "-m 1 -timeout 60s -s 0891234567");
        int status = 0;
        EXPECT_TRUE(wait_for_exit(caller_run, status, 70000));
        guard.reaped(caller_run);
        EXPECT_TRUE(exited_with(status, 0)) << report(caller_scenario);
        EXPECT_TRUE(wait_for_exit(carrier, status, 70000));
        guard.reaped(carrier);
        std::vector<std::string> invites = received_invites(read_file(dir + "/carrier_refuses_486.xml.msg"));
        if (invites.empty())
            return { "no INVITE" };
        return history_values(invites[0]);
    }
};

// The caller's entry "1", the request URI's "1.1" nested under it, the
// trunk target "1.1.1" under that.
TEST_F(HistoryInfoTrunk, IncomingEntriesAreKeptAndNumberedOn)
{
    std::vector<std::string> values = carrier_history("caller_history_fails.xml");
    EXPECT_EQ(indexes(values), (std::vector<std::string>{ "1", "1.1", "1.1.1" }));
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0], "<sip:a@x>;index=1");
    EXPECT_NE(values[1].find("sip:0891234567@"), std::string::npos) << values[1];
    EXPECT_NE(values[2].find("sip:0891234567@127.0.0.1:" + std::to_string(carrier_port)), std::string::npos)
        << values[2];
}

// Without History-Info the request URI's entry is "1".
TEST_F(HistoryInfoTrunk, EmptyListStartsAtOne)
{
    EXPECT_EQ(indexes(carrier_history("attendant_caller_fails.xml")), (std::vector<std::string>{ "1", "1.1" }));
}

} // namespace
