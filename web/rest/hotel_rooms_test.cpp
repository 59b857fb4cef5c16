// The action-URL settings and the hotel room commands over REST: the twelve
// columns round-trip, other columns and refused targets change nothing;
// each room command with its change-log text and its failure bodies.
#include <gtest/gtest.h>

#include "config/accounts.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/table_search.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;

// Quotes and escapes text as a JSON string, quotes included, so that values which are JSON
// themselves can be placed inside a request body.
std::string json_text_of(const std::string& text)
{
    str out;
    str_format1(out, "%j", format_arg_string(from_std(text)));
    return to_std(out);
}

// A separate copy of the column names in the order of the reply. The GET comparison uses it, so
// adding, renaming or moving a column in the code needs the same change here.
const char* const action_names[] = {
    "acturl_call",    "acturl_wakeupcall", "acturl_clearwakeup", "acturl_missedwakeup",
    "acturl_dnd",     "acturl_cleardnd",   "acturl_roomcleaned", "acturl_emergency",
    "acturl_newcall", "acturl_connect",    "acturl_mailbox",     "notification_url",
};

// Sets up what the commands tell apart: extension 100, hunt group 700, which is found but is no
// extension, and a second domain. The plan "Guests" belongs to the tested domain and "Staff" to
// the other, so "Staff" exists but must not be found.
class HotelRooms : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        room = account("100");
        hunt = account("700", "hunts");
        other = add_domain("b.example");
        plan = create_row(dial_plan, false);
        set(dial_plan, plan, dial_plan_name, S("Guests"), false, false);
        set(dial_plan, plan, dial_plan_domain, str_from_int(domain), false, false);
        int foreign = create_row(dial_plan, false);
        set(dial_plan, foreign, dial_plan_name, S("Staff"), false, false);
        set(dial_plan, foreign, dial_plan_domain, str_from_int(other), false, false);
    }
    // Sends any method, in spite of its name, as an administrator of the tested domain. The
    // session is set before each request, because without it the handlers deny the call.
    rest_reply post(const std::string& path, const std::string& body, const char* method = "POST")
    {
        connection& c = client("10.1.2.3");
        session(c, SESSION_DOMAIN, domain);
        return request(c, method, path, body);
    }
    // The change-log texts of the account, oldest first.
    std::vector<std::string> changes(int account)
    {
        std::vector<std::string> out;
        // The change log holds entries of all accounts, so the walk goes over every row and keeps
        // those of this one. Row 0 ends it.
        for (int r = paged_first(extlog); r != 0; r = paged_next(extlog, r))
            if (to_int(paged_get(extlog, r, extlog_u.name)) == account)
                out.push_back(to_std(paged_get(extlog, r, extlog_m.name)));
        return out;
    }
    // Row numbers, filled by SetUp for each test; 0 is no row.
    int room = 0, hunt = 0, other = 0, plan = 0;
};

TEST_F(HotelRooms, ActionUrlColumnsRoundTrip)
{
    // Before anything is stored, all twelve columns must still be listed, each with an empty
    // value.
    std::string list;
    for (const char* name : action_names)
        list += std::string(list.empty() ? "" : ",") + "{\"name\":\"" + name + "\",\"value\":\"\"}";
    EXPECT_EQ(post("/rest/domain/pbx.example/actionurl_settings", "", "GET").body,
              "{\"table\":\"domains\",\"settings\":[" + list + "]}");

    std::string settings, want;
    for (const char* name : action_names) {
        std::string n = name;
        // notification_url gets two bare URLs with a blank between them, and the others a JSON
        // object. The quotes inside that object also test the escaping on the way in and out.
        std::string value = n == "notification_url" ? "https://hooks.example.com/n http://a.example/x"
                                                    : "{\"url\":\"https://hooks.example.com/" + n + "?f={from}\"}";
        settings += std::string(settings.empty() ? "" : ",") + "{\"name\":\"" + n + "\",\"value\":" + json_text_of(value) + "}";
    }
    // Two entries that must be ignored without failing the request: max_extensions is a real
    // column of the domain but no action URL, and the other has no name.
    settings += ",{\"name\":\"max_extensions\",\"value\":\"5\"},{\"name\":\"\",\"value\":\"x\"}";
    rest_reply r = post("/rest/domain/pbx.example/actionurl_settings",
                        "{\"table\":\"domains\",\"settings\":[" + settings + "]}", "PUT");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{}");
    EXPECT_EQ(to_std(get(domains, domain, domains_acturl_dnd)), "{\"url\":\"https://hooks.example.com/acturl_dnd?f={from}\"}");
    EXPECT_EQ(to_std(get(domains, domain, domains_max_extensions)), "");
    // Reading back must give exactly what was written, so the expected text is the request's own
    // list, cut before the two ignored entries.
    std::string back = post("/rest/domain/pbx.example/actionurl_settings", "", "GET").body;
    EXPECT_EQ(back, "{\"table\":\"domains\",\"settings\":[" +
                        settings.substr(0, settings.find(",{\"name\":\"max_extensions\"")) + "]}");
    // Another table: nothing.
    r = post("/rest/domain/pbx.example/actionurl_settings",
             R"({"table":"users","settings":[{"name":"acturl_call","value":""}]})");
    EXPECT_EQ(r.body, "{}");
    // The request for the table "users" carried an empty acturl_call. Had it been applied, the
    // column would be empty now.
    EXPECT_NE(to_std(get(domains, domain, domains_acturl_call)), "");
    EXPECT_EQ(post("/rest/domain/pbx.example/actionurl_settings", "", "DELETE").status, 404);
}

// Tries targets one by one: other schemes, loopback, private and link-local addresses, and broken
// JSON are refused, while an empty value, a {host} placeholder, an upper-case scheme and a public
// address pass.
TEST_F(HotelRooms, ActionUrlTargetsInsideTheNetworkAreRefused)
{
    set(domains, domain, domains_acturl_call, S("https://hooks.example.com/keep"), false, false);
    // The notification_url row has a good URL first and an internal one second, so testing only
    // the first would let it through.
    static const struct {
        const char* name;
        const char* value;
        bool allowed;
    } rows[] = {
        { "acturl_call", "http://127.0.0.1/x", false },
        { "acturl_call", "file:///etc/passwd", false },
        { "acturl_call", "{\"url\":\"http://10.0.0.5/hook\"}", false },
        { "acturl_call", "{\"url\":\"gopher://hooks.example.com/\"}", false },
        { "acturl_call", "http://localhost:8080/", false },
        { "acturl_call", "http://[::1]/", false },
        { "acturl_call", "http://169.254.169.254/latest", false },
        { "acturl_call", "{\"url\":", false },
        { "notification_url", "https://ok.example.com/ http://192.168.1.1/", false },
        { "acturl_call", "", true },
        { "acturl_call", "{\"url\":\"https://{host}/x\"}", true },
        { "acturl_call", "HTTPS://hooks.example.com/x", true },
        { "acturl_call", "http://8.8.8.8/x", true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + row.value);
        set(domains, domain, domains_acturl_call, S("https://hooks.example.com/keep"), false, false);
        // The good acturl_mailbox entry stands before the tested one. Code that stored values
        // while still checking would leave it behind on a refusal, and the check after the request
        // would find it.
        std::string body = std::string("{\"table\":\"domains\",\"settings\":[{\"name\":\"acturl_mailbox\","
                                       "\"value\":\"https://m.example.com/\"},{\"name\":\"") +
                           row.name + "\",\"value\":" + json_text_of(row.value) + "}]}";
        set(domains, domain, domains_acturl_mailbox, S(""), false, false);
        rest_reply r = post("/rest/domain/pbx.example/actionurl_settings", body);
        EXPECT_EQ(r.status, row.allowed ? 200 : 400);
        // A refused request stores none of its values.
        EXPECT_EQ(to_std(get(domains, domain, domains_acturl_mailbox)), row.allowed ? "https://m.example.com/" : "");
    }
    // The system's allow list lets a named internal host through.
    ctrl_write_setting(SETTING_WEB_CONTACT_ALLOW_LIST, S("127.0.0.1:8080"));
    // The same loopback address was refused above; the entry in the allow list, with its port, is
    // what makes it pass now.
    EXPECT_EQ(post("/rest/domain/pbx.example/actionurl_settings",
                   R"({"table":"domains","settings":[{"name":"acturl_call","value":"http://127.0.0.1:8080/x"}]})")
                  .status,
              200);
    // Empties the allow list again, so the entry does not stay in force after this check.
    ctrl_write_setting(SETTING_WEB_CONTACT_ALLOW_LIST, str());
    // The refusals in the loop must have left a log line naming the column.
    EXPECT_FALSE(logged("REST: Action URL for acturl_call refused").empty());
}

TEST_F(HotelRooms, CheckInAppliesTheGuestParameters)
{
    set(users, room, users_credit, S("5.25"), false, false);
    // One request with every known parameter. The last email is empty and must not clear the
    // address set before it; "odd" is unknown and is skipped.
    rest_reply r = post("/rest/domain/pbx.example/room/100/checkin",
                        R"({"parameters":[{"name":"name","value":"Doe,John"},{"name":"email","value":"john@doe.example"},)"
                        R"({"name":"dialplan","value":"Guests"},{"name":"credit","value":"10.5"},)"
                        R"({"name":"check-sync-x","value":"1"},{"name":"odd","value":"1"},{"name":"email","value":""}]})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"status\":\"ok\"}");
    EXPECT_EQ(to_std(get_account_setting(room, S("display_name"))), "Doe");
    EXPECT_EQ(to_std(get_account_setting(room, S("first_name"))), "John");
    EXPECT_EQ(to_std(get_account_setting(room, S("email_address"))), "john@doe.example");
    EXPECT_EQ(to_std(get(users, room, users_dial_plan)), std::to_string(plan));
    // The credit is added to the 5.25 stored above: 5.25 + 10.5 = 15.75.
    EXPECT_EQ(to_std(get(users, room, users_credit)), "15.75");
    // One entry for each applied parameter, in the order of the request. The empty email, "odd"
    // and check-sync-x add none.
    std::vector<std::string> want = { "Setting name from ActionURL", "Setting email from ActionURL",
                                      "Setting dialplan from ActionURL", "Add credit from ActionURL" };
    EXPECT_EQ(changes(room), want);
    EXPECT_FALSE(logged("Anybody still set check-sync here?").empty());
}

// "Staff" exists only in b.example and "Nope" nowhere; both give the same reason. The name between
// them must still be applied, which shows that a failure does not stop the list.
TEST_F(HotelRooms, UnknownDialPlansAreReportedOneByOne)
{
    rest_reply r = post("/rest/domain/pbx.example/room/100/checkin",
                        R"({"parameters":[{"name":"dialplan","value":"Staff"},{"name":"name","value":"Roe,Jane"},)"
                        R"({"name":"dialplan","value":"Nope"}]})");
    EXPECT_EQ(r.body, "{\"status\":\"failed\",\"errors\":[{\"reason\":\"Requested dial plan not found.\"},"
                      "{\"reason\":\"Requested dial plan not found.\"}]}");
    EXPECT_EQ(to_std(get_account_setting(room, S("display_name"))), "Roe");
    // Neither plan was found, so the account's plan stays empty as it was.
    EXPECT_EQ(to_std(get(users, room, users_dial_plan)), "");
    EXPECT_FALSE(logged("Command checkin: Dial plan Staff not found in domain pbx.example").empty());
}

TEST_F(HotelRooms, RoomCommandsAndTheirFailures)
{
    // The rows run in order on the same accounts, and the checks after the loop depend on that
    // order. Failures answer 200 too, so the body alone tells them apart. The wake-up time with a
    // line break must be accepted, without its control bytes.
    static const struct {
        const char* path;
        const char* body;
        const char* want;
    } rows[] = {
        { "room/100/setdnd", "", "{\"status\":\"ok\"}" },
        { "room/100/cleardnd", "{}", "{\"status\":\"ok\"}" },
        { "room/100/setwakeup", R"({"wakeuptime":"07:30\r\nX: y"})", "{\"status\":\"ok\"}" },
        { "room/100/clearwakeup", "", "{\"status\":\"ok\"}" },
        { "room/100/setwakeup", R"({"wakeuptime":730})", "{\"status\":\"failed\",\"errors\":[{\"reason\":\"Could not find wakeuptime.\"}]}" },
        { "room/100/reboot", "", "{\"status\":\"failed\",\"errors\":[{\"reason\":\"Command not found.\"}]}" },
        { "room/199/setdnd", "", "{\"status\":\"failed\",\"errors\":[{\"reason\":\"User not found.\"}]}" },
        { "room/700/setdnd", "", "{\"status\":\"failed\",\"errors\":[{\"reason\":\"User is not extension.\"}]}" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        rest_reply r = post(std::string("/rest/domain/pbx.example/") + row.path, row.body);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, row.want);
    }
    // Only the four commands that succeeded are logged. The numeric wake-up time and the unknown
    // command came to the same room and left no entry.
    std::vector<std::string> want = { "Set DND to true", "Set DND to false", "Set wakeup time to 07:30X: y",
                                      "Clear wakeup time" };
    EXPECT_EQ(changes(room), want);
    // cleardnd came after setdnd, so "false" is stored, not an empty value. clearwakeup does store
    // an empty one.
    EXPECT_EQ(to_std(get_account_setting(room, S("dnd"))), "false");
    EXPECT_EQ(to_std(get_account_setting(room, S("wakeup"))), "");
    // PUT runs a command just as POST does. The time stored here is read again at the end of the
    // test.
    post("/rest/domain/pbx.example/room/100/setwakeup", R"({"wakeuptime":"06:45"})", "PUT");
    EXPECT_EQ(to_std(get_account_setting(room, S("wakeup"))), "06:45");
    // A GET on a command path answers an empty object, not the ok status, because no command runs.
    EXPECT_EQ(post("/rest/domain/pbx.example/room/100/setdnd", "", "GET").body, "{}");
    EXPECT_EQ(post("/rest/domain/pbx.example/room/100/setdnd", "", "DELETE").status, 404);
    // Another domain's administrator is refused before anything runs.
    connection& c = client();
    // This session is a valid domain administrator, but of the other domain, so the 403 comes from
    // the domain check and not from a missing login.
    session(c, SESSION_DOMAIN, other);
    EXPECT_EQ(request(c, "POST", "/rest/domain/pbx.example/room/100/setdnd").status, 403);
    EXPECT_EQ(to_std(get_account_setting(room, S("wakeup"))), "06:45");
}

} // namespace
