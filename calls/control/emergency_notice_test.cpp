/*
 * Runs the notice against a test domain and checks what arrives on each channel. The fixture
 * replaces the callbacks with lambdas that append to one shared outbox, so the order of its
 * entries is the order in which the channels were called. A test changes settings, calls notice(),
 * which creates a new call and caller leg before running emergency_call_notice, and then looks at
 * the returned destination, the outbox, the queued commands or the call's row. The expected texts
 * rely on the test clock standing at 12:00:01 on 2026/03/01.
 */
#include "calls/control/emergency_notice.h"

#include <gtest/gtest.h>
#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "core/phone_number.h"
#include "core/records.h"
#include "formats/timezone_file.h"

using namespace control_test;
using messaging_test::fields;
using messaging_test::posted;

namespace {

// One delivery on any channel. Only action requests fill variables; a page leaves both texts empty
// and carries its group, name and file in channel.
struct sent {
    std::string channel; // "mail", "notify <setting>", "page", "url <url>"
    std::string subject, body;
    std::vector<std::pair<std::string, std::string>> variables;
};
// The callbacks are plain function pointers, so their lambdas cannot capture the fixture. A static
// reached through a function is visible to them without a capture.
std::vector<sent>& outbox()
{
    static std::vector<sent> v;
    return v;
}

class EmergencyNotice : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The static outlives each test, so entries of the previous one have to go first.
        outbox().clear();
        emergency_hooks.email_domain_notification = [](int, const str& s, const str& b, const str&) {
            outbox().push_back({ "mail", to_std(s), to_std(b), {} });
        };
        emergency_hooks.send_notification = [](int, int setting, const str& s, const str& b,
                                               const str&) {
            outbox().push_back({ "notify " + std::to_string(setting), to_std(s), to_std(b), {} });
        };
        emergency_hooks.hoot_request = [](int group, int, const str& name, const str& file, int) {
            outbox().push_back({ "page " + std::to_string(group) + " " + to_std(name) + " " +
                                     to_std(file),
                                 "", "", {} });
        };
        // Keeps the variables in the order they were passed, so a test can check order as well as
        // content.
        call_hooks.send_action_url = [](int, const str& url, const std::vector<str_pair>& vars) {
            sent s{ "url " + to_std(url), "", "", {} };
            for (const str_pair& v : vars)
                s.variables.push_back({ to_std(v.first), to_std(v.second) });
            outbox().push_back(s);
        };
        clear_table(locations);
        clear_table(audiofiles);
        set(domains, h.domain, domains_e911, S("911 112"), false, false);
        set(domains, h.domain, domains_edest, S("911 0112"), false, false);
        // Account 100 matches the user in the From of call_to, and the two names below give the
        // "(Ann Lee)" of the body. The lists above pair 911 with 911 and 112 with 0112.
        caller = h.add_extension("100");
        set_account_setting(caller, S("first_name"), S("Ann"));
        set_account_setting(caller, S("display_name"), S("Lee"));
    }
    // A default-constructed value sets the entries back to null, so no lambda of this fixture
    // stays installed in emergency_hooks.
    void TearDown() override { emergency_hooks = emergency_notice_services(); }

    // A call from 100 to the number with its caller leg on port 7.
    int call_to(const char* number)
    {
        // The From carries a display name, so the notice has to cut the number 100 out of it.
        call = h.add_call("e1@h", "\"Ann\" <sip:100@pbx.example>",
                          (std::string("<sip:") + number + "@pbx.example>").c_str());
        leg = create_leg(true, S("7"), S("e1@h"), S("<sip:100@pbx.example>"), S("<sip:x@y>"), call,
                         false);
        set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
        // Takes away the commands that creating the call and leg may have queued, so a later
        // h.commands() shows only what the notice posted.
        h.commands();
        return call;
    }
    // destination starts empty, so an empty result means the notice did not write it. The account
    // is a separate argument so that 0 can stand for an unknown caller while From still says 100.
    std::string notice(const char* number, int account, int index)
    {
        call_to(number);
        str destination;
        emergency_call_notice(call, leg, h.domain, account, index, destination);
        return to_std(destination);
    }
    // Columns that are not listed stay unset, which is how tests get a location without a name or
    // a state. The returned row id goes into a "location" setting as text.
    int location(const std::vector<std::pair<const table_column*, const char*>>& values)
    {
        int row = create_row(locations, false);
        for (const auto& [column, value] : values)
            set(locations, row, *column, S(value), false, false);
        return row;
    }
    // Finds the first entry with exactly this name, or null. The pointer leads into the outbox, so
    // it must not be used after a clear or another notice.
    const sent* channel(const std::string& name)
    {
        for (const sent& s : outbox())
            if (s.channel == name)
                return &s;
        return nullptr;
    }

    harness h;
    // call and leg belong to the latest call_to and are replaced by the next one.
    int caller = 0, call = 0, leg = 0;
};

// The rows cover leading and repeated blanks, punctuation in an entry, an empty list and an empty
// number. 0112 must not match 112: the whole number is compared, not its ending.
TEST_F(EmergencyNotice, RecognisesNormalisedEntries)
{
    static const struct {
        const char* list;
        const char* dialled;
        int index; // -1: not an emergency number
    } rows[] = {
        { "911 112", "911", 0 },   { "911 112", "112", 1 },     { "911 112", "0112", -1 },
        { "9-1-1", "9-1-1", 0 },   { "9-1-1 (112)", "112", 1 }, { "911   112", "112", 1 },
        { "  911", "911", 0 },     { "", "911", -1 },           { "911", "", -1 },
        { "*911", "*911", 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.list) + " / " + r.dialled);
        set(domains, h.domain, domains_e911, S(r.list), false, false);
        // No row expects -7, so finding it afterwards proves that a miss leaves index alone.
        int index = -7;
        // The dialled side is normalised here because the function normalises only the list's
        // entries.
        bool found = find_emergency_number(h.domain, normalize_phone_number(h.domain, S(r.dialled)),
                                           index);
        EXPECT_EQ(found, r.index >= 0);
        EXPECT_EQ(index, r.index >= 0 ? r.index : -7);
    }
}

TEST_F(EmergencyNotice, DestinationByPositionWithFallbacks)
{
    static const struct {
        // The account's "edest"; the next field is the domain's.
        const char* own;
        const char* domain;
        const char* dialled;
        int index;
        // Empty means that destination was not written.
        const char* want;
    } rows[] = {
        { "", "911 0112", "112", 1, "0112" },
        { "", "911 0112", "911", 0, "911" },
        { "999 0113", "911 0112", "112", 1, "0113" },
        // A missing position: the domain's, then the first of the
        // extension's, then the first of the domain's; with none the
        // destination is left alone, so the number goes out as dialled.
        { "999", "911 0112", "112", 1, "0112" },
        { "999", "911", "112", 1, "999" },
        { "", "911", "112", 1, "911" },
        { "", "", "112", 1, "" },
        { "  999   0113", "", "112", 1, "0113" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.own) + " / " + r.domain + " / " + r.dialled);
        // Written for each row, also when empty, so that the previous row's list cannot supply a
        // fallback.
        set_account_setting(caller, S("edest"), S(r.own));
        set(domains, h.domain, domains_edest, S(r.domain), false, false);
        // For own "999", domain "911" and index 1, neither list has a second field, so the
        // extension's first, 999, is expected and not the domain's 911.
        EXPECT_EQ(notice(r.dialled, caller, r.index), r.want);
        // Holds for the row without any destination too: the mark does not depend on one being
        // configured.
        EXPECT_EQ(cell(cobjs, call, cobjs_priority), "911");
    }
}

TEST_F(EmergencyNotice, ChangedDestinationIsShownToTheCaller)
{
    // 112 stands at position 1 of the emergency list, and position 1 of the domain's destinations
    // is 0112.
    EXPECT_EQ(notice("112", caller, 1), "0112");
    std::vector<posted> sent = h.commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, 62);
    // The 7 is the port call_to gave the leg. The address shows the new number as both display
    // name and user, at the domain's name.
    EXPECT_EQ(sent[0].values, (fields{ { 19, "7" }, { 17, "\"0112\" <sip:0112@pbx.example>" } }));
    // The log names the number as dialled, not the 0112 it is changed to.
    EXPECT_TRUE(was_logged("Calling emergency number 112 from extension 100"));

    EXPECT_EQ(notice("911", caller, 0), "911");
    // A destination is configured here as well, but it equals the dialled number, so nothing is
    // sent to the leg.
    EXPECT_TRUE(h.commands().empty());
    EXPECT_TRUE(is_emergency_call(call));
    // A call that never went through the notice carries no mark.
    EXPECT_FALSE(is_emergency_call(h.add_call("other@h")));
}

TEST_F(EmergencyNotice, SubjectAndBodyWithLocation)
{
    set(domains, h.domain, domains_display, S("Main office"), false, false);
    // The state is left out on purpose of this row: the body must then have no "State:" line,
    // while location-state is still sent, empty.
    int room = location({ { &locations_name, "Ann Lee" },
                          { &locations_street, "1 Main St" },
                          { &locations_apartment, "Floor 2" },
                          { &locations_city, "Springfield" },
                          { &locations_zip, "12345" },
                          { &locations_country, "US" },
                          { &locations_latitude, "39.78" },
                          { &locations_longitude, "-89.65" } });
    set_account_setting(caller, S("location"), str_from_int(room));
    // Only the second parameter is set, so parm1 and parm3 have to arrive empty and not be
    // dropped.
    set_account_setting(caller, S("param2"), S("p2"));
    set_account_setting(caller, S("acturl_emergency"), S("http://own.example/e"));
    set(domains, h.domain, domains_acturl_emergency, S("http://pbx.example/e"), false, false);
    notice("911", caller, 0);

    // The empty "Comment:" line is expected, since name and comment are written without the check
    // that the address lines get.
    const char* body = "Account 100 (Ann Lee) is calling the emergency number 911 at 2026/03/01 12:00:01.\n"
                       "Set location for 100:\n"
                       "Caller Name: Ann Lee\n"
                       "Comment: \n"
                       "Street: 1 Main St\n"
                       "Additional Info: Floor 2\n"
                       "City: Springfield\n"
                       "Zip code: 12345\n"
                       "Country: US\n"
                       "Coordinates: 39.78,-89.65\n";
    ASSERT_NE(channel("mail"), nullptr);
    EXPECT_EQ(channel("mail")->subject, "Main office: 100 is calling 911");
    EXPECT_EQ(channel("mail")->body, body);
    ASSERT_NE(channel("notify 51"), nullptr);
    EXPECT_EQ(channel("notify 51")->body, body);

    // The extension's request first, then the domain's, with one set of
    // variables.
    ASSERT_EQ(outbox().size(), 4u);
    // Mail and notification take the first two places, so the requests start at index 2.
    EXPECT_EQ(outbox()[2].channel, "url http://own.example/e");
    EXPECT_EQ(outbox()[3].channel, "url http://pbx.example/e");
    // Comparing vectors checks the order too. The epoch 1772366401 is 12:00:01 UTC on 2026/03/01,
    // the same moment as in the body.
    std::vector<std::pair<std::string, std::string>> want = {
        { "location-name", "Ann Lee" },   { "location-comment", "" },
        { "location-street", "1 Main St" }, { "location-apartment", "Floor 2" },
        { "location-city", "Springfield" }, { "location-state", "" },
        { "location-zip", "12345" },      { "location-country", "US" },
        { "location-latitude", "39.78" }, { "location-longitude", "-89.65" },
        { "epoch", "1772366401" },        { "emergencynumber", "911" },
        { "domain", "pbx.example" },      { "extension", "100" },
        { "parm1", "" },                  { "parm2", "p2" },
        { "parm3", "" },
    };
    EXPECT_EQ(outbox()[2].variables, want);
    EXPECT_EQ(outbox()[3].variables, want);
}

TEST_F(EmergencyNotice, BodyWithoutLocationOrCaller)
{
    // A location without a name adds nothing; the domain's default applies
    // to callers without one of their own.
    int unnamed = location({ { &locations_street, "1 Main St" }, { &locations_city, "X" } });
    set(domains, h.domain, domains_default_location, str_from_int(unnamed), false, false);
    // The caller has no location of its own, so the default row is used; having no name, it adds
    // nothing after the first line.
    notice("112", caller, 1);
    ASSERT_NE(channel("mail"), nullptr);
    // No display name is set for the domain, so the subject has no prefix.
    EXPECT_EQ(channel("mail")->subject, "100 is calling 112");
    EXPECT_EQ(channel("mail")->body,
              "Account 100 (Ann Lee) is calling the emergency number 112 at 2026/03/01 12:00:01.\n");

    // channel() returns the first match, which would otherwise still be the earlier mail.
    outbox().clear();
    int named = location({ { &locations_name, "Lobby" }, { &locations_comment, "front" } });
    set(domains, h.domain, domains_default_location, str_from_int(named), false, false);
    // With account 0 the body says "Someone" and the location heading has no "for" part, but the
    // domain's default location still applies.
    notice("112", 0, 1);
    ASSERT_NE(channel("mail"), nullptr);
    EXPECT_EQ(channel("mail")->body,
              "Someone is calling the emergency number 112 at 2026/03/01 12:00:01.\n"
              "Set location:\n"
              "Caller Name: Lobby\n"
              "Comment: front\n");
}

TEST_F(EmergencyNotice, TimeIsTheDomainsLocalTime)
{
    // Defines a zone 3600 seconds ahead, so the clock's 12:00:01 must be printed as 13:00:01.
    load_timezones_text(S("<timezones><zone name=\"Test/Plus1\"><gmt_offset>3600</gmt_offset>"
                          "</zone></timezones>"));
    set(domains, h.domain, domains_tz, S("Test/Plus1"), false, false);
    notice("911", caller, 0);
    ASSERT_NE(channel("mail"), nullptr);
    EXPECT_NE(channel("mail")->body.find(" at 2026/03/01 13:00:01.\n"), std::string::npos)
        << channel("mail")->body;
    set(domains, h.domain, domains_tz, S(""), false, false);
}

TEST_F(EmergencyNotice, CallerReachableAfterwardsAndGroupPaged)
{
    // Do-not-disturb and the forward to 200 start out set, so the checks below show that the
    // notice itself changed them.
    set_account_setting(caller, S("dnd"), S("true"));
    set_account_setting(caller, S("cfa"), S("200"));
    // The "hoots" kind is what makes account 800 pass as a paging group.
    int group = h.add_account("800", "hoots");
    int file = create_row(audiofiles, false);
    set(audiofiles, file, audiofiles_name, S("alarm.wav"), false, false);
    set(domains, h.domain, domains_epage, str_from_int(group), false, false);
    set(domains, h.domain, domains_efile, str_from_int(file), false, false);
    notice("911", caller, 0);
    EXPECT_EQ(to_std(get_account_setting(caller, S("dnd"))), "false");
    EXPECT_EQ(to_std(get_account_setting(caller, S("cfa"))), "");
    // The page names the group by its account name, 800, next to its id, and the file by its name,
    // not its row id.
    EXPECT_NE(channel("page " + std::to_string(group) + " 800 alarm.wav"), nullptr);

    // An epage that is no paging group pages nobody.
    outbox().clear();
    set(domains, h.domain, domains_epage, str_from_int(caller), false, false);
    // epage now holds the id of an existing account that is no group, while the audio file is
    // still set, so only the group check can stop the page.
    notice("911", caller, 0);
    // The two are mail and notification; no action request is configured in this test.
    EXPECT_EQ(outbox().size(), 2u);
}

TEST_F(EmergencyNotice, MissingChannelsNeverStopTheCall)
{
    // Undoes what SetUp installed, so every channel is missing at once.
    emergency_hooks = emergency_notice_services();
    call_hooks.send_action_url = nullptr;
    // Destination and mark must come out the same as with the channels present.
    EXPECT_EQ(notice("112", caller, 1), "0112");
    EXPECT_TRUE(is_emergency_call(call));
}

} // namespace
