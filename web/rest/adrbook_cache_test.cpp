// The built address books: the name order of each display format, which
// entries each preference shows, filters and pages, the two item forms,
// and the drops that account and address-book writers cause.
#include <gtest/gtest.h>

#include "calls/control/admission.h"
#include "config/config_hooks.h"
#include "config/accounts.h"
#include "web/rest/adrbook_cache.h"
#include "web/rest/rest_test_util.h"

namespace {

// The tests build address books from rows and settings written straight into the tables and
// compare the order, the pages or the JSON that comes out. SetUp empties the global cache and
// connects the real drop functions to the config hooks, so a settings write made through
// set_account_setting drops books as it does in the program. TearDown puts the hooks back and
// empties the cache again. Most tests use one viewing account, 200, whose own extension also
// appears in its book unless include_local is "false".
class AdrbookCache : public rest_test::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        // The cache is global, and a book left by an earlier test could be taken for one of this
        // test's accounts.
        adrbook_cache.clear();
        saved_config = config_hooks;
        // With these two in place a write through the account functions reaches the cache, which
        // the test of the writers relies on. They are set before the viewer is created.
        config_hooks.mark_adrbook_changed = mark_adrbook_changed;
        config_hooks.mark_domain_adrbooks_changed = mark_domain_adrbooks_changed;
        viewer = account("200");
    }
    void TearDown() override
    {
        config_hooks = saved_config;
        adrbook_cache.clear();
        RestTest::TearDown();
    }
    // Creates one address-book row and returns its id. An owner of 0 makes it a shared entry and
    // an in_domain of 0 puts it in the test domain, so the short calls give shared rows of the
    // viewer's domain.
    int row(const char* first, const char* last, const char* company, int owner = 0, const char* number = "",
            int in_domain = 0)
    {
        int r = create_row(adrbook, false);
        set(adrbook, r, adrbook_domain, str_from_int(in_domain == 0 ? domain : in_domain), false, false);
        // For a shared entry the column must stay empty, because that is what the build searches
        // for.
        if (owner != 0)
            set(adrbook, r, adrbook_user, str_from_int(owner), false, false);
        set(adrbook, r, adrbook_first, str_from_cstr(first), false, false);
        set(adrbook, r, adrbook_name, str_from_cstr(last), false, false);
        set(adrbook, r, adrbook_company, str_from_cstr(company), false, false);
        set(adrbook, r, adrbook_number, str_from_cstr(number), false, false);
        return r;
    }
    // "r<id>" for a row, "x<id>" for an extension, in book order.
    std::string order(int account)
    {
        // The rebuild does nothing while a book is held. Without the erase, a second call after a
        // changed setting would report the old order.
        adrbook_cache.erase(account);
        rebuild_adrbook_cache(account);
        std::string out;
        // The kind goes into the text as well, since a row and an extension may have the same id
        // number.
        for (const auto& item : adrbook_cache[account].items)
            out += (out.empty() ? "" : " ") + std::string(item.kind == ADRBOOK_ITEM_ROW ? "r" : "x") +
                   std::to_string(item.id);
        return out;
    }
    config_services saved_config;
    int viewer = 0;
};

// Six rows and the viewer's extension are sorted under each display format. The entries with one
// name part or none keep their place, while Anna Berg and bob Adams swap.
TEST_F(AdrbookCache, SortsByTheDomainsNameOrderKeepingInsertionOrderForEqualNames)
{
    // Without a name the extension would sort to the front beside the nameless row; "zed" puts it
    // last in both orders.
    set_account_setting(viewer, str_from_cstr("first_name"), str_from_cstr("Zed"));
    int anna_b = row("Anna", "Berg", "");
    int bob_a = row("bob", "Adams", "");
    int firm = row("", "", "Acme");
    int nothing = row("", "", "");
    // These two have the same key once lower-cased. The shared row comes first because the build
    // adds shared rows before the viewer's own.
    int same_domain = row("Carl", "Diaz", "");
    int same_personal = row("CARL", "diaz", "", viewer);
    auto R = [](int id) { return "r" + std::to_string(id); };
    std::string x = "x" + std::to_string(viewer);
    // The empty format stands in the table because it has to behave like the two first-name
    // formats.
    static const struct {
        const char* format;
        bool last_first;
    } rows[] = {
        { "", false }, { "f_comma_l", false }, { "f_space_l", false }, { "l_space_f", true }, { "l_comma_f", true },
    };
    for (const auto& t : rows) {
        SCOPED_TRACE(t.format);
        set(domains, domain, domains_display_format, str_from_cstr(t.format), false, false);
        // first-name-first: "" < "acme" < "anna berg" < "bob adams" < "carl diaz" < "zed"
        // last-name-first: "" < "acme" < "adams bob" < "berg anna" < "diaz carl" < "zed"
        std::string want = t.last_first ? R(nothing) + " " + R(firm) + " " + R(bob_a) + " " + R(anna_b)
                                        : R(nothing) + " " + R(firm) + " " + R(anna_b) + " " + R(bob_a);
        // This tail is the same for both orders: "carl diaz" and "diaz carl" each sort after the
        // names before them and ahead of "zed".
        want += " " + R(same_domain) + " " + R(same_personal) + " " + x;
        EXPECT_EQ(order(viewer), want);
    }
}

// Each table row sets the preference and include_local on both levels and says which groups of
// entries must appear. The viewer's own row is expected in every case.
TEST_F(AdrbookCache, PreferenceAndIncludeLocalChooseTheEntries)
{
    int shared = row("S", "", "");
    int own = row("O", "", "", viewer);
    // Two rows must stay out of every result: a personal entry of another extension and a shared
    // entry of another domain. The calls that prepare them also create account 201 and the second
    // domain.
    int others = row("P", "", "", account("201"));
    int foreign = row("F", "", "", 0, "", add_domain("b.test"));
    (void)others;
    (void)foreign;
    // Account 201 came into being inside the row call above, so its id has to be looked up here.
    int ext2 = find_account(domain, str_from_cstr("201"));
    // Both extensions have empty names and thus equal keys, so they keep the order in which the
    // account search returns them.
    std::string xs = "x" + std::to_string(viewer) + " x" + std::to_string(ext2);
    std::string with_shared = "r" + std::to_string(own) + " r" + std::to_string(shared);
    std::string personal = "r" + std::to_string(own);
    // The rows show the account's value winning over the domain's, as with "both" over "personal"
    // and "true" over "false". They also show an unknown word such as "none" hiding the shared
    // entries, and empty values showing everything.
    static const struct {
        const char* account_pref;
        const char* domain_pref;
        const char* account_local;
        const char* domain_local;
        bool shared;
        bool extensions;
    } rows[] = {
        { "", "", "", "", true, true },
        { "both", "personal", "", "", true, true },
        { "", "domain", "", "false", true, false },
        { "personal", "", "", "", false, true },
        { "", "none", "false", "", false, false },
        { "", "", "true", "false", true, true },
    };
    // All four settings are written in each round, the empty ones too, so nothing carries over
    // from the row before.
    for (const auto& t : rows) {
        SCOPED_TRACE(std::string(t.account_pref) + "/" + t.domain_pref + "/" + t.account_local + "/" + t.domain_local);
        set(extensions, to_int(get(users, viewer, users_id)), extensions_adrbook_pref, str_from_cstr(t.account_pref),
            false, false);
        set(domains, domain, domains_adrbook_pref, str_from_cstr(t.domain_pref), false, false);
        set(extensions, to_int(get(users, viewer, users_id)), extensions_include_local,
            str_from_cstr(t.account_local), false, false);
        set(domains, domain, domains_include_local, str_from_cstr(t.domain_local), false, false);
        // Names "o" < "s"; extensions have empty names and sort first.
        std::string want = t.extensions ? xs : "";
        // Without the shared entries the viewer's own row is still expected, since the preference
        // does not affect it.
        std::string rows_part = t.shared ? with_shared : personal;
        want += (want.empty() ? "" : " ") + rows_part;
        EXPECT_EQ(order(viewer), want);
    }
}

TEST_F(AdrbookCache, FilterAndPagesCountEveryMatch)
{
    set(extensions, to_int(get(users, viewer, users_id)), extensions_include_local, str_from_cstr("false"), false,
        false);
    // Turning the extensions off above leaves exactly three entries. In name order they are meyer,
    // mueller, zoe, that is b, a, c. "muell" finds a by its first name and b by its company.
    int a = row("Mueller", "", "", 0, "+4930111");
    int b = row("Meyer", "", "Muell GmbH", 0, "+4930222");
    int c = row("Zoe", "", "", viewer, "+4930333");
    // Cuts the number after each {"id": up to the next comma. The search text has six characters,
    // hence at + 6. Extension items have no "id" and would not be seen here.
    auto ids = [](const std::string& page) {
        std::string out;
        for (size_t at = page.find("{\"id\":"); at != std::string::npos; at = page.find("{\"id\":", at + 1))
            out += (out.empty() ? "" : " ") + page.substr(at + 6, page.find(',', at) - at - 6);
        return out;
    };
    // Keeps the text before the list, for example {"total":3, so the count can be compared apart
    // from the items.
    auto head = [](const std::string& page) { return page.substr(0, page.find(",\"data\"")); };
    auto s = [](int id) { return std::to_string(id); };
    // The numbers in want point into by_index, where 1, 2 and 3 mean a, b and c and 0 is an unused
    // place. Page 1 of size 1 for "muell" skips b at position 0 and returns a, with the total
    // still 2. Page 5 of size 2 skips ten entries and is empty, yet counts 3.
    static const struct {
        int page, size;
        const char* filter;
        const char* total;
        int want[3];
    } rows[] = {
        { 0, 10, "", "3", { 2, 1, 3 } },   // meyer, mueller, zoe
        { 1, 2, "", "3", { 3, 0, 0 } },
        { 5, 2, "", "3", { 0, 0, 0 } },
        { 0, 10, "MUELL", "2", { 2, 1, 0 } },
        { 1, 1, "muell", "2", { 1, 0, 0 } },
        { 0, 10, "30333", "1", { 3, 0, 0 } },
        { 0, 10, "nobody", "0", { 0, 0, 0 } },
    };
    // Row ids are known only at run time, so the static table cannot hold them itself. Element 0
    // is a filler that the loop passes over.
    int by_index[] = { 0, a, b, c };
    for (const auto& t : rows) {
        SCOPED_TRACE(std::to_string(t.page) + "/" + std::to_string(t.size) + "/" + t.filter);
        std::string page = to_std(adrbook_page(viewer, t.page, t.size, str_from_cstr(t.filter)));
        EXPECT_EQ(head(page), std::string("{\"total\":") + t.total);
        std::string want;
        for (int w : t.want)
            if (w != 0)
                want += (want.empty() ? "" : " ") + s(by_index[w]);
        EXPECT_EQ(ids(page), want);
    }
    // The whole text is compared once, which the two helpers above do not do: an empty page still
    // has its brackets and its total.
    EXPECT_EQ(to_std(adrbook_page(viewer, 9, 5, str())), "{\"total\":3,\"data\":[]}");
}

// The viewer is made a manager first, which is why the shared row below comes out with
// "write":true. The extension has "write":false all the same.
TEST_F(AdrbookCache, ItemFormsOfRowsAndExtensions)
{
    set(domains, domain, domains_display, str_from_cstr("Example Inc"), false, false);
    set(extensions, to_int(get(users, viewer, users_id)), extensions_adrbook_manager, str_from_cstr("true"), false,
        false);
    int other = account("201");
    set_account_setting(other, str_from_cstr("first_name"), str_from_cstr("Ann"));
    set_account_setting(other, str_from_cstr("display_name"), str_from_cstr("Lee"));
    set_account_setting(other, str_from_cstr("email_address"), str_from_cstr(" \"Ann\" <ann@pbx.example> ; b@x.y"));
    set_account_setting(other, str_from_cstr("position"), str_from_cstr("Boss"));
    set_account_setting(other, str_from_cstr("department"), str_from_cstr("Sales"));
    // The quote in the last name checks the escaping; the expected text has it with a backslash.
    int r = row("Bo", "Q\"", "", 0, "+1");
    set(adrbook, r, adrbook_dnc, str_from_cstr("true"), false, false);
    set(adrbook, r, adrbook_melody, str_from_cstr("m1"), false, false);
    // The build follows all the settings above, because they decide the sort order and the write
    // flag.
    rebuild_adrbook_cache(viewer);
    const cached_adrbook& book = adrbook_cache[viewer];
    ASSERT_EQ(book.items.size(), 3u); // viewer (no names), "ann lee", "bo q""
    EXPECT_EQ(to_std(adrbook_item_json(book, 1)),
              "{\"number\":\"201\",\"first\":\"Ann\",\"name\":\"Lee\",\"company\":\"Example Inc\","
              "\"category\":\"Sales\",\"email\":\"ann@pbx.example\",\"position\":\"Boss\",\"type\":\"extension\","
              "\"write\":false,\"display_number\":\"201\"}");
    // Columns with no value are sent as "" and not left out, and "dnc" and "write" stand unquoted
    // between the two groups of columns.
    EXPECT_EQ(to_std(adrbook_item_json(book, 2)),
              "{\"id\":" + std::to_string(r) +
                  ",\"number\":\"+1\",\"mobile\":\"\",\"fax\":\"\",\"first\":\"Bo\",\"name\":\"Q\\\"\",\"company\":\"\","
                  "\"category\":\"\",\"email\":\"\",\"position\":\"\",\"speed\":\"\",\"type\":\"\",\"dnc\":true,"
                  "\"write\":true,\"display_number\":\"\",\"display_mobile\":\"\",\"display_fax\":\"\",\"cmc\":\"\","
                  "\"tag\":\"\",\"comment\":\"\",\"expires\":\"\",\"agent\":\"\",\"melody\":\"m1\"}");
    // The book has three items, so 3 is the first index past the end.
    EXPECT_EQ(to_std(adrbook_item_json(book, 3)), "{}");
    EXPECT_EQ(to_std(adrbook_item_json(book, -1)), "{}");
}

// Four books are built, one change is made, and the test looks at which books are left. The
// account in the other domain has to keep its book in every case.
TEST_F(AdrbookCache, WritersDropTheBooksThatShowTheirChange)
{
    int other = account("201");
    int third = account("202");
    int foreign = account("300", "extensions", add_domain("b.test"));
    // Only books that were dropped are built again, so each round starts with all four held.
    auto built = [&]() {
        for (int a : { viewer, other, third, foreign })
            rebuild_adrbook_cache(a);
    };
    // One digit per account in the order viewer, other, third, foreign, where 1 means held: "1011"
    // says that only the book of 201 is gone. count is used because [] would itself add a book.
    auto held = [&]() {
        std::string out;
        for (int a : { viewer, other, third, foreign })
            out += adrbook_cache.count(a) != 0 ? "1" : "0";
        return out;
    };
    // A setting that no other book shows, such as "dnd", drops just the account's own book. The
    // names, position, mail address and department appear in the books of the whole domain, so all
    // three of its books go.
    static const struct {
        const char* what;
        const char* column; // a setting of "other"; null: the special cases below
        const char* want;
    } rows[] = {
        { "own setting", "dnd", "1011" },
        { "first name", "first_name", "0001" },
        { "last name", "display_name", "0001" },
        { "position", "position", "0001" },
        { "mail address", "email_address", "0001" },
        { "department", "department", "0001" },
    };
    for (const auto& t : rows) {
        SCOPED_TRACE(t.what);
        built();
        set_account_setting(other, str_from_cstr(t.column), str_from_cstr("x"));
        EXPECT_EQ(held(), t.want);
    }
    built();
    mark_domain_adrbooks_changed(domain);
    EXPECT_EQ(held(), "0001");
    built();
    // Dropping by account affects the one book only, while the domain call before it removed
    // three.
    mark_adrbook_changed(third);
    EXPECT_EQ(held(), "1101");
    // A new extension joins every book of its domain.
    built();
    // Creating the account is enough to drop the books. Account 203 has no digit in the result,
    // since held looks at the first four accounts only.
    account("203");
    EXPECT_EQ(held(), "0001");
}

// Checks the three outcomes of the lookup: an entry with a name, an entry with only a company, and
// no entry.
TEST_F(AdrbookCache, NameForNumberUsesTheBookLookup)
{
    auto saved = admission_hooks.find_address_book_entry;
    int r = row("Ann", "", "Firm");
    int nameless = row("", "", "Firm");
    // The replaced lookup reads the number as a row id, so each call below can pick its entry
    // directly. "0" gives row 0, which counts as not found and returns the fallback.
    admission_hooks.find_address_book_entry = [](int, int, const str& number) {
        return to_int(number);
    };
    EXPECT_EQ(to_std(adrbook_name_for_number(domain, viewer, str_from_int(r), str_from_cstr("fb"))), "Ann");
    // The entry exists but has no name, so its company is returned and not the fallback.
    EXPECT_EQ(to_std(adrbook_name_for_number(domain, viewer, str_from_int(nameless), str_from_cstr("fb"))), "Firm");
    EXPECT_EQ(to_std(adrbook_name_for_number(domain, viewer, str_from_cstr("0"), str_from_cstr("fb"))), "fb");
    // The hook is global, so the earlier one is put back for the tests that follow.
    admission_hooks.find_address_book_entry = saved;
}

} // namespace
