// The chat resources on the REST bench: the history's order, pages and
// filter, a conversation's messages (all, last, read), attachments with
// their safe headers, sending to a number or an extension, and deletes
// that stay inside the account.
#include <gtest/gtest.h>

#include "net/connection.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "web/rest/chat_store.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;

// Three accounts carry the tests: me and bob are made with the default domain, stranger belongs to
// b.test. The conversation and message helpers write rows straight into chist and chat, so the
// reading tests do not depend on the POST path; SendingAndDeleting goes through POST instead.
class UserChat : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        // The disk-resident tables outlive a test's scratch store.
        paged_delete_all_rows(chist);
        // Chat rows refer to chist rows by id, so the two tables are emptied together; a leftover
        // of either would change the lists and counts below.
        paged_delete_all_rows(chat);
        // The hooks are one global set, so the copy has to be taken before the next line
        // overwrites a member.
        saved_connection_hooks = connection_hooks;
        // Swallows whatever is sent to a WebSocket, so these tests see the tables and the REST
        // replies but no pushed messages.
        connection_hooks.send_websocket = [](connection&, int, const str&) {};
        me = account("200");
        bob = account("201");
        b_domain = add_domain("b.test");
        stranger = account("300", "extensions", b_domain);
    }
    void TearDown() override
    {
        // Goes back before the base fixture tears down, so that the stub does not reach later
        // tests.
        connection_hooks = saved_connection_hooks;
        RestTest::TearDown();
    }
    // Sets the session as well as the connection's own account and domain fields, so that both
    // name the same user whichever a handler reads.
    connection& as_user(int account_id)
    {
        connection& c = client();
        session(c, SESSION_USER, account_domain(account_id), account_id);
        c.account_id = account_id;
        c.domain_id = account_domain(account_id);
        return c;
    }
    // Adds one conversation as the given reader sees it. The party is either a phone number or "@"
    // and an account id, such as "@12", and unread is the text "true" or "false". The row id
    // returned is what message() takes to attach messages.
    int conversation(int reader, const char* party, const char* stamp, const char* unread)
    {
        int row = paged_create_row(chist, false);
        paged_set(chist, row, chist_l.name, str_from_int(reader), false);
        paged_set(chist, row, chist_u.name, str_from_int(reader), false);
        paged_set(chist, row, chist_n.name, str_from_cstr(party), false);
        paged_set(chist, row, chist_s.name, str_from_cstr(stamp), false);
        paged_set(chist, row, chist_r.name, str_from_cstr(unread), false);
        paged_write_row(chist, row);
        return row;
    }
    // Adds an outgoing message to a conversation row. With the default type and data it is text
    // only: the list then gives it no "url" or "content-type", and asking for it by id yields 404.
    int message(int conversation_row, const char* text, const char* type = "", const std::string& data = "")
    {
        int row = paged_create_row(chat, false);
        paged_set(chat, row, chat_r.name, str_from_int(conversation_row), false);
        paged_set(chat, row, chat_i.name, str_from_cstr("out"), false);
        paged_set(chat, row, chat_m.name, str_from_cstr(text), false);
        paged_set(chat, row, chat_c.name, str_from_cstr(type), false);
        // from_std takes a std::string with its length, so attachment bytes may include a zero; a
        // C string would end there.
        paged_set(chat, row, chat_t.name, from_std(data), false);
        paged_write_row(chat, row);
        return row;
    }
    // Reduces a JSON list to its numbers in the order listed: two objects numbered 201 and +1002
    // become "201 +1002", and an empty list becomes "". Order and paging can so be compared as one
    // short text.
    static std::string numbers(const std::string& list)
    {
        std::string out;
        // The searched key is 10 characters long with its quotes and colon, so the value starts at
        // at + 10 and runs to the next quote.
        for (size_t at = list.find("\"number\":\""); at != std::string::npos; at = list.find("\"number\":\"", at + 1))
            out += (out.empty() ? "" : " ") + list.substr(at + 10, list.find('"', at + 10) - at - 10);
        return out;
    }
    connection_services saved_connection_hooks;
    int me = 0, bob = 0, b_domain = 0, stranger = 0;
    const std::string base = "/rest/user/200@pbx.example/";
};

// By stamp the order is 900, 500, 300, 300. The two conversations with stamp 300 tie, and the
// expected lists put the one created first, +1001, before +1003.
TEST_F(UserChat, HistoryNewestFirstByPageAndUnreadFlag)
{
    conversation(me, "+1001", "300", "true");
    conversation(me, "+1002", "500", "false");
    conversation(me, "+1003", "300", "false");
    // A party stored as "@" and bob's account id has to come out as his extension number, 201.
    conversation(me, ("@" + std::to_string(bob)).c_str(), "900", "true");
    // Its stamp of 999 is the highest of all, so a list that ignored the reader would start with
    // +1004.
    conversation(bob, "+1004", "999", "true"); // another reader's
    connection& c = as_user(me);
    // With four conversations, page 3 of size 2 starts past the end and is empty rather than an
    // error. Page 0 and size 0 act as if they were absent, and a size of 5000 returns what there
    // is.
    static const struct {
        const char* query;
        const char* want;
    } rows[] = {
        { "", "201 +1002 +1001 +1003" },
        { "size=2", "201 +1002" },
        { "page=2&size=2", "+1001 +1003" },
        { "page=3&size=2", "" },
        { "page=0&size=0", "201 +1002 +1001 +1003" },
        { "size=5000", "201 +1002 +1001 +1003" },
        { "new=true", "201 +1001" },
        { "new=false", "+1002 +1003" },
    };
    for (const auto& t : rows) {
        SCOPED_TRACE(t.query);
        rest_reply got = request(c, "GET", base + "chat-history", "", t.query);
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(numbers(got.body), t.want);
    }
    // Pins the exact form of an entry: "new" is a JSON boolean and "stamp" a number, although both
    // are stored as text.
    std::string first = request(c, "GET", base + "chat-history", "", "size=1").body;
    EXPECT_EQ(first, "[{\"number\":\"201\",\"name\":\"201\",\"new\":true,\"stamp\":900}]");
    EXPECT_EQ(request(c, "DELETE", base + "chat-history").status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for user chat-history").size(), 1u);
    // Bob is in the same domain, yet the path names account 200, so he gets 403.
    connection& other = as_user(bob);
    EXPECT_EQ(request(other, "GET", base + "chat-history").status, 403);
}

TEST_F(UserChat, ConversationMessagesLastAndRead)
{
    int conv = conversation(me, "+1001", "1", "true");
    int m1 = message(conv, "{\"text\":\"a\"}");
    message(conv, "{\"text\":\"b\"}");
    int m3 = message(conv, "{\"text\":\"c\"}", "image/png", "PNG");
    connection& c = as_user(me);
    // The plus sign is sent as %2B, since a bare + in a query commonly decodes to a blank.
    rest_reply all = request(c, "GET", base + "chat", "", "number=%2B1001");
    // rfind with position 0 is a prefix test: 0 means the body starts with this text. It shows
    // that the oldest message comes first and that a text message ends after "dir".
    EXPECT_EQ(all.body.rfind("[{\"id\":" + std::to_string(m1) + ",\"meta\":\"{\\\"text\\\":\\\"a\\\"}\",\"dir\":\"out\"}",
                             0),
              0u);
    EXPECT_EQ(to_std(paged_get(chist, conv, chist_r.name)), "true") << "reading without read=true";
    // last=true narrows the reply to m3, the newest message, and read=true clears the
    // conversation's unread flag, which the plain read before left alone. The attachment appears
    // as a link and a type, not as data.
    rest_reply last = request(c, "GET", base + "chat", "", "number=%2B1001&last=true&read=true");
    EXPECT_EQ(last.body, "[{\"id\":" + std::to_string(m3) +
                             ",\"meta\":\"{\\\"text\\\":\\\"c\\\"}\",\"dir\":\"out\",\"url\":\"/rest/user/200@pbx.example/"
                             "chat?id=" +
                             std::to_string(m3) + "\",\"content-type\":\"image/png\"}]");
    EXPECT_EQ(to_std(paged_get(chist, conv, chist_r.name)), "false");
    // A number without a conversation gives an empty list, not 404.
    EXPECT_EQ(request(c, "GET", base + "chat", "", "number=%2B1999").body, "[]");
}

TEST_F(UserChat, AttachmentsAreServedSafely)
{
    int conv = conversation(me, "+1001", "1", "false");
    // The first three types pass unchanged, parameters included. HTML and SVG can carry script
    // that a browser would run, so they go out as a plain download. The last row holds a line
    // break that, copied into the reply, would start a header of its own.
    static const struct {
        const char* stored;
        const char* type;
        bool attachment;
    } rows[] = {
        { "image/png", "image/png", false },
        { "audio/ogg; codecs=opus", "audio/ogg; codecs=opus", false },
        { "application/pdf", "application/pdf", false },
        { "text/html", "application/octet-stream", true },
        { "image/svg+xml", "application/octet-stream", true },
        { "image/png\r\nSet-Cookie: x=1", "application/octet-stream", true },
    };
    connection& c = as_user(me);
    for (const auto& t : rows) {
        SCOPED_TRACE(t.stored);
        // The length 6 is explicit because the literal holds a zero byte; without it the string
        // would be just "B".
        int m = message(conv, "{}", t.stored, std::string("B\0YTES", 6));
        rest_reply got = request(c, "GET", base + "chat", "", "id=" + std::to_string(m));
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.header("Content-Type"), t.type);
        EXPECT_EQ(got.header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(got.header("Content-Disposition"), t.attachment ? "attachment" : "(none)");
        // Matters for the row with the line break: its second half must not arrive as a header.
        EXPECT_EQ(got.header("Set-Cookie"), "(none)");
        EXPECT_EQ(got.body, std::string("B\0YTES", 6));
    }
    // This 404 and the one for bob's message below look alike to the client; the log tells them
    // apart, as only the refused access leaves a line.
    int text_only = message(conv, "{}");
    EXPECT_EQ(request(c, "GET", base + "chat", "", "id=" + std::to_string(text_only)).status, 404);
    EXPECT_TRUE(logged("REST: Unsupported call for user chat").empty()) << "no attachment: no log line";
    int theirs = message(conversation(bob, "+1001", "1", "false"), "{}", "image/png", "X");
    EXPECT_EQ(request(c, "GET", base + "chat", "", "id=" + std::to_string(theirs)).status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for user chat").size(), 1u);
}

TEST_F(UserChat, SendingAndDeleting)
{
    connection& c = as_user(me);
    EXPECT_EQ(request(c, "POST", base + "chat", "{\"type\":\"text\",\"text\":\"hi\",\"date\":1}", "number=201",
                      "application/json")
                  .body,
              "true");
    // One send creates two conversations: the sender's, whose party is "@" and bob's id, and the
    // receiver's, whose party is "@" and the sender's id.
    int to_bob = paged_find_row2(chist, chist_l.name, str_from_int(me), chist_n.name,
                                 from_std("@" + std::to_string(bob)));
    EXPECT_NE(to_bob, 0) << "an extension's number names the account";
    EXPECT_NE(paged_find_row2(chist, chist_l.name, str_from_int(bob), chist_n.name, from_std("@" + std::to_string(me))),
              0);
    // Row ids of other tenants' accounts are no address.
    rest_reply at = request(c, "POST", base + "chat", "{\"type\":\"text\",\"text\":\"x\"}",
                            "number=%40" + std::to_string(stranger), "application/json");
    EXPECT_EQ(at.status, 404);
    EXPECT_EQ(paged_find_row(chist, chist_l.name, str_from_int(stranger)), 0);
    EXPECT_EQ(request(c, "POST", base + "chat", "x", "number=201", "text/plain").body, "false");
    // The first part is the message's JSON, the second its attachment. The reply is a JSON string
    // with the link to the sender's copy instead of a bare true.
    rest_reply link = request(c, "POST", base + "chat",
                              "--z\r\nContent-Type: application/json\r\n\r\n{\"type\":\"text\"}\r\n--z\r\n"
                              "Content-Type: image/png\r\n\r\nPNG\r\n--z--",
                              "number=201", "multipart/related; boundary=z");
    int newest = paged_last(chat);
    (void)newest;
    EXPECT_EQ(link.body.rfind("\"/rest/user/200@pbx.example/chat?id=", 0), 0u);
    // Cuts off the two quotes of the JSON string; the id is then what follows "id=".
    std::string path = link.body.substr(1, link.body.size() - 2);
    std::string id = path.substr(path.find("id=") + 3);
    EXPECT_EQ(request(c, "GET", base + "chat", "", "id=" + id).body, "PNG") << "the sender opens its own copy";
    EXPECT_EQ(request(c, "POST", base + "chat", "{}", "", "application/json").status, 404);

    // Deleting another account's message is refused; one's own goes, and
    // then the whole conversation.
    int bobs_copy = paged_last_match(chat, chat_r.name,
                                     str_from_int(paged_find_row2(chist, chist_l.name, str_from_int(bob), chist_n.name,
                                                                  from_std("@" + std::to_string(me)))));
    // bobs_copy is the last message on bob's side, the twin of the picture just sent, and has a
    // row id of its own.
    EXPECT_EQ(request(c, "DELETE", base + "chat", "", "id=" + std::to_string(bobs_copy)).status, 404);
    EXPECT_TRUE(paged_row_exists(chat, bobs_copy));
    EXPECT_EQ(request(c, "DELETE", base + "chat", "", "id=" + id).body, "true");
    EXPECT_FALSE(paged_row_exists(chat, std::stoi(id)));
    // Takes the sender's conversation row and the messages still under it, here the first text,
    // while bob's rows stay.
    EXPECT_EQ(request(c, "DELETE", base + "chat", "", "number=201").body, "true");
    EXPECT_FALSE(paged_row_exists(chist, to_bob));
    EXPECT_EQ(paged_count(chat, chat_r.name, str_from_int(to_bob)), 0);
    EXPECT_TRUE(paged_row_exists(chat, bobs_copy)) << "the receiver keeps its side";
    // Repeating the delete finds nothing left and still answers true.
    EXPECT_EQ(request(c, "DELETE", base + "chat", "", "number=201").body, "true");
}

TEST_F(UserChat, TextsAndBooksStayOutOfTheRestLog)
{
    connection& c = as_user(me);
    request(c, "POST", base + "chat", "{\"type\":\"text\",\"text\":\"secret words\"}", "number=201",
            "application/json");
    request(c, "GET", base + "chat", "", "number=201");
    request(c, "POST", base + "adrbook", "{\"first\":\"Hidden Name\"}");
    request(c, "GET", base + "adrbook");
    int masked = 0;
    // The prefix matches every REST log line of the four requests, so the texts are looked for in
    // requests and replies alike.
    for (const auto& [line, detail] : logged("REST: ")) {
        SCOPED_TRACE(line);
        EXPECT_EQ(detail.find("secret words"), std::string::npos);
        EXPECT_EQ(detail.find("Hidden Name"), std::string::npos);
        masked += detail.find("bytes, not shown)") != std::string::npos ? 1 : 0;
    }
    // The two POSTs carry a body and the two GETs do not, while all four get a reply: 2 + 4 = 6.
    // The count also shows that the bodies were logged as a placeholder, not simply left out.
    EXPECT_EQ(masked, 6) << "two request bodies and four reply bodies";
}

} // namespace
