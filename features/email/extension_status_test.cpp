// The extension status: which of mail, SMS copy and web hook go out for
// each `email_status`, the variables the template gets, and the JSON POST
// as a python http.server reads it.
#include "features/email/extension_status.h"

#include <gtest/gtest.h>


#include "features/email/mail_report_test_util.h"
#include "net/web_client.h"
#include "runtime/clock.h"
#include "runtime/control_loop.h"

using report_test::S;

namespace {

const char STATUS_TEMPLATE[] =
    "{ssi header sms}dnd {ssi variable dnd}{ssi header}"
    "<html><title>Status of {ssi variable name}</title>"
    "[{ssi variable messages}|{ssi variable registrations}|{ssi variable mb_timeout}|"
    "{ssi variable cfn_timeout}|{ssi variable login}|{ssi variable cfa}|{ssi variable user}]"
    "<table>{ssi variable regtable}</table></html>";

class ExtensionStatus : public ::testing::Test {
protected:
    void SetUp() override
    {
        report_test::harness::write_template("email_extstatus.htm", STATUS_TEMPLATE);
        h.mail.setting(SETTING_SMS_DEFAULT_ANI, "+15550100");
        account = h.box.account("40");
        h.box.cell(account, "+15550140");
    }

    // A registration row of the account; seconds_left 0 writes no expiry.
    int registration(const char* adr, const char* agent, int64_t seconds_left,
                     const char* event = "")
    {
        int row = create_row(registrations, false);
        set(registrations, row, registrations_tuser, str_from_int(account), false, false);
        set(registrations, row, registrations_adr, S(adr), false, false);
        set(registrations, row, registrations_user_agent, S(agent), false, false);
        set(registrations, row, registrations_event, S(event), false, false);
        set(registrations, row, registrations_contact,
            S(std::string("<sip:40@") + adr + ">"), false, false);
        if (seconds_left != 0)
            set(registrations, row, registrations_date,
                u64_to_hex(static_cast<uint64_t>(email_test::virtual_clock::now_ns() +
                                                 seconds_left * 1000000000LL)),
                false, false);
        return row;
    }

    report_test::harness h;
    int account = 0;
};

} // namespace

TEST_F(ExtensionStatus, MailSmsAndHookByTheStatusSetting)
{
    static const struct {
        const char* status;
        bool address;
        int force;
        bool mail, sms;
    } rows[] = {
        { "", true, 0, true, true },
        { "true", true, 0, true, true },
        { "sms", true, 0, true, true },
        { "email", true, 0, true, false },
        { "false", true, 0, false, false },
        { "false", true, 1, true, false },
        { "", false, 0, false, true },
        { "email", false, 0, false, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.status) + (r.address ? " address" : "") +
                     (r.force ? " forced" : ""));
        set_account_setting(account, S("email_status"), S(r.status));
        set_account_setting(account, S("email_address"), S(r.address ? "jo@example.com" : ""));
        mailbox_test::sent().clear();
        email_extension_status(account, 1, r.force);
        std::vector<report_test::parsed_mail> mails = h.take_mails();
        EXPECT_EQ(mails.size(), r.mail ? 1u : 0u);
        EXPECT_EQ(mailbox_test::sent().size(), r.sms ? 1u : 0u);
        if (r.sms && !mailbox_test::sent().empty()) {
            EXPECT_EQ(mailbox_test::sent()[0],
                      "sms " + std::to_string(h.box.domain) + " +15550100 +15550140 dnd ");
        }
    }
    // No send flag: no mail, whatever the setting.
    set_account_setting(account, S("email_status"), S("email"));
    set_account_setting(account, S("email_address"), S("jo@example.com"));
    email_extension_status(account, 0, 1);
    EXPECT_TRUE(h.take_mails().empty());
}

TEST_F(ExtensionStatus, VariablesOfTheMail)
{
    set_account_setting(account, S("email_address"), S("jo@example.com"));
    set_account_setting(account, S("email_status"), S("email"));
    set_account_setting(account, S("cfa"), S("41"));
    set_account_setting(account, S("mb_enable"), S("false"));
    set_account_setting(account, S("cfn_timeout"), S("25"));
    registration("192.0.2.7:5060", "Desk <phone> & co", 120);
    registration("192.0.2.8:5060", "Soft", 0);
    registration("192.0.2.9:5060", "Watcher", 120, "dialog");
    email_extension_status(account, 1, 0);
    std::vector<report_test::parsed_mail> mails = h.take_mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].subject, "Status of 40");
    EXPECT_NE(mails[0].headers.find("Content-Type:multipart/alternative;"), std::string::npos);
    EXPECT_NE(mails[0].text.find("[0/0|2||25|false|41|"), std::string::npos) << mails[0].text;
    ASSERT_EQ(mails[0].parts.size(), 1u);
    const std::string& html = mails[0].parts[0].payload;
    // No mailbox: an empty mailbox time-out; two live bindings.
    EXPECT_NE(html.find("[0/0|2||25|false|41|" + std::to_string(account) + "]"), std::string::npos)
        << html;
    EXPECT_NE(html.find("<tr><td>192.0.2.7:5060</td><td>Desk &#60;phone&#62; &#38; co</td><td>120</td></tr>\r\n"
                        "<tr><td>192.0.2.8:5060</td><td>Soft</td><td>0</td></tr>\r\n"),
              std::string::npos)
        << html;
    EXPECT_EQ(html.find("Watcher"), std::string::npos);
}

TEST_F(ExtensionStatus, JsonPostToTheHook)
{
    tunnel_test::peer_process hook;
    hook.interpreter = "/usr/bin/python3";
    hook.script = "features/email/testdata/status_hook.py";
    control_loop_state loop;
    web_clients_install_source();
    hook.pump = [&loop] { run_server_pass(loop, 5); };
    int port = free_loopback_port(SOCK_STREAM);
    ASSERT_TRUE(hook.start({ "127.0.0.1", std::to_string(port) }));
    ASSERT_NE(hook.wait_line("ready"), "");
    h.mail.setting(SETTING_EXTENSION_STATUS_URL,
                   "http://127.0.0.1:" + std::to_string(port) + "/status?x=1");

    // Neither mail nor SMS is wanted: the hook is still told.
    set_account_setting(account, S("email_status"), S("false"));
    set_account_setting(account, S("dnd"), S("true"));
    registration("192.0.2.7:5060", "Desk \"7\"", 300);
    email_extension_status(account, 1, 0);
    EXPECT_TRUE(h.take_mails().empty());
    EXPECT_EQ(hook.wait_line("post"), "post /status?x=1 application/json");
    EXPECT_EQ(hook.wait_line(""),
              "keys action,user,domain,dnd,cfr,cfa,cfd,cfb,cfn,mb_timeout,cfn_timeout,call_redial,"
              "call_return,registrations,messages,user,lang,regtable");
    EXPECT_EQ(hook.wait_line(""), "users 40|" + std::to_string(account));
    EXPECT_EQ(hook.wait_line(""),
              "regtable [{\"address\": \"192.0.2.7:5060\", \"contact\": \"&#60;sip:40@192.0.2.7:5060&#62;\", "
              "\"ua\": \"Desk \\\"7\\\"\"}]");
    EXPECT_EQ(hook.wait_line(""), "member action \"extension-status\"");
    EXPECT_EQ(hook.wait_line(""), "member domain \"pbx.example\"");
    EXPECT_EQ(hook.wait_line(""), "member dnd \"true\"");
    // cfr to call_return, then registrations, messages and lang.
    std::vector<std::string> rest;
    for (int i = 0; i < 12; i++)
        rest.push_back(hook.wait_line(""));
    EXPECT_EQ(rest[9], "member registrations \"1\"");
    EXPECT_EQ(rest[10], "member messages \"0/0\"");
    EXPECT_EQ(rest[11], "member lang \"en\"");
    hook.stop();
}
