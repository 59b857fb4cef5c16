// The instant-message queue on the wire: six extensions (102 to 107)
// register from one SIPp port, and the sender 100 from it too; one send
// of the "sendim" kind to the six puts five MESSAGEs on the wire at once
// and the sixth only after the first 200 (the order of SIPp's message
// log). With the answers withheld the sixth still leaves, once the drain
// timer finds the window's 1000 ms over.
#include <algorithm>
#include <regex>

#include <sys/time.h>
#include <time.h>

#include "tests/sip_call_fixture.h"

namespace {

using namespace sip_call_fixture;

struct traced {
    bool sent;
    std::string message;
    double at; // seconds of the day
};

inline std::vector<traced> trace_entries(const std::string& trace)
{
    std::vector<traced> out;
    const std::string mark = "----------------------------------------------- ";
    for (size_t at = trace.find(mark); at != std::string::npos; at = trace.find(mark, at + 1)) {
        size_t stamp = at + mark.size();
        if (stamp + 26 > trace.size())
            break;
        double seconds = atof(trace.substr(stamp + 11, 2).c_str()) * 3600 +
                         atof(trace.substr(stamp + 14, 2).c_str()) * 60 + atof(trace.substr(stamp + 17, 9).c_str());
        size_t line_end = trace.find('\n', stamp);
        size_t body = trace.find("\n\n", stamp);
        if (line_end == std::string::npos || body == std::string::npos)
            break;
        size_t end = trace.find("\n" + mark, body);
        traced t;
        t.sent = trace.substr(line_end + 1, body - line_end).find("sent") != std::string::npos;
        t.message = trace.substr(body + 2, end == std::string::npos ? std::string::npos : end - body - 2);
        t.at = seconds;
        out.push_back(t);
    }
    return out;
}

// Now as SIPp stamps its trace: local seconds of the day.
inline double local_seconds_of_day()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    tm local;
    localtime_r(&tv.tv_sec, &local);
    return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec + tv.tv_usec / 1e6;
}

class InstantMessage : public SipCall {
protected:
    void SetUp() override
    {
        if (!have("curl"))
            GTEST_SKIP() << "curl missing";
        http_port = free_loopback_port(SOCK_STREAM);
        extra_settings = { { "ip_http_port", "127.0.0.1:" + std::to_string(http_port) } };
        log_level = "8";
        setenv("TELSRVD_TEST_ROUTES", "1", 1);
        SipCall::SetUp();
        unsetenv("TELSRVD_TEST_ROUTES");
        if (HasFatalFailure() || IsSkipped())
            return;
        phones_port = free_loopback_port(SOCK_DGRAM);
        for (const char* user : { "100", "102", "103", "104", "105", "106", "107" }) {
            credentials c = fixture_user(user);
            write_users(std::string("user") + user + ".csv", c);
            ASSERT_EQ(sipp("call_register.xml", std::string("user") + user + ".csv", c, phones_port,
                           "-m 1 -timeout 10s"),
                      0)
                << report("call_register.xml");
        }
    }
    // The six MESSAGEs are answered after answer_ms.
    pid_t start_phones(int answer_ms)
    {
        return sipp_background("im_answer.xml", "called.csv", called, phones_port,
                               "-m 6 -d " + std::to_string(answer_ms) + " -timeout 90s");
    }
    std::string send_im()
    {
        return run_output("curl -s --retry 30 --retry-connrefused --retry-delay 1 'http://127.0.0.1:" +
                          std::to_string(http_port) +
                          "/test/sendim?from=100@localhost&to=102@localhost,103@localhost,104@localhost,"
                          "105@localhost,106@localhost,107@localhost&body=hello'");
    }
    // Each MESSAGE's first arrival (retransmissions left out), in order,
    // and the first 200 sent.
    void read_log(std::vector<traced>& messages, double& first_answer)
    {
        first_answer = -1;
        std::set<std::string> seen;
        for (const traced& t : trace_entries(read_file(dir + "/im_answer.xml.msg"))) {
            if (t.sent) {
                if (first_answer < 0 && t.message.rfind("SIP/2.0 200", 0) == 0)
                    first_answer = t.at;
                continue;
            }
            if (t.message.rfind("MESSAGE ", 0) != 0)
                continue;
            if (seen.insert(sip_header(t.message, "To")).second)
                messages.push_back(t);
        }
    }
    int http_port = 0, phones_port = 0;
};

TEST_F(InstantMessage, FiveGoAtOnceTheSixthAfterTheFirstAnswer)
{
    // Answered within the window: the 200 frees the place, not the age.
    pid_t phones = start_phones(400);
    double requested = local_seconds_of_day();
    EXPECT_EQ(send_im(), "destinations=6") << err;
    EXPECT_EQ(wait_peer(phones), 0) << report("im_answer.xml") << err;
    std::vector<traced> messages;
    double first_answer = 0;
    read_log(messages, first_answer);
    ASSERT_EQ(messages.size(), 6u) << read_file(dir + "/im_answer.xml.msg");
    std::set<std::string> to;
    for (size_t i = 0; i < messages.size(); i++) {
        SCOPED_TRACE(i);
        const std::string& m = messages[i].message;
        EXPECT_TRUE(std::regex_match(sip_header(m, "Call-ID"), std::regex("[0-9a-z]{8}@pbx"))) << m;
        EXPECT_TRUE(std::regex_match(sip_header(m, "Subject"), std::regex("IM[0-9a-z]{8}"))) << m;
        EXPECT_EQ(sip_body(m), "hello") << m;
        to.insert(sip_header(m, "To"));
        // The first five are not timed here: on a loaded machine the SIP
        // side can still be writing them when SIPp's first 200 goes out
        // (the withheld-answer test shows they leave before any answer).
        // A place frees at the first 200, or (a loaded machine's SIPp
        // answering late) when the window's second is over: never before.
        if (i == 5) {
            EXPECT_GE(messages[i].at, std::min(first_answer, requested + 0.95));
        }
    }
    // Six recipients, the sender (registered on the same port) none.
    EXPECT_EQ(to.size(), 6u);
    for (const std::string& t : to)
        EXPECT_EQ(t.find("sip:100@"), std::string::npos) << t;
    EXPECT_NE(err.find("Sending IM from \"Phone Extension 100\" <sip:100@localhost> to \"Phone Extension 107\" <sip:107@localhost> (1 destinations)"),
              std::string::npos)
        << err;
}

TEST_F(InstantMessage, WithTheAnswersWithheldTheDrainTimerSendsTheSixth)
{
    pid_t phones = start_phones(6000);
    double requested = local_seconds_of_day();
    EXPECT_EQ(send_im(), "destinations=6") << err;
    EXPECT_EQ(wait_peer(phones), 0) << report("im_answer.xml") << err;
    std::vector<traced> messages;
    double first_answer = 0;
    read_log(messages, first_answer);
    ASSERT_EQ(messages.size(), 6u) << read_file(dir + "/im_answer.xml.msg");
    // Before any answer, and not inside the second of the messages in
    // flight, which were made after the request (arrival times: on a loaded
    // machine the first may leave late, so the request is the reference).
    EXPECT_LT(messages[5].at, first_answer);
    for (size_t i = 0; i < 5; i++)
        EXPECT_LT(messages[i].at, first_answer) << i;
    EXPECT_GT(messages[5].at - requested, 0.95);
    for (size_t i = 1; i < 5; i++)
        EXPECT_LT(messages[i].at - messages[0].at, 0.95) << i;
}

} // namespace
