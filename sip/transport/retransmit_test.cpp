// Retransmission, response matching and the challenge answer on the
// virtual clock: what is posted to the control side and when.
#include "sip/transport/retransmit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ip_address.h"
#include "crypto/hash.h"
#include "runtime/log_test_util.h"
#include "sip/message/sip_message.h"
#include "sip/transport/send_packet.h"
#include "sip/transport/transport_test_util.h"

namespace {

std::vector<sip_message> timeouts;
void record_timeout(sip_message& r)
{
    timeouts.push_back(r);
}

class Retransmit : public ::testing::Test {
protected:
    void SetUp() override
    {
        sip_test::reset_all();
        log_capture_all();
        timeouts.clear();
        saved = timeout_response_sink;
        timeout_response_sink = record_timeout;
    }
    void TearDown() override
    {
        timeout_response_sink = saved;
        pending_table_reset();
    }
    void (*saved)(sip_message&) = nullptr;
};

sip_message request(const char* method)
{
    name_addr from, to;
    name_addr_from_text(from, str_from_cstr("<sip:alice@example.test>;tag=ft"));
    name_addr_from_text(to, str_from_cstr("<sip:bob@example.test>"));
    sip_message m;
    make_request(m, str_from_cstr(method), from, to, str_from_cstr("call-1"), str());
    sip_uri_from_text(m.request_uri, str_from_cstr("sip:bob@example.test"));
    m.destinations = str_from_cstr("udp 192.0.2.5 5070");
    return m;
}

std::vector<sip_test::posted_message> sends()
{
    std::vector<sip_test::posted_message> out;
    for (auto& m : sip_test::take_messages())
        if (m.type == 58)
            out.push_back(m);
    return out;
}

packet_ref first_packet()
{
    auto all = pending_packets_of(str_from_cstr("call-1"));
    return all.empty() ? packet_ref() : all.front();
}

// A response to the pending request as the peer would send it.
sip_message answer(int status, const char* reason)
{
    sip_message r;
    make_response(r, status, str_from_cstr(reason), packet_ref_get(first_packet())->message);
    return r;
}

// Milliseconds after the first send at which the request was written, up
// to the end of its life.
std::vector<int> send_times()
{
    std::vector<int> times;
    for (int ms = 0; ms <= 33000; ms += 100) {
        for (size_t i = sends().size(); i > 0; i--)
            times.push_back(ms);
        sip_test::advance_ms(100);
    }
    return times;
}

std::string via_branch(const sip_test::posted_message& m)
{
    for (const auto& [code, line] : sip_test::form_records(m.form()))
        if (line.rfind("Via: ", 0) == 0) {
            size_t b = line.find(";branch=");
            return line.substr(b, line.find_first_of(";\r", b + 1) - b);
        }
    return "";
}

std::string header(const sip_test::posted_message& m, const std::string& name)
{
    for (const auto& [code, line] : sip_test::form_records(m.form()))
        if (line.rfind(name + ": ", 0) == 0)
            return line.substr(name.size() + 2, line.size() - name.size() - 4);
    return "";
}

TEST_F(Retransmit, UnansweredRequestsAreResentThenTimeOut)
{
    static const struct {
        const char* method;
        std::vector<int> times;
    } rows[] = {
        { "INVITE", { 0, 500, 1500, 3500, 7500, 15500, 31500 } },
        { "OPTIONS",
          { 0, 500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500 } },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.method);
        sip_test::reset_all();
        timeouts.clear();
        register_call_id(str_from_cstr("call-1"), str_from_cstr("ft"), 1);
        send_packet(request(r.method));
        EXPECT_EQ(send_times(), r.times);
        ASSERT_EQ(timeouts.size(), 1u);
        EXPECT_EQ(timeouts[0].status, 408);
        EXPECT_EQ(to_std(timeouts[0].reason), "Request Timeout");
        EXPECT_TRUE(timeouts[0].locally_made);
        EXPECT_EQ(to_std(timeouts[0].cseq_method), r.method);
        EXPECT_EQ(pending_table_size(), 0);
    }
}

TEST_F(Retransmit, ResponsesStopTheResends)
{
    static const struct {
        int status;
        bool handled_here;
        bool times_out;
    } rows[] = {
        { 100, true, true },   // provisional: stops, no 408 spared
        { 180, false, true },  // dispatched, still unanswered
        { 200, false, false }, // final: answered, no 408
        { 486, false, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.status);
        sip_test::reset_all();
        timeouts.clear();
        register_call_id(str_from_cstr("call-1"), str_from_cstr("ft"), 1);
        send_packet(request("OPTIONS"));
        sends();
        sip_message response = answer(r.status, "x");
        EXPECT_EQ(message_repetition(response), r.handled_here);
        sip_test::advance_ms(33000);
        EXPECT_TRUE(sends().empty()) << "no resend after the response";
        EXPECT_EQ(timeouts.size(), r.times_out ? 1u : 0u);
    }
}

TEST_F(Retransmit, LateAnswerOfAnEarlierTransactionIsHandledHere)
{
    register_call_id(str_from_cstr("call-1"), str_from_cstr("ft"), 1);
    send_packet(request("INVITE"));
    sends();
    sip_message late = answer(486, "Busy Here");
    late.cseq -= 1;
    EXPECT_TRUE(message_repetition(late));
    auto s = sends();
    ASSERT_EQ(s.size(), 1u) << "an ACK for the late final answer";
    EXPECT_EQ(sip_test::form_records(s[0].form())[0].second.substr(0, 4), "ACK ");
}

// Two NOTIFYs of one subscription in flight: the answer to the first,
// read after the second went out, still ends the first's resends (it
// answers a pending transaction, not an earlier one).
TEST_F(Retransmit, AnswerToAnOlderPendingRequestStopsItsResends)
{
    register_call_id(str_from_cstr("call-1"), str_from_cstr("ft"), 1);
    for (uint32_t cseq : { 2u, 3u }) {
        sip_message m = request("NOTIFY");
        m.cseq = cseq;
        send_packet(m);
    }
    ASSERT_EQ(sends().size(), 2u);
    std::vector<sip_message> answers;
    for (const packet_ref& ref : pending_packets_of(str_from_cstr("call-1"))) {
        sip_message r;
        make_response(r, 200, str_from_cstr("OK"), packet_ref_get(ref)->message);
        answers.push_back(r);
    }
    ASSERT_EQ(answers.size(), 2u);
    ASSERT_LT(answers[0].cseq, answers[1].cseq);
    EXPECT_FALSE(message_repetition(answers[0]));
    sip_test::advance_ms(2000);
    auto resent = sends();
    EXPECT_FALSE(resent.empty());
    for (const auto& m : resent)
        EXPECT_EQ(header(m, "CSeq"), std::to_string(answers[1].cseq) + " NOTIFY") << "only the second is resent";
    EXPECT_FALSE(message_repetition(answers[1]));
    sip_test::advance_ms(33000);
    EXPECT_TRUE(sends().empty());
    EXPECT_TRUE(timeouts.empty());
}

TEST_F(Retransmit, ChallengeIsAnsweredOnce)
{
    register_call_id(str_from_cstr("call-1"), str_from_cstr("ft"), 1);
    sip_message m = request("OPTIONS");
    m.credentials.push_back({ str_from_cstr("alice"), str_from_cstr("secret") });
    send_packet(m);
    auto first = sends();
    ASSERT_EQ(first.size(), 1u);
    uint32_t cseq = packet_ref_get(first_packet())->message.cseq;

    sip_message challenge = answer(401, "Unauthorized");
    add_header(challenge, str_from_cstr("WWW-Authenticate"),
               str_from_cstr("Digest realm=\"example.test\",nonce=\"abc\",qop=\"auth\""));
    EXPECT_TRUE(message_repetition(challenge));
    auto again = sends();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NE(via_branch(again[0]), via_branch(first[0]));
    EXPECT_EQ(header(again[0], "CSeq"), std::to_string(cseq + 1) + " OPTIONS");
    std::string auth = header(again[0], "Authorization");
    EXPECT_EQ(auth.rfind("Digest realm=\"example.test\",nonce=\"abc\",response=\"", 0), 0u) << auth;
    EXPECT_NE(auth.find("qop=auth,nc=00000001,cnonce="), std::string::npos) << auth;
    EXPECT_TRUE(was_logged("Answer challenge with username alice"));

    // The answer's own challenge is passed on: no third request.
    auto all = pending_packets_of(str_from_cstr("call-1"));
    ASSERT_EQ(all.size(), 2u);
    sip_message second;
    make_response(second, 401, str_from_cstr("Unauthorized"), packet_ref_get(all[1])->message);
    add_header(second, str_from_cstr("WWW-Authenticate"),
               str_from_cstr("Digest realm=\"example.test\",nonce=\"def\",qop=\"auth\""));
    EXPECT_FALSE(message_repetition(second));
    EXPECT_TRUE(sends().empty());
}

TEST_F(Retransmit, RepeatedRequestGetsTheStoredAnswer)
{
    // The request as received, answered with a final response kept pending.
    sip_message received;
    sip_message_from_text(received, str_from_cstr(
        "INVITE sip:bob@example.test SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.5:5070;branch=z9hG4bKx\r\n"
        "From: <sip:alice@example.test>;tag=ft\r\nTo: <sip:bob@example.test>\r\n"
        "Call-ID: call-1\r\nCSeq: 7 INVITE\r\nContent-Length: 0\r\n\r\n"));
    received.connection = str_from_cstr("udp:1");
    received.transport = 1;
    received.remote_address.address = parse_ip_address(str_from_cstr("192.0.2.5"));
    received.remote_address.port = 5070;
    sip_message busy;
    make_response(busy, 486, str_from_cstr("Busy Here"), received);
    send_packet(busy);
    ASSERT_EQ(sends().size(), 1u);
    // While its own retransmission runs, a repeat is passed over.
    sip_message repeat = received;
    EXPECT_FALSE(message_repetition(repeat));
    packet_ref p = first_packet();
    ASSERT_TRUE(packet_ref_get(p) != nullptr);
    clear(packet_ref_get(p)->retransmit_timer);
    EXPECT_TRUE(message_repetition(repeat));
    EXPECT_EQ(sends().size(), 1u) << "the stored answer again";
    // The ACK ends the answer's retransmission.
    sip_message ack = received;
    ack.method = str_from_cstr("ACK");
    ack.cseq_method = str_from_cstr("ACK");
    ack.cseq = 7;
    EXPECT_FALSE(message_repetition(ack));
}

} // namespace
