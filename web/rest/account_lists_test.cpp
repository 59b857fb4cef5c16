// The option lists of an account's forms and their two actions, through
// the dispatcher.
#include <gtest/gtest.h>

#include "config/settings.h"
#include "core/dates.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "core/timezone.h"
#include "runtime/clock.h"
#include "web/rest/rest_test_util.h"

using namespace rest_test;

namespace {

// Rows passed to the deletion hook. The hook's lambda captures nothing and reaches the list
// through this function. The list outlives a single test, so SetUp clears it.
std::vector<int>& deleted()
{
    static std::vector<int> rows;
    return rows;
}

class AccountLists : public RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        deleted().clear();
        // Records the row and really deletes it, so tests can check both the calls made and what
        // row_exists says afterwards.
        web_service_hooks.delete_scheduled_conference = [](int row) {
            deleted().push_back(row);
            delete_row(schedules, row);
        };
        user = account("100");
    }
    connection& as_user()
    {
        connection& c = client();
        session(c, SESSION_USER, domain, user);
        return c;
    }
    // The path is fixed to account 100, the one SetUp stores in user. Another connection's session
    // therefore tests access to a foreign account.
    std::string list(connection& c, const std::string& x, const std::string& method = "GET",
                     const std::string& body = "")
    {
        return request(c, method, "/rest/domain/pbx.example/account/100/list/" + x, body).body;
    }
    // Uses room as the booking's conference account, so a test must set room first; "username" in
    // the answer is that account's name.
    int booking(const char* name, int64_t start, int64_t end, const char* record, int moderator)
    {
        int row = create_row(schedules, false);
        set(schedules, row, schedules_id, str_from_int(room), false, false);
        set(schedules, row, schedules_name, S(name), false, false);
        set(schedules, row, schedules_start, str_from_long(start), false, false);
        set(schedules, row, schedules_end, str_from_long(end), false, false);
        set(schedules, row, schedules_record, S(record), false, false);
        set(schedules, row, schedules_moderator, str_from_int(moderator), false, false);
        set(schedules, row, schedules_mpin, S("4711"), false, false);
        set(schedules, row, schedules_upin, S("0815"), false, false);
        return row;
    }
    int user = 0;
    int room = 0;
};

} // namespace

TEST_F(AccountLists, BookingsListedAndExpiredOnesRemoved)
{
    room = account("800", "conferences");
    connection& c = as_user();
    int64_t now = static_cast<int64_t>(time_now() / 1000);
    // Four bookings, each for one outcome: expired and deleted, expired but kept for its
    // recording, still ahead, and expired under another moderator. The first two differ only in
    // name and record, so the recording alone decides between them.
    int old_plain = booking("old", now - 3 * 86400, now - 2 * 86400, "", user);
    int old_recorded = booking("kept <r>", now - 3 * 86400, now - 2 * 86400, "true", user);
    int ahead = booking("ahead", now + 3600, now + 7200, "", user);
    int foreign = booking("theirs", now - 3 * 86400, now - 2 * 86400, "", account("101"));
    std::string got = list(c, "list_confs");
    // Exactly one deletion: the other moderator's booking is just as old but is not among the rows
    // that list_confs searches for user.
    EXPECT_EQ(deleted(), std::vector<int>{ old_plain });
    EXPECT_EQ(logged("Deleting expired conference old").size(), 1u);
    EXPECT_TRUE(row_exists(schedules, foreign));
    std::string local = to_std(format_local_time(now + 3600, get_user_timezone(user)));
    // Rebuilds the display from character positions where the code splits at spaces: month from 5,
    // day from 8, year from 0 and time from 11.
    std::string display = local.substr(5, 2) + "/" + local.substr(8, 2) + "/" + local.substr(0, 4) + " " +
                          local.substr(11, 8);
    EXPECT_EQ(got.find("\"confid\":\"" + std::to_string(old_plain) + "\""), std::string::npos);
    // The name arrives HTML-escaped, with < and > as numeric references, and " (R)" marks the
    // recording.
    EXPECT_NE(got.find("{\"confid\":\"" + std::to_string(old_recorded) +
                       "\",\"name\":\"kept &#60;r&#62;\",\"recording\":\" (R)\",\"initcall\":\"\""),
              std::string::npos)
        << got;
    EXPECT_NE(got.find("{\"confid\":\"" + std::to_string(ahead) + "\",\"name\":\"ahead\",\"recording\":\"\","
                       "\"initcall\":\"\",\"display\":\"" + display +
                       "\",\"username\":\"800\",\"modpin\":\"4711\",\"userpin\":\"0815\",\"filelink\":\"\"}"),
              std::string::npos)
        << got;

    // delete_conf: only the moderator's own booking.
    EXPECT_EQ(list(c, "delete_conf", "POST", "{\"confid\":\"" + std::to_string(foreign) + "\"}"), "{}");
    // The reply was {} although nothing was deleted, so the surviving row and the log line are
    // what prove the refusal.
    EXPECT_TRUE(row_exists(schedules, foreign));
    EXPECT_EQ(logged("Cannot delete conference because ID does not match moderator ID").size(), 1u);
    EXPECT_EQ(list(c, "delete_conf", "PUT", "{\"confid\":\"" + std::to_string(ahead) + "\"}"), "{}");
    EXPECT_FALSE(row_exists(schedules, ahead));
}

TEST_F(AccountLists, EncryptedValuesNeverListed)
{
    connection& c = as_user();
    // Columns of extensions are stored under the row that users_id gives, not under the account
    // number.
    int row = to_int(get(users, user, users_id));
    set(extensions, row, extensions_password, S("s3cret"), false, false);
    set(extensions, row, extensions_lang_web, S("de"), false, false);
    // The stored password is deliberately one of the offered words. If the password column were
    // compared, that choice would come back as selected, which is what the second table row rules
    // out.
    ctrl_write_setting(SETTING_LANGUAGES_WEB, S("en de s3cret"));
    // Contains two words, so a list that split this setting would show "hunter2" as a choice of
    // its own.
    ctrl_write_setting(SETTING_EMAIL_PASS, S("hunter2 en"));
    static const struct {
        // Path words after list/. An empty present or absent means that this side is not checked
        // for the row.
        const char* x;
        const char* present;
        const char* absent;
    } rows[] = {
        // An ordinary column and setting select as stored.
        { "list_languages,lang_web,languages_web,e,f", "\"value\":\"de\",\"selected\":\"true\"", "" },
        // The password column selects nothing, however good the guess.
        { "list_languages,password,languages_web,e,f", "\"value\":\"\",\"selected\":\"true\"",
          "\"value\":\"s3cret\",\"selected\":\"true\"" },
        // An encrypted setting offers none of its words.
        { "list_languages,lang_web,email_pass,e,f", "\"value\":\"\"", "hunter2" },
        { "list_melodies,email_pass,x", "", "hunter2" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.x);
        std::string got = list(c, r.x);
        // rfind with position 0 matches only at the very start, so this checks the prefix of the
        // answer.
        EXPECT_EQ(got.rfind("{\"list\":[", 0), 0u) << got;
        if (*r.present) {
            EXPECT_NE(got.find(r.present), std::string::npos) << got;
        }
        // The test for an empty string is needed: find would report an empty text at position 0
        // and the expectation would fail.
        if (*r.absent) {
            EXPECT_EQ(got.find(r.absent), std::string::npos) << got;
        }
    }
}

TEST_F(AccountLists, FlagsIdentityAndUnknownLists)
{
    // Gives the account number of the flag. The same number is stored in hours_mon and must come
    // back as the selected value.
    int flag = account("900", "srvflags");
    set(srvflags, to_int(get(users, flag, users_id)), srvflags_display, S("Night"), false, false);
    connection& c = as_user();
    set(extensions, to_int(get(users, user, users_id)), extensions_hours_mon, str_from_int(flag), false, false);
    // Runs of commas are one separator.
    rest_reply got = request(c, "GET", "/rest/domain/pbx.example/account/100/list/list_flags,,hours_mon,a,b,,f");
    // The doubled comma after the list name adds no empty word, so word[1] is "hours_mon". Were it
    // counted, the setting name would be empty and "Night" could not be selected.
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body.find("{\"list\":[{\"name\":"), 0u) << got.body;
    // The setting holds an account number, so "specify" is offered but not marked.
    EXPECT_NE(got.body.find("\"value\":\"specify\",\"selected\":\"false\"}"), std::string::npos);
    EXPECT_NE(got.body.find("{\"name\":\"Night\",\"value\":\"" + std::to_string(flag) + "\",\"selected\":\"true\"}"),
              std::string::npos)
        << got.body;
    EXPECT_EQ(list(c, "list_identity"), "{\"user\":\"100\",\"userid\":\"" + std::to_string(user) + "\"}");
    EXPECT_EQ(list(c, "list_greeting_files"), "{\"list\":[]}");
    EXPECT_EQ(list(c, "list_nothing"), "{}");
    // No room of the scheduled type: the placeholder alone.
    std::string rooms = list(c, "list_confrooms,,,room,g");
    // The runs of commas collapse here too: "room" becomes word[1] and "g" word[2], so word[3],
    // the label entry, is empty and the placeholder has an empty name.
    EXPECT_EQ(rooms, "{\"list\":[{\"name\":\"\",\"value\":\"-\",\"selected\":\"false\"}]}");
    // The user may access the account, so the request passes the access check and is refused for
    // its method.
    EXPECT_EQ(request(c, "DELETE", "/rest/domain/pbx.example/account/100/list/list_identity").status, 404);
    // Account 101 is in the same domain, but that alone gives no access to account 100. The access
    // check answers before the list name is looked at.
    connection& other = client();
    session(other, SESSION_USER, domain, account("101"));
    EXPECT_EQ(request(other, "GET", "/rest/domain/pbx.example/account/100/list/list_identity").status, 403);
}
