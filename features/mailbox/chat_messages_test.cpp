#include "features/mailbox/chat_messages.h"

#include <gtest/gtest.h>

#include "core/setting_names.h"
#include "features/mailbox/mailbox_test_util.h"
#include "store/paged_search.h"

using namespace mailbox_test;

namespace {

struct conversation {
    std::string n, e, u, l, d, r, s;
};

std::vector<conversation> conversations()
{
    std::vector<conversation> out;
    for (int row : paged_row_ids(chist))
        out.push_back({ to_std(paged_get(chist, row, chist_n.name)),
                        to_std(paged_get(chist, row, chist_e.name)),
                        to_std(paged_get(chist, row, chist_u.name)),
                        to_std(paged_get(chist, row, chist_l.name)),
                        to_std(paged_get(chist, row, chist_d.name)),
                        to_std(paged_get(chist, row, chist_r.name)),
                        to_std(paged_get(chist, row, chist_s.name)) });
    return out;
}

struct entry {
    int id;
    std::string r, i, c, t, m;
};

std::vector<entry> entries()
{
    std::vector<entry> out;
    for (int row : paged_row_ids(chat))
        out.push_back({ row, to_std(paged_get(chat, row, chat_r.name)),
                        to_std(paged_get(chat, row, chat_i.name)),
                        to_std(paged_get(chat, row, chat_c.name)),
                        to_std(paged_get(chat, row, chat_t.name)),
                        to_std(paged_get(chat, row, chat_m.name)) });
    return out;
}

// The receive time of an entry document, checked against its form.
std::string date_of(const std::string& document)
{
    size_t at = document.find("\"date\":");
    return at == std::string::npos ? "" : document.substr(at + 7, document.size() - at - 8);
}

TEST(ReceiveSms, FirstMessageOpensTheConversation)
{
    harness h;
    int ext = h.account("40");
    set(users, ext, users_sani, S("+4930999"), false, false);
    rebuild_sani_index();
    receive_sms(S("+15551234"), S("+4930999"), S("Hello \"there\""));
    std::vector<conversation> c = conversations();
    ASSERT_EQ(c.size(), 1u);
    std::string id = std::to_string(ext);
    EXPECT_EQ(c[0].n, "+15551234");
    EXPECT_EQ(c[0].e, "+4930999");
    EXPECT_EQ(c[0].u, id);
    EXPECT_EQ(c[0].l, id);
    EXPECT_EQ(c[0].d, std::to_string(h.domain));
    EXPECT_EQ(c[0].r, "true");
    std::vector<entry> e = entries();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].i, "in");
    EXPECT_EQ(e[0].c, "");
    EXPECT_EQ(e[0].t, "");
    std::string date = date_of(e[0].m);
    EXPECT_EQ(e[0].m, "{\"type\":\"text\",\"text\":\"Hello \\\"there\\\"\",\"date\":" + date + "}");
    EXPECT_EQ(c[0].s, date);
    EXPECT_GT(std::stoull(date), 1700000000000ull);
    EXPECT_NE(whole_log().find("Create new chat history for +15551234 to +4930999 "),
              std::string::npos);

    // The REST side marks it read; the next message adds an entry only.
    int row = paged_row_ids(chist).begin().value;
    paged_set(chist, row, chist_r.name, S("false"), false);
    receive_sms(S("+15551234"), S("+4930999"), S("again"));
    c = conversations();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].r, "true");
    e = entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1].r, std::to_string(row));
    EXPECT_EQ(c[0].s, date_of(e[1].m));
}

TEST(ReceiveSms, UnknownNumberIsOnlyLogged)
{
    harness h;
    receive_sms(S("+15551234"), S("+4930000"), S("lost"));
    receive_mms(S("+15551234"), S("+4930000"), S("lost"), S("image/png"), S("PNG"));
    EXPECT_TRUE(conversations().empty());
    EXPECT_TRUE(entries().empty());
    std::string log = whole_log();
    EXPECT_NE(log.find("Receive SMS from +15551234 to +4930000 with text content lost"),
              std::string::npos);
    EXPECT_NE(log.find("SMS from +15551234 to +4930000 could not be delivered to an account"),
              std::string::npos);
    EXPECT_NE(log.find("MMS from +15551234 to +4930000 could not be delivered to an account"),
              std::string::npos);
}

TEST(ReceiveSms, SameNumberPairInTwoDomainsKeepsOneRowEach)
{
    harness h;
    int a = h.account("40");
    int other = h.add_domain("other.example");
    int b = h.account("40", "extensions", other);
    // Each tenant has talked to +1555 from its own number +4930999.
    add_chat_entry(a, a, S("+15551234"), S("+4930999"), S("a"), str(), str());
    add_chat_entry(b, b, S("+15551234"), S("+4930999"), S("b"), str(), str());
    for (int i = 0; i < 3; i++)
        receive_sms(S("+15551234"), S("+4930999"), S("more"));
    std::vector<conversation> c = conversations();
    ASSERT_EQ(c.size(), 2u);
    std::vector<entry> e = entries();
    ASSERT_EQ(e.size(), 5u);
    // The first conversation of the pair owns what comes in.
    int first = paged_row_ids(chist).begin().value;
    for (size_t i = 2; i < e.size(); i++)
        EXPECT_EQ(e[i].r, std::to_string(first));
}

TEST(ReceiveSms, AgentGroupRouting)
{
    harness h;
    int a1 = h.account("a1");
    int a2 = h.account("a2");
    int a3 = h.account("a3");
    int group = h.account("sales", "acds");
    set(acds, to_int(get(users, group, users_id)), acds_all_agents, S("a1 a2 a3"), false, false);
    set(users, group, users_sani, S("+4930777"), false, false);
    rebuild_sani_index();
    int outsider = h.account("x9");
    h.websocket(3, outsider, "wrtc-x");
    h.websocket(5, a2, "wrtc-a2");
    h.websocket(7, a1, "wrtc-a1");
    auto last_agent = [](const char* from) {
        int row = paged_find_row(chist, chist_n.name, S(from));
        return row == 0 ? 0 : to_int(paged_get(chist, row, chist_l.name));
    };
    // No conversation: the agent of the lowest connection.
    receive_sms(S("+1555"), S("+4930777"), S("one"));
    EXPECT_EQ(last_agent("+1555"), a2);
    // The last agent is online: it keeps the conversation.
    int row = paged_find_row(chist, chist_n.name, S("+1555"));
    paged_set(chist, row, chist_l.name, str_from_int(a1), false);
    receive_sms(S("+1555"), S("+4930777"), S("two"));
    EXPECT_EQ(last_agent("+1555"), a1);
    // The last agent is offline: back to the lowest connection.
    paged_set(chist, row, chist_l.name, str_from_int(a3), false);
    receive_sms(S("+1555"), S("+4930777"), S("three"));
    EXPECT_EQ(last_agent("+1555"), a2);
    EXPECT_EQ(to_std(paged_get(chist, row, chist_u.name)), std::to_string(group));
    EXPECT_EQ(entries().size(), 3u);
    // Nobody online: dropped with its line, although the conversation exists.
    connection_map.erase(5);
    connection_map.erase(7);
    receive_sms(S("+1555"), S("+4930777"), S("four"));
    EXPECT_EQ(entries().size(), 3u);
    EXPECT_NE(whole_log().find("SMS from +1555 to +4930777 could not be delivered to an account"),
              std::string::npos);
}

TEST(AddChatEntry, EventsAndPushes)
{
    harness h;
    int ext = h.account("40");
    h.websocket(2, ext, "wrtc-1");
    h.websocket(4, ext, "tokA");
    h.app(ext, "tokA");
    h.app(ext, "tokB");
    add_chat_entry(ext, ext, S("+15551234"), S("+4930999"), S("hi"), str(), str());
    int id = entries().back().id;
    std::string date = date_of(entries().back().m);
    std::string event = "{\"action\":\"chat\",\"id\":" + std::to_string(id) +
                        ",\"dest\":\"+15551234\",\"text\":\"hi\",\"date\":" + date +
                        ",\"content-type\":\"\",\"url\":\"\"}";
    EXPECT_EQ(sent(), (std::vector<std::string>{ "ws 2 1 " + event, "ws 4 1 " + event,
                                                 "push tokB hi +15551234 +15551234" }));

    // An MMS: its media stored as received, the event with its link.
    sent().clear();
    std::string media("GIF89a\0\x01\xff", 9);
    add_chat_entry(ext, ext, S("+15551234"), S("+4930999"), S("pic"), S("image/gif"), S(media));
    entry last = entries().back();
    EXPECT_EQ(last.c, "image/gif");
    EXPECT_EQ(last.t, media);
    ASSERT_EQ(sent().size(), 3u);
    EXPECT_NE(sent()[0].find("\"content-type\":\"image/gif\",\"url\":\"/rest/user/40@pbx.example/chat?id=" +
                             std::to_string(last.id) + "\"}"),
              std::string::npos);

    // Apps switched off: the events still go, no push.
    sent().clear();
    set_account_setting(ext, S("use_app"), S("false"));
    add_chat_entry(ext, ext, S("+15551234"), S("+4930999"), S("x"), str(), str());
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(sent()[1].substr(0, 5), "ws 4 ");
}

TEST(ReceiveMms, ContentAboveOneMebibyteIsRefused)
{
    harness h;
    int ext = h.account("40");
    set(users, ext, users_sani, S("+4930999"), false, false);
    rebuild_sani_index();
    receive_mms(S("+1555"), S("+4930999"), S("big"), S("image/png"),
                S(std::string(MAX_MMS_CONTENT + 1, 'x')));
    EXPECT_TRUE(entries().empty());
    EXPECT_NE(whole_log().find("MMS from +1555 to +4930999 is too large (1048577 bytes)"),
              std::string::npos);
    receive_mms(S("+1555"), S("+4930999"), S("fits"), S("image/png"),
                S(std::string(MAX_MMS_CONTENT, 'x')));
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0].t.size(), size_t(MAX_MMS_CONTENT));
}

TEST(SmsSenderNumber, DomainSystemAndUser)
{
    harness h;
    int ext = h.account("40");
    static const struct {
        const char* enabled;        // the domain's sms_enabled
        const char* default_on;     // setting 368
        const char* sani;           // the user's
        const char* ani;            // the domain's sms_ani
        const char* system;         // setting 367
        const char* want;
    } rows[] = {
        { "false", "true", "+4930111", "+4930222", "+15550100", "" },
        { "", "false", "+4930111", "+4930222", "+15550100", "" },
        { "", "true", "+49 (30) 111", "+4930222", "+15550100", "+4930111" },
        { "true", "false", "", "+49-30-222", "+15550100", "+4930222" },
        { "", "true", "", "", "+1 (555) 0100", "+15550100" },
        { "", "true", "", "", "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.enabled) + "/" + r.default_on + "/" + r.sani);
        set(domains, h.domain, domains_sms_enabled, S(r.enabled), false, false);
        set(domains, h.domain, domains_sms_ani, S(r.ani), false, false);
        set(users, ext, users_sani, S(r.sani), false, false);
        h.setting(SETTING_SMS_DEFAULT_ENABLED, r.default_on);
        h.setting(SETTING_SMS_DEFAULT_ANI, r.system);
        EXPECT_EQ(to_std(sms_sender_number(h.domain, ext)), r.want);
    }
    // Without a user the user's own number is not taken.
    set(users, ext, users_sani, S("+4930111"), false, false);
    set(domains, h.domain, domains_sms_ani, S("+4930222"), false, false);
    EXPECT_EQ(to_std(sms_sender_number(h.domain, 0)), "+4930222");
}

TEST(SendMailSmsHeader, OneSmsPerCellPhoneThenTheHeaderGoes)
{
    harness h;
    int ext = h.account("40");
    h.cell(ext, "+4917011");
    h.cell(h.account("41"), "+4917099");
    h.cell(ext, "+4917022");
    set(domains, h.domain, domains_sms_ani, S("+4930222"), false, false);
    std::string d = std::to_string(h.domain);
    mail_header_list headers = { { S("Subject"), S("s") }, { S("sms"), str() },
                                 { S("sms"), S("New voicemail") }, { S("SMS"), S("kept") } };
    send_mail_sms_header(ext, headers, str());
    EXPECT_EQ(sent(), (std::vector<std::string>{ "sms " + d + " +4930222 +4917011 New voicemail",
                                                 "sms " + d + " +4930222 +4917022 New voicemail" }));
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(to_std(headers[1].first), "sms");
    EXPECT_EQ(to_std(headers[1].second), "");
    EXPECT_EQ(to_std(headers[2].first), "SMS");

    // With the audio link; and nothing for an extension that refuses SMS.
    sent().clear();
    headers = { { S("sms"), S("vm") } };
    send_mail_sms_header(ext, headers, S("https://pbx.example/vm.wav"));
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          "wav " + d + " +4930222 +4917011 vm https://pbx.example/vm.wav",
                          "wav " + d + " +4930222 +4917022 vm https://pbx.example/vm.wav" }));
    sent().clear();
    set_account_setting(ext, S("sms_enabled"), S("false"));
    headers = { { S("sms"), S("vm") } };
    send_mail_sms_header(ext, headers, str());
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(headers.size(), 1u);
}

TEST(SendSmsToNumbers, BlankSeparatedNumbers)
{
    harness h;
    h.setting(SETTING_SMS_DEFAULT_ANI, "+15550100");
    send_sms_to_numbers(0, S("+4930111  +4930222 "), S("text"));
    EXPECT_EQ(sent(), (std::vector<std::string>{ "sms 0 +15550100 +4930111 text",
                                                 "sms 0 +15550100 +4930222 text" }));
    sent().clear();
    send_sms_to_numbers(0, str(), S("text"));
    h.setting(SETTING_SMS_DEFAULT_ANI, "");
    send_sms_to_numbers(0, S("+4930111"), S("text"));
    EXPECT_TRUE(sent().empty());

    // Without the SMS script nothing is sent, and the log says so once.
    h.setting(SETTING_SMS_DEFAULT_ANI, "+15550100");
    feature_hooks.send_sms = nullptr;
    send_sms_to_numbers(0, S("+4930111 +4930222"), S("text"));
    EXPECT_TRUE(sent().empty());
    std::string log = whole_log();
    size_t first = log.find("No SMS script is running");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("No SMS script is running", first + 1), std::string::npos);
}

} // namespace
