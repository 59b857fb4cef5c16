// SIP requests and faxes over REST on the bench: what goes to the SIP
// stack, which of its answers reach the client (the first final one of a
// waiting request only), the deadline, the async mark and its end with the
// connection, and the checks on From, the method and the fax's number and
// pages.
#include <gtest/gtest.h>

#include <vector>

#include "core/encoding.h"
#include "core/str_literal.h"
#include "net/connection.h"
#include "net/received_packet_test_util.h"
#include "web/rest/rest_test_util.h"
#include "web/rest/user_sip.h"

namespace {

using rest_test::rest_reply;

struct posted {
    std::string tag, text, transport;
};
std::vector<posted>& packets()
{
    static std::vector<posted> out;
    return out;
}
void record_packet(const str& tag, const str& text, const socket_address&, const socket_address&,
                   const str& transport)
{
    packets().push_back({ to_std(tag), to_std(text), to_std(transport) });
}

// A send record of the SIP stack holding text whole.
str send_record(const std::string& text)
{
    return tlv_append(54, from_std(text));
}

std::string invite(const std::string& from)
{
    return "INVITE sip:101@pbx.example SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1;branch=z9hG4bK1\r\nFrom: " + from +
           ";tag=1\r\nTo: <sip:101@pbx.example>\r\nCall-ID: c1\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
}

std::string json_string(const std::string& text)
{
    str out;
    str_format1(out, "%j", format_arg_string(from_std(text)));
    return to_std(out);
}

class UserSip : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        packets().clear();
        me = account("100");
        other = account("101");
    }
    connection& as_user(int account_id)
    {
        connection& c = client();
        session(c, SESSION_USER, account_domain(account_id), account_id);
        return c;
    }
    int me = 0, other = 0;
    const std::string path = "/rest/user/100@pbx.example/sip";
};

TEST_F(UserSip, WaitsForTheFirstFinalResponse)
{
    received_packets inbox(record_packet);
    connection& c = as_user(me);
    std::string text = invite("\"Me\" <sip:100@PBX.example>");
    rest_reply none = request(c, "POST", path, json_string(text));
    EXPECT_EQ(none.status, 0) << "answered when the stack answers";
    inbox.deliver();
    ASSERT_EQ(packets().size(), 1u);
    EXPECT_EQ(packets()[0].tag, "rest:" + std::to_string(c.id));
    EXPECT_EQ(packets()[0].text, text);
    EXPECT_EQ(packets()[0].transport, "tcp");
    EXPECT_EQ(c.account_id, me);
    EXPECT_TRUE(rest_sip_waiting(c.id));
    static const struct {
        const char* text;
        int status; // 0: nothing reaches the client
    } rows[] = {
        { "SIP/2.0 100 Trying\r\n\r\n", 0 },
        { "SIP/2.0 180 Ringing\r\n\r\n", 0 },
        { "BYE sip:100@pbx.example SIP/2.0\r\n\r\n", 0 },
        { "SIP/2.0 486 Busy Here\r\nCSeq: 1 INVITE\r\n\r\n", 200 },
        { "SIP/2.0 486 Busy Here\r\nCSeq: 1 INVITE\r\n\r\n", 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_TRUE(rest_sip_async_reply(domain, c.id, send_record(r.text), empty_str));
        std::vector<rest_reply> got = replies(c);
        ASSERT_EQ(got.size(), r.status == 0 ? 0u : 1u);
        if (r.status != 0) {
            EXPECT_EQ(got[0].status, 200);
            EXPECT_EQ(got[0].header("Content-Type"), "application/json");
            EXPECT_EQ(got[0].body, json_string(r.text));
        }
    }
    EXPECT_FALSE(rest_sip_waiting(c.id));
    EXPECT_FALSE(rest_sip_async_reply(domain, 999999, send_record("SIP/2.0 200 OK\r\n\r\n"), empty_str))
        << "a connection that is gone";
}

TEST_F(UserSip, DeadlineAnswers504)
{
    received_packets inbox(record_packet);
    connection& c = as_user(me);
    request(c, "POST", path, json_string(invite("<sip:100@pbx.example>")));
    advance_s(REST_SIP_DEADLINE_S - 0.5);
    EXPECT_TRUE(replies(c).empty());
    advance_s(1);
    std::vector<rest_reply> got = replies(c);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].status, 504);
    EXPECT_EQ(got[0].reason, "Gateway Timeout");
    rest_sip_async_reply(domain, c.id, send_record("SIP/2.0 486 Busy Here\r\n\r\n"), empty_str);
    EXPECT_TRUE(replies(c).empty()) << "too late: the request was answered";
}

TEST_F(UserSip, AsyncAnswersAtOnceAndDropsEverythingUntilTheConnectionGoes)
{
    received_packets inbox(record_packet);
    connection& c = as_user(me);
    rest_reply got = request(c, "POST", path, json_string(invite("<sip:100@pbx.example>")), "async=1");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "");
    inbox.deliver();
    EXPECT_EQ(packets().size(), 1u);
    EXPECT_FALSE(rest_sip_async_reply(domain, c.id, send_record("SIP/2.0 486 Busy Here\r\n\r\n"), empty_str));
    EXPECT_TRUE(replies(c).empty());
    rest_sip_connection_closed(c.id);
    EXPECT_TRUE(rest_sip_async_reply(domain, c.id, send_record("SIP/2.0 486 Busy Here\r\n\r\n"), empty_str));
}

TEST_F(UserSip, RefusesOtherSendersRegisterAndEmptyTexts)
{
    received_packets inbox(record_packet);
    static const struct {
        std::string body;
        int status;
    } rows[] = {
        { json_string(invite("<sip:101@pbx.example>")), 403 },
        { json_string(invite("<sip:100@other.example>")), 403 },
        { json_string("INVITE sip:101@pbx.example SIP/2.0\r\nCall-ID: c\r\n\r\n"), 403 },
        { json_string("REGISTER sip:pbx.example SIP/2.0\r\nFrom: <sip:100@pbx.example>;tag=1\r\n\r\n"), 403 },
        { json_string("SIP/2.0 200 OK\r\nFrom: <sip:100@pbx.example>;tag=1\r\n\r\n"), 404 },
        { json_string("FOO sip:101@pbx.example SIP/2.0\r\nFrom: <sip:100@pbx.example>;tag=1\r\n\r\n"), 404 },
        { json_string(""), 404 },
        { "{\"text\":\"INVITE\"}", 404 },
        { "", 404 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.body);
        connection& c = as_user(me);
        EXPECT_EQ(request(c, "POST", path, r.body).status, r.status);
        EXPECT_FALSE(rest_sip_waiting(c.id));
    }
    inbox.deliver();
    EXPECT_TRUE(packets().empty());
    EXPECT_EQ(logged("REST: Unsupported call for user chat").size(), 5u);
    EXPECT_EQ(request(as_user(other), "POST", path, json_string(invite("<sip:100@pbx.example>"))).status, 403);
    EXPECT_EQ(request(as_user(me), "GET", path).status, 404);
}

struct fax_state {
    std::vector<std::string> calls;
    std::vector<std::string> pages;
};
fax_state& fax()
{
    static fax_state s;
    return s;
}

TEST_F(UserSip, FaxStartsTheCallWithSafeNumberAndBoundedPages)
{
    web_service_hooks.caller_start_call = [](caller_leg*& view, int account, const str& from, const str& to,
                                             const str& tag) {
        fax().calls.push_back("start " + std::to_string(account) + " " + to_std(from) + " " + to_std(to) + " " +
                              to_std(tag));
        view = reinterpret_cast<caller_leg*>(&fax());
    };
    web_service_hooks.send_fax_call = [](caller_leg*, const str& number, const std::vector<str>& pages, int seconds) {
        fax().calls.push_back("fax " + to_std(number) + " " + std::to_string(pages.size()) + " " +
                              std::to_string(seconds));
        fax().pages.clear();
        for (const str& p : pages)
            fax().pages.push_back(to_std(p));
        return true;
    };
    web_service_hooks.caller_leg_destroy = [](caller_leg*) { fax().calls.push_back("destroy"); };
    const std::string fax_path = "/rest/user/100@pbx.example/fax";
    std::string page = to_std(base64_encode(from_std("page-bits"), 0));
    std::string big = to_std(base64_encode(from_std(std::string(REST_FAX_PAGE_BYTES + 1, 'x')), 0));
    std::string many = "[";
    for (uint32_t i = 0; i <= REST_FAX_MAX_PAGES; i++)
        many += std::string(i ? "," : "") + "\"\"";
    many += "]";
    static const struct {
        std::string body;
        int status;
    } rows[] = {
        { "{\"to\":\"+49 30\",\"pages\":[\"" + page + "\"]}", 404 },
        { "{\"to\":\"1>\\r\\nX:\",\"pages\":[\"" + page + "\"]}", 404 },
        { "{\"to\":\"\",\"pages\":[\"" + page + "\"]}", 404 },
        { "{\"to\":\"300\",\"pages\":[]}", 404 },
        { "{\"to\":\"300\",\"pages\":\"" + page + "\"}", 404 },
        { "{\"to\":\"300\",\"pages\":[\"" + big + "\"]}", 404 },
        { "{\"to\":\"300\",\"pages\":" + many + "}", 404 },
        { "{\"to\":\"*7+49.3_0-1#\",\"pages\":[\"" + page + "\",5]}", 200 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.body.substr(0, 60));
        fax().calls.clear();
        rest_reply got = request(as_user(me), "POST", fax_path, r.body);
        EXPECT_EQ(got.status, r.status);
        if (r.status != 200) {
            EXPECT_TRUE(fax().calls.empty());
            continue;
        }
        ASSERT_EQ(fax().calls.size(), 3u);
        std::string tag = got.body.substr(11, got.body.size() - 13);
        EXPECT_EQ(got.body, "{\"callid\":\"" + tag + "\"}");
        EXPECT_EQ(tag.size(), 12u);
        EXPECT_EQ(fax().calls[0], "start " + std::to_string(me) + " \"100\" <sip:100@pbx.example> \"100\" <sip:*7+49.3_0-1%23@pbx.example> " + tag);
        EXPECT_EQ(fax().calls[1], "fax *7+49.3_0-1# 2 60");
        EXPECT_EQ(fax().pages, (std::vector<std::string>{ "page-bits", "" }));
        EXPECT_EQ(fax().calls[2], "destroy");
    }
    EXPECT_EQ(logged("REST: Unsupported call for user fax").size(), 7u);
    EXPECT_EQ(request(as_user(other), "POST", fax_path, rows[7].body).status, 403);
}

} // namespace
