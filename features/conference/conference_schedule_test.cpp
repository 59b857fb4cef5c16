// Scheduled conferences, their invitations and the participant-list mail:
// times read against python's zoneinfo, PINs, rows and their status, the
// calendar documents read back by python's email package and a small RFC
// 5545 line reader (testdata/conference_check.py), and the WebSocket
// events' recipients.
#include "features/conference/conference_schedule.h"

#include <gtest/gtest.h>

#include <fstream>

#include "calls/presence/presence_hooks.h"
#include "config/accounts.h"
#include "core/http_session.h"
#include "core/timezone.h"
#include "crypto/hash.h"
#include "features/conference/conference_leg.h"
#include "features/email/mail_report_test_util.h"
#include "features/schedules/scheduled_calls.h"
#include "formats/timezone_file.h"

using report_test::S;

namespace {

// Runs the Python helper from the source tree and returns what it prints. It gives the expected
// values by a way that shares no code with the functions under test.
std::string check(const std::string& args)
{
    return run_checked("/usr/bin/python3 " + source_path("features/conference/testdata/conference_check.py") +
                       " " + args);
}

// 2021-01-28 13:45:07 UTC, the report harness's wall clock.
constexpr int64_t NOW = 1611841507;

// Gives each test a moderator at extension 40 in Berlin time and a room 800 of type "scheduled".
// Tests that need another type or PIN length change the room's row themselves.
class ConferenceSchedule : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The zones come from the test data, so the local times do not depend on the machine the
        // tests run on.
        std::ifstream in(source_path("core/testdata/timezones.xml"), std::ios::binary);
        std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        load_timezones_text(from_std(xml));
        // The tables and the call queue are global and outlive a test, so rows left by an earlier
        // one would count as taken PINs or extra bookings.
        for (table* t : { &conferences, &schedules, &cobjs })
            clear_table(*t);
        scheduled_call_map.clear();
        moderator = h.box.account("40");
        set_account_setting(moderator, S("email_address"), S("Mo <mo@example.com>"));
        set_account_setting(moderator, S("tz"), S("Europe/Berlin"));
        room = h.box.account("800", "conferences");
        // The room's users_id must point to this row, since the code under test finds the room's
        // type and PIN length through it.
        room_row = create_row(conferences, false);
        set(users, room, users_id, str_from_int(room_row), false, false);
        set(conferences, room_row, conferences_name, S("Blue room"), false, false);
        set(conferences, room_row, conferences_type, S("scheduled"), false, false);
        // Lines logged by the set-up itself must not satisfy a later logged() check.
        clear_log();
    }
    void TearDown() override { scheduled_call_map.clear(); }

    // Writes a booking directly, without the PIN checks, the invitation or the dial-out of
    // create_scheduled_conference. Start, end and status stay unset until a test fills them.
    int schedule_row(const char* mpin, const char* upin)
    {
        int r = create_row(schedules, false);
        set(schedules, r, schedules_id, str_from_int(room), false, false);
        set(schedules, r, schedules_mpin, S(mpin), false, false);
        set(schedules, r, schedules_upin, S(upin), false, false);
        set(schedules, r, schedules_moderator, str_from_int(moderator), false, false);
        return r;
    }
    // A part of a line is enough, so the tests need not know what the log puts around the text.
    bool logged(const std::string& text)
    {
        for (const std::string& line : logged_lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    // Each queued call becomes "due kind destination argument", with the due time in seconds. The
    // tests cut the first field at the first blank and the argument at the last one.
    std::vector<std::string> queued()
    {
        std::vector<std::string> out;
        for (const auto& [due, c] : scheduled_call_map)
            out.push_back(std::to_string(due / 1000) + " " + to_std(c.kind) + " " + to_std(c.destination) + " " +
                          to_std(c.argument));
        return out;
    }

    // The test framework builds a new fixture object for each test, so the harness and its
    // accounts start afresh too.
    report_test::harness h;
    int moderator = 0, room = 0, room_row = 0;
};

// Each row gives the input and the local time it must mean; the script turns that into UTC
// seconds. A "-" marks input that must be refused with 0.
TEST_F(ConferenceSchedule, TimesAgainstZoneinfo)
{
    // Besides plain times the rows cover a date left out, a year left out (2021, from the harness
    // clock), a lone "p", a day past the month's end that rolls over (31 February becomes 3
    // March), and the days on which the clocks change.
    static const struct {
        const char *zone, *date, *time, *local;
    } rows[] = {
        { "Europe/Berlin", "", "10:00", "today 10:00:00" },
        { "Europe/Berlin", "5/7/21", "10:30 pm", "2021-05-07 22:30:00" },
        { "Europe/Berlin", "5/7/21", "10:30 PM", "2021-05-07 22:30:00" },
        { "Europe/Berlin", "5/7", "10:30p", "2021-05-07 22:30:00" },
        { "Europe/Berlin", "5/7/2021", "10", "2021-05-07 10:00:00" },
        { "Europe/Berlin", "2/31/2021", "10:00", "2021-03-03 10:00:00" },
        { "Europe/Berlin", "2021", "10:00", "-" },
        { "Europe/Berlin", "5/7/21", "25:00", "-" },
        { "Europe/Berlin", "2/3/1999", "10:00", "-" },
        { "Europe/Berlin", "5/7/21", "", "-" },
        { "Europe/Berlin", "5/7/21", "12:30 PM", "2021-05-07 12:30:00" },
        { "Europe/Berlin", "5/7/21", "12:30 AM", "2021-05-07 00:30:00" },
        { "Europe/Berlin", "5/7/21", "11:59:30 am", "2021-05-07 11:59:30" },
        // The change days of 2021: before and after the switch.
        { "Europe/Berlin", "3/28/2021", "01:30", "2021-03-28 01:30:00" },
        { "Europe/Berlin", "3/28/2021", "03:30", "2021-03-28 03:30:00" },
        { "Europe/Berlin", "10/31/2021", "04:00", "2021-10-31 04:00:00" },
        { "America/New_York", "11/7/2021", "9:15 AM", "2021-11-07 09:15:00" },
    };
    std::ofstream list("times.txt");
    for (const auto& r : rows)
        list << r.zone << "|" << r.local << "\n";
    // The file has to be closed, and so written out, before the script reads it.
    list.close();
    std::vector<std::string> want = lines_of(check("times " + std::to_string(NOW) + " times.txt"));
    // With a line missing, the results would be compared with the wrong rows.
    ASSERT_EQ(want.size(), std::size(rows));
    for (size_t i = 0; i < want.size(); ++i) {
        const auto& r = rows[i];
        SCOPED_TRACE(std::string(r.date) + " " + r.time + " " + r.zone);
        EXPECT_EQ(std::to_string(parse_conference_time(S(r.zone), S(r.date), S(r.time))), want[i]);
    }
    // The blank at the end is where the empty time was put in; the row with the date "5/7/21" and
    // no time leaves this line.
    EXPECT_TRUE(logged("Invalid time 5/7/21 "));
}

TEST_F(ConferenceSchedule, PinsAreUniqueAcrossEveryRoom)
{
    str pin = random_conference_pin(6, room);
    EXPECT_EQ(string_length(pin), 6);
    for (int i = 0; i < string_length(pin); ++i)
        EXPECT_TRUE(isdigit(string_char_at(pin, i)));
    // Every one-digit PIN is taken, by another tenant's room: one longer.
    int other = h.box.account("900", "conferences", h.box.add_domain("other.example"));
    // The character code decides the column: '0' is 48 and goes to the participant PINs, '1' is 49
    // and goes to the moderator PINs. Both lookups are needed to find all ten digits taken.
    for (char d = '0'; d <= '9'; ++d) {
        int r = create_row(schedules, false);
        set(schedules, r, schedules_id, str_from_int(other), false, false);
        set(schedules, r, d % 2 ? schedules_mpin : schedules_upin, from_std(std::string(1, d)), false, false);
    }
    // All 20 draws of one digit must fail, and no PIN of two digits is taken yet, so the length is
    // 2 whatever the random source gives. A few rounds guard against a lucky pass.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(string_length(random_conference_pin(1, room)), 2);
}

TEST_F(ConferenceSchedule, CreatingARow)
{
    set(conferences, room_row, conferences_length, S("4"), false, false);
    // The configured length 4 is above the limit of 3 and is kept. The numbers carry a tab and
    // blanks at both ends, and just two calls may come of them.
    int r = create_scheduled_conference(str_from_int(moderator), S("800"), S("5/7/21"), S("10:00"), S("11:30"),
                                        S("Weekly"), S(""), S(" 0301234\t 0302222 "), S("true"), S("no_mod"),
                                        S("no_change"), S("true"));
    ASSERT_NE(r, 0);
    EXPECT_EQ(to_std(get(schedules, r, schedules_status)), "pending");
    EXPECT_EQ(string_length(get(schedules, r, schedules_mpin)), 4);
    EXPECT_EQ(string_length(get(schedules, r, schedules_upin)), 4);
    EXPECT_NE(to_std(get(schedules, r, schedules_mpin)), to_std(get(schedules, r, schedules_upin)));
    // 10:00 CEST is 08:00 UTC.
    EXPECT_EQ(to_std(get(schedules, r, schedules_start)), "1620374400");
    // 11:30 is 90 minutes after the start: 1620374400 + 5400 = 1620379800.
    EXPECT_EQ(to_std(get(schedules, r, schedules_end)), "1620379800");
    std::vector<std::string> q = queued();
    ASSERT_EQ(q.size(), 2u);
    // The calls are due at the start of the conference, not at the time of booking.
    EXPECT_EQ(q[0].substr(0, q[0].find(' ')), "1620374400");
    // Only the end of the number is checked, as normalising may put a prefix in front; the blank
    // shows that the destination ends there.
    EXPECT_NE(q[1].find("2222 "), std::string::npos);
    EXPECT_NE(q[0].find("conf_join"), std::string::npos);
    // The argument must be the row id, because a deletion cancels the calls by it.
    EXPECT_EQ(q[0].substr(q[0].rfind(' ') + 1), std::to_string(r));

    // Each row passes the checks before the one it is meant to fail, so the log line shows which
    // check refused it. "M" stands for the moderator's account id, which is known only at run
    // time.
    static const struct {
        const char *moderator, *room, *start, *line;
    } failures[] = {
        { "0", "800", "10:00", "Creating conference: User not found" },
        { "M", "nope", "10:00", "Conference room nope not found" },
        { "M", "40", "10:00", "Account 40 is not a conference" },
        { "M", "800", "", "Setup conference: Time specification not okay" },
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.line);
        // Without this a line from the row before could satisfy the check.
        clear_log();
        str who = std::string(f.moderator) == "M" ? str_from_int(moderator) : S(f.moderator);
        EXPECT_EQ(create_scheduled_conference(who, S(f.room), S("5/7/21"), S(f.start), S("11:00"), S("x"), S(""),
                                              S(""), S(""), S(""), S(""), S("")),
                  0);
        EXPECT_TRUE(logged(f.line));
    }
    // Length 3 or less gives 6 digits; a "call" room gets no dial-out.
    set(conferences, room_row, conferences_length, S("3"), false, false);
    set(conferences, room_row, conferences_type, S("call"), false, false);
    // Drops the two calls of the first booking, so that an empty queue below speaks for the "call"
    // room alone.
    scheduled_call_map.clear();
    int six = create_scheduled_conference(str_from_int(moderator), S("800"), S("5/7/21"), S("10:00"), S("11:00"),
                                          S("x"), S(""), S("0301234"), S(""), S(""), S(""), S("true"));
    EXPECT_EQ(string_length(get(schedules, six, schedules_mpin)), 6);
    EXPECT_TRUE(queued().empty());
}

TEST_F(ConferenceSchedule, StatusPassAndRestartDialOut)
{
    // The windows lie around the harness clock, and every row starts as "pending". That text
    // therefore also shows that the pass left a row alone, as for the start second itself and for
    // a start still to come.
    static const struct {
        int64_t start, end;
        const char* want;
    } rows[] = {
        { NOW + 60, NOW + 120, "pending" },
        { NOW - 60, NOW + 60, "underway" },
        { NOW - 120, NOW - 60, "expired" },
        { NOW, NOW + 60, "pending" },   // the start second itself
        { NOW - 60, NOW - 120, "expired" }, // end before start
        { NOW + 60, NOW - 60, "pending" },
    };
    std::vector<int> ids;
    for (const auto& r : rows) {
        int id = schedule_row("", "");
        set(schedules, id, schedules_start, from_std(std::to_string(r.start)), false, false);
        set(schedules, id, schedules_end, from_std(std::to_string(r.end)), false, false);
        set(schedules, id, schedules_status, S("pending"), false, false);
        set(schedules, id, schedules_initiate_call, S("true"), false, false);
        set(schedules, id, schedules_numbers, S("0301234"), false, false);
        ids.push_back(id);
    }
    update_conference_status();
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(to_std(get(schedules, ids[i], schedules_status)), rows[i].want) << i;
    // A restart calls out the conferences that have not ended (those due
    // start at once and leave the queue): the last row is not called.
    scheduled_call_map.clear();
    // Of the six rows, three have an end in the past and are skipped. Two are due now or earlier
    // and leave the queue at once, so just the first, due in 60 seconds, is still there to be
    // seen.
    schedule_conference_dialout();
    std::vector<std::string> q = queued();
    std::vector<std::string> rows_called;
    for (const std::string& l : q)
        rows_called.push_back(l.substr(l.rfind(' ') + 1));
    // Sorted, so that the comparison does not depend on the order of the queue.
    std::sort(rows_called.begin(), rows_called.end());
    EXPECT_EQ(rows_called, std::vector<std::string>{ std::to_string(ids[0]) });
}

TEST_F(ConferenceSchedule, DeletingARowRemovesItsRecordingAndCalls)
{
    std::filesystem::create_directories("recordings");
    // The recording is named after the moderator PIN, here 4711; the participant PIN plays no part
    // in it.
    int r = schedule_row("4711", "0815");
    set(schedules, r, schedules_initiate_call, S("true"), false, false);
    // The temporary stream closes at the end of the statement, so the file exists before the
    // deletion runs.
    std::ofstream("recordings/conference4711.wav") << "x";
    // Due ten minutes ahead, so the call is still waiting when the row is deleted. Its account,
    // kind and argument are the three things the cancelling goes by.
    schedule_call(static_cast<uint64_t>(NOW + 600) * 1000, moderator, S("conf_join"), S("+49301234"),
                  str_from_int(r));
    delete_scheduled_conference(r);
    EXPECT_FALSE(row_exists(schedules, r));
    EXPECT_FALSE(std::filesystem::exists("recordings/conference4711.wav"));
    EXPECT_TRUE(queued().empty());
}

// These helpers work on text alone, so the test does without the fixture and its tables.
TEST(ConferenceIcal, TimesEscapesAndFolds)
{
    EXPECT_EQ(to_std(ical_utc_time(S("0"))), "19700101T000000Z");
    EXPECT_EQ(to_std(ical_utc_time(S("1620374400"))), "20210507T080000Z");
    // CR LF must become one escaped newline, not two, while a lone CR or LF becomes one each.
    static const struct {
        const char *in, *out;
    } rows[] = {
        { "a,b", "a\\,b" }, { "a;b", "a\\;b" }, { "a\\b", "a\\\\b" },
        { "one\r\ntwo\nthree\rfour", "one\\ntwo\\nthree\\nfour" }, { "plain", "plain" },
    };
    for (const auto& r : rows)
        EXPECT_EQ(to_std(ical_escape_text(S(r.in))), r.out) << r.in;
    // 75 octets stay on one line; longer lines break before a UTF-8
    // sequence, never inside one.
    std::string line75(75, 'x');
    EXPECT_EQ(to_std(ical_fold_line(from_std(line75))), line75);
    // The name and colon take 12 octets and the letters 62, which makes 74. The first umlaut needs
    // two, octets 75 and 76, so the break must come before it and the first line ends one short of
    // the limit.
    std::string umlauts = "DESCRIPTION:" + std::string(62, 'a') + "\xc3\xa4\xc3\xa4\xc3\xa4";
    std::string folded = to_std(ical_fold_line(from_std(umlauts)));
    EXPECT_EQ(folded, "DESCRIPTION:" + std::string(62, 'a') + "\r\n \xc3\xa4\xc3\xa4\xc3\xa4");
    EXPECT_TRUE(ical_safe_invitee(S("ann@example.com")));
    // A line break inside an invitee would start a calendar line of its own, here a second
    // ATTENDEE.
    EXPECT_FALSE(ical_safe_invitee(S("ann@example.com\r\nATTENDEE:x")));
}

// One mail per valid invitee: an extension and a plain address; both
// carry both ATTENDEE lines, the row's times in UTC and their role's PIN.
TEST_F(ConferenceSchedule, InvitationsByMail)
{
    // The template uses each variable whose value is compared below, and its description is long
    // and holds umlauts, so the folding must be undone correctly by the reader.
    report_test::harness::write_template(
        "email_conference.txt",
        "SUBJECT: Invitation to {ssi variable name}\n"
        "SUMMARY: {ssi variable name}, {ssi variable room}\n"
        "DESCRIPTION: Dial {ssi variable number}; PIN {ssi variable pin} as {ssi variable role}. "
        "The line is long enough to need folding, with \xc3\xbcmlauts \xc3\xa4\xc3\xb6\xc3\xbc.\n"
        "LOCATION: {ssi variable room}\n");
    // Extension 41 has a mail address of its own, which the invitation must find from the number
    // alone.
    int ann = h.box.account("41");
    set_account_setting(ann, S("email_address"), S("Ann <ann@example.com>"));
    // 4711 is the moderator PIN and 0815 the participant PIN; the mails below must not mix them
    // up.
    int r = schedule_row("4711", "0815");
    set(schedules, r, schedules_name, S("Weekly"), false, false);
    set(schedules, r, schedules_start, S("1620374400"), false, false);
    set(schedules, r, schedules_end, S("1620379800"), false, false);
    set(schedules, r, schedules_emails, S("41; bob@example.org;mo@example.com;nobody;evil\x01@x.org"), false, false);
    send_conference_invitation(r);
    std::vector<report_test::parsed_mail> mails = h.take_mails();
    // Five entries give three mails: the unknown name and the one with a control character get
    // none. The moderator's own address is among the entries and still gets a single mail, with
    // the moderator's PIN.
    ASSERT_EQ(mails.size(), 3u);
    EXPECT_TRUE(logged("nobody is neither a user nor a valid email address. Not sending the conf invitation"));
    // These three lists run in parallel and follow the order in which the mails are sent.
    const char* envelopes[] = { "ann@example.com", "bob@example.org", "mo@example.com" };
    const char* pins[] = { "0815", "0815", "4711" };
    const char* roles[] = { "user", "user", "moderator" };
    std::string uid;
    for (size_t i = 0; i < mails.size(); ++i) {
        SCOPED_TRACE(envelopes[i]);
        EXPECT_EQ(mails[i].envelope_to, std::string("<") + envelopes[i] + ">");
        EXPECT_EQ(mails[i].subject, "Invitation to Weekly");
        EXPECT_NE(mails[i].headers.find("Content-Type:text/calendar; method=REQUEST; charset=\"utf-8\""),
                  std::string::npos);
        EXPECT_NE(mails[i].headers.find("Content-Transfer-Encoding:8bit"), std::string::npos);
        ASSERT_EQ(mails[i].parts.size(), 1u);
        std::ofstream("invite.ics", std::ios::binary) << mails[i].parts[0].payload;
        std::map<std::string, std::vector<std::string>> doc;
        // The script prints each property as its name, a blank and the value in hex, so blanks and
        // line breaks inside a value can't upset the reading. A name that occurs more than once
        // collects all its values.
        for (const std::string& line : lines_of(check("ical invite.ics"))) {
            size_t blank = line.find(' ');
            doc[line.substr(0, blank)].push_back(email_test::unhex(line.substr(blank + 1)));
        }
        EXPECT_EQ(doc["METHOD"], std::vector<std::string>{ "REQUEST" });
        EXPECT_EQ(doc["DTSTART"], std::vector<std::string>{ "20210507T080000Z" });
        EXPECT_EQ(doc["DTEND"], std::vector<std::string>{ "20210507T093000Z" });
        EXPECT_EQ(doc["ORGANIZER"], std::vector<std::string>{ "MAILTO:mo@example.com" });
        // The unknown name is still listed as a participant although no mail goes to it, but the
        // entry with the control character must not appear at all.
        EXPECT_EQ(doc["ATTENDEE;ROLE=REQ-PARTICIPANT;RSVP=FALSE"],
                  (std::vector<std::string>{ "MAILTO:ann@example.com", "MAILTO:bob@example.org",
                                             "MAILTO:nobody" }));
        EXPECT_EQ(doc["ATTENDEE;ROLE=CHAIR;RSVP=FALSE"], std::vector<std::string>{ "MAILTO:mo@example.com" });
        EXPECT_EQ(doc["SUMMARY"], std::vector<std::string>{ "Weekly, Blue room" });
        // The document holds two descriptions; only the text of the first is compared.
        ASSERT_EQ(doc["DESCRIPTION"].size(), 2u);
        EXPECT_EQ(doc["DESCRIPTION"][0], std::string("Dial 800; PIN ") + pins[i] + " as " + roles[i] +
                                             ". The line is long enough to need folding, with \xc3\xbcmlauts "
                                             "\xc3\xa4\xc3\xb6\xc3\xbc.");
        ASSERT_EQ(doc["UID"].size(), 1u);
        // The first mail sets the UID and the others must repeat it, because calendar programs
        // recognise an event by it and would otherwise show several.
        if (uid.empty())
            uid = doc["UID"][0];
        EXPECT_EQ(doc["UID"][0], uid);
    }
    // The UID names domain, room and row: no PIN can be read from it.
    std::string plain = "pbx.example:800:" + std::to_string(r);
    // The expected value is computed here from its parts, so a change in how the UID is made shows
    // up as a failure.
    EXPECT_EQ(uid, to_std(to_upper(md5_hex(from_std(plain)))));
    // The download form: the participant PIN, no organizer.
    std::ofstream("publish.ics", std::ios::binary) << to_std(publish_conference_invitation(r));
    std::string published = check("ical publish.ics");
    EXPECT_NE(published.find("METHOD " + email_test::hex("PUBLISH")), std::string::npos);
    EXPECT_EQ(published.find("ORGANIZER"), std::string::npos);
    // The hex of a part of a text is a part of the text's hex, so the sentence can be searched for
    // without decoding the output.
    EXPECT_NE(published.find(email_test::hex("PIN 0815 as user")), std::string::npos);

    set(schedules, r, schedules_moderator, S("0"), false, false);
    // Account 0 means no moderator, and then the result is an empty text and a log line instead of
    // a document.
    EXPECT_TRUE(string_is_empty(publish_conference_invitation(r)));
    EXPECT_TRUE(logged("Cannot send conference invitation because there is no moderator"));
}

http_session viewer_session;
// Stands in for the server's session lookup: only "s1" is found, and any other id, the empty one
// included, has no session.
http_session* find_viewer(const str& id)
{
    return equals_cstr(id, "s1") ? &viewer_session : nullptr;
}

// The list mail: the title as subject, base64 in 72 columns, one row per
// member with its entry time in the recipient's zone.
TEST_F(ConferenceSchedule, ParticipantListAndEvents)
{
    // The 120 dots make the page long enough that its base64 text must run over several lines.
    report_test::harness::write_template(
        "email_confstat.htm",
        "<html><head><title>Members of {ssi variable conference}</title></head><body><table>"
        "{ssi variable participants}</table>" + std::string(120, '.') + "</body></html>");
    int calls[2];
    // The second caller has a display name with escaped quotes, which must not disturb the user
    // column of the list or the JSON of the event.
    const char* froms[] = { "<sip:40@pbx.example>", "\"Bob \\\"B\\\"\" <sip:0301234@pbx.example>" };
    const char* entered[] = { "1611840000.250", "1611841000.000" };
    // Both rows share the room and the key "-800", which makes them members of one conference.
    for (int i = 0; i < 2; ++i) {
        calls[i] = create_row(cobjs, false);
        set(cobjs, calls[i], cobjs_iu, str_from_int(room), false, false);
        set(cobjs, calls[i], cobjs_i4, S("-800"), false, false);
        set(cobjs, calls[i], cobjs_i5, S(entered[i]), false, false);
        set(cobjs, calls[i], cobjs_from, S(froms[i]), false, false);
        set(cobjs, calls[i], cobjs_to, S("<sip:800@pbx.example>"), false, false);
        set(cobjs, calls[i], cobjs_domain, str_from_int(h.box.domain), false, false);
    }
    conference_leg v;
    // The leg is made from the first call only, yet the list must show both members.
    conference_leg_create(v, calls[0], 0);
    conference_send_participant_list(v, moderator);
    conference_leg_destroy(v);
    std::vector<report_test::parsed_mail> mails = h.take_mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].subject, "Members of 800");
    ASSERT_EQ(mails[0].parts.size(), 1u);
    std::string html = mails[0].parts[0].payload;
    for (int i = 0; i < 2; ++i) {
        // The first ten characters are the whole seconds. The script converts them to Berlin time,
        // the zone of the moderator who receives the mail.
        std::string when = lines_of(check("local " + std::string(entered[i]).substr(0, 10) + " Europe/Berlin"))[0];
        std::string user = i == 0 ? "40" : "0301234";
        EXPECT_NE(html.find("<tr><td>" + when + "</td><td>" + user + "</td></tr>\r\n"), std::string::npos) << html;
    }
    // The stored mail is read as it was sent, since the parsed payload no longer shows where the
    // base64 lines end.
    std::string raw = read_whole("mail0.eml");
    std::string body = raw.substr(raw.find("\r\n\r\n") + 4);
    std::vector<std::string> body_lines = lines_of(body);
    ASSERT_GT(body_lines.size(), 2u);
    // Lines are split at LF, so the CR stays. A line of more than 72 characters would differ from
    // its own first 72 plus CR.
    EXPECT_EQ(body_lines[0], body_lines[0].substr(0, 72) + "\r");
    EXPECT_NE(mails[0].headers.find("Content-Transfer-Encoding:base64"), std::string::npos);

    // Events: only WebSocket clients of the domain watching calls or
    // accounts whose login is their own account.
    presence_hooks.find_http_session = find_viewer;
    // The session is logged in as the moderator's account, the same account the connections belong
    // to.
    viewer_session.variables[S("id")] = str_from_int(moderator);
    // Three connections differ in one point each: 71 has a view and a session, 72 a session but no
    // view, 73 a view but no session. Only 71 may get the event.
    int watching = h.box.websocket(71, moderator, "a");
    connection_map[watching].websocket_view = S("calls");
    connection_map[watching].session_id = S("s1");
    int idle = h.box.websocket(72, moderator, "b");
    connection_map[idle].session_id = S("s1");
    int stranger = h.box.websocket(73, moderator, "c");
    connection_map[stranger].websocket_view = S("accounts");
    // Whatever was sent while the connections were set up must not count as an event.
    mailbox_test::sent().clear();
    conference_send_event(calls[1], "conf-remove-id");
    // The hook is global and would otherwise go on answering in later tests.
    presence_hooks.find_http_session = nullptr;
    ASSERT_EQ(mailbox_test::sent().size(), 1u);
    std::string frame = mailbox_test::sent()[0];
    EXPECT_EQ(frame.rfind("ws 71 1 ", 0), 0u) << frame;
    // "ws 71 1 " is eight characters long, and the JSON text begins right after it.
    std::ofstream("event.json") << frame.substr(8);
    // Python reads the frame to show that it is valid JSON, that the id is a string and not a
    // number, and that the quoted display name arrives unchanged.
    EXPECT_EQ(run_checked("/usr/bin/python3 -c 'import json,sys; d=json.load(open(\"event.json\")); "
                          "print(d[\"action\"], type(d[\"id\"]).__name__, d[\"id\"], d[\"from\"])'"),
              "conf-remove-id str " + std::to_string(calls[1]) + " " + froms[1] + "\n");
}

} // namespace

// Mixed and repeated separators must leave no empty calls, and two numbers must never run together
// into one.
TEST_F(ConferenceSchedule, DialOutNumbersSplitAtBlanksAndSemicolons)
{
    static const struct {
        const char* numbers;
        size_t calls;
    } rows[] = {
        { "201 202", 2 }, { "201;202", 2 }, { " 201 ;; 202\t", 2 }, { "201", 1 }, { "", 0 }, { " ; ", 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.numbers);
        scheduled_call_map.clear();
        // The due time lies far ahead, so no call starts and leaves the queue before it is
        // counted. Booking 9 needs no row, as its number is only passed on.
        queue_conference_calls(moderator, account_domain(moderator), 9, S(r.numbers), 4102444800000ULL);
        std::vector<std::string> q = queued();
        ASSERT_EQ(q.size(), r.calls);
        for (const std::string& line : q) {
            // Both numbers begin with "20", so one prefix fits every line; numbers run together
            // would pass here and are caught by the count above.
            EXPECT_EQ(line.rfind("4102444800 conf_join 20", 0), 0u) << line;
            EXPECT_EQ(line.substr(line.rfind(' ') + 1), "9");
        }
    }
}
