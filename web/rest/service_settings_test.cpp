#include <gtest/gtest.h>

#include <map>

#include "core/str_literal.h"
#include "store/table_row_map.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_test_util.h"

using namespace rest_test;

namespace {

class ServiceSettings : public RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        other = add_domain("other.example");
        attendant = account("41", "attendants");
        ivrnode = account("42", "ivrnodes");
        room = account("44", "conferences");
        alice = account("40");
    }
    connection& admin(int in_domain = 0)
    {
        connection& c = client();
        session(c, SESSION_DOMAIN, in_domain == 0 ? domain : in_domain);
        return c;
    }
    static int row_of(int account) { return to_int(get(users, account, users_id)); }
    int other = 0, attendant = 0, ivrnode = 0, room = 0, alice = 0;
};

} // namespace

TEST_F(ServiceSettings, ListsEveryColumnWithThePrimaryName)
{
    set(ivrnodes, row_of(ivrnode), ivrnodes_match, S("a\"b"), false, false);
    set(ivrnodes, row_of(ivrnode), ivrnodes_wavfile, S("recordings/x.wav"), false, false);
    std::map<str, str> row;
    get_row(ivrnodes, row_of(ivrnode), row);
    row[S("primary")] = S("42");
    std::string want = "{";
    for (const auto& [k, v] : row)
        want += std::string(want.size() > 1 ? "," : "") + to_std(rest_column_member(k, v));
    want += "}";
    rest_reply got = request(admin(), "GET", "/rest/ivrnode/42@pbx.example/settings");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, want);
    EXPECT_NE(got.body.find("\"match\":\"a\\\"b\""), std::string::npos);
    EXPECT_EQ(request(admin(other), "GET", "/rest/ivrnode/42@pbx.example/settings").status, 403);
    EXPECT_EQ(request(client(), "GET", "/rest/attendant/41@pbx.example/settings").status, 403);
}

TEST_F(ServiceSettings, WritesStringsByColumnAndEmptiesOtherTypes)
{
    int row = row_of(attendant);
    set(attendants, row, attendants_timeout, S("30"), false, false);
    set(attendants, row, attendants_operator, S("40"), false, false);
    set(attendants, row, attendants_wf1, S("recordings/att_old.wav"), false, false);
    const struct {
        const char* body;
        int status;
        const char* timeout;  // the "timeout" column afterwards
        const char* wf1;
    } rows[] = {
        { "{\"timeout\":\"20\"}", 200, "20", "recordings/att_old.wav" },
        { "{\"timeout\":5}", 200, "", "recordings/att_old.wav" },
        { "{\"timeout\":\"7\",\"primary\":\"99\",\"nosuch\":\"x\"}", 200, "7", "recordings/att_old.wav" },
        { "{\"wf1\":\"recordings/att_new.wav\"}", 200, "7", "recordings/att_new.wav" },
        // Audio columns keep to the media folders.
        { "{\"wf1\":\"../canary\",\"timeout\":\"8\"}", 200, "8", "recordings/att_new.wav" },
        { "{\"wf1\":\"/etc/passwd\"}", 200, "8", "recordings/att_new.wav" },
        { "{\"wf1\":\"recordings/../../x\"}", 200, "8", "recordings/att_new.wav" },
        { "{\"wf1\":null}", 200, "8", "" },
        { "[{\"timeout\":\"1\"}]", 404, "8", "" },
        { "not json", 404, "8", "" },
        { "", 404, "8", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.body);
        clear_log();
        rest_reply got = request(admin(), "POST", "/rest/attendant/41@pbx.example/settings", r.body);
        EXPECT_EQ(got.status, r.status);
        if (r.status == 200) {
            EXPECT_EQ(got.body, "{}");
        } else {
            EXPECT_EQ(logged("REST: Unsupported call for attendant settings").size(), 1u);
        }
        EXPECT_EQ(to_std(get(attendants, row, attendants_timeout)), r.timeout);
        EXPECT_EQ(to_std(get(attendants, row, attendants_wf1)), r.wf1);
    }
    EXPECT_EQ(to_std(get(attendants, row, attendants_operator)), "40");
    // Another tenant's message file is no announcement.
    int theirs = account("50", "extensions", other);
    int message = create_row(messages, false);
    set(messages, message, messages_user, str_from_int(theirs), false, false);
    set(messages, message, messages_filename, S("recordings/msg7.wav"), false, false);
    EXPECT_EQ(request(admin(), "PUT", "/rest/ivrnode/42@pbx.example/settings",
                      "{\"wavfile\":\"recordings/msg7.wav\"}").status,
              200);
    EXPECT_EQ(to_std(get(ivrnodes, row_of(ivrnode), ivrnodes_wavfile)), "");
    clear_log();
    EXPECT_EQ(request(admin(), "DELETE", "/rest/ivrnode/42@pbx.example/settings").status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for IVR node settings").size(), 1u);
}

TEST_F(ServiceSettings, ConferenceScheduleList)
{
    EXPECT_EQ(request(admin(), "GET", "/rest/conference/44@pbx.example/list").body, "[]");
    const struct {
        const char* name;
        int moderator;
        const char* start;
        const char* end;
    } sessions[] = {
        { "weekly", 1, "1700000000", "1700003600" },
        { "adhoc \"x\"", 0, "", "junk" },
    };
    for (const auto& e : sessions) {
        int row = create_row(schedules, false);
        set(schedules, row, schedules_id, str_from_int(room), false, false);
        set(schedules, row, schedules_name, S(e.name), false, false);
        set(schedules, row, schedules_moderator, e.moderator ? str_from_int(alice) : str(), false, false);
        set(schedules, row, schedules_start, S(e.start), false, false);
        set(schedules, row, schedules_end, S(e.end), false, false);
        set(schedules, row, schedules_status, S("planned"), false, false);
        set(schedules, row, schedules_record, S("true"), false, false);
    }
    int foreign = create_row(schedules, false);
    set(schedules, foreign, schedules_id, S("9999"), false, false);
    EXPECT_EQ(request(admin(), "GET", "/rest/conference/44@pbx.example/list").body,
              "[{\"name\":\"weekly\",\"mod\":\"40\",\"start\":1700000000,\"end\":1700003600,\"status\":\"planned\","
              "\"rec\":\"true\"},{\"name\":\"adhoc \\\"x\\\"\",\"mod\":\"\",\"start\":0,\"end\":0,\"status\":"
              "\"planned\",\"rec\":\"true\"}]");
    clear_log();
    EXPECT_EQ(request(admin(), "POST", "/rest/conference/44@pbx.example/list").status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for conference").size(), 1u);
    EXPECT_EQ(request(admin(other), "GET", "/rest/conference/44@pbx.example/list").status, 403);
}
