// The user and domain address-book resources on the REST bench: who may
// read, change and delete which entry, what a write stores, which books it
// drops, categories, the domain book's search, save and clear, and the
// entry editor.
#include <gtest/gtest.h>

#include "calls/control/admission.h"
#include "calls/control/call_hooks.h"
#include "core/http_session.h"
#include "store/table_search.h"
#include "web/rest/adrbook_cache.h"
#include "web/rest/rest_test_util.h"

namespace {

using rest_test::rest_reply;

// Sets up two extensions in the default domain and one in b.test, with the cache marks and the
// number lookup wired to working functions. Cache and hooks are globals, so they are put into a
// known state before each test and restored after it.
class AdrbookResources : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        // The tests count cached books, so none may be left over from an earlier test.
        adrbook_cache.clear();
        // The entries web_install() sets, which the form's save calls.
        saved_marks = call_hooks;
        call_hooks.mark_adrbook_changed = mark_adrbook_changed;
        call_hooks.mark_domain_adrbooks_changed = mark_domain_adrbooks_changed;
        saved_find = admission_hooks.find_address_book_entry;
        // The lookup by number of the attendant's: own rows, then shared.
        admission_hooks.find_address_book_entry = [](int d, int a, const str& number) {
            // An own entry wins over a shared one with the same number. The second search wants an
            // empty user column and the given domain.
            int own = find_row2(adrbook, adrbook_user.name, str_from_int(a), adrbook_number.name, number);
            if (own != 0)
                return own;
            return find_row3(adrbook, adrbook_domain.name, str_from_int(d), adrbook_user.name, str(),
                             adrbook_number.name, number);
        };
        me = account("200");
        other = account("201");
        b_domain = add_domain("b.test");
        foreign_ext = account("300", "extensions", b_domain);
    }
    void TearDown() override
    {
        // The hooks outlive the fixture, so they go back to their saved values before the base
        // class tears down.
        admission_hooks.find_address_book_entry = saved_find;
        call_hooks = saved_marks;
        adrbook_cache.clear();
        RestTest::TearDown();
    }
    // Owner 0 leaves the user column empty, which makes the entry a shared one. The row is set
    // directly in the table and no cached book is dropped, so a test that has already loaded a
    // book must not expect to find it there.
    int entry(int owner, int in_domain, const char* first, const char* number = "")
    {
        int r = create_row(adrbook, false);
        set(adrbook, r, adrbook_domain, str_from_int(in_domain), false, false);
        if (owner != 0)
            set(adrbook, r, adrbook_user, str_from_int(owner), false, false);
        set(adrbook, r, adrbook_first, str_from_cstr(first), false, false);
        set(adrbook, r, adrbook_number, str_from_cstr(number), false, false);
        return r;
    }
    // The address-book settings sit in the extensions table, whose row is found through the
    // users_id of the account.
    void ext_setting(int account_id, const table_column& column, const char* value)
    {
        set(extensions, to_int(get(users, account_id, users_id)), column, str_from_cstr(value), false, false);
    }
    // Each call takes a connection from client() and gives it both a session and the account and
    // domain ids, since may_manage_domain_book reads account_id from the connection directly.
    connection& as_user(int account_id)
    {
        connection& c = client();
        session(c, SESSION_USER, account_domain(account_id), account_id);
        c.account_id = account_id;
        c.domain_id = account_domain(account_id);
        return c;
    }
    // The domain is fixed, so this fits accounts of the default domain only, not foreign_ext.
    std::string user_path(int account_id) { return "/rest/user/" + to_std(account_name(account_id)) + "@pbx.example/adrbook"; }
    int (*saved_find)(int, int, const str&) = nullptr;
    call_upcalls saved_marks;
    int me = 0, other = 0, b_domain = 0, foreign_ext = 0;
};

// Runs GET, POST and DELETE for each combination of entry kind, manager setting and view
// preference, always as the same extension on its own path.
TEST_F(AdrbookResources, AccessRuleForEveryKindOfEntry)
{
    int own = entry(me, domain, "own");
    int others = entry(other, domain, "theirs");
    int shared = entry(0, domain, "shared");
    int foreign = entry(0, b_domain, "foreign");
    // The order matters: for one entry, the refused rounds stand before the round that may write.
    // Otherwise the company would already read "changed" when a later refusal checks that it does
    // not. The manager rounds with "personal" show that the manager right outweighs the
    // preference.
    static const struct {
        const char* which;
        bool manager;
        const char* pref;
        int get, post, del;
    } rows[] = {
        { "own", false, "personal", 200, 200, 200 },     { "own", true, "both", 200, 200, 200 },
        { "others", false, "both", 404, 403, 404 },      { "others", true, "personal", 200, 200, 200 },
        { "shared", false, "both", 200, 403, 404 },      { "shared", false, "personal", 404, 403, 404 },
        { "shared", true, "personal", 200, 200, 200 },   { "foreign", true, "both", 404, 403, 404 },
        { "foreign", false, "both", 404, 403, 404 },
    };
    for (const auto& t : rows) {
        SCOPED_TRACE(std::string(t.which) + (t.manager ? " manager " : " user ") + t.pref);
        int rows_by[] = { own, others, shared, foreign };
        const char* names[] = { "own", "others", "shared", "foreign" };
        int row = 0;
        for (int i = 0; i < 4; i++)
            if (std::string(names[i]) == t.which)
                row = rows_by[i];
        // Both settings are written in every round, because those of the round before are still in
        // the table.
        ext_setting(me, extensions_adrbook_manager, t.manager ? "true" : "");
        ext_setting(me, extensions_adrbook_pref, t.pref);
        connection& c = as_user(me);
        std::string id = "id=" + std::to_string(row);
        rest_reply got = request(c, "GET", user_path(me), "", id);
        EXPECT_EQ(got.status, t.get);
        if (t.get == 200) {
            // The write flag must agree with what POST allows: a plain user reads a shared entry
            // with false, while a manager or the owner gets true.
            EXPECT_NE(got.body.find(t.manager || row == own ? "\"write\":true" : "\"write\":false"),
                      std::string::npos);
        }
        rest_reply posted = request(c, "POST", user_path(me), "{\"company\":\"changed\"}", id);
        // A refused POST is 403 where GET and DELETE give 404, since the handler denies the one
        // and calls the others unsupported.
        EXPECT_EQ(posted.status, t.post);
        if (t.post == 403) {
            EXPECT_EQ(posted.reason, "Permission denied");
            EXPECT_NE(to_std(get(adrbook, row, adrbook_company)), "changed");
        }
        // The delete goes last, on a copy of the row, so the next rows
        // still find theirs.
        int copy = entry(to_int(get(adrbook, row, adrbook_user)), to_int(get(adrbook, row, adrbook_domain)), "copy");
        rest_reply deleted = request(c, "DELETE", user_path(me), "", "id=" + std::to_string(copy));
        EXPECT_EQ(deleted.status, t.del);
        // The copy must be gone after a 200 and still be there after any refusal, so a delete that
        // answers 404 but removes the row would show.
        EXPECT_EQ(row_exists(adrbook, copy), t.del != 200);
    }
    // Another account's book: refused before anything is read.
    connection& c = as_user(me);
    // The account check at the top of the handler refuses this, which is why it is 403 and not the
    // 404 of an unreadable entry.
    rest_reply got = request(c, "GET", user_path(other));
    EXPECT_EQ(got.status, 403);
    EXPECT_EQ(got.reason, "Permission denied");
}

// Follows one personal write and one shared write through the table and the cache, loading both
// extensions' books beforehand so that a dropped book can be told from one that was never cached.
TEST_F(AdrbookResources, PostStoresTheMembersAndDropsTheRightBooks)
{
    connection& c = as_user(me);
    connection& o = as_user(other);
    // No entry exists yet; the two found are the extensions themselves, which the book lists as
    // well.
    EXPECT_NE(request(c, "GET", user_path(me)).body.find("\"total\":2"), std::string::npos); // two extensions
    request(o, "GET", user_path(other));
    ASSERT_EQ(adrbook_cache.size(), 2u);
    // The body mixes cases on purpose: a display text that must beat the raw number, a speed that
    // is no string, and a member without a column.
    rest_reply made = request(c, "POST", user_path(me),
                              "{\"number\":\"(030) 12-34\",\"display_number\":\"shown\",\"first\":\"Neu\",\"dnc\":true,"
                              "\"speed\":7,\"type\":\"work\",\"unknown\":\"x\"}");
    ASSERT_EQ(made.status, 200);
    // The reply to a POST is the id of the new row as plain text.
    int row = std::stoi(made.body);
    EXPECT_EQ(to_std(get(adrbook, row, adrbook_user)), std::to_string(me));
    EXPECT_EQ(to_std(get(adrbook, row, adrbook_domain)), std::to_string(domain));
    EXPECT_EQ(to_std(get(adrbook, row, adrbook_display_number)), "shown");
    // Only checks that something was stored, as the canonical form depends on the domain's number
    // rules.
    EXPECT_FALSE(string_is_empty(get(adrbook, row, adrbook_number)));
    EXPECT_EQ(to_std(get(adrbook, row, adrbook_dnc)), "true");
    EXPECT_EQ(to_std(get(adrbook, row, adrbook_speed)), "") << "a number is no string";
    EXPECT_EQ(adrbook_cache.count(me), 0u);
    EXPECT_EQ(adrbook_cache.count(other), 1u) << "a personal write leaves other books";
    // The filter ignores case: "neu" finds "Neu". These two requests also show that the owner's
    // rebuilt book has the entry while the other extension's does not.
    EXPECT_NE(request(c, "GET", user_path(me), "", "filter=neu").body.find("\"total\":1"), std::string::npos);
    EXPECT_NE(request(o, "GET", user_path(other), "", "filter=neu").body.find("\"total\":0"), std::string::npos);
    // dnc false stores the empty text; type stays.
    request(c, "POST", user_path(me), "{\"dnc\":false}", "id=" + std::to_string(row));
    EXPECT_EQ(to_std(get(adrbook, row, adrbook_dnc)), "");
    EXPECT_EQ(to_std(get(adrbook, row, adrbook_type)), "work");

    // A manager changing a shared row drops every extension's book.
    int shared = entry(0, domain, "Shared");
    ext_setting(me, extensions_adrbook_manager, "true");
    // Both books are loaded again so that the empty cache below proves the shared write dropped
    // them.
    request(c, "GET", user_path(me));
    request(o, "GET", user_path(other));
    request(c, "POST", user_path(me), "{\"first\":\"Changed\"}", "id=" + std::to_string(shared));
    EXPECT_TRUE(adrbook_cache.empty());
    // The other extension made no change itself, yet its rebuilt book must show the new name.
    EXPECT_NE(request(o, "GET", user_path(other), "", "filter=changed").body.find("\"total\":1"), std::string::npos);
}

// Covers the ways a GET picks its answer: categories, a lookup by number, and pages.
TEST_F(AdrbookResources, GetByNumberCategoriesAndPages)
{
    // The numbers are stored in the form that canonical_number is expected to yield, because the
    // lookup compares them exactly.
    int own = entry(me, domain, "Own", "+4930111");
    set(adrbook, own, adrbook_category, str_from_cstr("b"), false, false);
    int shared = entry(0, domain, "Shared", "+4930222");
    set(adrbook, shared, adrbook_category, str_from_cstr("a"), false, false);
    int shared2 = entry(0, domain, "Shared2", "+4930333");
    set(adrbook, shared2, adrbook_category, str_from_cstr("b"), false, false);
    connection& c = as_user(me);
    // The own "b" comes first, then "a" from the shared rows, and the shared "b" is not repeated.
    // The id in the same query is ignored because categories ranks higher.
    EXPECT_EQ(request(c, "GET", user_path(me), "", "categories=1&id=" + std::to_string(own)).body, "[\"b\",\"a\"]");
    // The plus sign is sent as %2B, since a bare + in a query string commonly stands for a space.
    rest_reply by_number = request(c, "GET", user_path(me), "", "number=%2B4930222");
    EXPECT_EQ(by_number.status, 200);
    // Searching backwards from position 0 can only match at the start, so this is a starts-with
    // check.
    EXPECT_EQ(by_number.body.rfind("{\"id\":" + std::to_string(shared) + ",", 0), 0u);
    EXPECT_EQ(request(c, "GET", user_path(me), "", "number=999").status, 404);
    // With the personal view the shared row is still found by its number, but the access rule
    // makes it unreadable, hence the 404 below.
    ext_setting(me, extensions_adrbook_pref, "personal");
    EXPECT_EQ(request(c, "GET", user_path(me), "", "categories=1").body, "[\"b\"]");
    EXPECT_EQ(request(c, "GET", user_path(me), "", "number=%2B4930222").status, 404);
    // Page 0 and 1 are the first page; size 0 means 25.
    adrbook_cache.clear();
    // Page 1 becomes index 0 and size 0 becomes 25; page 0 gives -1, is raised to 0, and with no
    // size uses 25 too, so both bodies must be equal.
    std::string first = request(c, "GET", user_path(me), "", "page=1&size=0").body;
    EXPECT_EQ(request(c, "GET", user_path(me), "", "page=0").body, first);
    EXPECT_EQ(request(c, "PUT", user_path(me)).status, 404);
    // The three are the unknown number, the shared number under the personal view, and the PUT.
    EXPECT_EQ(logged("REST: Unsupported call for user addressbook").size(), 3u);
}

// Checks who may use the shared book, then a save that collides with a personal speed dial, and
// last the clearing of the domain.
TEST_F(AdrbookResources, DomainBookPermissionSaveAndClear)
{
    int shared = entry(0, domain, "Shared");
    // This personal entry holds the speed code *5, which the save further down gives to the shared
    // entry.
    int personal = entry(me, domain, "Mine");
    set(adrbook, personal, adrbook_speed, str_from_cstr("*5"), false, false);
    int foreign = entry(0, b_domain, "Foreign");
    // A manager of b.test may open the book of b.test but not that of the default domain.
    ext_setting(foreign_ext, extensions_adrbook_manager, "true");
    connection& f = as_user(foreign_ext);
    EXPECT_EQ(request(f, "GET", "/rest/domain/pbx.example/adrbook").status, 403);
    EXPECT_EQ(request(f, "GET", "/rest/domain/b.test/adrbook").status, 200);
    connection& plain = as_user(me);
    EXPECT_EQ(request(plain, "GET", "/rest/domain/pbx.example/adrbook").status, 403);
    ext_setting(me, extensions_adrbook_manager, "true");
    connection& c = as_user(me);
    // Length 0 falls back to 30, so the shared entry is listed; the personal one must be missing
    // even though its owner is asking.
    rest_reply list = request(c, "GET", "/rest/domain/pbx.example/adrbook", "", "length=0");
    EXPECT_EQ(list.status, 200);
    EXPECT_NE(list.body.find("\"first\":\"Shared\""), std::string::npos);
    EXPECT_EQ(list.body.find("Mine"), std::string::npos);

    // Loads the book so that its absence after the save means it was dropped.
    request(c, "GET", user_path(me));
    ASSERT_EQ(adrbook_cache.count(me), 1u);
    // The id travels in the body as the string member "adrbook", and "last" ends up in the name
    // column.
    rest_reply saved = request(c, "POST", "/rest/domain/pbx.example/adrbook",
                               "{\"adrbook\":\"" + std::to_string(shared) +
                                   "\",\"first\":\"New\",\"last\":\"Name\",\"speed\":\"*5\",\"melody\":\"m\"}");
    EXPECT_EQ(saved.body, "true");
    EXPECT_EQ(to_std(get(adrbook, shared, adrbook_name)), "Name");
    EXPECT_EQ(to_std(get(adrbook, shared, adrbook_melody)), "m");
    EXPECT_EQ(to_std(get(adrbook, personal, adrbook_speed)), "") << "the domain's code wins";
    EXPECT_EQ(logged("Setting speed dial number: *5 is ambiguous, erasing old entry").size(), 1u);
    // The handler marks nothing after a save, so this passes only through the hooks set in SetUp.
    EXPECT_EQ(adrbook_cache.count(me), 0u);
    // Another domain's entry id changes nothing.
    EXPECT_EQ(request(c, "POST", "/rest/domain/pbx.example/adrbook",
                      "{\"adrbook\":\"" + std::to_string(foreign) + "\",\"first\":\"X\"}")
                  .body,
              "true");
    // The reply was still "true", so the row itself has to be checked to see that the other
    // domain's entry was left alone.
    EXPECT_EQ(to_std(get(adrbook, foreign, adrbook_first)), "Foreign");

    // Only the default domain's shared row may go; the personal row and the one of b.test show
    // both limits of the delete.
    EXPECT_EQ(request(c, "DELETE", "/rest/domain/pbx.example/adrbook").body, "true");
    EXPECT_FALSE(row_exists(adrbook, shared));
    EXPECT_TRUE(row_exists(adrbook, personal));
    EXPECT_TRUE(row_exists(adrbook, foreign));
}

// Uses a domain administrator's session, as the editor does not accept an extension with the
// manager setting.
TEST_F(AdrbookResources, EntryEditorReadsAndWritesColumns)
{
    int shared = entry(0, domain, "Shared");
    int foreign = entry(0, b_domain, "Foreign");
    connection& c = client();
    session(c, SESSION_DOMAIN, domain);
    std::string path = "/rest/domain/pbx.example/edit_adrbook/" + std::to_string(shared);
    rest_reply got = request(c, "GET", path);
    EXPECT_EQ(got.status, 200);
    // Columns come sorted by name, so the reply has to begin with agent and category.
    EXPECT_EQ(got.body.rfind("{\"agent\":\"\",\"category\":\"\"", 0), 0u);
    EXPECT_NE(got.body.find("\"first\":\"Shared\""), std::string::npos);
    // Tries to move the entry to another domain and owner, names an unknown column and sends a
    // number as first name; all of this must leave the request successful.
    rest_reply put = request(c, "PUT", path,
                             "{\"domain\":\"99\",\"user\":\"5\",\"number\":\"030/123\",\"dnc\":true,\"speed\":\"*1\","
                             "\"nosuch\":\"x\",\"first\":7}");
    EXPECT_EQ(put.body, "true");
    EXPECT_EQ(to_std(get(adrbook, shared, adrbook_domain)), std::to_string(domain));
    EXPECT_EQ(to_std(get(adrbook, shared, adrbook_user)), "");
    // The text as typed is kept for display, while the number column takes the normalized form.
    EXPECT_EQ(to_std(get(adrbook, shared, adrbook_display_number)), "030/123");
    EXPECT_EQ(to_std(get(adrbook, shared, adrbook_dnc)), "true");
    EXPECT_EQ(to_std(get(adrbook, shared, adrbook_first)), "") << "a number member reads as empty";
    // The row exists, but not in the domain of the path, so it is answered like an unknown id.
    EXPECT_EQ(request(c, "GET", "/rest/domain/pbx.example/edit_adrbook/" + std::to_string(foreign)).status, 404);
    EXPECT_EQ(logged("REST: Unsupported call for domain edit adrbook").size(), 1u);
    EXPECT_EQ(request(c, "DELETE", path).body, "true");
    EXPECT_FALSE(row_exists(adrbook, shared));
    connection& user = as_user(me);
    // Permission is tested before the row, so an extension gets 403 here where the administrator
    // got 404 for the same entry.
    EXPECT_EQ(request(user, "GET", "/rest/domain/pbx.example/edit_adrbook/" + std::to_string(foreign)).status, 403);
}

} // namespace
