// The SMS web hook and MMS media through the router on loopback
// connections: curl GET, POST and HEAD (-I) against a domain prefix and the
// system's, a recording js_sms_receive, and chat rows with their tokens.
#include "web/server/sms_hook.h"

#include <gtest/gtest.h>

#include "calls/web_services.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "web/server/router.h"
#include "web/server/web_test_util.h"

namespace {

using web_test::RoutedTest;

str S(const std::string& text) { return from_std(text); }

// The hook is set to a plain function, which can't capture a fixture, so the calls are kept in
// this shared list; whoever reads it must clear it first.
std::vector<std::string>& received()
{
    static std::vector<std::string> r;
    return r;
}

// One call becomes one line, such as "0 POST sms/x from=123"; an empty body leaves the space at
// the end.
void record_sms(int domain, const str& word, const str& name, const str& body)
{
    received().push_back(std::to_string(domain) + " " + to_std(word) + " " + to_std(name) + " " + to_std(body));
}

// Gives the system the prefix "sms" and the domain "dsms", and stores two chat rows that differ in
// having a token, so a test can reach each branch by its path alone.
class SmsHook : public RoutedTest {
protected:
    void SetUp() override
    {
        RoutedTest::SetUp();
        // A skip in the base SetUp only leaves that function, so this one has to stop by itself.
        if (IsSkipped())
            return;
        web_service_hooks.js_sms_receive = record_sms;
        received().clear();
        // Starts from an empty table, so that id 999 in the refused links has no row.
        paged_delete_all_rows(chat);
        ctrl_write_setting(SETTING_SMS_PROVIDER, S("provider"));
        ctrl_write_setting(SETTING_SMS_RECV_PREFIX, S("sms"));
        set(domains, domain, domains_sms_enabled, S("domain"), false, false);
        set(domains, domain, domains_sms_recv_prefix, S("dsms"), false, false);
        media = paged_create_row(chat, false);
        paged_set(chat, media, chat_c.name, S("image/jpeg"), false);
        paged_set(chat, media, chat_t.name, S("JPEGBYTES"), false);
        paged_set(chat, media, chat_p.name, S("k3y0123456789abc"), false);
        paged_write_row(chat, media);
        // Its "p" is never set, so the stored token reads as empty and no link may open it.
        tokenless = paged_create_row(chat, false);
        paged_set(chat, tokenless, chat_c.name, S("image/png"), false);
        paged_set(chat, tokenless, chat_t.name, S("PNG"), false);
        paged_write_row(chat, tokenless);
    }
    void TearDown() override
    {
        // Settings outlive the fixture, so they are emptied here, before the base takes down its
        // part.
        ctrl_write_setting(SETTING_SMS_PROVIDER, str());
        ctrl_write_setting(SETTING_SMS_RECV_PREFIX, str());
        paged_delete_all_rows(chat);
        RoutedTest::TearDown();
    }
    // The head's lines and the body, as curl got them.
    std::string curl(const std::string& args, const std::string& path)
    {
        // The single quotes keep the shell from acting on the '?' and '&' of a query.
        peer_output("curl -s --max-time 30 -D head.out -o body.out " + args + " 'http://127.0.0.1:" +
                    std::to_string(listen_port()) + path + "'");
        return read_whole("head.out") + read_whole("body.out");
    }
    int media = 0;
    int tokenless = 0;
};

// Each row's expected text starts with the domain number: 0 means that the system's prefix
// matched, though the host also has a domain with its own.
TEST_F(SmsHook, IncomingMessagesReachTheScriptWithTheMethod)
{
    static const struct {
        const char* args;
        const char* path;
        const char* want;   // what the handler got
    } rows[] = {
        { "", "/sms", "0 GET sms " },
        { "-d from=123", "/sms/x", "0 POST sms/x from=123" },
        { "-I", "/sms", "0 HEAD sms " },
        { "", "/sms?from=1&text=hi", "0 GET sms?from=1&text=hi " },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        received().clear();
        std::string reply = curl(r.args, r.path);
        // The status line with its line end is 17 characters; the 18th is the first letter of the
        // header after it.
        EXPECT_EQ(reply.substr(0, 18), "HTTP/1.1 200 Ok\r\nC") << reply;
        EXPECT_NE(reply.find("Content-Type: application/json\r\n"), std::string::npos);
        // A HEAD reply has no body to compare.
        if (std::string(r.args) != "-I") {
            EXPECT_EQ(reply.substr(reply.size() - 4), "true");
        }
        // Stops the test here if the count is wrong, since the next line reads element 0.
        ASSERT_EQ(received().size(), 1u);
        EXPECT_EQ(received()[0], r.want);
    }
    EXPECT_TRUE(was_logged("Receive SMS"));
    // The domain's prefix first: the same prefix for both reaches the domain.
    set(domains, domain, domains_sms_recv_prefix, S("sms"), false, false);
    received().clear();
    curl("", "/sms");
    EXPECT_EQ(received(), std::vector<std::string>{ std::to_string(domain) + " GET sms " });
    // An empty domain prefix never matches: the system's serves.
    set(domains, domain, domains_sms_recv_prefix, S(""), false, false);
    received().clear();
    curl("", "/sms/y");
    EXPECT_EQ(received(), std::vector<std::string>{ "0 GET sms/y " });
    // Neither prefix: the request goes on to the pages.
    ctrl_write_setting(SETTING_SMS_RECV_PREFIX, str());
    received().clear();
    // With the system's prefix empty too, the hook returns 0 for both and the handler stays
    // uncalled; the 302 comes from the pages.
    EXPECT_EQ(curl("", "/sms").substr(0, 12), "HTTP/1.1 302");
    EXPECT_TRUE(received().empty());
}

// '%' in a path stands for the id of the row with a token and '@' for the one without, as ids are
// known only at run time.
TEST_F(SmsHook, MediaNeedTheirTokenWithOrWithoutAnExtension)
{
    std::string id = std::to_string(media);
    // The third link goes through the system's prefix and has two dots, which shows that the token
    // ends at the first one.
    for (const char* path : { "/dsms/%/k3y0123456789abc", "/dsms/%/k3y0123456789abc.jpg", "/sms/%/k3y0123456789abc.x.y" }) {
        std::string p = path;
        p.replace(p.find('%'), 1, id);
        SCOPED_TRACE(p);
        std::string reply = curl("", p);
        EXPECT_EQ(reply.substr(0, 17), "HTTP/1.1 200 Ok\r\n") << reply;
        EXPECT_NE(reply.find("Content-Type: image/jpeg\r\n"), std::string::npos);
        EXPECT_EQ(reply.substr(reply.size() - 9), "JPEGBYTES");
    }
    std::string head = curl("-I", "/dsms/" + id + "/k3y0123456789abc.jpg");
    EXPECT_NE(head.find("Content-Type: image/jpeg\r\n"), std::string::npos) << head;
    // The blank line that closes the head is the last thing received, so no content follows it.
    EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
    // GET and HEAD log different texts, so these two lines show that both branches ran.
    EXPECT_TRUE(was_logged("Sending MMS media head " + id));
    EXPECT_TRUE(was_logged("Sending MMS media content " + id));

    // In order: a token with its last character changed, an empty token, an id without a row, and
    // the tokenless row asked with nothing and with only an extension. The last two would be
    // served if two empty tokens counted as equal.
    static const char* const refused[] = { "/dsms/%/k3y0123456789abd", "/dsms/%/", "/dsms/999/k3y0123456789abc",
                                           "/dsms/@/", "/dsms/@/.png" };
    for (const char* path : refused) {
        std::string p = path;
        // Each path holds only one of the two marks, and replace() throws when given npos as its
        // position.
        if (p.find('%') != std::string::npos)
            p.replace(p.find('%'), 1, id);
        if (p.find('@') != std::string::npos)
            p.replace(p.find('@'), 1, std::to_string(tokenless));
        SCOPED_TRACE(p);
        std::string reply = curl("", p);
        EXPECT_EQ(reply.substr(0, 22), "HTTP/1.1 404 Not Found") << reply;
        EXPECT_NE(reply.find("File was not found"), std::string::npos);
    }
    EXPECT_TRUE(was_logged("MMS media content not found for 999"));
    // Three-part paths never fall through to the SMS handler, not even those with an empty token.
    EXPECT_TRUE(received().empty());
}

} // namespace
