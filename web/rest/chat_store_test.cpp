// The chat store: both copies and conversations of a local message, the
// WebSocket frames to the receiver only, multipart attachments, the
// refusals (other types, other tenants' accounts), trimming, and the
// outside path through the SMS senders.
#include <gtest/gtest.h>

#include "calls/feature_services.h"
#include "config/settings.h"
#include "core/setting_names.h"
#include "net/connection.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "web/rest/chat_store.h"
#include "web/rest/rest_test_util.h"

namespace {

// What the replaced WebSocket hook was asked to send, as "account opcode payload". A
// function-level static can be reached from a lambda without captures.
std::vector<std::string>& frames()
{
    static std::vector<std::string> f;
    return f;
}
// Outgoing SMS and MMS in call order. The first word tells which hook ran, followed by its
// arguments in their order.
std::vector<std::string>& sent()
{
    static std::vector<std::string> s;
    return s;
}

// Sets up two accounts in one domain, alice and bob, and a stranger in a second domain. The hooks
// for sockets, SMS and MMS are replaced by recorders, so a test reads what would have gone out
// from frames() and sent().
class ChatStore : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        // The disk-resident tables outlive a test's scratch store.
        paged_delete_all_rows(chist);
        paged_delete_all_rows(chat);
        // Saved before they are replaced: the hooks are global and would carry the recorders into
        // later tests.
        saved_connection_hooks = connection_hooks;
        saved_features = feature_hooks;
        // The recorders are static and still hold the entries of the test before.
        frames().clear();
        sent().clear();
        connection_hooks.send_websocket = [](connection& c, int opcode, const str& payload) {
            frames().push_back(std::to_string(c.account_id) + " " + std::to_string(opcode) + " " + to_std(payload));
        };
        feature_hooks.send_sms = [](int d, const str& from, const str& to, const str& text) {
            sent().push_back("sms " + std::to_string(d) + " " + to_std(from) + " " + to_std(to) + " " + to_std(text));
        };
        web_service_hooks.js_sms_send = [](int d, const str& from, const str& to, const str& text, const str& type,
                                           const str& data, const str& link, const str& name) {
            sent().push_back("mms " + std::to_string(d) + " " + to_std(from) + " " + to_std(to) + " " +
                             to_std(text) + " " + to_std(type) + " " + to_std(data) + " " + to_std(link) + " " +
                             to_std(name));
        };
        // Every account but 0 gets the same source number, which the outside tests expect as the
        // sender.
        web_service_hooks.sms_sender_number = [](int, int account) {
            return account == 0 ? str() : str_from_cstr("+15550100");
        };
        // Without a push address send_push_notification returns before it makes a request.
        ctrl_write_registry(SETTING_PUSH_URL, str(), false);
        alice = account("200");
        bob = account("201");
        b_domain = add_domain("b.test");
        // A real extension, but in the other domain, so the domain comparison in
        // store_chat_message is what has to refuse it.
        stranger = account("300", "extensions", b_domain);
        bob_socket = websocket(bob);
        // The sender has an open socket too; a frame sent to the wrong side would show up in
        // frames().
        websocket(alice);
    }
    void TearDown() override
    {
        connection_hooks = saved_connection_hooks;
        feature_hooks = saved_features;
        RestTest::TearDown();
    }
    // Opens a test connection and gives it the two properties deliver_locally selects by: the
    // WebSocket protocol and the account id.
    int websocket(int account_id)
    {
        connection& c = client();
        c.protocol = CONNECTION_WEBSOCKET;
        c.account_id = account_id;
        return c.id;
    }
    static std::string at(int id) { return "@" + std::to_string(id); }
    // n e u l d r s of every conversation, in id order.
    static std::vector<std::string> conversations()
    {
        std::vector<std::string> out;
        for (int row : paged_row_ids(chist)) {
            std::string line;
            for (const table_column* c : { &chist_n, &chist_e, &chist_u, &chist_l, &chist_d, &chist_r, &chist_s })
                line += (line.empty() ? "" : " ") + to_std(paged_get(chist, row, c->name));
            out.push_back(line);
        }
        return out;
    }
    static std::string column(int row, const table_column& c) { return to_std(paged_get(chat, row, c.name)); }
    // Counts the stored copies of one conversation, leaving the other side's out.
    static int messages(int conversation)
    {
        return static_cast<int>(resultset_size(paged_find_rows(chat, chat_r.name, str_from_int(conversation))));
    }
    connection_services saved_connection_hooks;
    feature_services saved_features;
    int alice = 0, bob = 0, b_domain = 0, stranger = 0, bob_socket = 0;
};

TEST_F(ChatStore, LocalMessageFilesBothCopiesAndReachesTheReceiversSockets)
{
    // Spaces and a key order of type, text, date make the text as received differ from the JSON
    // the store writes itself, so the two copies can be told apart below.
    std::string body = "{ \"type\":\"text\", \"text\":\"hi \\\"you\\\"\", \"date\":1700000000123 }";
    // Mixed case and a charset parameter check that the media type is reduced before it is
    // compared.
    int copy = store_chat_message(domain, alice, from_std(at(bob)), str_from_cstr("Application/JSON; charset=utf-8"),
                                  from_std(body));
    ASSERT_GT(copy, 0);
    std::string d = std::to_string(domain);
    // The sender's row comes first because it is filed first. The receiver's row has "@<alice>" in
    // both of its first two fields: deliver_locally uses the sender as the other party and as e.
    std::vector<std::string> want = {
        at(bob) + " " + at(alice) + " " + std::to_string(alice) + " " + std::to_string(alice) + " " + d +
            " false 1700000000123",
        at(alice) + " " + at(alice) + " " + std::to_string(bob) + " " + std::to_string(bob) + " " + d +
            " true 1700000000123",
    };
    EXPECT_EQ(conversations(), want);
    EXPECT_EQ(column(copy, chat_i), "out");
    EXPECT_EQ(column(copy, chat_m), body) << "the sender's copy is kept as received";
    // The receiver's copy is the next row created after the sender's, so its id is one higher.
    int in = copy + 1;
    EXPECT_EQ(column(in, chat_i), "in");
    // Written again from the parsed form: no spaces, keys in alphabetical order.
    EXPECT_EQ(column(in, chat_m), "{\"date\":1700000000123,\"text\":\"hi \\\"you\\\"\",\"type\":\"text\"}");
    ASSERT_EQ(frames().size(), 1u) << "the receiver's socket only";
    EXPECT_EQ(frames()[0], std::to_string(bob) + " 1 {\"action\":\"chat\",\"id\":" + std::to_string(in) +
                               ",\"dest\":\"200\",\"text\":\"hi \\\"you\\\"\",\"date\":1700000000123}");
    // A reply reuses both conversations and flips their unread flags.
    store_chat_message(domain, bob, from_std(at(alice)), str_from_cstr("application/json"),
                       str_from_cstr("{\"type\":\"text\",\"text\":\"back\",\"date\":5}"));
    std::vector<std::string> now = conversations();
    ASSERT_EQ(now.size(), 2u);
    // The last 6 characters are "true 5", unread flag and date. Alice is now the receiver, so her
    // row turns unread, while bob's turns to "false 5" because he sent the reply.
    EXPECT_EQ(now[0].substr(now[0].size() - 6), "true 5") << now[0];
    EXPECT_EQ(now[1].substr(now[1].size() - 7), "false 5") << now[1];
}

TEST_F(ChatStore, MultipartKeepsTheLastJsonAndAttachmentParts)
{
    // Holds CR, LF and bytes outside plain text, so the comparison shows that decoding gives back
    // the exact data.
    std::string png = "\x89PNG\r\n\x1a\n-data-";
    // Two JSON parts and two others: the "old" message and the text/plain part must both be
    // replaced by the later ones. The last part also spells its header name and encoding in
    // unusual case.
    std::string body = "--b1\r\nContent-Type: application/json\r\n\r\n{\"type\":\"text\",\"text\":\"old\",\"date\":1}\r\n"
                       "--b1\r\nContent-Type: text/plain\r\n\r\nfirst attachment\r\n"
                       "--b1\r\nContent-Type: application/json; charset=utf-8\r\n\r\n"
                       "{\"type\":\"text\",\"text\":\"pic\",\"date\":2,\"filename\":\"a.png\"}\r\n"
                       "--b1\r\ncontent-type: image/png\r\nContent-Transfer-Encoding: BASE64\r\n\r\n" +
                       to_std(base64_encode(from_std(png), 0)) + "\r\n--b1--\r\n";
    int copy = store_chat_message(domain, alice, from_std(at(bob)),
                                  str_from_cstr("multipart/related; type=\"application/json\"; boundary=\"b1\""),
                                  from_std(body));
    ASSERT_GT(copy, 0);
    EXPECT_EQ(column(copy, chat_c), "image/png");
    EXPECT_EQ(column(copy, chat_t), png);
    std::string name = column(copy, chat_p);
    EXPECT_EQ(name.size(), 16u);
    // No character may fall outside digits and lower-case letters, which keeps the name usable in
    // a link as it is.
    EXPECT_EQ(name.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    EXPECT_EQ(column(copy, chat_m), "{\"type\":\"text\",\"text\":\"pic\",\"date\":2,\"filename\":\"a.png\"}");
    ASSERT_EQ(frames().size(), 1u);
    int in = copy + 1;
    // The link names the receiver's account, 201, and the receiver's own copy.
    EXPECT_EQ(frames()[0], std::to_string(bob) + " 1 {\"action\":\"chat\",\"id\":" + std::to_string(in) +
                               ",\"dest\":\"200\",\"text\":\"pic\",\"date\":2,\"content-type\":\"image/png\","
                               "\"url\":\"/rest/user/201@pbx.example/chat?id=" +
                               std::to_string(in) + "\"}");
    // Without the base64 header the bytes stay as they are; a CR or LF in
    // the type never reaches a header.
    int plain = store_chat_message(domain, alice, from_std(at(bob)), str_from_cstr("multipart/related;boundary=x"),
                                   str_from_cstr("--x\r\nContent-Type: application/json\r\n\r\n{\"type\":\"text\"}"
                                                 "\r\n--x\r\nContent-Type: text/html\x01\r\n\r\nQUJD\r\n--x--"));
    // The content looks like base64, but no header says so and it must not be decoded. The line
    // break before the closing delimiter is gone as well.
    EXPECT_EQ(column(plain, chat_t), "QUJD");
    EXPECT_EQ(column(plain, chat_c), "text/html");
    EXPECT_NE(column(plain, chat_p), name) << "every attachment gets its own name";
}

TEST_F(ChatStore, RefusedAndUndeliveredMessages)
{
    // The first three rows must be refused with no trace. The last two are stored for the sender
    // but never delivered, so the column "stored" does not mean that the receiver got anything.
    static const struct {
        const char* what;
        int to; // 0: "@<stranger>", -1: "@999999", else the account
        const char* type;
        const char* body;
        bool stored;
        int conversations;
    } rows[] = {
        { "plain text type", 1, "text/plain", "{\"type\":\"text\"}", false, 0 },
        { "another tenant's account", 0, "application/json", "{\"type\":\"text\",\"text\":\"x\"}", false, 0 },
        { "no such account", -1, "application/json", "{\"type\":\"text\",\"text\":\"x\"}", false, 0 },
        { "not a text message", 1, "application/json", "{\"type\":\"typing\"}", true, 1 },
        { "broken JSON", 1, "application/json", "{\"type\":\"text\"", true, 1 },
    };
    for (const auto& t : rows) {
        SCOPED_TRACE(t.what);
        // Each row starts from empty tables, so the counts below belong to this message alone.
        paged_delete_all_rows(chist);
        paged_delete_all_rows(chat);
        frames().clear();
        std::string to = t.to == 0 ? at(stranger) : t.to < 0 ? "@999999" : at(bob);
        int copy = store_chat_message(domain, alice, from_std(to), str_from_cstr(t.type), str_from_cstr(t.body));
        // Zero is the store's sign of refusal; the value of any other id does not matter here.
        EXPECT_EQ(copy != 0, t.stored);
        EXPECT_EQ(static_cast<int>(conversations().size()), t.conversations);
        if (t.stored) {
            EXPECT_EQ(column(copy, chat_m), t.body);
        }
        EXPECT_TRUE(frames().empty());
        // One row, not two, proves that the receiver has no copy.
        EXPECT_EQ(paged_row_count(chat), t.stored ? 1 : 0);
    }
}

TEST_F(ChatStore, EachSideKeepsTheConfiguredNumberOfMessages)
{
    ctrl_write_registry(SETTING_CHAT_HISTORY_LENGTH, str_from_cstr("3"), false);
    std::vector<int> copies;
    // One message more than the limit of 3, so the first must go on either side.
    for (int i = 0; i < 4; i++)
        copies.push_back(store_chat_message(domain, alice, from_std(at(bob)), str_from_cstr("application/json"),
                                            from_std("{\"type\":\"text\",\"text\":\"m" + std::to_string(i) + "\"}")));
    // The same exchange seen by each reader; the two rows are trimmed separately, and both must
    // end at 3.
    int mine = paged_find_row2(chist, chist_l.name, str_from_int(alice), chist_n.name, from_std(at(bob)));
    int theirs = paged_find_row2(chist, chist_l.name, str_from_int(bob), chist_n.name, from_std(at(alice)));
    EXPECT_EQ(messages(mine), 3);
    EXPECT_EQ(messages(theirs), 3);
    // The oldest copy, m0, is the one dropped; m1 is now the first that remains.
    EXPECT_FALSE(paged_row_exists(chat, copies[0]));
    EXPECT_TRUE(paged_row_exists(chat, copies[1]));
    // A broken limit keeps the default rather than wiping the history.
    ctrl_write_registry(SETTING_CHAT_HISTORY_LENGTH, str_from_cstr("junk"), false);
    store_chat_message(domain, alice, from_std(at(bob)), str_from_cstr("application/json"),
                       str_from_cstr("{\"type\":\"text\",\"text\":\"m4\"}"));
    // The 3 messages left plus the new one: with the limit back at 100 nothing is cut.
    EXPECT_EQ(messages(mine), 4);
}

TEST_F(ChatStore, OutsideNumbersGoOutAsSmsOrMms)
{
    int copy = store_chat_message(domain, alice, str_from_cstr("+4930123"), str_from_cstr("application/json"),
                                  str_from_cstr("{\"type\":\"text\",\"text\":\"hello\",\"date\":9}"));
    ASSERT_GT(copy, 0);
    ASSERT_EQ(sent().size(), 1u);
    // Domain, source number, destination and text, in the order of the hook's arguments.
    EXPECT_EQ(sent()[0], "sms " + std::to_string(domain) + " +15550100 +4930123 hello");
    std::vector<std::string> conv = conversations();
    ASSERT_EQ(conv.size(), 1u);
    // 19 characters cover both numbers and the blank after each: 9 for "+4930123 " and 10 for
    // "+15550100 ".
    EXPECT_EQ(conv[0].substr(0, 19), "+4930123 +15550100 ");

    // The domain has no SMS provider set up here, so mms_link builds on these two server-wide
    // settings.
    ctrl_write_registry(SETTING_SMS_RECV_ADDRESS, str_from_cstr("https://pbx.example/mms"), false);
    ctrl_write_registry(SETTING_SMS_RECV_PREFIX, str_from_cstr("in"), false);
    static const struct {
        const char* type;
        const char* extension;
    } rows[] = { { "image/png", "png" }, { "image/gif", "jpg" }, { "image/PNG", "jpg" } };
    // The last row shows that the extension depends on letter case: "image/PNG" falls to jpg,
    // while the type itself is passed on unchanged.
    for (const auto& t : rows) {
        SCOPED_TRACE(t.type);
        sent().clear();
        std::string body = std::string("--q\r\nContent-Type: application/json\r\n\r\n{\"type\":\"text\",\"text\":\"p\","
                                       "\"filename\":\"f.x\"}\r\n--q\r\nContent-Type: ") +
                           t.type + "\r\n\r\nDATA\r\n--q--";
        int mms = store_chat_message(domain, alice, str_from_cstr("+4930123"),
                                     str_from_cstr("multipart/related; boundary=q"), from_std(body));
        ASSERT_EQ(sent().size(), 1u);
        // Id and random name come from the sender's copy, the row whose id the store returned.
        std::string link = "https://pbx.example/mms/in/" + std::to_string(mms) + "/" + column(mms, chat_p) + "." +
                           t.extension;
        EXPECT_EQ(sent()[0], "mms " + std::to_string(domain) + " +15550100 +4930123 p " + t.type + " DATA " + link +
                                 " f.x");
    }
    // Without a number to send from nothing stays.
    web_service_hooks.sms_sender_number = nullptr;
    sent().clear();
    int before = paged_row_count(chat);
    EXPECT_EQ(store_chat_message(domain, alice, str_from_cstr("+4930999"), str_from_cstr("application/json"),
                                 str_from_cstr("{\"type\":\"text\",\"text\":\"x\"}")),
              0);
    // Compared with the count before the call, since messages from the earlier steps are still in
    // the table.
    EXPECT_EQ(paged_row_count(chat), before);
    EXPECT_TRUE(sent().empty());
}

} // namespace
