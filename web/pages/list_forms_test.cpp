// The list forms of an account: the first action of the fixed order runs,
// on the account's own rows of its domain only.
#include <gtest/gtest.h>

#include "calls/web_services.h"
#include "core/str_literal.h"
#include "store/table_search.h"
#include "web/pages/list_forms.h"
#include "web/pages/pages_test_util.h"

namespace {

using pages_test::fields;

// The hooks below are lambdas without captures, so they leave their calls in this one shared list,
// which SetUp clears before each test.
std::vector<std::string>& asked()
{
    static std::vector<std::string> calls;
    return calls;
}

// Fixture with two users of one domain, alice and bob, and a second domain. The service hooks are
// replaced by recorders, which lets a test compare which calls were made, for whom and in what
// order.
class ListForms : public pages_test::PagesTest {
protected:
    void SetUp() override
    {
        PagesTest::SetUp();
        asked().clear();
        alice = account("41");
        bob = account("42");
        other = add_domain("other.example");
        // Each call leaves one line made of the verb and the id, such as "delete 12".
        web_service_hooks.delete_message = [](int row) { asked().push_back("delete " + std::to_string(row)); };
        web_service_hooks.update_mwi_state = [](int a) { asked().push_back("mwi " + std::to_string(a)); };
        web_service_hooks.js_location_change = [](int, const str&, int a) {
            asked().push_back("location " + std::to_string(a));
        };
    }
    // Makes an address-book entry. Owner 0 leaves the user column empty, which makes the entry one
    // of the shared book, and in_domain 0 stands for the fixture's domain.
    int entry(int owner, int in_domain = 0, const char* speed = "")
    {
        int row = create_row(adrbook, false);
        set(adrbook, row, adrbook_domain, str_from_int(in_domain == 0 ? domain : in_domain), false, false);
        set(adrbook, row, adrbook_user, owner == 0 ? str() : str_from_int(owner), false, false);
        set(adrbook, row, adrbook_speed, S(speed), true, false);
        return row;
    }
    // The form saved for alice by a session of the level.
    void save(const fields& form, int level = SESSION_USER, int account = -1)
    {
        // -1 stands for alice. 0 is passed on as it is, which gives a session without a user.
        connection& c = poster(level, {}, -1, account < 0 ? alice : account);
        std::map<str, str> f;
        for (const auto& [name, value] : form)
            f[from_std(name)] = from_std(value);
        save_form_data(c, f, str_from_int(domain), str_from_int(account < 0 ? alice : account));
    }
    static std::string cell(int row, const table_column& column) { return to_std(get(adrbook, row, column)); }
    int alice = 0, bob = 0, other = 0;
};

TEST_F(ListForms, WhiteAndBlackListsReachOnlyWhatTheSessionMayChange)
{
    // One entry of each kind: alice's own, another user's, a shared one and one of another domain.
    // All four ids are posted together, so a single save shows which of them the session may
    // change.
    int own = entry(alice), bobs = entry(bob), shared = entry(0), foreign = entry(0, other);
    std::string ids = std::to_string(own) + " " + std::to_string(bobs) + " " + std::to_string(shared) + " " +
                      std::to_string(foreign);
    // Both actions posted: the white list wins.
    save({ { "black_list", "1" }, { "white_list", "1" }, { "adrbook", ids } });
    EXPECT_EQ(cell(own, adrbook_type), "white");
    for (int row : { bobs, shared, foreign })
        EXPECT_EQ(cell(row, adrbook_type), "");
    // A domain administrator reaches every entry of the domain.
    save({ { "black_list.x", "3" }, { "adrbook", ids } }, SESSION_DOMAIN);
    // The ".x" name runs the same action as the plain one. The entry that was white before is now
    // black, as an entry has one type at a time.
    for (int row : { own, bobs, shared })
        EXPECT_EQ(cell(row, adrbook_type), "black");
    // Administering one domain gives no reach into another.
    EXPECT_EQ(cell(foreign, adrbook_type), "");
}

TEST_F(ListForms, APersonalEntryIsTheUsersOwn)
{
    // A shared entry takes the speed dial *3 before alice asks for it.
    entry(0, 0, "*3");
    int bobs = entry(bob);
    int before = row_count(adrbook);
    // The id of bob's entry is refused. The row count shows that the form was not saved as a new
    // entry instead.
    save({ { "addadrbook", "1" }, { "adrbook", std::to_string(bobs) }, { "first", "Eve" } });
    EXPECT_EQ(cell(bobs, adrbook_first), "");
    EXPECT_EQ(row_count(adrbook), before);

    save({ { "addadrbook", "1" }, { "number", "(030) 123-45" }, { "mobile", "call me" }, { "first", "Ada" },
           { "last", "Lovelace" }, { "speed", "*3" }, { "comment", "c" } });
    ASSERT_EQ(row_count(adrbook), before + 1);
    // Saving gives no id back, so the new entry is looked up by its owner and first name.
    int row = find_row2(adrbook, adrbook_user.name, str_from_int(alice), adrbook_first.name, S("Ada"));
    ASSERT_GT(row, 0);
    // Brackets, blank and dash are gone from the normalized number, while the display column keeps
    // them. "call me" holds no number and is stored unchanged in both columns.
    EXPECT_EQ(cell(row, adrbook_number), "03012345");
    EXPECT_EQ(cell(row, adrbook_display_number), "(030) 123-45");
    EXPECT_EQ(cell(row, adrbook_mobile), "call me");
    EXPECT_EQ(cell(row, adrbook_display_mobile), "call me");
    EXPECT_EQ(cell(row, adrbook_name), "Lovelace");
    // The domain holds *3: the personal entry is saved without it.
    EXPECT_EQ(cell(row, adrbook_speed), "");
    // Its own id saves over it.
    save({ { "addadrbook", "1" }, { "adrbook", std::to_string(row) }, { "first", "Ada" }, { "speed", "*4" } });
    // *4 is free and is kept. The unchanged row count below shows that the entry was overwritten,
    // not added.
    EXPECT_EQ(cell(row, adrbook_speed), "*4");
    EXPECT_EQ(row_count(adrbook), before + 1);
}

TEST_F(ListForms, MessagesLocationsAndFormsWithoutAnAction)
{
    int own = create_row(messages, false);
    set(messages, own, messages_user, str_from_int(alice), true, false);
    int bobs = create_row(messages, false);
    set(messages, bobs, messages_user, str_from_int(bob), true, false);
    save({ { "delete_voicemail", "1" }, { "delete", std::to_string(own) + " " + std::to_string(bobs) } });
    // Only alice's own message is deleted although bob's id was posted too, and the lamp update
    // follows the deletion.
    EXPECT_EQ(asked(), (std::vector<std::string>{ "delete " + std::to_string(own), "mwi " + std::to_string(alice) }));
    // The lamps are refreshed even when nothing matched.
    asked().clear();
    save({ { "delete_voicemail", "1" }, { "delete", std::to_string(bobs) } });
    EXPECT_EQ(asked(), std::vector<std::string>{ "mwi " + std::to_string(alice) });

    // The location has to be a row of the user's domain. Alice starts with "7", so a save that is
    // refused can be told from one that clears the column.
    int place = create_row(locations, false);
    set(locations, place, locations_domain, str_from_int(domain), true, false);
    set(users, alice, users_location, S("7"), true, false);
    asked().clear();
    // Neither 0 nor an empty value removes the location that is set.
    for (const char* location : { "0", "" })
        save({ { "setloc", "1" }, { "location", location } });
    EXPECT_EQ(to_std(get(users, alice, users_location)), "7");
    save({ { "setloc", "1" }, { "location", std::to_string(place) } });
    EXPECT_EQ(to_std(get(users, alice, users_location)), std::to_string(place));
    // The list was cleared before the two refused saves, so this single line also shows that those
    // did not call the hook.
    EXPECT_EQ(asked(), std::vector<std::string>{ "location " + std::to_string(alice) });
    save({ { "setloc", "1" }, { "location", std::to_string(place) } }, SESSION_USER, 0);
    // Without a user in the session the save ends with a log line.
    EXPECT_EQ(logged("locations: A user id must be set in the session").size(), 1u);

    // The fields of an entry alone do not create one; the form also has to carry "addadrbook".
    int rows = row_count(adrbook);
    save({ { "first", "Ada" }, { "number", "1" } });
    EXPECT_EQ(row_count(adrbook), rows);
}

TEST_F(ListForms, TheRestBodyBecomesTheForm)
{
    // Covers a repeated name, trimming at both ends and an empty value in one body.
    std::map<str, str> form = list_form_fields(
        S("{\"list\":[{\"name\":\"adrbook\",\"value\":\" 7\\t\"},{\"name\":\"white_list\",\"value\":\"1\"},"
          "{\"name\":\"adrbook\",\"value\":\"\\r\\n8 \"},{\"name\":\"x\",\"value\":\"\"}]}"));
    EXPECT_EQ(to_std(form[S("adrbook")]), "7 8");
    EXPECT_EQ(to_std(form[S("white_list")]), "1");
    // The two "adrbook" items share one field, and "x" counts although its value is empty: 3
    // fields from 4 items.
    EXPECT_EQ(form.size(), 3u);
    EXPECT_TRUE(list_form_fields(S("{\"other\":[]}")).empty());
    // Text that cannot be parsed ends the same way as a body without the array.
    EXPECT_TRUE(list_form_fields(S("not json")).empty());

    // Through the account's list resource, for the account's own user only.
    int own = entry(alice), second = entry(alice), bobs = entry(bob);
    // Mixes both ways to post several ids: the name is repeated, and its second value already
    // holds two ids separated by a blank. All three end up in one list.
    std::string body = "{\"list\":[{\"name\":\"white_list\",\"value\":\"1\"},{\"name\":\"adrbook\",\"value\":\"" +
                       std::to_string(own) + "\"},{\"name\":\"adrbook\",\"value\":\"" + std::to_string(second) +
                       " " + std::to_string(bobs) + "\"}]}";
    connection& c = poster(SESSION_USER, {}, -1, alice);
    rest_test::rest_reply r = request(c, "POST", "/rest/domain/pbx.example/account/41/list/saveform", body);
    EXPECT_EQ(r.status, 200);
    // The answer does not mention the refused entry of bob; only the cells below show what was
    // changed.
    EXPECT_EQ(r.body, "{}");
    EXPECT_EQ(cell(own, adrbook_type), "white");
    EXPECT_EQ(cell(second, adrbook_type), "white");
    EXPECT_EQ(cell(bobs, adrbook_type), "");
    // Bob posts to the path of account 41. The request is turned down as a whole, so alice's entry
    // stays white.
    connection& d = poster(SESSION_USER, {}, -1, bob);
    r = request(d, "POST", "/rest/domain/pbx.example/account/41/list/saveform",
                "{\"list\":[{\"name\":\"black_list\",\"value\":\"1\"},{\"name\":\"adrbook\",\"value\":\"" +
                    std::to_string(own) + "\"}]}");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(cell(own, adrbook_type), "white");
}

} // namespace
