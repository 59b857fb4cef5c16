// The user and domain verbs through the dispatcher: what each may reach
// (own account and domain against another user's or domain's objects),
// the two downloads that answer instead of the page, and the lines.
#include <gtest/gtest.h>

#include <fstream>

#include "calls/web_services.h"
#include "core/str_literal.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/table_search.h"
#include "web/pages/instant_messages.h"
#include "web/pages/pages_test_util.h"

namespace {

using pages_test::fields;

// Runs verbs through the form dispatcher with the web services replaced by stubs, most of which
// append a line to one shared list. Each test makes its rows, posts a form for a session of a
// chosen level and account, and then looks at what changed: rows, session variables, log lines,
// replies or that list. The returned row number mostly shows which verb ran, not whether it was
// granted, so a refusal has to be read from the effects. The list is static and outlives a test,
// so SetUp empties it before the accounts are made.
std::vector<std::string>& asked()
{
    static std::vector<std::string> calls;
    return calls;
}

// alice and bob share the test's domain, while stranger belongs to a second one. That gives each
// check an own object, a neighbour's and a foreign one.
class UserPosts : public pages_test::PagesTest {
protected:
    void SetUp() override
    {
        PagesTest::SetUp();
        asked().clear();
        alice = account("41");
        bob = account("42");
        other = add_domain("other.example");
        stranger = account("51", "extensions", other);
        // The agent text goes into the line, so the list tells which phone was asked: a
        // registration made with "Bob-Phone" gives "check_sync Bob-Phone".
        web_service_hooks.js_check_sync = [](const str& agent, bool) {
            asked().push_back("check_sync " + to_std(agent));
            return S("check-sync");
        };
        web_service_hooks.delete_message = [](int row) { asked().push_back("delete_message " + std::to_string(row)); };
        web_service_hooks.update_mwi_state = [](int a) { asked().push_back("update_mwi " + std::to_string(a)); };
        web_service_hooks.js_location_change = [](int d, const str& op, int a) {
            asked().push_back("location " + std::to_string(d) + " " + to_std(op) + " " + std::to_string(a));
        };
        // The row number is put into the calendar text, so the reply's body proves which
        // conference was handed over. This stub and the recording path add nothing to the list,
        // which leaves it to the deletions in the download test.
        web_service_hooks.publish_conference_invitation = [](int row) {
            return from_std("BEGIN:VCALENDAR\r\nX-ROW:" + std::to_string(row) + "\r\nEND:VCALENDAR\r\n");
        };
        // The path is relative to the working directory: pin "4711" gives "conference4711.wav",
        // the file the download test writes.
        web_service_hooks.conference_recording_path = [](const str& mpin) {
            return from_std("conference" + to_std(mpin) + ".wav");
        };
        web_service_hooks.delete_scheduled_conference = [](int row) {
            asked().push_back("delete_conf " + std::to_string(row));
        };
    }
    // The verb posted by a session of the level working on account; the
    // row that ran.
    int post(int level, int account, const fields& form, bool* answered = nullptr)
    {
        connection& c = poster(level, form, -1, account);
        bool a = false;
        int row = run_form_verb(c, a);
        if (answered != nullptr)
            *answered = a;
        return row;
    }
    // The domain is taken from the account, so a registration of stranger lands in the other
    // domain without the caller saying so. The agent text serves as the label the check-sync stub
    // reports.
    int registration(int account, const char* agent)
    {
        int row = create_row(registrations, false);
        set(registrations, row, registrations_domain, str_from_int(account_domain(account)), false, false);
        set(registrations, row, registrations_tuser, str_from_int(account), false, false);
        set(registrations, row, registrations_fuser, str_from_int(account), false, false);
        set(registrations, row, registrations_user_agent, S(agent), false, false);
        set(registrations, row, registrations_contact, S("sip:x@127.0.0.1"), false, false);
        return row;
    }
    // Fills just the one column that ties the row to its owner, an account or a domain or a parent
    // row, and leaves the rest as create_row made it.
    int row_in(table& t, const table_column& column, int value)
    {
        int row = create_row(t, false);
        set(t, row, column, str_from_int(value), true, false);
        return row;
    }
    int alice = 0, bob = 0, other = 0, stranger = 0;
};

// The steps share their rows, so order counts: the table needs alice's registration, which
// "clearreg" removes at the end, and the plan form needs own_plan, which is deleted after it.
TEST_F(UserPosts, EachVerbReachesOnlyItsOwnTargets)
{
    int alice_reg = registration(alice, "Alice-Phone");
    int bob_reg = registration(bob, "Bob-Phone");
    int foreign_reg = registration(stranger, "Foreign-Phone");
    int alice_msg = row_in(messages, messages_user, alice);
    int bob_msg = row_in(messages, messages_user, bob);
    int own_plan = row_in(dial_plan, dial_plan_domain, domain);
    int foreign_plan = row_in(dial_plan, dial_plan_domain, other);
    int own_place = row_in(locations, locations_domain, domain);
    int foreign_place = row_in(locations, locations_domain, other);
    static const struct {
        const char* what;
        int level;
        int who; // 1 alice, 2 bob, 0 none
        const char* verb;
        int* target;
        std::vector<std::string> asked; // the services asked, by their lines' beginnings
    } rows[] = {
        { "user resyncs its phone", SESSION_USER, 1, "checksync", nullptr, { "check_sync Alice-Phone" } },
        { "user resyncs another's phone", SESSION_USER, 1, "checksync", nullptr, {} },
        { "administrator resyncs any phone here", SESSION_DOMAIN, 1, "checksync", nullptr, { "check_sync Bob-Phone" } },
        { "nobody's phone of another domain", SESSION_DOMAIN, 1, "checksync", nullptr, {} },
        { "own message", SESSION_USER, 1, "msgdel", nullptr, { "delete_message", "update_mwi" } },
        { "another's message", SESSION_USER, 1, "msgdel", nullptr, {} },
        { "own location", SESSION_USER, 1, "setloc", nullptr, { "location" } },
        { "another domain's location", SESSION_USER, 1, "setloc", nullptr, {} },
        { "location 0", SESSION_USER, 1, "setloc", nullptr, {} },
    };
    // Runs parallel to rows by index, nine entries for nine cases, because the row numbers are
    // known only at run time. A case added to one needs its partner at the same place in the
    // other; a null entry posts "0".
    int* targets[] = { &alice_reg, &bob_reg, &bob_reg, &foreign_reg, &alice_msg, &bob_msg,
                       &own_place, &foreign_place, nullptr };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
        const auto& r = rows[i];
        SCOPED_TRACE(r.what);
        asked().clear();
        std::string value = targets[i] == nullptr ? "0" : std::to_string(*targets[i]);
        // "setloc" carries its target in a second field, the others in the verb's own field:
        // message row 7 would be posted as msgdel=7, location row 7 as setloc=1 with location=7.
        fields form = std::string(r.verb) == "setloc" ? fields{ { "setloc", "1" }, { "location", value } }
                                                      : fields{ { r.verb, value } };
        // A refused verb still returns its row, so this shows only that the verb was found; the
        // list below decides whether it acted.
        EXPECT_GT(post(r.level, r.who == 1 ? alice : bob, form), 0);
        // Each service asked, by the beginning of its line.
        ASSERT_EQ(asked().size(), r.asked.size());
        // Only beginnings are compared, since the lines go on with row and account numbers that
        // depend on the run. The sizes were asserted equal first, which keeps k inside both lists.
        for (size_t k = 0; k < r.asked.size(); k++)
            EXPECT_EQ(asked()[k].rfind(r.asked[k], 0), 0u) << asked()[k];
    }
    // The own location was posted before the foreign one and "0", so finding it here proves that
    // neither refusal overwrote or cleared it.
    EXPECT_EQ(to_std(get(users, alice, users_location)), std::to_string(own_place));

    // The dial-plan form holds only a plan of the domain.
    for (int plan : { foreign_plan, own_plan }) {
        connection& c = poster(SESSION_DOMAIN, { { "dialplanedit", std::to_string(plan) } });
        bool answered = false;
        // Both plans return 42; only the session's "dialplan" tells them apart, empty for the
        // foreign plan and the plan's number for the own one.
        EXPECT_EQ(run_form_verb(c, answered), 42);
        EXPECT_EQ(to_std(session_variable(find_http_session(c), S("dialplan"))),
                  plan == own_plan ? std::to_string(own_plan) : "");
    }
    // Another domain's plan entry is named and left.
    int entry = row_in(dial_plan_entry, dial_plan_entry_id, foreign_plan);
    // The entry was given no domain of its own, only the number of a plan in the other domain, so
    // the refusal has to come by way of that plan.
    EXPECT_EQ(post(SESSION_DOMAIN, 0, { { "dialentrydel", std::to_string(entry) } }), 44);
    EXPECT_TRUE(row_exists(dial_plan_entry, entry));
    EXPECT_EQ(logged("Wrong domain: Trying to delete the dialplan entry").size(), 1u);
    // Refused and granted deletions both return 43, so the row's existence is what separates them.
    EXPECT_EQ(post(SESSION_DOMAIN, 0, { { "dialplandel", std::to_string(foreign_plan) } }), 43);
    EXPECT_TRUE(row_exists(dial_plan, foreign_plan));
    EXPECT_EQ(post(SESSION_DOMAIN, 0, { { "dialplandel", std::to_string(own_plan) } }), 43);
    EXPECT_FALSE(row_exists(dial_plan, own_plan));

    // A user clears its own registrations only.
    EXPECT_EQ(post(SESSION_USER, alice, { { "clearreg", "1" } }), 34);
    EXPECT_FALSE(row_exists(registrations, alice_reg));
    EXPECT_TRUE(row_exists(registrations, bob_reg));
}

TEST_F(UserPosts, OutboundNumbersOnlyForOwnersOfTheDomain)
{
    // "ac_dom_admin" lets the domain administrator add them.
    EXPECT_EQ(post(SESSION_DOMAIN, 0, { { "addob", "1" }, { "number", "5551 5552" }, { "user", std::to_string(alice) } }),
              76);
    EXPECT_EQ(post(SESSION_DOMAIN, 0, { { "addob", "1" }, { "number", "5552 5553" }, { "user", std::to_string(alice) } }),
              76);
    // The first post adds 5551 and 5552. The second finds 5552 taken and adds only 5553, so 2 + 1
    // = 3: a duplicate is logged and skipped without stopping the rest of its list.
    EXPECT_EQ(paged_count(outbounds, outbounds_user.name, str_from_int(alice)), 3);
    EXPECT_EQ(logged("The number 5552 already exists under outbound table for ").size(), 1u);
    // The domain administrator names an account of the other domain. The return value is not
    // looked at, as the count of 0 that follows is the proof.
    post(SESSION_DOMAIN, 0, { { "addob", "1" }, { "number", "5554" }, { "user", std::to_string(stranger) } });
    EXPECT_EQ(paged_count(outbounds, outbounds_user.name, str_from_int(stranger)), 0);
}

TEST_F(UserPosts, CallsAreClearedByTheirOwnUsersAndAdministrators)
{
    // The call row holds only the domain and the leg only the account, joined by legs_ref. A
    // user's claim to a call can thus be found only through its leg.
    auto call_with_leg = [&](int in_domain, int account) {
        int call = row_in(cobjs, cobjs_domain, in_domain);
        int leg = create_row(legs, false);
        set(legs, leg, legs_ref, str_from_int(call), false, false);
        set(legs, leg, legs_ext, str_from_int(account), false, false);
        return call;
    };
    static const struct {
        const char* what;
        int level;
        int owner;   // 1 alice, 2 bob, 3 the stranger
        bool cleared;
    } rows[] = {
        { "user, own call", SESSION_USER, 1, true },
        { "user, another's call", SESSION_USER, 2, false },
        { "domain administrator, call here", SESSION_DOMAIN, 2, true },
        { "domain administrator, another domain's call", SESSION_DOMAIN, 3, false },
        { "system administrator, any call", SESSION_ADMIN, 3, true },
    };
    // The log keeps growing through the loop, so each case is judged by the increase. The totals
    // after the five cases are 1, 1, 2, 2 and 3.
    size_t before = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        int owner = r.owner == 1 ? alice : r.owner == 2 ? bob : stranger;
        // The call is put in its owner's domain, which places stranger's call outside the
        // administrator's reach.
        int call = call_with_leg(account_domain(owner), owner);
        // The session is alice's in every case; only its level and the call's owner vary.
        EXPECT_EQ(post(r.level, alice, { { "delete_call", std::to_string(call) } }), 53);
        size_t now = logged("Request to delete call from").size();
        EXPECT_EQ(now - before, r.cleared ? 1u : 0u);
        before = now;
    }
}

TEST_F(UserPosts, TheModeratorDownloadsTheInvitationAndTheRecording)
{
    int schedule = create_row(schedules, false);
    set(schedules, schedule, schedules_moderator, str_from_int(alice), false, false);
    set(schedules, schedule, schedules_mpin, S("4711"), true, false);
    // The length is given because the text holds zero bytes and would otherwise end after "RIFF".
    std::string audio("RIFF\0\0\0\0WAVEfmt \x10\0\0\0", 20);
    // Steps of 7 modulo 256 pass through every byte value, including zero and line ends, so a
    // download that treats the audio as text would not compare equal.
    for (int i = 0; i < 3000; i++)
        audio += static_cast<char>(i * 7);
    // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
    // before it is asked for.
    std::ofstream("conference4711.wav", std::ios::binary) << audio;

    // Goes through post_file and not just the dispatcher, since the point is that exactly one
    // reply leaves: the download, with no page after it.
    connection& c = poster(SESSION_USER, { { "sched_conf", std::to_string(schedule) } }, -1, alice);
    post_file(c, S("conf.htm"));
    std::vector<rest_test::rest_reply> a = replies(c);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].status, 200);
    EXPECT_EQ(a[0].reason, "Ok");
    EXPECT_EQ(a[0].header("Content-Type"), "text/calendar;charset=\"utf-8\"");
    EXPECT_EQ(a[0].header("Cache-Control"), "no-cache");
    EXPECT_EQ(a[0].body, "BEGIN:VCALENDAR\r\nX-ROW:" + std::to_string(schedule) + "\r\nEND:VCALENDAR\r\n");

    connection& d = poster(SESSION_USER, { { "load_conf", std::to_string(schedule) } }, -1, alice);
    post_file(d, S("conf.htm"));
    a = replies(d);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].header("Content-Type"), "audio/wav");
    EXPECT_EQ(a[0].body, audio);

    // Anyone else gets the page, and the line.
    for (const char* verb : { "sched_conf", "load_conf", "delete_conf" }) {
        SCOPED_TRACE(verb);
        connection& e = poster(SESSION_USER, { { verb, std::to_string(schedule) } }, -1, bob);
        post_file(e, S("conf.htm"));
        a = replies(e);
        ASSERT_EQ(a.size(), 1u);
        // The test has no conf.htm, so this text is the sign that the request went on to the page
        // and not to a download.
        EXPECT_NE(a[0].body.find("File conf.htm not found."), std::string::npos);
    }
    // The three verbs share one log line, hence 3. The empty list then shows that the refused
    // "delete_conf" never reached the service.
    EXPECT_EQ(logged("Cannot delete conference because ID does not match moderator ID").size(), 3u);
    EXPECT_TRUE(asked().empty());

    // Without its recording the moderator gets the page too.
    std::remove("conference4711.wav");
    connection& f = poster(SESSION_USER, { { "load_conf", std::to_string(schedule) } }, -1, alice);
    post_file(f, S("conf.htm"));
    a = replies(f);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].status, 404);
    EXPECT_EQ(post(SESSION_USER, alice, { { "delete_conf", std::to_string(schedule) } }), 50);
    // The whole list can be compared because the refusals and downloads before it added nothing.
    EXPECT_EQ(asked(), std::vector<std::string>{ "delete_conf " + std::to_string(schedule) });
}

TEST_F(UserPosts, InstantMessagesReachTheMatchingExtensionsButTheSender)
{
    // Message state lives outside the fixture, so it is reset here, before each case and once more
    // at the end.
    instant_messages_reset();
    int carol = account("43");
    // The hunt group gets a registration too, so that its kind and not a lack of phones keeps it
    // out of "*". The same goes for alice, who is left out as the sender.
    int hunt = account("45", "hunts");
    registration(bob, "Bob-Desk");
    registration(bob, "Bob-Soft");
    registration(carol, "Carol");
    registration(alice, "Alice");
    registration(hunt, "Hunt");
    static const struct {
        const char* patterns;
        const char* delivered;
    } rows[] = {
        { "*", "3" },         // bob's two phones and carol's; never alice's own, nor the hunt group
        { "99 43", "1" },
        { "  ", "0" },
        { "5*", "0" },
    };
    // Phones are counted, not extensions: "*" gives bob's 2 plus carol's 1. In "99 43" the first
    // pattern matches nobody and the second carol. Blanks hold no pattern, and "5*" fits none of
    // 41, 42, 43 and 45.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.patterns);
        instant_messages_reset();
        connection& c = poster(SESSION_USER, { { "sendim", "1" }, { "im_dest", r.patterns }, { "im_msg", "hi" } }, -1,
                               alice);
        c.account_id = alice;
        bool answered = false;
        EXPECT_EQ(run_form_verb(c, answered), 32);
        EXPECT_EQ(to_std(session_variable(find_http_session(c), S("im_delivered"))), r.delivered);
    }
    instant_messages_reset();
}

} // namespace
