// Dialog-info documents byte for byte and as expat reads them, the
// per-subscriber reductions, the first answer to a subscription, and where
// a body may be delivered.
#include "calls/presence/dialog_info.h"

#include <fstream>

#include "calls/presence/dialog_lists.h"
#include "calls/presence/presence_test_util.h"
#include "config/settings.h"
#include "core/ip_address.h"
#include "core/setting_names.h"
#include "core/shell_test_util.h"
#include "net/outbound_address.h"

using namespace presence_test;

namespace {

dialog_party party(const char* display, const char* identity, const char* target, const char* tag)
{
    dialog_party p;
    p.display = S(display);
    p.identity = S(identity);
    p.target = S(target);
    p.tag = S(tag);
    return p;
}

dialog_entry call_entry(uint32_t state, bool rendering)
{
    dialog_entry e;
    e.id = S("5");
    e.call_id = S("abc@192.0.2.1");
    e.direction = S("recipient");
    e.state = state;
    e.rendering = rendering;
    e.local = party("", "sip:101@pbx.example", "", "t1");
    e.remote = party("Alice", "sip:200@pbx.example", "", "f1");
    return e;
}

const char* const head =
    "<?xml version=\"1.0\"?>\r\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" ";

struct golden {
    const char* name;
    std::vector<dialog_entry> entries;
    uint32_t version;
    const char* document; // after head
    const char* expat;    // what the reader prints
};

std::vector<golden> goldens()
{
    dialog_entry held = call_entry(DIALOG_CONFIRMED, false);
    dialog_entry ended = call_entry(DIALOG_TERMINATED, false);
    dialog_entry local_only = call_entry(DIALOG_EARLY, true);
    local_only.remote = dialog_party{};
    local_only.local.target = S("sip:*87101@pbx.example");
    dialog_entry dnd;
    dnd.id = S("dnd");
    dnd.state = DIALOG_CONFIRMED;
    dnd.remote.display = S("Do Not Disturb");
    dialog_entry quoted = call_entry(DIALOG_EARLY, true);
    quoted.id = S("7\"<");
    quoted.remote = party("A<&\"B", "sip:200@pbx.example", "sip:*87101@pbx.example;x=\"&\"", "");
    quoted.local.tag = str();
    quoted.direction = str();
    quoted.call_id = str();
    return {
        { "empty", {}, 1,
          "version=\"1\" state=\"full\" entity=\"sip:101@pbx.example\">\r\n</dialog-info>\r\n",
          "1 full sip:101@pbx.example | " },
        { "held", { held }, 2,
          "version=\"2\" state=\"full\" entity=\"sip:101@pbx.example\">\r\n"
          "  <dialog id=\"5\" call-id=\"abc@192.0.2.1\" local-tag=\"t1\" remote-tag=\"f1\" direction=\"recipient\">\r\n"
          "    <state>confirmed</state>\r\n"
          "    <local><identity>sip:101@pbx.example</identity><target uri=\"sip:101@pbx.example\">"
          "<param pname=\"+sip.rendering\" pval=\"no\"/></target></local>\r\n"
          "    <remote><identity display=\"Alice\">sip:200@pbx.example</identity></remote>\r\n"
          "  </dialog>\r\n</dialog-info>\r\n",
          "2 full sip:101@pbx.example | 5 confirmed local identity=:sip:101@pbx.example "
          "target=sip:101@pbx.example +sip.rendering=no remote identity=Alice:sip:200@pbx.example" },
        { "terminated", { ended }, 3,
          "version=\"3\" state=\"full\" entity=\"sip:101@pbx.example\">\r\n"
          "  <dialog id=\"5\" call-id=\"abc@192.0.2.1\" local-tag=\"t1\" remote-tag=\"f1\" direction=\"recipient\">\r\n"
          "    <state>terminated</state>\r\n"
          "    <local><identity>sip:101@pbx.example</identity></local>\r\n"
          "    <remote><identity display=\"Alice\">sip:200@pbx.example</identity></remote>\r\n"
          "  </dialog>\r\n</dialog-info>\r\n",
          "3 full sip:101@pbx.example | 5 terminated local identity=:sip:101@pbx.example "
          "remote identity=Alice:sip:200@pbx.example" },
        { "no remote side", { local_only }, 4,
          "version=\"4\" state=\"full\" entity=\"sip:101@pbx.example\">\r\n"
          "  <dialog id=\"5\" call-id=\"abc@192.0.2.1\" local-tag=\"t1\" direction=\"recipient\">\r\n"
          "    <state>early</state>\r\n"
          "    <local><identity>sip:101@pbx.example</identity><target uri=\"sip:*87101@pbx.example\"/></local>\r\n"
          "  </dialog>\r\n</dialog-info>\r\n",
          "4 full sip:101@pbx.example | 5 early local identity=:sip:101@pbx.example "
          "target=sip:*87101@pbx.example" },
        { "do not disturb", { dnd }, 5,
          "version=\"5\" state=\"full\" entity=\"sip:101@pbx.example\">\r\n"
          "  <dialog id=\"dnd\">\r\n"
          "    <state>confirmed</state>\r\n"
          "    <remote><identity display=\"Do Not Disturb\"></identity></remote>\r\n"
          "  </dialog>\r\n</dialog-info>\r\n",
          "5 full sip:101@pbx.example | dnd confirmed remote identity=Do Not Disturb:" },
        { "markup in a display", { quoted }, 6,
          "version=\"6\" state=\"full\" entity=\"sip:101@pbx.example\">\r\n"
          "  <dialog id=\"7&quot;&lt;\">\r\n"
          "    <state>early</state>\r\n"
          "    <local><identity>sip:101@pbx.example</identity></local>\r\n"
          "    <remote><identity display=\"A&lt;&amp;&quot;B\">sip:200@pbx.example</identity>"
          "<target uri=\"sip:*87101@pbx.example;x=&quot;&amp;&quot;\"/></remote>\r\n"
          "  </dialog>\r\n</dialog-info>\r\n",
          "6 full sip:101@pbx.example | 7\"< early local identity=:sip:101@pbx.example "
          "remote identity=A<&\"B:sip:200@pbx.example target=sip:*87101@pbx.example;x=\"&\"" },
    };
}

TEST(DialogInfo, GoldenDocuments)
{
    for (const golden& g : goldens()) {
        SCOPED_TRACE(g.name);
        dialog_list list;
        list.entries = g.entries;
        list.version = g.version;
        EXPECT_EQ(to_std(dialog_info_xml(list, S("sip:101@pbx.example"))),
                  std::string(head) + g.document);
    }
}

TEST(DialogInfo, ExpatReadsEveryDocument)
{
    if (!run_ok("python3 -c 'import xml.parsers.expat'"))
        GTEST_SKIP() << "python3 missing";
    std::string files, want;
    int n = 0;
    for (const golden& g : goldens()) {
        dialog_list list;
        list.entries = g.entries;
        list.version = g.version;
        std::string path = "dialog_info_" + std::to_string(n++) + ".xml";
        std::ofstream(path, std::ios::binary) << to_std(dialog_info_xml(list, S("sip:101@pbx.example")));
        files += " " + path;
        want += std::string(g.expat) + "\n";
    }
    EXPECT_EQ(run("python3 " + source_path("calls/presence/testdata/dialog_info_check.py") + files),
              want);
}

TEST(DialogInfo, PartyElements)
{
    static const struct {
        const char *display, *identity, *target;
        bool rendering;
        const char* want;
    } rows[] = {
        { "", "", "sip:x@y", true, "" },
        { "", "", "", false, "" },
        { "", "sip:a@b", "", true, "<local><identity>sip:a@b</identity></local>" },
        { "", "sip:a@b", "sip:t@b", false,
          "<local><identity>sip:a@b</identity><target uri=\"sip:a@b\"><param pname=\"+sip.rendering\" "
          "pval=\"no\"/></target></local>" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.want);
        EXPECT_EQ(to_std(dialog_party_xml(S("local"), S(r.display), S(r.identity), S(r.target),
                                          r.rendering)),
                  r.want);
    }
}

class DialogSubscribers : public PresenceTest {
protected:
    void SetUp() override
    {
        PresenceTest::SetUp();
        e101 = account("101", "extensions");
        e150 = account("150", "extensions");
        e200 = account("200", "extensions");
        e300 = account("300", "extensions");
        aa = account("500", "attendants");
    }
    int e101 = 0, e150 = 0, e200 = 0, e300 = 0, aa = 0;
};

TEST_F(DialogSubscribers, EarlyDialogsOnlyForThoseWhoMayPickUp)
{
    set(users, e101, users_dialog_subscribe, S("150 200:np 3%"), false, false);
    int c = call(aa, "attendant", "ringing", "<sip:400@pbx.example>;tag=f", "<sip:101@pbx.example>");
    leg(c, e101, "alerting", false, "cid-1");
    int may = subscribe(e150, std::to_string(e101));
    int no_pickup = subscribe(e200, std::to_string(e101));
    calculate_dialog_state(e101);
    auto sent = notifies();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].call_id, "sub-" + std::to_string(may));
    EXPECT_NE(sent[0].body.find("<state>early</state>"), std::string::npos);
    EXPECT_NE(sent[0].body.find("<target uri=\"sip:*87101@pbx.example\"/>"), std::string::npos);
    EXPECT_EQ(sent[1].call_id, "sub-" + std::to_string(no_pickup));
    EXPECT_NE(sent[1].body.find("<state>confirmed</state>"), std::string::npos);
    EXPECT_EQ(sent[1].body.find("<target"), std::string::npos);
    // The stored list keeps what the reductions took away.
    EXPECT_EQ(dialog_states[e101].entries[0].state, uint32_t{ DIALOG_EARLY });
}

TEST_F(DialogSubscribers, SnomPhonesSeeTheEarlyDialogAlone)
{
    for (int i = 0; i < 2; i++)
        leg(call(0, "", "", "<sip:400@pbx.example>", "<sip:101@pbx.example>"), e101, "connected",
            false, "c");
    int ringing = call(aa, "attendant", "ringing", "<sip:400@pbx.example>", "<sip:101@pbx.example>");
    leg(ringing, e101, "alerting", false, "cr");
    int snom = subscribe(e150, std::to_string(e101), "snom320/8.7.5");
    subscribe(e150, std::to_string(e101), "Snom-lower");
    calculate_dialog_state(e101);
    auto sent = notifies();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(count_of(sent[0].body, "<dialog "), 1);
    EXPECT_NE(sent[0].body.find("<dialog id=\"" + std::to_string(ringing) + "\""), std::string::npos);
    EXPECT_EQ(count_of(sent[1].body, "<dialog "), 3);
    // Without an early dialog the snom phone gets all.
    set(cobjs, ringing, cobjs_is, S("connected"), false, false);
    dialog_list copy;
    build_dialog_list(domain, e101, copy);
    filter_dialogs_for_subscriber(snom, copy);
    EXPECT_EQ(copy.entries.size(), 3u);
}

TEST_F(DialogSubscribers, InitialAnswerUsesTheStoredVersion)
{
    int first = subscribe(e150, std::to_string(e101));
    send_initial_dialog_state(e101, first);
    auto sent = notifies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(version_of(sent[0].body), "1");
    EXPECT_TRUE(was_logged("Calculate dialog state for user 101"));
    // A call appears but nobody recalculated: the second subscriber gets the
    // stored list, version 1, no dialog.
    leg(call(0, "", "", "<sip:400@pbx.example>", "<sip:101@pbx.example>"), e101, "connected", false, "c");
    send_initial_dialog_state(e101, subscribe(e200, std::to_string(e101)));
    sent = notifies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(version_of(sent[0].body), "1");
    EXPECT_EQ(count_of(sent[0].body, "<dialog "), 0);
    // The next recalculation publishes the change as version 2.
    calculate_dialog_state(e101);
    sent = notifies();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(version_of(sent[0].body), "2");
    EXPECT_EQ(version_of(sent[1].body), "2");
}

TEST_F(DialogSubscribers, DeliveryByContactScheme)
{
    int sip = subscribe(e150, std::to_string(e101), "", "sip:150@192.0.2.9:5060");
    int soap = subscribe(e150, std::to_string(e101), "", "soap:client");
    int http = subscribe(e150, std::to_string(e101), "", "http://192.0.2.10/events");
    calculate_dialog_state(e101);
    auto sent = notifies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].call_id, "sub-" + std::to_string(sip));
    EXPECT_EQ(to_std(get(registrations, sip, registrations_ct)), "application/dialog-info+xml");
    EXPECT_EQ(to_std(get(registrations, sip, registrations_body)), sent[0].body);
    EXPECT_EQ(to_std(get(registrations, soap, registrations_body)), "");
    // A SIP phone's http contact is not posted to.
    EXPECT_EQ(to_std(get(registrations, http, registrations_body)), "");
    EXPECT_TRUE(was_logged("Notification to http://192.0.2.10/events not posted: not a web client "
                           "or an internal address"));
    // A row that vanished gets nothing.
    send_notify_to_registration(domain, 9999, S("dialog"), S("x"), S("y"));
    EXPECT_TRUE(notifies().empty());
}

TEST_F(DialogSubscribers, URLsAddedOnTheWebPageArePostedToUnlessInternal)
{
    // Rows the account's web page adds carry neither a socket nor a Call-ID.
    ctrl_write_setting(SETTING_WEB_CONTACT_ALLOW_LIST, S("127.0.0.1:9"));
    static const struct {
        const char* contact;
        bool posted;
    } rows[] = {
        { "http://127.0.0.1:9/events", true },
        { "https://127.0.0.1:9/events", true },
        { "http://10.0.0.5/events", false },
        { "http://localhost/events", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.contact);
        std::string line = "Notification to " + std::string(r.contact) +
                           " not posted: not a web client or an internal address";
        int before = count_logged(line);
        int row = subscribe(e150, std::to_string(e101), "", r.contact);
        set(registrations, row, registrations_callid, S(""), false, false);
        send_notify_to_registration(domain, row, S("dialog"), S("application/dialog-info+xml"), S("<x/>"));
        EXPECT_EQ(count_logged(line) - before, r.posted ? 0 : 1);
        delete_row(registrations, row);
    }
    ctrl_write_setting(SETTING_WEB_CONTACT_ALLOW_LIST, str());
}

TEST(NotificationHosts, InternalAddressesNeedTheAllowList)
{
    static const struct {
        const char* host;
        bool allowed;
    } rows[] = {
        { "pbx.example.com:443", true }, { "192.0.2.10:80", true },  { "127.0.0.1:80", false },
        { "10.1.2.3:8080", false },      { "172.16.0.1:80", false }, { "192.168.1.1:80", false },
        { "169.254.169.254:80", false }, { "0.0.0.0:80", false },    { "localhost:80", false },
        { "[::1]:80", false },           { "[fe80::1]:80", false },  { "[fd00::1]:80", false },
        { "[::ffff:10.0.0.1]:80", false }, { "[2001:db8::1]:443", true }, { "", false },
    };
    ctrl_write_setting(SETTING_WEB_CONTACT_ALLOW_LIST, str());
    for (const auto& r : rows) {
        SCOPED_TRACE(r.host);
        EXPECT_EQ(notification_host_allowed(S(r.host)), r.allowed);
    }
    ctrl_write_setting(SETTING_WEB_CONTACT_ALLOW_LIST, S("10.1.2.3 localhost:8080"));
    EXPECT_TRUE(notification_host_allowed(S("10.1.2.3:8080")));
    EXPECT_TRUE(notification_host_allowed(S("localhost:8080")));
    EXPECT_FALSE(notification_host_allowed(S("localhost:80")));
    ctrl_write_setting(SETTING_WEB_CONTACT_ALLOW_LIST, str());
}

// The rules every address a notification post connects to goes through,
// the one a host name resolves to included.
TEST(NotificationHosts, InternalAddressTable)
{
    static const struct {
        const char* address;
        bool internal;
    } rows[] = {
        { "127.0.0.1", true },       { "127.1.2.3", true },      { "0.0.0.0", true },
        { "0.1.2.3", true },         { "10.0.0.1", true },       { "172.16.0.1", true },
        { "172.31.255.255", true },  { "172.32.0.1", false },    { "192.168.0.1", true },
        { "169.254.169.254", true }, { "255.255.255.255", true }, { "192.0.2.1", false },
        { "8.8.8.8", false },        { "11.0.0.1", false },      { "::1", true },
        { "::", true },              { "fe80::1", true },        { "febf::1", true },
        { "fec0::1", false },        { "fc00::1", true },        { "fdff::1", true },
        { "2001:db8::1", false },    { "2606:4700::1111", false },
        // IPv4-mapped and the old compatible form reach the IPv4 host.
        { "::ffff:7f00:1", true },   { "::ffff:a00:1", true },   { "::ffff:0:0", true },
        { "::ffff:c0a8:101", true }, { "::ffff:808:808", false }, { "::a00:1", true },
        { "::808:808", false },      { "64:ff9b::808:808", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.address);
        str raw = parse_ip_address(S(r.address));
        ASSERT_EQ(string_length(raw), contains_char(S(r.address), ':') ? 16 : 4);
        EXPECT_EQ(is_internal_address(raw), r.internal);
    }
    // What is no raw address is never let through.
    EXPECT_TRUE(is_internal_address(str()));
    EXPECT_TRUE(is_internal_address(S("abc")));
}

TEST(NotificationHosts, AllowListAdmitsANamedHostWhateverItResolvesTo)
{
    static const struct {
        const char* allow_list;
        const char* address;
        const char* host;
        bool allowed;
    } rows[] = {
        { "", "127.0.0.1", "web.test:80", false },
        { "", "::1", "web.test:80", false },
        { "", "192.0.2.1", "web.test:80", true },
        { "", "2001:db8::1", "web.test:443", true },
        { "web.test", "127.0.0.1", "web.test:80", true },
        { "WEB.test", "10.0.0.1", "web.test:8080", true },
        { "web.test:8080", "10.0.0.1", "web.test:8080", true },
        { "web.test:8080", "10.0.0.1", "web.test:80", false },
        { "other.test web.test", "fd00::1", "web.test:80", true },
        // The allow-list names hosts as written, not the addresses they
        // resolve to.
        { "127.0.0.1", "127.0.0.1", "web.test:80", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.allow_list) + " " + r.address + " " + r.host);
        ctrl_write_setting(SETTING_WEB_CONTACT_ALLOW_LIST, S(r.allow_list));
        EXPECT_EQ(notification_address_allowed(parse_ip_address(S(r.address)), S(r.host)),
                  r.allowed);
    }
    ctrl_write_setting(SETTING_WEB_CONTACT_ALLOW_LIST, str());
}

} // namespace

TEST_F(DialogSubscribers, RebootAndResyncReachTheRegisteredPhonesOnly)
{
    int phone = subscribe(0, std::to_string(e101), "", "sip:101@192.0.2.9:5060");
    set(registrations, phone, registrations_event, str(), false, false);
    int watch = subscribe(e150, std::to_string(e101));
    int other = subscribe(0, std::to_string(e150), "", "sip:150@192.0.2.9:5060");
    set(registrations, other, registrations_event, str(), false, false);
    reboot_accounts(e101);
    auto sent = notifies();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].call_id, "sub-" + std::to_string(phone));
    EXPECT_TRUE(was_logged("Reboot accounts initiated from the web interface on user id " + std::to_string(e101)));
    resync_accounts(e101);
    EXPECT_EQ(notifies().size(), 1u);
    EXPECT_TRUE(was_logged("Resync accounts initiated from the web interface on user id " + std::to_string(e101)));
    (void)watch;
}
