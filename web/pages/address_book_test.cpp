// Address-book entries, speed-dial uniqueness and the CSV import over a
// domain with two users and a second domain whose rows stay untouched.
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/str_literal.h"
#include "store/table_search.h"
#include "web/pages/address_book.h"
#include "web/pages/pages_test_util.h"

namespace {

// Checks address-book saving, speed-dial codes and CSV import against two users of one domain and
// one account of another. entry() writes rows straight into the table, so a test can set up
// clashes that the code under test would have resolved. The calls then run either directly or
// through a posted form, and cell() and book() read back what they left. Rows of the other domain
// serve as controls that must not change.
class AddressBook : public pages_test::PagesTest {
protected:
    void SetUp() override
    {
        PagesTest::SetUp();
        alice = account("41");
        bob = account("42");
        other = add_domain("other.example");
        stranger = account("51", "extensions", other);
        dom = str_from_int(domain);
    }
    // An empty user makes a domain-wide entry, an account id a personal one. in_domain 0 stands
    // for the fixture's domain.
    int entry(const char* user, const char* number, const char* speed, int in_domain = 0)
    {
        int row = create_row(adrbook, false);
        set(adrbook, row, adrbook_domain, str_from_int(in_domain == 0 ? domain : in_domain), false, false);
        set(adrbook, row, adrbook_user, S(user), false, false);
        set(adrbook, row, adrbook_number, S(number), false, false);
        set(adrbook, row, adrbook_speed, S(speed), true, false);
        return row;
    }
    static std::string cell(int row, const table_column& column) { return to_std(get(adrbook, row, column)); }
    std::string user_text(int account) { return std::to_string(account); }
    // A connection whose session works for the account.
    connection& as_user(int account) { return poster(SESSION_USER, {}, -1, account); }
    // Lists one book of the fixture's domain: the shared one for "", a personal one for an account
    // id.
    std::vector<int> book(const std::string& user)
    {
        std::vector<int> out;
        for (int r : find_rows2(adrbook, adrbook_domain.name, dom, adrbook_user.name, from_std(user)))
            out.push_back(r);
        return out;
    }
    int alice = 0, bob = 0, other = 0, stranger = 0;
    str dom;
};

TEST_F(AddressBook, SpeedDialsStayUniqueWithTheDomainsFirst)
{
    // Three entries hold "*2": one of each user and one in the other domain. No domain-wide entry
    // of the fixture's domain has it, so a personal claim to it can succeed.
    int shared = entry("", "100", "*1");
    int a1 = entry(user_text(alice).c_str(), "200", "*2");
    int b1 = entry(user_text(bob).c_str(), "300", "*2");
    int foreign = entry("", "400", "*2", other);

    // A personal code held by another of the user's entries moves over.
    EXPECT_FALSE(check_speed_dial(dom, from_std(user_text(alice)), 0, S("*2")));
    // The call passed 0 as the row, so no entry of alice was spared. Bob keeps his "*2", since
    // personal codes need to be unique only within one user's book.
    EXPECT_EQ(cell(a1, adrbook_speed), "");
    EXPECT_EQ(cell(b1, adrbook_speed), "*2");
    EXPECT_EQ(logged("Setting speed dial number: *2 is already set, erasing old entry").size(), 1u);

    // A domain-wide code is refused for a personal entry.
    EXPECT_TRUE(check_speed_dial(dom, from_std(user_text(bob)), b1, S("*1")));
    EXPECT_EQ(cell(shared, adrbook_speed), "*1");
    EXPECT_EQ(logged("Speed dial *1 is already set under this domain. Don't overwrite it").size(), 1u);
    EXPECT_FALSE(check_speed_dial(dom, from_std(user_text(bob)), b1, S("")));

    // The domain-wide code takes it from everyone of the domain, personal too.
    set_speed_dial(dom, shared, S("*2"));
    EXPECT_EQ(cell(b1, adrbook_speed), "");
    EXPECT_EQ(cell(foreign, adrbook_speed), "*2");
    // One message is enough: alice's entry had lost the code earlier, which left bob's as the only
    // one in the domain to erase.
    EXPECT_EQ(logged("Setting speed dial number: *2 is ambiguous, erasing old entry").size(), 1u);
}

TEST_F(AddressBook, SavesAnEntryOnlyInItsOwnDomainAndBook)
{
    // The shared entry holds the same "*5" that the values below ask for, so the personal save has
    // to go without it and the domain-wide save has to take it over.
    int shared = entry("", "100", "*5");
    int bobs = entry(user_text(bob).c_str(), "300", "*7");
    int foreign = entry("", "400", "", other);
    adrbook_entry_fields f;
    f.number = S("(030) 123-45");
    f.first = S("Ada");
    f.last = S("Lovelace");
    f.speed = S("*5");
    f.dnc = true;

    // Personal: a new entry with the normalised and the raw number; the
    // domain's code is not given.
    int row = save_adrbook_entry(as_user(alice), dom, false, f);
    ASSERT_GT(row, 0);
    EXPECT_EQ(cell(row, adrbook_user), user_text(alice));
    EXPECT_EQ(cell(row, adrbook_number), "03012345");
    EXPECT_EQ(cell(row, adrbook_display_number), "(030) 123-45");
    EXPECT_EQ(cell(row, adrbook_name), "Lovelace");
    EXPECT_EQ(cell(row, adrbook_dnc), "true");
    // The entry is saved all the same; only its code is left empty.
    EXPECT_EQ(cell(row, adrbook_speed), "");

    // Each case must be refused for its own reason: a wrong owner, a wrong domain, a session
    // without an account, and an account from elsewhere.
    static const struct {
        const char* what;
        bool domain_wide;
        int session_account; // 0: an administrator without an account
        int* row;            // the id saved over
        bool saved;
    } rows[] = {
        { "another user's entry", false, 0, nullptr, false },
        { "another domain's entry", true, 0, nullptr, false },
        { "personal without an owner", false, -1, nullptr, false },
        { "personal of a foreign account", false, -2, nullptr, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        adrbook_entry_fields g = f;
        int target = std::string(r.what) == "another domain's entry" ? foreign : bobs;
        g.id = str_from_int(target);
        // -1 becomes a session without an account, -2 one for the stranger, and any other value
        // one for alice.
        int account = r.session_account == -1 ? 0 : r.session_account == -2 ? stranger : alice;
        connection& c = account == 0 ? poster(SESSION_DOMAIN, {}) : as_user(account);
        // The count shows that no new row was made in place of the refused one, and the first name
        // shows that the target was not written over.
        int before = row_count(adrbook);
        EXPECT_EQ(save_adrbook_entry(c, dom, r.domain_wide, g), 0);
        EXPECT_EQ(row_count(adrbook), before);
        EXPECT_NE(cell(target, adrbook_first), "Ada");
    }

    // Domain-wide over a personal entry: saved, its owner kept, the code
    // taken from the shared entry that had it.
    adrbook_entry_fields g = f;
    g.id = str_from_int(bobs);
    // The same row that alice could not touch is open to a domain-wide save, which answers with
    // its id.
    EXPECT_EQ(save_adrbook_entry(poster(SESSION_DOMAIN, {}), dom, true, g), bobs);
    EXPECT_EQ(cell(bobs, adrbook_user), user_text(bob));
    EXPECT_EQ(cell(bobs, adrbook_speed), "*5");
    EXPECT_EQ(cell(shared, adrbook_speed), "");
}

// Runs the same four records through three separators, each twice into the shared book and once
// into alice's.
TEST_F(AddressBook, ImportsSharedAndPersonalBooksWithAnySeparator)
{
    // Two records are good. The third has no name and the fourth no number, which makes the two
    // skipped ones in each round. Short lines and a quoted name must read like the full ones.
    static const struct {
        const char* what;
        const char* csv;
    } files[] = {
        { "semicolon", "Ada;Lovelace;(030) 123-45;*12;c1;0171 55;030-9\n"
                       "Bob;;200;12;;;\n"
                       ";;300;;;;\n"
                       "Carl;Nobody;;;;;\n" },
        { "comma", "Ada,Lovelace,(030) 123-45,*12,c1,0171 55,030-9\r\n"
                   "Bob,,200,12\r\n,,300\r\nCarl,Nobody\r\n" },
        { "tab", "Ada\tLovelace\t(030) 123-45\t*12\tc1\t0171 55\t030-9\n"
                 "\"Bob\"\t\t200\t12\n\t\t300\nCarl\tNobody\n" },
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.what);
        // Removes the shared and the personal rows of the previous file, so the first round
        // creates its entries anew.
        delete_rows(adrbook, adrbook_domain.name, dom);
        // In the second round both numbers are found in the book, so the counts change from two
        // created to two updated and no row is added.
        for (int round = 0; round < 2; round++) {
            adrbook_import_result r = import_address_book(domain, 0, S(file.csv), false);
            EXPECT_EQ(r.created, round == 0 ? 2 : 0);
            EXPECT_EQ(r.updated, round == 0 ? 0 : 2);
            EXPECT_EQ(r.skipped, 2);
        }
        std::vector<int> shared = book("");
        ASSERT_EQ(shared.size(), 2u);
        // Relies on the rows being listed in the order they were created, Ada before Bob.
        int ada = shared[0], b = shared[1];
        EXPECT_EQ(cell(ada, adrbook_number), "03012345");
        EXPECT_EQ(cell(ada, adrbook_display_number), "(030) 123-45");
        EXPECT_EQ(cell(ada, adrbook_mobile), "017155");
        EXPECT_EQ(cell(ada, adrbook_display_fax), "030-9");
        EXPECT_EQ(cell(ada, adrbook_cmc), "c1");
        EXPECT_EQ(cell(ada, adrbook_speed), "*12");
        EXPECT_EQ(cell(b, adrbook_first), "Bob");
        // Bob's "12" does not start with "*" and is therefore not taken as a code.
        EXPECT_EQ(cell(b, adrbook_speed), "");

        // The personal book reads five columns: no mobile, no fax.
        import_address_book(domain, alice, S(file.csv), false);
        std::vector<int> own = book(user_text(alice));
        ASSERT_EQ(own.size(), 2u);
        EXPECT_EQ(cell(own[0], adrbook_mobile), "");
        // The domain holds *12, so the personal entry does not get it.
        EXPECT_EQ(cell(own[0], adrbook_speed), "");
    }
    // The rows are on disk and the table waits for the disk again.
    EXPECT_EQ(adrbook.sync, TABLE_SYNC_DIRECTORY);
    for (int row : book(user_text(alice))) {
        std::string file = to_std(read_file(from_std(to_std(adrbook.dir) + "/" + std::to_string(row) + ".xml"), true));
        EXPECT_NE(file.find(cell(row, adrbook_first)), std::string::npos) << row;
        // An empty name would be found in any text, so the search above proves something only if
        // the name is not empty.
        EXPECT_FALSE(cell(row, adrbook_first).empty());
    }
    // "clear" with no records empties only that book.
    int foreign = entry("", "400", "", other);
    // The text has no records, but clearing happens before the first one is read, so the book is
    // emptied anyway.
    import_address_book(domain, alice, S(""), true);
    EXPECT_TRUE(book(user_text(alice)).empty());
    EXPECT_EQ(book("").size(), 2u);
    import_address_book(domain, 0, S(""), true);
    EXPECT_TRUE(book("").empty());
    EXPECT_TRUE(row_exists(adrbook, foreign));
}

// Posts the same record as different sessions and looks for its number in the domain, in whichever
// book it may have landed.
TEST_F(AddressBook, TheImportFormChecksTheBookItWrites)
{
    int shared = entry("", "100", "");
    // The import into the shared book stands last because it clears that book, and the refused
    // cases before it expect the shared entry to be there still.
    static const struct {
        const char* what;
        int level;
        int account; // the session's "id"; -1: a foreign account
        const char* mode;
        bool imported;
    } rows[] = {
        { "user into the shared book", SESSION_USER, 1, "domain", false },
        { "other domain's administrator", SESSION_DOMAIN, 0, "domain", false },
        { "personal without an owner", SESSION_DOMAIN, 0, "", false },
        { "personal of a foreign account", SESSION_USER, -1, "", false },
        { "user into its own book", SESSION_USER, 1, "", true },
        { "administrator into the shared book", SESSION_DOMAIN, 0, "domain", true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        int account = r.account == 1 ? alice : r.account == -1 ? stranger : 0;
        int session_domain = std::string(r.what) == "other domain's administrator" ? other : domain;
        connection& c = poster(r.level,
                               { { "loadadrbook", "1" }, { "mode", r.mode }, { "clear", "true" },
                                 { "csv", "Zed;Zulu;555" } },
                               session_domain, account);
        // The domain of the request is set apart from the session's, so an administrator of the
        // other domain can ask for the fixture's and be refused.
        c.domain_id = domain;
        bool answered = false;
        EXPECT_EQ(run_form_verb(c, answered), 21);
        bool found = find_row2(adrbook, adrbook_domain.name, dom, adrbook_number.name, S("555")) != 0;
        EXPECT_EQ(found, r.imported);
        if (std::string(r.mode) == "domain") {
            // "clear" is sent each time, so a surviving shared entry shows that a refusal came
            // before the clearing and not just before the import.
            EXPECT_EQ(row_exists(adrbook, shared), !r.imported);
        }
        // Without this the number left by an accepted case would count as found in the next one.
        delete_rows(adrbook, adrbook_number.name, S("555"));
    }
}

} // namespace
