// The registrar through its messages: 43 answered by 45 with the rows it
// leaves, 44 refreshes, 42 removals, 33 policies, and the expiry test, on
// a virtual clock.
#include "calls/presence/registrar.h"

#include <gtest/gtest.h>

#include "calls/control/call_clock.h"
#include "calls/messaging/registration_messages.h"
#include "calls/presence/presence_internal.h"
#include "calls/presence/presence_test_util.h"
#include "calls/presence/registration_history.h"
#include "core/setting_names.h"
#include "net/access_list.h"
#include "runtime/clock.h"

using namespace presence_test;
using messaging_test::value_of;

namespace {

// Feeds the registrar messages made of code and value pairs and checks what they leave behind:
// command 45, table rows, access entries, history, log lines and mails. A reg describes one
// REGISTER; send turns it into fields, hands it to the message handler and collects the answers,
// and one reduces a single answer to a line of text. Time passes only where a test adds to
// mono_now. That clock is not set back between tests, so expected times are worked out from its
// current value. The wall clock stands still.
int64_t mono_now = 1000000000000LL;
uint64_t wall_now = 1700000000000ULL;
int64_t fake_mono() { return mono_now; }
uint64_t fake_wall() { return wall_now; }

// The length is given because the second byte is zero, where a plain C string would end.
const std::string source_a = std::string("\xc0\x00\x02\x09", 4); // 192.0.2.9

// The defaults make a registration of account 101 that is accepted, so a test sets only what it is
// about. The empty event is what makes it a registration and not a subscription.
struct reg {
    std::string from = "<sip:101@pbx.example>;tag=f1";
    std::string to = "<sip:101@pbx.example>";
    std::string call_id = "c1";
    std::string cseq = "7";
    std::string expires = "3600";
    std::string contact = "<sip:101@192.0.2.9:5060>";
    std::string event;
    std::string instance;
    std::string socket = "udp:1";
    std::string transport = "udp";
    std::string user_agent = "phone/1";
    std::string username = "101";
    std::string body;
};

// Instance, user agent and body are left out when empty, so the handler sees no such field at all,
// while the event is sent even when empty. The sender's address and port are the same for each
// reg.
messaging_test::fields fields_of(const reg& r)
{
    messaging_test::fields f = { { 132, r.socket }, { 49, r.event }, { 57, r.from },
                                 { 144, r.to },     { 19, r.call_id }, { 36, r.cseq },
                                 { 50, r.expires }, { 34, r.contact }, { 4, source_a },
                                 { 101, "5060" },   { 145, r.transport } };
    if (!r.instance.empty())
        f.push_back({ 67, r.instance });
    if (!r.user_agent.empty())
        f.push_back({ 154, r.user_agent });
    if (!r.body.empty())
        f.push_back({ 15, r.body });
    f.push_back({ 153, r.username });
    return f;
}

// Looks for a part of a line, which suits a check that no line of a kind was written, whatever
// follows in it.
bool logged_containing(const std::string& text)
{
    for (const std::string& line : logged_lines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

struct answer45 {
    std::string call_id, cseq, code, reason, expires;
    // Call-ID and CSeq stay out, so the tables of expected answers can be written as "200 Ok 360";
    // a test that needs them reads the fields.
    std::string text() const { return code + " " + reason + " " + expires; }
};

class Registrar : public PresenceTest {
protected:
    void SetUp() override
    {
        PresenceTest::SetUp();
        set_call_clocks(fake_wall, fake_mono);
        acl_clear();
        // History, access entries and hooks are global and would carry over from the test before.
        // The hunt group is there for the cases where an account exists but cannot register.
        registration_history.clear();
        registrar_hooks = registrar_services{};
        e101 = account("101", "extensions");
        e102 = account("102", "extensions");
        hunt = account("600", "hunts");
    }
    void TearDown() override
    {
        registrar_hooks = registrar_services{};
        set_call_clocks(nullptr, nullptr);
        acl_clear();
        PresenceTest::TearDown();
    }
    std::vector<answer45> send(const reg& r)
    {
        on_register_message(value_of(fields_of(r)));
        return answers();
    }
    std::vector<answer45> answers()
    {
        // Takes the pending commands and keeps only the 45s, so a NOTIFY posted with an answer is
        // lost here. A test that wants both has to read the recorder itself.
        recorder.drain();
        std::vector<answer45> out;
        for (const messaging_test::posted& p : recorder.take_commands()) {
            if (p.code != 45)
                continue;
            EXPECT_EQ(p.values.size(), 5u);
            answer45 a;
            for (const auto& [code, value] : p.values) {
                if (code == 19) a.call_id = value;
                if (code == 36) a.cseq = value;
                if (code == 26) a.code = value;
                if (code == 51) a.reason = value;
                if (code == 50) a.expires = value;
            }
            out.push_back(a);
        }
        return out;
    }
    std::string one(const reg& r)
    {
        std::vector<answer45> a = send(r);
        // A wrong number of answers is reported without ending the test, so the empty list has to
        // be handled before a[0] is read.
        EXPECT_EQ(a.size(), 1u) << "one command 45 per message 43";
        return a.empty() ? "" : a[0].text();
    }
    std::string col(int row, const table_column& c) { return to_std(get(registrations, row, c)); }
    int row_of(const std::string& call_id)
    {
        return find_row(registrations, registrations_callid.name, S(call_id));
    }
    int64_t date_of(int row) { return static_cast<int64_t>(hex_to_u64(get(registrations, row, registrations_date))); }

    int e101 = 0, e102 = 0, hunt = 0;
};

TEST_F(Registrar, AnswersAndLifetimes)
{
    set(domains, domain, domains_code_dndt, S("*55"), false, false);
    int other = create_row(domains, false);
    set(domains, other, domains_name, S("other.example"), false, false);
    int alias = create_row(domain_alias, false);
    set(domain_alias, alias, domain_alias_domain, str_from_int(other), false, false);
    set(domain_alias, alias, domain_alias_name, S("other.example"), false, false);
    // accounts are made in the fixture's domain; 300 lives in the other one
    str made = create_user(other, 0, { S("300") }, S("extensions"), 1, 1);
    ASSERT_GT(to_int(made), 0);

    // The lifetimes show the bounds at work: a registration is held between 30 and 360 seconds, so
    // 10 becomes 30 and 7200 becomes 360, and message-summary gets at least 5 * 30 = 150. A dialog
    // subscription and a WebRTC contact get 3600 and 86400 although they ask for 60.
    static const struct {
        const char* name;
        const char* event;
        const char* from_user;
        const char* to;
        const char* expires;
        const char* contact;
        const char* answer;
        const char* tuser; // "" when no row may remain
    } cases[] = {
        { "presence is no package we serve", "presence", "101", "<sip:101@pbx.example>", "3600", "<sip:a@h>", "489 Bad Event 0", "" },
        { "unknown From account", "", "999", "<sip:999@pbx.example>", "3600", "<sip:a@h>", "404 Not Found 0", "" },
        { "To names nothing", "dialog", "101", "<sip:777@pbx.example>", "3600", "<sip:a@h>", "404 Not Found 0", "" },
        { "a hunt group does not register", "", "600", "<sip:600@pbx.example>", "3600", "<sip:a@h>", "404 Registration Not Possible 0", "" },
        { "another domain's target", "dialog", "101", "<sip:300@other.example>", "3600", "<sip:a@h>", "403 Forbidden 0", "" },
        { "third-party REGISTER", "", "101", "<sip:102@pbx.example>", "3600", "<sip:a@h>", "403 Forbidden 0", "" },
        { "short lifetime raised", "", "101", "<sip:101@pbx.example>", "10", "<sip:a@h>", "200 Ok 30", "e101" },
        { "long lifetime cut", "", "101", "<sip:101@pbx.example>", "7200", "<sip:a@h>", "200 Ok 360", "e101" },
        { "negative is no removal", "", "101", "<sip:101@pbx.example>", "-5", "<sip:a@h>", "200 Ok 30", "e101" },
        { "message-summary at five times the lower bound", "message-summary", "101", "<sip:101@pbx.example>", "60", "<sip:a@h>", "200 Ok 150", "e101" },
        { "dialog takes setting 156", "Dialog ;x=1", "101", "<sip:102@pbx.example>", "60", "<sip:a@h>", "200 Ok 3600", "e102" },
        { "a WebRTC contact", "", "101", "<sip:101@pbx.example>", "60", "<sip:a@h;transport=ws;wrtc=true>", "200 Ok 86400", "e101" },
        { "feature code without account", "dialog", "101", "<sip:*55@pbx.example>", "60", "<sip:a@h>", "200 Ok 3600", "*55" },
        { "feature code with account", "dialog", "101", "<sip:*55102@pbx.example>", "60", "<sip:a@h>", "200 Ok 3600", "*55e102" },
        { "star user without code", "dialog", "101", "<sip:*56@pbx.example>", "60", "<sip:a@h>", "404 Not Found 0", "" },
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case starts with no rows, so a refusal can be checked by a row count of zero.
        clear_table(registrations);
        reg r;
        r.call_id = "case" + std::to_string(n++);
        r.event = c.event;
        r.from = std::string("<sip:") + c.from_user + "@pbx.example>;tag=x";
        r.to = c.to;
        r.expires = c.expires;
        r.contact = c.contact;
        EXPECT_EQ(one(r), c.answer) << c.name;
        int row = row_of(r.call_id);
        std::string want = c.tuser;
        if (want.empty()) {
            EXPECT_EQ(row_count(registrations), 0) << c.name;
            continue;
        }
        // Account ids are known only at run time, so the names in the table are swapped for them
        // here: "*55e102" becomes *55 followed by the id of account 102. A text without the name,
        // such as "*55", stays as it is.
        auto replace = [&](const std::string& name, int id) {
            size_t at = want.find(name);
            if (at != std::string::npos)
                want.replace(at, name.size(), std::to_string(id));
        };
        replace("e101", e101);
        replace("e102", e102);
        ASSERT_GT(row, 0) << c.name;
        EXPECT_EQ(col(row, registrations_tuser), want) << c.name;
        // Whatever the row is filed under, fuser names the account that sent the message, which is
        // 101 in each accepted case.
        EXPECT_EQ(col(row, registrations_fuser), std::to_string(e101)) << c.name;
    }
    // The code is logged before it is resolved: *56 leads nowhere and is answered 404, yet its
    // line is there with nothing after "to".
    EXPECT_TRUE(was_logged("Registering starcode *56 to "));
    EXPECT_TRUE(was_logged("Registering starcode *55 to *55"));
}

TEST_F(Registrar, RowColumnsAndExpiry)
{
    ctrl_write_setting(SETTING_SAVE_REGISTRATION, S("true"));
    reg r;
    r.instance = "<urn:uuid:1>";
    EXPECT_EQ(one(r), "200 Ok 360");
    int row = row_of("c1");
    ASSERT_GT(row, 0);
    // The row lives 15 seconds longer than the answer says: 3600 is cut to 360, and the date is
    // 360 + 15 = 375 seconds ahead.
    EXPECT_EQ(date_of(row), mono_now + 375LL * 1000000000);
    EXPECT_EQ(col(row, registrations_start), to_std(u64_to_hex(static_cast<uint64_t>(mono_now))));
    // This column follows the wall clock in milliseconds, with the same 375 seconds added, while
    // date and start follow the monotonic clock.
    EXPECT_EQ(col(row, registrations_ad), to_std(format_sec_ms(wall_now + 375000)));
    EXPECT_EQ(col(row, registrations_adr), "udp:192.0.2.9:5060");
    EXPECT_EQ(col(row, registrations_socket), "udp:1");
    EXPECT_EQ(col(row, registrations_un), "101");
    EXPECT_EQ(col(row, registrations_domain), std::to_string(domain));
    EXPECT_EQ(col(row, registrations_event), "");
    // The access entry lasts the granted 360 seconds, without the extra 15 of the row.
    EXPECT_EQ(to_std(acl_entries_json()),
              "[{\"adr\":\"192.0.2.9\",\"port\":5060,\"mask\":48,\"type\":\"udp\",\"duration\":360,"
              "\"enabled\":true,\"comment\":\"REGISTER 101@pbx.example\"}]");

    // The expiry reader: alive until 1.5 s past `date`.
    int64_t date = date_of(row);
    EXPECT_TRUE(registration_alive(row, date + 1400000000));
    EXPECT_TRUE(row_exists(registrations, row));
    // Asking is not free of effect: once 1.5 seconds have passed since the date, the question
    // itself deletes the row, which is why the next line finds it gone.
    EXPECT_FALSE(registration_alive(row, date + 1500000000));
    EXPECT_FALSE(row_exists(registrations, row));

    int bad = create_row(registrations, false);
    set(registrations, bad, registrations_date, S("zz"), false, false);
    EXPECT_FALSE(registration_alive(bad, mono_now)) << "an undecodable date is expired";
    // A row without a date does not expire, here even a million seconds on.
    int none = create_row(registrations, false);
    EXPECT_TRUE(registration_alive(none, mono_now + 1000000000000000LL));
}

TEST_F(Registrar, ReuseByInstanceCallIdAndContact)
{
    reg r;
    r.instance = "<urn:uuid:1>";
    EXPECT_EQ(one(r), "200 Ok 360");
    int row = row_of("c1");
    std::string start = col(row, registrations_start);

    // A reboot: new Call-ID, same instance, later time.
    mono_now += 5000000000;
    r.call_id = "c2";
    r.contact = "<sip:101@192.0.2.9:5070>";
    // Call-ID and contact are both new, so the instance is all that can lead to the old row.
    EXPECT_EQ(one(r), "200 Ok 360");
    EXPECT_EQ(row_count(registrations), 1);
    EXPECT_EQ(row_of("c2"), row);
    EXPECT_EQ(col(row, registrations_contact), "<sip:101@192.0.2.9:5070>");
    EXPECT_EQ(col(row, registrations_start), start) << "a reused row keeps its start";

    // No instance, same contact text, new Call-ID.
    reg s;
    s.call_id = "c3";
    s.contact = "<sip:101@192.0.2.9:5070>";
    EXPECT_EQ(one(s), "200 Ok 360");
    EXPECT_EQ(row_count(registrations), 1);

    // Two contacts of one REGISTER: two WIRE_REGISTRATION_REQUEST with one
    // Call-ID.
    reg t;
    t.call_id = "c4";
    t.contact = "<sip:101@192.0.2.10:5060>";
    EXPECT_EQ(one(t), "200 Ok 360");
    t.contact = "<sip:101@192.0.2.11:5060>";
    // The second message finds the row by its Call-ID and replaces the contact. Two rows remain,
    // that of c3 and that of c4, the latter with the contact sent last.
    EXPECT_EQ(one(t), "200 Ok 360");
    EXPECT_EQ(row_count(registrations), 2);
    EXPECT_EQ(col(row_of("c4"), registrations_contact), "<sip:101@192.0.2.11:5060>");
}

TEST_F(Registrar, ContactLimit)
{
    for (int i = 0; i < 5; i++) {
        reg r;
        r.call_id = "n" + std::to_string(i);
        r.contact = "<sip:101@192.0.2.9:" + std::to_string(5060 + i) + ">";
        EXPECT_EQ(one(r), "200 Ok 360") << i;
    }
    reg sixth;
    sixth.call_id = "n5";
    sixth.expires = "1800";
    sixth.contact = "<sip:101@192.0.2.9:6000>";
    // A refusal gives back the lifetime that was asked for, 1800, and not the 360 that would have
    // been granted.
    EXPECT_EQ(one(sixth), "403 Too Many Registrations 1800");
    EXPECT_EQ(row_count(registrations), 5);

    reg refresh;
    // Call-ID and contact are those of the third registration above, so it renews that row even
    // though the limit is reached.
    refresh.call_id = "n2";
    refresh.contact = "<sip:101@192.0.2.9:5062>";
    EXPECT_EQ(one(refresh), "200 Ok 360") << "a refresh is no new contact";

    // Rows past their date still count: nobody has removed them.
    mono_now += 3600LL * 1000000000;
    EXPECT_EQ(one(sixth), "403 Too Many Registrations 1800");

    // The account's own limit wins over the domain's and the system's.
    set(domains, domain, domains_max_regs, S("2"), false, false);
    setting(e101, "max_regs", "6");
    EXPECT_EQ(one(sixth), "200 Ok 360");
}

TEST_F(Registrar, RemovalAndClearing)
{
    for (int i = 0; i < 3; i++) {
        reg r;
        r.call_id = "n" + std::to_string(i);
        r.contact = "<sip:101@192.0.2.9:" + std::to_string(5060 + i) + ">";
        EXPECT_EQ(one(r), "200 Ok 360");
    }
    // The contact is left at the default, which is the one n0 registered with, port 5060.
    reg remove;
    remove.call_id = "n0";
    remove.expires = "0";
    EXPECT_EQ(one(remove), "200 Ok 0");
    EXPECT_EQ(row_count(registrations), 2);
    // The history shows the removal with the contacts left.
    ASSERT_EQ(registration_history[e101].size(), 4u);
    EXPECT_FALSE(registration_history[e101].back().registered);
    EXPECT_EQ(registration_history[e101].back().registrations, 2);
    EXPECT_EQ(to_std(registration_history[e101].back().contact), "<sip:101@192.0.2.9:5060>");
    EXPECT_EQ(one(remove), "200 Ok 0") << "again: nothing left to remove";
    EXPECT_EQ(registration_history[e101].size(), 4u);

    reg all;
    all.call_id = "x";
    all.contact = "*";
    all.expires = "60";
    // A "*" contact clears the account only with a lifetime of zero. With 60 the sender still gets
    // 200, and only the log tells that nothing was done.
    EXPECT_EQ(one(all), "200 Ok 0");
    EXPECT_EQ(row_count(registrations), 2) << "a clearing with a lifetime removes nothing";
    EXPECT_TRUE(was_logged("Registration: Cannot remove all registrations after a duration"));
    all.expires = "0";
    EXPECT_EQ(one(all), "200 Ok 0");
    EXPECT_EQ(row_count(registrations), 0);

    reg odd;
    odd.expires = "soon";
    // A lifetime that is no number is handled as zero and logged. No access entry with a duration
    // of 0 may come of it.
    EXPECT_EQ(one(odd), "200 Ok 0");
    EXPECT_TRUE(was_logged("Registration: Cannot handle expiration soon"));
    EXPECT_EQ(to_std(acl_entries_json()).find("\"duration\":0"), std::string::npos);
}

TEST_F(Registrar, RegistrationUse)
{
    // With this use the account may register only over a web socket. UDP and a plain SIP stream
    // are turned down first, so the success further down is due to the connection alone.
    setting(e101, "euse", "app");
    reg r;
    r.expires = "120";
    EXPECT_EQ(one(r), "403 Forbidden 120") << "an app over UDP";
    connection& plain = websocket(e101, domain);
    // The helper gives a web socket connection; setting the protocol turns this one into an
    // ordinary SIP stream. The socket text then names it by its id.
    plain.protocol = CONNECTION_SIP;
    r.socket = "tcp:" + std::to_string(plain.id);
    EXPECT_EQ(one(r), "403 Forbidden 120") << "an app over a plain SIP stream";
    connection& ws = websocket(e101, domain);
    r.socket = "tls:" + std::to_string(ws.id);
    r.transport = "tls";
    // The 120 seconds asked for lie between 30 and 360, so they are granted unchanged.
    EXPECT_EQ(one(r), "200 Ok 120");
    // The same TLS web socket that was just accepted is now refused, so this setting rules out
    // every transport tried here.
    setting(e101, "euse", "noreg");
    r.call_id = "c9";
    EXPECT_EQ(one(r), "403 Forbidden 120");
}

TEST_F(Registrar, StatusMailsAndHistory)
{
    setting(e101, "log_register", "5");
    reg r;
    EXPECT_EQ(one(r), "200 Ok 360");
    EXPECT_TRUE(was_logged("Account 101 is registering a new contact from udp:192.0.2.9:5060"));
    ASSERT_EQ(registration_history[e101].size(), 1u);
    EXPECT_TRUE(registration_history[e101][0].registered);
    EXPECT_EQ(registration_history[e101][0].registrations, 1);
    EXPECT_EQ(to_std(registration_history[e101][0].adr), "udp:192.0.2.9:5060");
    // The log is emptied so that the line from the first registration cannot be taken for one from
    // the refresh.
    clear_log();
    EXPECT_EQ(one(r), "200 Ok 360");
    EXPECT_FALSE(logged_containing("registering a new contact")) << "a refresh is no new contact";

    reg sub;
    sub.call_id = "s1";
    sub.event = "dialog";
    sub.to = "<sip:102@pbx.example>";
    EXPECT_EQ(one(sub), "200 Ok 3600");
    int row = row_of("s1");
    std::string start = col(row, registrations_start);
    mono_now += 1000000000;
    // Only the tag differs. The row stays the same one, but its start is set anew, unlike a
    // registration that reuses a row.
    sub.from = "<sip:101@pbx.example>;tag=other";
    EXPECT_EQ(one(sub), "200 Ok 3600");
    EXPECT_TRUE(was_logged("Account \"101\" <sip:101@pbx.example> changed tags for dialog subscription"));
    EXPECT_NE(col(row, registrations_start), start);
    EXPECT_EQ(col(row, registrations_from), sub.from);

    // Seventy entries go in and 61 stay; the last is number 69, so it is the older ones that are
    // dropped.
    for (int i = 0; i < 70; i++)
        add_registration_history(e102, i, true, S(""), S(""), S(""), i);
    ASSERT_EQ(registration_history[e102].size(), 61u);
    EXPECT_EQ(registration_history[e102].back().registrations, 69);

    // By `log_register`: a level logs, the mail kinds mail.
    static std::vector<std::string> mails;
    mails.clear();
    registration_mail_hooks.email_extension_status = [](int a) { mails.push_back("user " + std::to_string(a)); };
    registration_mail_hooks.send_notification = [](int d, int setting, const str& subject, const str& body,
                                                   const str&) {
        mails.push_back("admin " + std::to_string(d) + " " + std::to_string(setting) + " " + to_std(subject) +
                        " | " + to_std(body));
    };
    // The letters D and A are replaced by the ids of the domain and the account before comparing.
    // Mails are compared in order, so email_both has to write to the administrator first and then
    // to the user.
    static const struct {
        const char* how;
        std::vector<std::string> mails;
        bool logged;
    } kinds[] = {
        { "email_both", { "admin D 46 Registration status changed for 101@pbx.example | event", "user A" }, false },
        { "email_user", { "user A" }, false },
        { "email_admin", { "admin D 46 Registration status changed for 101@pbx.example | event" }, false },
        { "7", {}, true },
    };
    for (const auto& k : kinds) {
        mails.clear();
        clear_log();
        setting(e101, "log_register", k.how);
        registration_status_email(e101, S("event"));
        std::vector<std::string> want;
        for (std::string m : k.mails) {
            // Position 6 is the D after "admin ", and just that one character is replaced.
            if (m.find("admin D") == 0)
                m.replace(6, 1, std::to_string(domain));
            if (m == "user A")
                m = "user " + std::to_string(e101);
            want.push_back(m);
        }
        EXPECT_EQ(mails, want) << k.how;
        EXPECT_EQ(was_logged("event"), k.logged) << k.how;
    }
    mails.clear();
    // A hunt group's events give neither line nor mail.
    clear_log();
    registration_status_email(hunt, S("nothing to say"));
    EXPECT_FALSE(was_logged("nothing to say"));
    EXPECT_TRUE(mails.empty());
    // The fixture does not reset these hooks, so without this line they would stay in place for
    // the tests that follow.
    registration_mail_hooks = {};
}

TEST_F(Registrar, RefreshMessage)
{
    reg r;
    EXPECT_EQ(one(r), "200 Ok 360");
    int row = row_of("c1");
    mono_now += 10000000000;
    // The seconds are the granted lifetime plus 15: 3600 is cut to 360 and gives 375, 5 is raised
    // to 30 and gives 45. Text that is no number ends at the lower bound as well.
    static const struct {
        const char* expires;
        int64_t seconds;
    } refreshes[] = { { "3600", 375 }, { "5", 45 }, { "x", 45 } };
    for (const auto& c : refreshes) {
        on_register_update_message(value_of({ { 19, "c1" }, { 36, "8" }, { 50, c.expires } }));
        EXPECT_EQ(date_of(row), mono_now + c.seconds * 1000000000) << c.expires;
    }
    EXPECT_EQ(answers().size(), 0u) << "message 44 is answered by the server side";

    // The access entry: the granted lifetime at most, none for odd values.
    acl_clear();
    // The duration is what was asked for, at most 360: the largest value is cut and 100 stays. The
    // transport is compared as written, so "UDP" gives a tcp entry. A negative lifetime, one with
    // trailing letters or a missing address gives no entry.
    static const struct {
        const char* expires;
        const char* transport;
        std::string address;
        const char* entry;
    } entries[] = {
        { "2147483647", "udp", source_a, "\"type\":\"udp\",\"duration\":360" },
        { "100", "UDP", source_a, "\"type\":\"tcp\",\"duration\":100" },
        { "-5", "udp", source_a, "" },
        { "10x", "udp", source_a, "" },
        { "100", "udp", "", "" },
    };
    for (const auto& e : entries) {
        acl_clear();
        on_register_update_message(value_of({ { 19, "c1" }, { 50, e.expires }, { 4, e.address },
                                              { 101, "5060" }, { 145, e.transport } }));
        std::string json = to_std(acl_entries_json());
        // An empty expectation means that the list must hold nothing at all, which is stricter
        // than not finding a certain entry.
        if (*e.entry == 0)
            EXPECT_EQ(json, "[]") << e.expires;
        else
            EXPECT_NE(json.find(e.entry), std::string::npos) << e.expires << " " << json;
    }
}

TEST_F(Registrar, RefreshRepeatsNotifyUnlessExcepted)
{
    reg sub;
    sub.call_id = "mwi";
    sub.event = "message-summary";
    sub.user_agent = "Yealink SIP-T46";
    sub.expires = "60";
    EXPECT_EQ(one(sub), "200 Ok 150");
    reg dlg = sub;
    dlg.call_id = "dlg";
    dlg.event = "dialog";
    dlg.to = "<sip:102@pbx.example>";
    EXPECT_EQ(one(dlg), "200 Ok 3600");
    // Takes away the NOTIFYs raised so far, so that the counts below are those of the refreshes.
    notifies();
    // Content type and body are what a row last sent. Both rows get them so that a refresh has
    // something to repeat, and a missing NOTIFY is then due to the exceptions.
    for (int row : { row_of("mwi"), row_of("dlg") }) {
        set(registrations, row, registrations_ct, S("text/plain"), false, false);
        set(registrations, row, registrations_body, S("last"), false, false);
    }
    auto refresh = [&](const char* call_id) {
        on_register_update_message(value_of({ { 19, call_id }, { 50, "120" } }));
        return notifies().size();
    };
    EXPECT_EQ(refresh("mwi"), 0u) << "Yealink's message-summary is excepted by default";
    EXPECT_EQ(refresh("dlg"), 1u);
    // The refresh asks for 120 but the dialog package gets its 3600, and the row again 15 seconds
    // more.
    EXPECT_EQ(date_of(row_of("dlg")), mono_now + 3615LL * 1000000000);
    // The text is untidy on purpose: spaces around the parts, an entry without a colon and one
    // without an event. Only the dialog entry takes effect, and it holds for any user agent.
    ctrl_write_setting(SETTING_UPDATE_EXCEPTIONS, S(" dialog : * ; broken; :x"));
    EXPECT_EQ(refresh("dlg"), 0u);
    EXPECT_EQ(refresh("mwi"), 1u) << "the new text alone holds";
    ctrl_write_setting(SETTING_UPDATE_EXCEPTIONS, S(""));
    EXPECT_EQ(refresh("dlg"), 1u);
}

TEST_F(Registrar, RemovedMessageAndPolicy)
{
    reg r;
    EXPECT_EQ(one(r), "200 Ok 360");
    // An unknown Call-ID must leave the table as it is.
    on_registration_removed_message(value_of({ { 19, "unknown" } }));
    EXPECT_EQ(row_count(registrations), 1);
    on_registration_removed_message(value_of({ { 19, "c1" } }));
    EXPECT_EQ(row_count(registrations), 0);
    // An expiry on the server side is an outage of the history too.
    EXPECT_FALSE(registration_history[e101].back().registered);
    EXPECT_EQ(registration_history[e101].back().registrations, 0);

    setting(e101, "password", "pw101");
    setting(e101, "auth_adr", "192.0.2.0/24");
    connection& own = websocket(e101, domain);
    connection& foreign = websocket(e102, domain);
    // One address serves as both From and To, and only command 76 is kept, as a line of codes and
    // values that can be compared whole.
    auto policy = [&](const std::string& from, const std::string& socket) {
        on_rest_register_message(value_of({ { 19, "p1" }, { 57, from }, { 144, from },
                                            { 132, socket } }));
        recorder.drain();
        std::string out;
        for (const messaging_test::posted& p : recorder.take_commands())
            if (p.code == 76)
                out += messaging_test::describe(p);
        return out;
    };
    // The connection belongs to account 101 itself, so the registration is let through and no
    // password is sent along. The domain is matched without regard to case.
    EXPECT_EQ(policy("<sip:101@PBX.example>", "rest:" + std::to_string(own.id)),
              "76 19=p1 55=true 43=" + std::to_string(domain) + " 13=true");
    EXPECT_TRUE(was_logged("Allow registration without further authentication for 101@pbx.example"));
    // The same account over a connection of account 102 is not let through on trust: the answer
    // carries the address range, domain, user and password to check against.
    EXPECT_EQ(policy("<sip:101@PBX.example>", "rest:" + std::to_string(foreign.id)),
              "76 19=p1 55=true 148=192.0.2.0/24 106=pbx.example 153=101 95=pw101 43=" +
                  std::to_string(domain));
    // The hunt group is known, so 55 is true, but neither credentials nor the 13 of a free pass
    // come with it.
    EXPECT_EQ(policy("<sip:600@pbx.example>", "udp:1"),
              "76 19=p1 55=true 43=" + std::to_string(domain));
    EXPECT_EQ(policy("<sip:nobody@pbx.example>", "udp:1"), "76 19=p1 55=false");
    EXPECT_EQ(policy("<sip:001122334455@pbx.example>", "udp:1"), "76 19=p1 55=false")
        << "no device table: no MAC is known";
    // The twelve hex digits of the user name reach the hook as six bytes, and that length is all
    // it looks at. A known device is let through with domain 0, as it is no account.
    registrar_hooks.device_known = [](const str& mac) { return string_length(mac) == 6; };
    EXPECT_EQ(policy("<sip:001122334455@pbx.example>", "udp:1"),
              "76 19=p1 55=true 106=pbx.example 43=0 13=true");
}

TEST_F(Registrar, MessageDecoding)
{
    // The last of a repeated code holds; unknown codes change nothing; a
    // missing Call-ID gives an empty one back; the CSeq is echoed.
    messaging_test::fields f = fields_of(reg{});
    // The first From names account 101, which would be accepted; the 404 below shows that this
    // later one replaced it.
    f.push_back({ 57, "<sip:999@pbx.example>" });
    f.push_back({ 94, "x=1" });
    // The number comes back without the blank and the plus sign, and at the top of the unsigned
    // 32-bit range, so a signed reading would show.
    f.push_back({ 36, " +4294967295" });
    // erase returns the element after the removed one, so the loop steps forward only when it
    // removes nothing.
    for (auto it = f.begin(); it != f.end();)
        it = it->first == 19 ? f.erase(it) : it + 1;
    on_register_message(value_of(f));
    std::vector<answer45> a = answers();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].call_id, "");
    EXPECT_EQ(a[0].cseq, "4294967295");
    EXPECT_EQ(a[0].text(), "404 Not Found 0");
}

} // namespace

// Without the phones' lamp service the registrar answers a subscription
// to the pickup code itself, with the subscriber's pickup-group list; other
// codes wait for that service, and once it is there it answers them all.
TEST_F(Registrar, PickupCodeSubscriptionWithoutTheLampService)
{
    set(domains, domain, domains_code_dndt, S("*55"), false, false);
    // The group is rebuilt by hand after the setting changed, so that the subscription sees the
    // new members.
    setting(e101, "pickups", "101 102");
    refresh_pickup_group(domain, e101);
    // The first two cases run without the service: *87 is answered with one NOTIFY, *55 with none.
    // In the third the service is there, so even *87 gives no NOTIFY from the registrar and the
    // service hears the key.
    static const struct {
        const char* to;
        bool lamp_service;
        size_t notifies;
        const char* lamp_key; // the key the service heard, "" for none
    } cases[] = {
        { "<sip:*87@pbx.example>", false, 1, "" },
        { "<sip:*55@pbx.example>", false, 0, "" },
        { "<sip:*87@pbx.example>", true, 0, "*87" },
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        hook_calls().clear();
        // Taken out at the start of each round, so that a case without the service is not served
        // by a hook from an earlier one.
        presence_hooks.notify_button_user_state = nullptr;
        if (c.lamp_service)
            presence_hooks.notify_button_user_state = [](int account, const str& key, int) {
                hook_calls().push_back(std::to_string(account) + " " + to_std(key));
            };
        reg sub;
        sub.call_id = "pickup" + std::to_string(n++);
        sub.event = "dialog";
        sub.to = c.to;
        // The answer and the NOTIFY, in the order they were posted.
        on_register_message(value_of(fields_of(sub)));
        recorder.drain();
        std::vector<std::string> posted;
        // Commands are reduced to what matters: the status of the answer, and Call-ID and body of
        // a NOTIFY. Others keep only their number, so an unexpected one still upsets the count.
        for (const messaging_test::posted& p : recorder.take_commands()) {
            std::string line = std::to_string(p.code);
            for (const auto& [code, value] : p.values)
                if ((p.code == 45 && code == 26) || (p.code == 53 && (code == 19 || code == 15)))
                    line += " " + value;
            posted.push_back(line);
        }
        // Ends the test on a wrong count, since posted[1] is read below.
        ASSERT_EQ(posted.size(), 1 + c.notifies);
        EXPECT_EQ(posted[0], "45 200");
        if (c.notifies > 0) {
            EXPECT_EQ(posted[1].rfind("53 " + sub.call_id + " <?xml", 0), 0u) << posted[1];
            EXPECT_NE(posted[1].find("version=\"1\" state=\"full\" entity=\"sip:*87@pbx.example\""),
                      std::string::npos) << posted[1];
            // The list is complete but names no dialog, as nobody in the group is being called.
            EXPECT_EQ(posted[1].find("<dialog "), std::string::npos) << posted[1];
        }
        std::vector<std::string> want;
        if (*c.lamp_key != 0)
            want.push_back(std::to_string(e101) + " " + c.lamp_key);
        EXPECT_EQ(hook_calls(), want);
    }
}

// The check-sync event: the script's answer, "check-sync" when there is
// none, so that no NOTIFY goes out without an Event.
TEST(RegistrarCheckSync, ScriptAnswerOrTheDefault)
{
    // This test has no fixture to reset the hooks, so the old one is kept and put back at the end.
    auto saved = registrar_hooks.js_check_sync;
    registrar_hooks.js_check_sync = nullptr;
    EXPECT_EQ(to_std(check_sync_text(S("Desk"))), "check-sync");
    // The script answers only for one user agent and only when no reboot is asked for. For others
    // it returns an empty text, which has to lead to the default just as a missing script does.
    registrar_hooks.js_check_sync = [](const str& ua, bool reboot) {
        return reboot || !equals_cstr(ua, "Desk") ? str() : str_from_cstr("check-sync;profile=desk");
    };
    EXPECT_EQ(to_std(check_sync_text(S("Desk"))), "check-sync;profile=desk");
    EXPECT_EQ(to_std(check_sync_text(S("Other"))), "check-sync");
    registrar_hooks.js_check_sync = saved;
}
