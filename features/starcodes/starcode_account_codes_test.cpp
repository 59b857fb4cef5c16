// The codes that switch the caller's own settings, through the matcher as
// a dialled code reaches it: the change-log text with the dialled text and
// the caller's address, the settings written, whether the extension-status
// notice went out, and the keyword; then the action requests and the
// property-management report of do-not-disturb.
#include "features/starcodes/starcode_test_util.h"

#include "calls/feature_services.h"

namespace {

using namespace starcode_test;

std::vector<std::string>& requests()
{
    static std::vector<std::string> lines;
    return lines;
}

class AccountCodes : public fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        requests().clear();
        call_hooks.send_action_url = [](int domain, const str& url, const std::vector<str_pair>& vars) {
            std::string line = std::to_string(domain) + " " + to_std(url);
            for (const str_pair& p : vars)
                line += " " + to_std(p.first) + "=" + to_std(p.second);
            requests().push_back(line);
        };
        feature_hooks.pms_link = [](int domain) { return domain == 1 ? 9 : 0; };
        feature_hooks.pms_send_dnd = [](int link, const str& room, const str& value) {
            requests().push_back("pms " + std::to_string(link) + " dnd " + to_std(room) + " " +
                                 to_std(value));
        };
        feature_hooks.pms_send_room_status = [](int link, const str& room, const str& status) {
            requests().push_back("pms " + std::to_string(link) + " room " + to_std(room) + " " +
                                 to_std(status));
        };
    }
    void TearDown() override
    {
        feature_hooks.pms_link = nullptr;
        feature_hooks.pms_send_dnd = nullptr;
        feature_hooks.pms_send_room_status = nullptr;
        fixture::TearDown();
    }
};

TEST_F(AccountCodes, EachCodeLogsWritesNotifiesAndAnswers)
{
    static const struct {
        const char* dialled;
        const char* change;    // change-log text; "" none
        const char* settings;  // "name=value ..." after the code
        bool notified;
        const char* keyword;
    } rows[] = {
        { "*67", "Block caller-ID (*67) is on", "block_cid=true", true, "bcide" },
        { "*68", "Block caller-ID (*68) is off", "block_cid=false", true, "bcidd" },
        { "*72", "Call forward off (*72)", "cfa=", true, "cfad" },
        { "*74", "Call forward on busy off (*74)", "cfb=", true, "cfbd" },
        { "*76", "Call forward on no answer off (*76)", "cfn=", true, "cfnd" },
        { "*88", "Block anonymous calls on (*88)", "anonymous=true", true, "banoe" },
        { "*89", "Block anonymous calls off (*89)", "anonymous=false", true, "banod" },
        { "*96", "Deactivate voicemail (*96)", "vmail_option=keep email_vmail=none", false, "vmd" },
        { "*95", "Activate voicemail (*95)", "vmail_option=read email_vmail=attach", false, "vme" },
        { "*99", "Clear VM indicator (*99)", "vm_indicator=", false, "clrvm" },
        { "*71201", "Set call redirection (*71201)", "cfa=201", true, "cfae2" },
        { "*71-201", "Set call redirection (*71-201)", "cfa=201", true, "cfae2" },
        { "*71100", "Call redirection (*71100)", "cfa=", true, "cfad" },
        { "*73-201", "Call forward on busy (*73-201)", "cfb=-201", true, "cfbe2" },
        { "*75201", "Call forward on no answer (*75201)", "cfn=201", true, "cfne2" },
        { "*78", "DND on (*78)", "dnd=true", true, "dnde" },
        { "*79", "DND off (*79)", "dnd=false", true, "dndd" },
        { "*606", "DND on (*606)", "dnd=true", true, "dnde" },
        { "*606", "DND off (*606)", "dnd=false", true, "dndd" },
        // Codes that only ask for the number change nothing yet.
        { "*71", "", "cfa=300", false, "cfae" },
        { "*73", "", "cfb=300", false, "cfbe" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.dialled);
        // Something to switch off, so that an "off" row shows its effect.
        for (const char* name : { "cfa", "cfb", "cfn", "vm_indicator" })
            set_account_setting(caller, S(name), S("300"));
        paged_delete_all_rows(extlog);
        int before = mails();
        EXPECT_EQ(match(r.dialled), r.keyword);
        EXPECT_EQ(last_change(caller), r.change);
        if (*r.change != 0) {
            int row = paged_last_match(extlog, extlog_u.name, str_from_int(caller));
            EXPECT_EQ(cell(extlog, row, extlog_a), "udp:127.0.0.1:5062");
        }
        std::istringstream settings(r.settings);
        for (std::string pair; settings >> pair;) {
            std::string name = pair.substr(0, pair.find('='));
            EXPECT_EQ(setting(caller, name.c_str()), pair.substr(pair.find('=') + 1)) << name;
        }
        EXPECT_EQ(mails() > before, r.notified);
    }
}

// Without an address there is nothing to mail voicemails to.
TEST_F(AccountCodes, VoicemailByMailNeedsAnAddress)
{
    set_account_setting(caller, S("email_address"), S(""));
    set_account_setting(caller, S("vmail_option"), S("keep"));
    set_account_setting(caller, S("email_vmail"), S("none"));
    EXPECT_EQ(match("*95"), "unavail");
    EXPECT_EQ(setting(caller, "vmail_option"), "keep");
    EXPECT_EQ(setting(caller, "email_vmail"), "none");
    EXPECT_EQ(last_change(caller), "");
    // No call record to mail either.
    EXPECT_EQ(match("*63"), "unavail");
}

TEST_F(AccountCodes, GroupRedirectionChecksPermissionAndTarget)
{
    int hunt = h.add_account("700", "hunts");
    ASSERT_NE(hunt, 0);
    EXPECT_EQ(match("*80700"), "not_allowed");
    set_account_setting(caller, S("predir"), S("*"));
    static const struct {
        const char* dialled;
        const char* keyword;
    } rows[] = { { "*80700", "cfaa" }, { "*80", "cfaa" }, { "*80101", "not_allowed" },
                 { "*80999", "not_exist" } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.dialled);
        EXPECT_EQ(match(r.dialled), r.keyword);
    }
    EXPECT_EQ(last_change(caller), "");
}

// The account's request goes before the domain's, with the names whole
// (an "&" in a name is the sender's to escape); the hotel link hears the
// room's state.
TEST_F(AccountCodes, DoNotDisturbAndRoomStatusReachTheirRequests)
{
    set(users, caller, users_acturl_dnd, S("http://own/dnd"), true, false);
    set(domains, h.domain, domains_acturl_dnd, S("http://pbx/dnd"), true, false);
    set(domains, h.domain, domains_acturl_cleardnd, S("http://pbx/clear"), true, false);
    set(users, caller, users_acturl_roomcleaned, S("http://own/room"), true, false);
    set(domains, h.domain, domains_acturl_roomcleaned, S("http://pbx/room"), true, false);
    set(domains, h.domain, domains_name, S("a&b.example"), true, false);
    std::string d = std::to_string(h.domain);
    EXPECT_EQ(match("*78"), "dnde");
    EXPECT_EQ(requests(), (said{ d + " http://own/dnd domain=a&b.example extension=100",
                                 d + " http://pbx/dnd domain=a&b.example extension=100",
                                 "pms 9 dnd 100 1" }));
    requests().clear();
    EXPECT_EQ(match("*79"), "dndd");
    EXPECT_EQ(requests(), (said{ d + " http://pbx/clear domain=a&b.example extension=100",
                                 "pms 9 dnd 100 0" }));
    static const struct {
        const char* dialled;
        const char* status;
    } rooms[] = { { "*575", "5" }, { "*57", "1" }, { "*5711", "1" }, { "*57-1", "1" },
                  { "*570", "0" }, { "*57abc", "0" } };
    for (const auto& r : rooms) {
        SCOPED_TRACE(r.dialled);
        requests().clear();
        EXPECT_EQ(match(r.dialled), "roomcleaned");
        EXPECT_EQ(i1, r.status);
        EXPECT_EQ(requests(), (said{ d + " http://own/room domain=a&b.example extension=100",
                                     d + " http://pbx/room domain=a&b.example extension=100",
                                     std::string("pms 9 room 100 ") + r.status }));
    }
}

} // namespace
