// The conference and referral operations of the SOAP API on a scratch
// store, with the conference services recorded: what each request books,
// changes, queues, cancels and answers.
#include "web/soap/soap_conference.h"

#include <gtest/gtest.h>

#include "calls/messaging/soap_envelope.h"
#include "calls/web_services.h"
#include "core/str_literal.h"
#include "runtime/log_test_util.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "web/server/web_test_util.h"

namespace {

using web_test::WebTest;

std::vector<std::string>& calls()
{
    static std::vector<std::string> all;
    return all;
}

// "H:MM" on any date is 1000 * H + MM seconds; anything else does not parse.
uint32_t fake_time(const str&, const str&, const str& time)
{
    std::string t = to_std(time);
    size_t colon = t.find(':');
    if (colon == std::string::npos || colon == 0)
        return 0;
    return static_cast<uint32_t>(1000 * std::stoi(t.substr(0, colon)) + std::stoi(t.substr(colon + 1)));
}

class SoapConference : public WebTest {
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        saved = web_service_hooks;
        calls().clear();
        web_service_hooks.parse_conference_time = fake_time;
        web_service_hooks.create_scheduled_conference =
            [](const str& moderator, const str& room, const str& date, const str& start, const str& end,
               const str& name, const str& emails, const str& numbers, const str& record, const str& mod_enter,
               const str& mod_exit, const str& initiate) {
                calls().push_back("create " + to_std(moderator) + "|" + to_std(room) + "|" + to_std(date) + "|" +
                                  to_std(start) + "|" + to_std(end) + "|" + to_std(name) + "|" + to_std(emails) +
                                  "|" + to_std(numbers) + "|" + to_std(record) + "|" + to_std(mod_enter) + "|" +
                                  to_std(mod_exit) + "|" + to_std(initiate));
                return 42;
            };
        web_service_hooks.queue_conference_calls = [](int moderator, int, int booking, const str& numbers,
                                                      uint64_t due_ms) {
            calls().push_back("queue " + std::to_string(moderator) + " " + std::to_string(booking) + " [" +
                              to_std(numbers) + "] " + std::to_string(due_ms / 1000));
        };
        web_service_hooks.cancel_scheduled_calls = [](int account, const str& kind, int value) {
            calls().push_back("cancel " + std::to_string(account) + " " + to_std(kind) + " " + std::to_string(value));
        };
        web_service_hooks.send_conference_invitation = [](int row) {
            calls().push_back("invite " + std::to_string(row));
        };
        web_service_hooks.delete_scheduled_conference = [](int row) {
            calls().push_back("delete " + std::to_string(row));
        };
        moderator = account("100");
        other = account("101");
        room = account("800", "conferences");
    }
    void TearDown() override
    {
        web_service_hooks = saved;
        WebTest::TearDown();
    }
    int booking(const char* initiate)
    {
        int row = create_row(schedules, false);
        set(schedules, row, schedules_id, str_from_int(room), false, false);
        set(schedules, row, schedules_name, S("Old"), false, false);
        set(schedules, row, schedules_start, S("9000"), false, false);
        set(schedules, row, schedules_end, S("10000"), false, false);
        set(schedules, row, schedules_moderator, str_from_int(moderator), false, false);
        set(schedules, row, schedules_numbers, S("201 202"), false, false);
        set(schedules, row, schedules_initiate_call, S(initiate), false, false);
        return row;
    }
    static std::string answer(const char* op, int index)
    {
        return to_std(soap_envelope(from_std(std::string("<sns:") + op + "><Index>" + std::to_string(index) +
                                             "</Index></sns:" + op + ">")));
    }
    static std::string run(str (*op)(const str&), const std::string& content)
    {
        return to_std(op(from_std(content)));
    }
    std::string modify(int id, const std::string& more, const char* extension = "100")
    {
        return run(ModifyConference, "<Id>" + std::to_string(id) + "</Id><Domain>pbx.example</Domain><Extension>" +
                                         extension + "</Extension>" + more);
    }
    web_services saved;
    int moderator = 0, other = 0, room = 0;
};

} // namespace

TEST_F(SoapConference, ScheduleBooksForTheModeratorWithFixedModes)
{
    std::string full = "<Domain>pbx.example</Domain><Extension>100</Extension><Room>800</Room><Date>3/15/2027</Date>"
                       "<StartTime>2:30:00 PM</StartTime><EndTime>3:30:00 PM</EndTime>"
                       "<Participants>x@example.test</Participants><Numbers>201 202</Numbers>"
                       "<Initiate>true</Initiate><Record>true</Record><Name>Board</Name>";
    EXPECT_EQ(run(ScheduleConference, full), answer("ScheduleConferenceResponse", 42));
    EXPECT_EQ(calls(), std::vector<std::string>{ "create " + std::to_string(moderator) +
                                                 "|800|3/15/2027|2:30:00 PM|3:30:00 PM|Board|x@example.test|201 "
                                                 "202|true|no_mod|no_change|true" });
    static const struct {
        const char* content;
        const char* line;
    } refusals[] = {
        { "<Domain>pbx.example</Domain><Extension>100</Extension><Room>800</Room><StartTime>1:00</StartTime>"
          "<EndTime>2:00</EndTime>",
          "Invalid SOAP message" },
        // Aliases are stored in lower case and compared exactly.
        { "<Domain>pbx.example</Domain><Extension>Ab</Extension><Room>800</Room><StartTime>1:00</StartTime>"
          "<EndTime>2:00</EndTime><Participants>a</Participants>",
          "Schedule Conf: Could not find Ab@pbx.example" },
    };
    account("ab");
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.line);
        calls().clear();
        clear_log();
        EXPECT_EQ(run(ScheduleConference, r.content), answer("ScheduleConferenceResponse", 0));
        EXPECT_TRUE(calls().empty());
        EXPECT_TRUE(was_logged(r.line));
    }
}

TEST_F(SoapConference, ModifyDecidesAboutDialOutAndWritesInOrder)
{
    static const struct {
        const char* what;
        const char* initiate; // stored
        const char* more;     // request parameters
        std::vector<std::string> want;
        const char* start;
        const char* numbers_stored;
    } rows[] = {
        { "rename only", "true", "<Name>New</Name>", {}, "9000", "201 202" },
        { "new start re-dials the stored numbers", "true", "<StartTime>3:00</StartTime>",
          { "cancel M conf_join B", "queue M B [201 202] 3000" }, "3000", "201 202" },
        { "off with the same times cancels", "true", "<Initiate>false</Initiate>", { "cancel M conf_join B" },
          "9000", "201 202" },
        { "on with this request's numbers", "false", "<Initiate>true</Initiate><Numbers>301;302</Numbers>",
          { "queue M B [301;302] 9000" }, "9000", "201 202" },
        { "on while on changes nothing", "true", "<Initiate>true</Initiate>", {}, "9000", "201 202" },
        { "a time that does not parse changes nothing", "true", "<StartTime>soon</StartTime><Name>X</Name>", {},
          "9000", "201 202" },
        { "new participants are invited", "false", "<Participants>a@b.test</Participants>", { "invite B" }, "9000",
          "201 202" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        int row = booking(r.initiate);
        calls().clear();
        clear_log();
        EXPECT_EQ(modify(row, r.more), answer("ModifyConferenceResponse", row));
        std::vector<std::string> want;
        for (std::string w : r.want) {
            for (size_t at; (at = w.find(" M ")) != std::string::npos;)
                w.replace(at, 3, " " + std::to_string(moderator) + " ");
            if (w.back() == 'B')
                w.replace(w.size() - 1, 1, std::to_string(row));
            size_t b = w.find(" B ");
            if (b != std::string::npos)
                w.replace(b, 3, " " + std::to_string(row) + " ");
            want.push_back(w);
        }
        EXPECT_EQ(calls(), want);
        EXPECT_EQ(to_std(get(schedules, row, schedules_start)), r.start);
        EXPECT_EQ(to_std(get(schedules, row, schedules_numbers)), r.numbers_stored);
        EXPECT_EQ(was_logged("Setup conference: Time specification not okay"),
                  std::string(r.more).find("soon") != std::string::npos);
    }

    // Another account's change, a missing booking and a missing id.
    int row = booking("true");
    calls().clear();
    EXPECT_EQ(modify(row, "<Name>Theirs</Name>", "101"), answer("ModifyConferenceResponse", row));
    EXPECT_EQ(to_std(get(schedules, row, schedules_name)), "Old");
    EXPECT_EQ(modify(999, "<Name>x</Name>"), answer("ModifyConferenceResponse", 999));
    EXPECT_TRUE(was_logged("Schedule Conf: Could not find id 999 in domain pbx.example"));
    EXPECT_EQ(run(ModifyConference, "<Domain>pbx.example</Domain><Extension>100</Extension>"),
              answer("ModifyConferenceResponse", 0));
    EXPECT_TRUE(was_logged("Invalid SOAP message or wrong schedule id"));
    EXPECT_TRUE(calls().empty());
}

TEST_F(SoapConference, DeleteByTheModeratorOnly)
{
    int row = booking("true");
    EXPECT_EQ(run(DeleteConference, "<Id>" + std::to_string(row) +
                                        "</Id><Domain>pbx.example</Domain><Extension>101</Extension>"),
              answer("DeleteConferenceResponse", row));
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(run(DeleteConference, "<Id>" + std::to_string(row) +
                                        "</Id><Domain>pbx.example</Domain><Extension>100</Extension>"),
              answer("DeleteConferenceResponse", row));
    EXPECT_EQ(calls(), std::vector<std::string>{ "delete " + std::to_string(row) });
    EXPECT_EQ(run(DeleteConference, "<Id>77</Id><Domain>pbx.example</Domain><Extension>100</Extension>"),
              answer("DeleteConferenceResponse", 77));
    EXPECT_TRUE(was_logged("Schedule Conf: Could not find 77 at domain pbx.example"));
}

TEST_F(SoapConference, ReferNamesAreCaseSensitive)
{
    int leg = create_row(legs, false);
    set(legs, leg, legs_ext, str_from_int(moderator), false, false);
    // Without a call port id call control finds no leg to transfer and
    // says so: the sign that the request reached it.
    std::string empty = to_std(soap_envelope(S("<sns:ReferCallResponse></sns:ReferCallResponse>")));
    EXPECT_EQ(run(ReferCallRequest, "<user>100@pbx.example</user><Destination>sip:102@pbx.example</Destination>"),
              empty);
    EXPECT_FALSE(was_logged("Refer: Call  not found"));
    EXPECT_EQ(run(ReferCallRequest, "<User>100@pbx.example</User><Destination>sip:102@pbx.example</Destination>"),
              empty);
    EXPECT_TRUE(was_logged("Refer: Call  not found"));
    (void)leg;
}
