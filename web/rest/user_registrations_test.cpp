// The registration resources on the REST bench with a virtual monotonic
// clock: the user's list (expired bindings removed by the read, push
// registrations after the bindings), the domain's list with its signed
// timers, static bindings and who may add which contact, removals that
// stay inside the account, and the refusals.
#include <gtest/gtest.h>

#include "calls/control/call_clock.h"
#include "runtime/clock.h"
#include "store/table_search.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;
using rest_test::services;

// 5000 s in nanoseconds. The dates and starts in these tests are offsets from it, and it is large
// enough for times in the past to stay positive.
int64_t mono_now = 5000LL * 1000000000;
uint64_t wall_now = 1700000000000ULL;
// The clocks are plain functions over the variables above, so time stands still during a test and
// each duration can be given exactly.
int64_t fake_mono() { return mono_now; }
uint64_t fake_wall() { return wall_now; }

// Each test runs with the fake clocks, the accounts 200 and 201 and statistics hooks that write
// down their calls.
class UserRegistrations : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        set_call_clocks(fake_wall, fake_mono);
        ext = account("200");
        other_ext = account("201");
        // Every hook adds one line of text beginning with its name, so a single comparison covers
        // which hooks ran, in what order and with what counts. Only this one keeps the time.
        web_service_hooks.stats_record_global_registrations = [](int64_t now, int all, int plain) {
            services().calls.push_back("global " + std::to_string(now) + " " + std::to_string(all) + " " +
                                       std::to_string(plain));
        };
        web_service_hooks.stats_record_domain_registrations = [](int d, int64_t, int all, int plain) {
            services().calls.push_back("domain " + std::to_string(d) + " " + std::to_string(all) + " " +
                                       std::to_string(plain));
        };
        web_service_hooks.stats_record_extension_registrations = [](int a, int64_t, int all, int plain) {
            services().calls.push_back("extension " + std::to_string(a) + " " + std::to_string(all) + " " +
                                       std::to_string(plain));
        };
    }
    void TearDown() override
    {
        // Takes the fake clocks out again before the base class ends, so that they do not carry
        // over into other tests.
        set_call_clocks(nullptr, nullptr);
        RestTest::TearDown();
    }
    // A row of the registrar; expires_ms/started_ms relative to now (ms), or
    // no column at all for the "none" values.
    static constexpr int64_t NONE = INT64_MIN;
    // Creates a binding as if a phone had registered. NONE leaves the column unset, which differs
    // from an offset of 0, meaning right now. in_domain 0 stands for the bench's own domain.
    int binding(int account, const char* event, int64_t expires_ms, int64_t started_ms = NONE,
                const char* contact = "<sip:200@192.0.2.5:5060>", int in_domain = 0)
    {
        int r = create_row(registrations, false);
        set(registrations, r, registrations_domain, str_from_int(in_domain == 0 ? domain : in_domain), false, false);
        set(registrations, r, registrations_fuser, str_from_int(account), false, false);
        set(registrations, r, registrations_tuser, str_from_int(account), false, false);
        set(registrations, r, registrations_event, str_from_cstr(event), false, false);
        set(registrations, r, registrations_contact, str_from_cstr(contact), false, false);
        set(registrations, r, registrations_user_agent, str_from_cstr("Phone \"A\" 1.0"), false, false);
        set(registrations, r, registrations_adr, str_from_cstr("udp:192.0.2.5:5060"), false, false);
        set(registrations, r, registrations_www, str_from_cstr("www"), false, false);
        set(registrations, r, registrations_un, str_from_cstr("200"), false, false);
        // Milliseconds times 1000000 are nanoseconds, so 30400 lies 30.4 s after mono_now. The
        // hexadecimal form is the one the handler reads back.
        if (expires_ms != NONE)
            set(registrations, r, registrations_date, u64_to_hex(static_cast<uint64_t>(mono_now + expires_ms * 1000000)),
                false, false);
        if (started_ms != NONE)
            set(registrations, r, registrations_start,
                u64_to_hex(static_cast<uint64_t>(mono_now + started_ms * 1000000)), false, false);
        return r;
    }
    // The returned id counts in the push table only and may equal that of a binding.
    int push(int account, const char* token)
    {
        int r = create_row(fcmregs, false);
        set(fcmregs, r, fcmregs_user, str_from_int(account), false, false);
        set(fcmregs, r, fcmregs_token, str_from_cstr(token), false, false);
        set(fcmregs, r, fcmregs_ua, str_from_cstr("App/2"), false, false);
        return r;
    }
    // Every call opens another client, so requests in one test do not share a session.
    connection& as_user(int account)
    {
        connection& c = client();
        session(c, SESSION_USER, domain, account);
        return c;
    }
    connection& as_admin()
    {
        connection& c = client();
        session(c, SESSION_DOMAIN, domain);
        return c;
    }
    std::string user_path(const char* name = "200") const
    {
        return std::string("/rest/user/") + name + "@pbx.example/registration";
    }
    static std::string s(int n) { return std::to_string(n); }

    int ext = 0, other_ext = 0;
};

// Covers the rounding at both ends of the limit, the deletion that comes with reading, and the
// order of the two kinds of entries.
TEST_F(UserRegistrations, UserListRemovesExpiredAndListsPushLast)
{
    int live = binding(ext, "", 30400);             // 30.4 s left: "30"
    int dialog = binding(ext, "dialog", 3599600);   // rounds up to 3600
    int gone = binding(ext, "", -1000);             // expired a second ago
    int edge = binding(ext, "", 400);               // 0.4 s rounds to 0: expired
    int forever = binding(ext, "", NONE);
    // Belongs to 201 and must neither appear in the list of 200 nor be touched by it.
    int foreign = binding(other_ext, "", 60000);
    set(registrations, forever, registrations_tuser, str_from_cstr("sip:x"), false, false);
    int token = push(ext, "tok-1");
    push(other_ext, "tok-2");

    // This one request both lists and cleans up; the checks on the table further down depend on
    // it.
    rest_reply r = request(as_user(ext), "GET", user_path());
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // The user agent contains quotes, so the expected text also proves that they are escaped.
    const std::string common = ",\"adr\":\"udp:192.0.2.5:5060\",\"contact\":\"<sip:200@192.0.2.5:5060>\","
                               "\"user-agent\":\"Phone \\\"A\\\" 1.0\"";
    // gone and edge are missing, the durations are text, and forever shows the stored "sip:x"
    // because that is no account id. The token of 201 must not appear.
    EXPECT_EQ(r.body, "[{\"id\":" + s(live) + ",\"event\":\"REGISTER\",\"to\":\"200\"" + common +
                          ",\"duration\":\"30\"},"
                          "{\"id\":" + s(dialog) + ",\"event\":\"dialog\",\"to\":\"200\"" + common +
                          ",\"duration\":\"3600\"},"
                          "{\"id\":" + s(forever) + ",\"event\":\"REGISTER\",\"to\":\"sip:x\"" + common +
                          ",\"duration\":\"\"},"
                          "{\"id\":" + s(token) + ",\"event\":\"wakeup\",\"to\":\"200\",\"contact\":\"tok-1\","
                          "\"user-agent\":\"App/2\",\"token\":\"tok-1\"}]");
    // The read removed what had run out, and nothing of anyone else.
    EXPECT_FALSE(row_exists(registrations, gone));
    EXPECT_FALSE(row_exists(registrations, edge));
    EXPECT_TRUE(row_exists(registrations, live));
    EXPECT_TRUE(row_exists(registrations, foreign));
    // Reported as the registrar reports a removal (two equal lines fold).
    EXPECT_FALSE(logged("Delete registration for account").empty());

    // Position 1 is directly behind the opening bracket, so the binding of 201 is the first entry
    // of its own list.
    EXPECT_EQ(request(as_user(other_ext), "GET", user_path("201")).body.find("{\"id\":" + s(foreign) + ","), 1u);
    int empty = account("202");
    EXPECT_EQ(request(as_user(empty), "GET", user_path("202")).body, "[]");
}

TEST_F(UserRegistrations, DomainListShowsPlainBindingsWithSignedTimers)
{
    int live = binding(ext, "", 30400, -90600);     // started 90.6 s ago
    binding(ext, "presence", 60000, -1000);         // a subscription: never listed
    // Expired 2.6 s ago: half a second is added and the rest cut off, which gives -2.
    int expired = binding(other_ext, "", -2600, NONE);
    // With neither date nor start both timers read 0.
    int bare = binding(other_ext, "", NONE, NONE);
    int elsewhere_domain = add_domain("b.example");
    // A live binding in another domain, which the list of pbx.example has to leave out.
    binding(account("300", "extensions", elsewhere_domain), "", 60000, 0, "<sip:300@x>", elsewhere_domain);

    rest_reply r = request(as_admin(), "GET", "/rest/domain/pbx.example/registrations");
    ASSERT_EQ(r.status, 200);
    // Builds one expected entry. Unlike in the user's list, duration and total are bare numbers
    // and the id is that of the account, so both rows of 201 carry the same one.
    auto row = [&](int fuser, const char* user, const char* duration, const char* total) {
        return "{\"id\":" + s(fuser) + ",\"user\":\"" + user + "\",\"ua\":\"Phone \\\"A\\\" 1.0\",\"duration\":" +
               duration + ",\"total\":" + total +
               ",\"www\":\"www\",\"username\":\"200\",\"contact\":\"<sip:200@192.0.2.5:5060>\","
               "\"adr\":\"udp:192.0.2.5:5060\"}";
    };
    // 90.6 s since the start round to 91. The subscription and the row of b.example are absent.
    EXPECT_EQ(r.body, "[" + row(ext, "200", "30", "91") + "," + row(other_ext, "201", "-2", "0") + "," +
                          row(other_ext, "201", "0", "0") + "]");
    // Listing removes nothing, expired rows included.
    EXPECT_TRUE(row_exists(registrations, expired));
    EXPECT_TRUE(row_exists(registrations, bare));
    (void)live;
}

// Every row of the table is one POST to the same account; only the sender and the body change.
TEST_F(UserRegistrations, StaticBindingsAndWhoMayAddWhichContact)
{
    struct row {
        const char* who;  // "user" (the extension itself) or "admin"
        const char* body;
        int status;
        const char* answer;
        // nullptr means that nothing may be stored, while "" means a row with an empty event.
        const char* event; // stored event when added
    };
    // The first two contacts are accepted from the administrator and refused further down when the
    // extension sends them itself. A missing, empty or non-text address answers false with status
    // 200 and not 403, because the contact is tested before the rights.
    const row rows[] = {
        { "admin", "{\"adr\":\"sip:200@127.0.0.1:5999\",\"event\":\"ReG\"}", 200, "true", "reg" },
        { "admin", "{\"adr\":\"http://127.0.0.1:8080/x\"}", 200, "true", "" },
        { "admin", "{\"adr\":\"sip:a@b\",\"event\":\"Dialog-\xc3\x84X\"}", 200, "true", "dialog-\xc3\x84x" },
        { "user", "{\"adr\":\"sip:200@192.0.2.1;transport=tcp\"}", 200, "true", "" },
        { "user", "{\"adr\":\"SIPS:200@phone.example.net:5061\"}", 200, "true", "" },
        { "user", "{\"adr\":\"http://127.0.0.1:8080/x\"}", 403, "", nullptr },
        { "user", "{\"adr\":\"https://198.51.100.7/hook\"}", 403, "", nullptr },
        { "user", "{\"adr\":\"sip:200@127.0.0.1:5999\"}", 403, "", nullptr },
        { "user", "{\"adr\":\"sip:200@10.1.2.3\"}", 403, "", nullptr },
        { "user", "{\"adr\":\"sip:200@169.254.0.9\"}", 403, "", nullptr },
        { "user", "{\"adr\":\"sips:200@[::1]:5061\"}", 403, "", nullptr },
        { "user", "{\"adr\":\"sip:localhost\"}", 403, "", nullptr },
        { "user", "{\"adr\":\"tel:+4930123\"}", 403, "", nullptr },
        { "user", "{\"event\":\"reg\"}", 200, "false", nullptr },
        { "user", "{\"adr\":\"\"}", 200, "false", nullptr },
        { "user", "not json", 200, "false", nullptr },
        { "user", "{\"adr\":7}", 200, "false", nullptr },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.body);
        int before = row_count(registrations);
        // Drops the hook calls of the rows before, so the comparison below sees this request
        // alone.
        services().calls.clear();
        connection& c = std::string(r.who) == "admin" ? as_admin() : as_user(ext);
        rest_reply reply = request(c, "POST", user_path(), r.body);
        EXPECT_EQ(reply.status, r.status);
        EXPECT_EQ(reply.body, r.answer);
        // A request that adds nothing must leave the table as it was and must not report any
        // counts.
        if (r.event == nullptr) {
            EXPECT_EQ(row_count(registrations), before);
            EXPECT_TRUE(services().calls.empty());
            continue;
        }
        // Stops the test here if the row is missing, since all checks below read it.
        ASSERT_EQ(row_count(registrations), before + 1);
        int added = 0;
        // No binding is deleted in this test, so the last row found is taken as the new one.
        for (int id : find_rows(registrations, registrations_fuser.name, str_from_int(ext)))
            added = id;
        EXPECT_EQ(to_std(get(registrations, added, registrations_event)), r.event);
        EXPECT_EQ(to_std(get(registrations, added, registrations_from)), "200");
        EXPECT_EQ(to_std(get(registrations, added, registrations_to)), "200");
        // Both account columns hold the id, whereas from and to hold the name "200".
        EXPECT_EQ(to_std(get(registrations, added, registrations_tuser)), s(ext));
        EXPECT_EQ(to_std(get(registrations, added, registrations_domain)), s(domain));
        // An empty date is what keeps list_account from ever removing the binding, and the empty
        // start makes its total 0 in the domain list.
        EXPECT_EQ(to_std(get(registrations, added, registrations_date)), "");
        EXPECT_EQ(to_std(get(registrations, added, registrations_start)), "");
        // The three counts, in order, after the row is in.
        int all = row_count(registrations);
        int plain = count(registrations, registrations_event.name, str());
        // All bindings in this test belong to one extension, so the system, the domain and the
        // extension have the same two counts.
        EXPECT_EQ(services().calls,
                  (std::vector<std::string>{ "global " + std::to_string(mono_now) + " " + s(all) + " " + s(plain),
                                             "domain " + s(domain) + " " + s(all) + " " + s(plain),
                                             "extension " + s(ext) + " " + s(all) + " " + s(plain) }));
    }
    // The admin's binding reads back without expiry and in lower case.
    std::string list = request(as_user(ext), "GET", user_path()).body;
    // The address sent as "adr" is stored as the contact, so the "adr" of the list stays empty.
    EXPECT_NE(list.find("\"event\":\"reg\",\"to\":\"200\",\"adr\":\"\",\"contact\":\"sip:200@127.0.0.1:5999\","
                        "\"user-agent\":\"\",\"duration\":\"\"}"),
              std::string::npos)
        << list;
}

// An account whose use excludes registration gets a 404 before its contact is looked at.
TEST_F(UserRegistrations, NoStaticBindingForAccountsThatDoNotRegister)
{
    // The users row points to the row in the extensions table where the use is stored.
    int row = to_int(get(users, ext, users_id));
    for (const char* use : { "noreg", "mailbox", "app" }) {
        SCOPED_TRACE(use);
        set(extensions, row, extensions_euse, str_from_cstr(use), false, false);
        // Sent by an administrator with an ordinary contact, so the use of the account is the sole
        // reason left for the 404.
        rest_reply r = request(as_admin(), "POST", user_path(), "{\"adr\":\"sip:a@192.0.2.1\"}");
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body, "");
        EXPECT_EQ(row_count(registrations), 0);
    }
    EXPECT_TRUE(logged("REST: Unsupported").empty());
}

// Tries ids of other accounts, ids that do not exist and ids that occur in both tables.
TEST_F(UserRegistrations, DeleteStaysInsideTheAccount)
{
    int own = binding(ext, "", 60000);
    int foreign = binding(other_ext, "", 60000);
    int for_me = binding(other_ext, "", 60000); // registered by 201 for 200
    set(registrations, for_me, registrations_tuser, str_from_int(ext), false, false);
    // A push row and a binding with one id: "wakeup" touches only the push row.
    int twin = push(ext, "twin");
    // The test needs equal ids in the two tables. Both rows are the first of their table; should
    // that change, the twin case below would prove nothing.
    ASSERT_EQ(twin, own);
    int token = push(ext, "tok");
    int foreign_token = push(other_ext, "tok2");
    struct row {
        std::string query;
        table* t;
        int gone; // 0: nothing removed
    };
    // The rows run in order and build on each other. "wakeup" with the shared id removes the push
    // row first; the binding with that id must survive it and goes only when asked for without an
    // event.
    const row rows[] = {
        { "id=" + s(foreign), &registrations, 0 },
        { "id=99999", &registrations, 0 },
        { "", &registrations, 0 },
        { "id=" + s(foreign_token) + "&event=wakeup", &fcmregs, 0 },
        { "id=" + s(own) + "&event=wakeup", &fcmregs, twin },
        { "id=" + s(token) + "&event=wakeup", &fcmregs, token },
        { "id=" + s(own), &registrations, own },
        { "id=" + s(for_me), &registrations, for_me },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.query);
        int before_regs = row_count(registrations), before_push = row_count(fcmregs);
        // Even a request that removes nothing is answered with 200 and true, so only the row
        // counts show what happened.
        rest_reply reply = request(as_user(ext), "DELETE", user_path(), "", r.query);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "true");
        int removed_regs = before_regs - row_count(registrations);
        int removed_push = before_push - row_count(fcmregs);
        // Both tables are counted every time, so a deletion in the wrong one is noticed as well.
        EXPECT_EQ(removed_regs, r.gone != 0 && r.t == &registrations ? 1 : 0);
        EXPECT_EQ(removed_push, r.gone != 0 && r.t == &fcmregs ? 1 : 0);
        if (r.gone != 0) {
            // The counts show that one row went; this shows that it was the right one.
            EXPECT_FALSE(row_exists(*r.t, r.gone));
        }
    }
    EXPECT_TRUE(row_exists(registrations, foreign));
    EXPECT_TRUE(row_exists(fcmregs, foreign_token));
}

TEST_F(UserRegistrations, RefusalsAndUnsupportedMethods)
{
    // Gives the refused requests something they could have changed; the count of 1 further down
    // proves they did not.
    binding(ext, "", 60000);
    // Another user: 403 sent plainly (no Cache-Control).
    rest_reply r = request(as_user(other_ext), "GET", user_path());
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.reason, "Permission Denied");
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.header("Cache-Control"), "(none)");
    // The contact is one that a user may add to the own account, so the 403 comes from the account
    // check alone.
    EXPECT_EQ(request(as_user(other_ext), "POST", user_path(), "{\"adr\":\"sip:a@192.0.2.1\"}").status, 403);
    EXPECT_EQ(request(as_user(other_ext), "DELETE", user_path(), "", "id=1").status, 403);
    EXPECT_EQ(row_count(registrations), 1);

    // An extension is no administrator of its domain. The domain resource refuses with no-cache,
    // the user resource without that header.
    r = request(as_user(ext), "GET", "/rest/domain/pbx.example/registrations");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.header("Cache-Control"), "no-cache");

    EXPECT_EQ(request(as_user(ext), "PUT", user_path()).status, 404);
    // One line in total: the refusals above must not have logged anything.
    EXPECT_EQ(logged("REST: Unsupported call").size(), 1u);
    // The search matches the beginning of longer messages too, so the whole text is compared here.
    EXPECT_EQ(logged("REST: Unsupported call").back().first, "REST: Unsupported call");
    r = request(as_admin(), "PUT", "/rest/domain/pbx.example/registrations");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "");
    // The domain resource passes no text of its own and gets the default message of
    // rest_unsupported.
    EXPECT_EQ(logged("REST: Unsupported call").back().first, "REST: Unsupported call for domain admins");
}

} // namespace
