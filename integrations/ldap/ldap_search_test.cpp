// The directory search on a bound connection of the fixture: walks,
// preferences, limits, merging, order and the entries as sent.
#include "integrations/ldap/ldap_search.h"

#include <map>

#include "core/setting_names.h"
#include "integrations/ldap/ldap_test_util.h"
#include "runtime/clock.h"

using namespace ldap_test;

namespace {

// The map sorts by attribute name, so the order on the wire is kept in `names` alone. Within one
// attribute the vector keeps the values in the order they were read.
struct entry {
    std::string dn;
    std::map<std::string, std::vector<std::string>> attributes; // in the order sent
    std::vector<std::string> names;                             // attribute names in order
};

// `done_code` stays -1 until a SearchResultDone has been read, which is how read_search notices an
// entry sent too late. `messages` counts entries and done together, so a bare refusal gives 1.
struct search_answer {
    std::vector<entry> entries;
    int done_code = -1;
    int messages = 0;
};

// Turns the raw bytes of one search into entries plus the final code. Each ber_read_element call
// takes the next element off the front of its first argument, so the order of the calls mirrors
// the order of the fields in the message.
search_answer read_search(const std::string& bytes)
{
    search_answer out;
    for (const answer& a : answers(bytes)) {
        out.messages++;
        // In LDAP 0x65 tags a SearchResultDone and 0x64 a SearchResultEntry; another tag fails the
        // check further down.
        if (a.tag == 0x65) {
            out.done_code = result_code(a);
            // The third byte, the result code, is copied from the answer itself. The comparison
            // therefore pins everything around it (an empty matched DN and an empty message), and
            // the callers judge the code.
            EXPECT_EQ(a.content, unhex("0a01") + std::string(1, a.content[2]) + unhex("04000400"));
            continue;
        }
        EXPECT_EQ(a.tag, 0x64);
        EXPECT_EQ(out.done_code, -1) << "an entry after the done";
        entry e;
        str rest = from_std(a.content);
        int tag = 0;
        str dn, list;
        EXPECT_TRUE(ber_read_element(rest, tag, dn));
        EXPECT_EQ(tag, 0x04);
        EXPECT_TRUE(ber_read_element(rest, tag, list));
        EXPECT_EQ(tag, 0x30);
        e.dn = to_std(dn);
        str pair;
        // A pair is the attribute name followed by a SET (0x31) of values. The loop ends when
        // nothing more can be read from the list.
        while (ber_read_element(list, tag, pair)) {
            str name, values, value;
            EXPECT_TRUE(ber_read_element(pair, tag, name));
            EXPECT_TRUE(ber_read_element(pair, tag, values));
            EXPECT_EQ(tag, 0x31);
            // Recorded before the values are read, so an attribute sent with an empty SET would
            // show up here and not in the map.
            e.names.push_back(to_std(name));
            while (ber_read_element(values, tag, value))
                e.attributes[to_std(name)].push_back(to_std(value));
        }
        out.entries.push_back(e);
    }
    return out;
}

// Joins the DNs with "|", so that one comparison checks which entries came and in what order. No
// entries give an empty string.
std::string dns(const search_answer& a)
{
    std::string out;
    for (const entry& e : a.entries)
        out += (out.empty() ? "" : "|") + e.dn;
    return out;
}

const std::string every_entry = unhex("870b6f626a656374636c617373"); // (objectclass=*)

// An or of (cn=John Smith) and a filler, whose content is exactly length bytes.
std::string or_filter_of_length(int length)
{
    // These are 18 bytes: a 2-byte header and 16 bytes for the attribute name and the value.
    std::string real = unhex("a3100402636e040a4a6f686e20536d697468");
    int rest = length - static_cast<int>(real.size());
    // The filler's header is a tag plus one length byte for up to 127 content bytes, two for up to
    // 255 and three beyond. For length 1023, rest is 1005, the header 4 and the filler text 1001
    // bytes.
    int header = rest - 2 < 128 ? 2 : rest - 3 < 256 ? 3 : 4;
    std::string filler = ber(0x87, std::string(static_cast<size_t>(rest - header), 'z'));
    // Guards the guess about the header. A rest of 130 would fail here if ber() writes the
    // shortest length form: 127 content bytes then make 129, and 128 make 131.
    EXPECT_EQ(static_cast<int>(filler.size()), rest);
    // The header that ber() adds here comes on top of `length`, because the limit applies to the
    // filter's content.
    return ber(0xa1, real + filler);
}

// Searches as extension 100, "Pat Doe", who is an ordinary candidate too and so turns up in the
// results whenever local extensions are walked and the filter lets her through.
class LdapSearch : public directory {
protected:
    void SetUp() override
    {
        // The base goes first, since `domain` and the connection used below belong to it.
        directory::SetUp();
        me = add_extension(domain, "100", "Pat", "Doe");
        bind_as(me);
    }
    void TearDown() override
    {
        // SizeLimitsBoundTheCandidates ends with the setting at "-3", which counts as 0 and would
        // leave later searches without entries.
        ctrl_write_setting(SETTING_LDAP_SIZE_LIMIT, str_from_cstr("1000"));
        directory::TearDown();
    }
    // With `size_limit` 0 the request sets no limit of its own and the setting applies. `base`
    // matters only together with `base_object`.
    search_answer search(const std::string& filter, const std::vector<std::string>& attributes,
                         uint32_t size_limit = 0, const std::string& base = "", bool base_object = false)
    {
        return read_search(feed(search_request(9, filter, attributes, size_limit, base, base_object)));
    }
    int me = 0;
};

// Six candidates shrink to four entries: the two spellings of Ann Lee share the key "lee, ann",
// and the nameless row is dropped. Zed has no last name, so his display name carries no comma even
// in this format.
TEST_F(LdapSearch, MergesByDisplayNameAndSendsInKeyOrder)
{
    set(domains, domain, domains_display_format, str_from_cstr("l_comma_f"), false, false);
    add_extension(domain, "101", "Ann", "Lee");
    add_adrbook(me, "ann", "lee", "555 1");        // personal, same name in other case
    add_adrbook(0, "John", "Smith", "555 2");      // the domain's book
    add_synced(me, "Zed", "", "555 3");
    add_adrbook(0, "", "");                        // no display name: dropped
    search_answer a = search(every_entry, { "cn", "telephoneNumber" });
    EXPECT_EQ(a.done_code, 0);
    // Keys "doe, pat", "lee, ann", "smith, john", "zed"; the last of a merged
    // group spells the name.
    EXPECT_EQ(dns(a), "cn=Doe\\, Pat|cn=lee\\, ann|cn=Smith\\, John|cn=Zed");
    // Stops the test here if the count is off, as the next line indexes the entries.
    ASSERT_EQ(a.entries.size(), 4u);
    const entry& lee = a.entries[1];
    EXPECT_EQ(lee.names, (std::vector<std::string>{ "cn", "telephoneNumber" }));
    // Values pile up in the order of the walks. The extension comes before the personal address
    // book, hence "Lee, Ann" and 101 ahead of "lee, ann" and "555 1".
    EXPECT_EQ(lee.attributes.at("cn"), (std::vector<std::string>{ "Lee, Ann", "lee, ann" }));
    EXPECT_EQ(lee.attributes.at("telephoneNumber"), (std::vector<std::string>{ "101", "555 1" }));
    // Counted before merging and before nameless rows are dropped: Pat, Ann, ann, John, the
    // nameless row and Zed.
    EXPECT_TRUE(was_logged("Search came up with 6 results"));
    EXPECT_TRUE(was_logged("Returning result lee, ann"));
    EXPECT_TRUE(was_logged("Search done"));
}

TEST_F(LdapSearch, SizeLimitsBoundTheCandidates)
{
    // The names N100 to N129 are all different, because equal display names would merge and the
    // number of entries would no longer equal the number of candidates.
    for (int i = 0; i < 30; i++)
        add_adrbook(0, "Member", ("N" + std::to_string(100 + i)).c_str());
    static const struct {
        const char* setting;
        uint32_t requested;
        size_t entries;
    } rows[] = {
        { "1000", 0, 31 },   // 30 rows and the requester
        { "1000", 5000, 31 },
        { "1000", 10, 10 },
        { "5", 10, 5 },      // the request never raises the setting
        { "0", 0, 0 },
        { "-3", 10, 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.setting) + " / " + std::to_string(r.requested));
        ctrl_write_setting(SETTING_LDAP_SIZE_LIMIT, str_from_cstr(r.setting));
        search_answer a = search(every_entry, { "cn" }, r.requested);
        EXPECT_EQ(a.entries.size(), r.entries);
        // A search cut short by the limit still reports success, so the client is not told that
        // entries are missing.
        EXPECT_EQ(a.done_code, 0);
    }
}

// Checks both sides of the limit with the same matching branch: at 1023 bytes John Smith is found
// and Pat Doe is filtered out, at 1024 nobody is returned.
TEST_F(LdapSearch, FiltersOf1024BytesAreNotEvaluated)
{
    add_adrbook(0, "John", "Smith");
    search_answer a = search(or_filter_of_length(1023), { "cn" });
    EXPECT_EQ(dns(a), "cn=John Smith");
    // The first search has logged its walk of the extensions, which would make the last check
    // fail.
    clear_log();
    a = search(or_filter_of_length(1024), { "cn" });
    EXPECT_EQ(a.entries.size(), 0u);
    EXPECT_EQ(a.done_code, 0);
    EXPECT_TRUE(was_logged("Ignoring search request with filter length 1024"));
    // The oversized filter is turned away before the walks begin, not after them.
    EXPECT_FALSE(was_logged("Search local extensions"));
}

TEST_F(LdapSearch, BaseObjectAsksForOneName)
{
    set(domains, domain, domains_display_format, str_from_cstr("l_comma_f"), false, false);
    add_adrbook(0, "John", "Smith");
    add_adrbook(0, "Jane", "Smith");
    static const struct {
        const char* base;
        bool base_object;
        const char* dns;
    } rows[] = {
        { "cn=Smith\\, John", true, "cn=Smith\\, John" },
        { "CN=Smith\\, John", true, "cn=Smith\\, John" },
        { "cn=Smith\\, John,dc=pbx.example", true, "" },
        { "", true, "cn=Doe\\, Pat|cn=Smith\\, Jane|cn=Smith\\, John" },
        // Other scopes never look at the base.
        { "cn=Smith\\, John", false, "cn=Doe\\, Pat|cn=Smith\\, Jane|cn=Smith\\, John" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.base) + (r.base_object ? " base" : " subtree"));
        EXPECT_EQ(dns(search(every_entry, { "cn" }, 0, r.base, r.base_object)), r.dns);
    }
    // The base is logged with its "cn=" removed and the escaped comma restored to a plain one.
    EXPECT_TRUE(was_logged("Search request objectclass=* for base Smith, John"));
}

// An empty value means unset and passes the choice on to the domain, while a value on the
// extension wins: "true" beats the domain's "false", and "both" beats its "personal". The synced
// contact is in all the rows, as neither preference governs that walk.
TEST_F(LdapSearch, PreferencesChooseTheWalks)
{
    add_extension(domain, "101", "Ext", "Other");
    add_adrbook(me, "Own", "Book");
    add_adrbook(0, "Shared", "Book");
    add_synced(me, "Synced", "Contact");
    // As an extension of the domain the stranger is listed herself, but the entry "Their Book"
    // from her personal address book must not appear in any row.
    int stranger = add_extension(domain, "102", "Someone", "Else");
    add_adrbook(stranger, "Their", "Book"); // never seen by me
    static const struct {
        const char* ext_local;
        const char* domain_local;
        const char* ext_pref;
        const char* domain_pref;
        const char* dns;
    } rows[] = {
        { "", "", "", "", "cn=Ext Other|cn=Own Book|cn=Pat Doe|cn=Shared Book|cn=Someone Else|cn=Synced Contact" },
        { "false", "", "", "", "cn=Own Book|cn=Shared Book|cn=Synced Contact" },
        { "", "false", "", "", "cn=Own Book|cn=Shared Book|cn=Synced Contact" },
        { "true", "false", "", "", "cn=Ext Other|cn=Own Book|cn=Pat Doe|cn=Shared Book|cn=Someone Else|cn=Synced Contact" },
        { "false", "", "personal", "", "cn=Own Book|cn=Synced Contact" },
        { "false", "", "domain", "", "cn=Shared Book|cn=Synced Contact" },
        { "false", "", "", "domain", "cn=Shared Book|cn=Synced Contact" },
        { "false", "", "both", "personal", "cn=Own Book|cn=Shared Book|cn=Synced Contact" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.ext_local) + "/" + r.domain_local + "/" + r.ext_pref + "/" + r.domain_pref);
        // All four values are written for every row, empty ones too, so that nothing carries over
        // from the row before.
        set_setting(me, "include_local", r.ext_local);
        set(domains, domain, domains_include_local, str_from_cstr(r.domain_local), false, false);
        set_setting(me, "adrbook_pref", r.ext_pref);
        set(domains, domain, domains_adrbook_pref, str_from_cstr(r.domain_pref), false, false);
        EXPECT_EQ(dns(search(every_entry, { "cn" })), r.dns);
    }
}

// Three accounts are left out for three reasons: `visible` is "false", the user is disabled, or
// the account is not an extension. Pat Doe remains and shows that the walk did run.
TEST_F(LdapSearch, HiddenAndDisabledExtensionsAreNeverReturned)
{
    int hidden = add_extension(domain, "101", "Hid", "Den");
    set_setting(hidden, "visible", "false");
    int disabled = add_extension(domain, "102", "Dis", "Abled");
    set(users, disabled, users_disabled, str_from_cstr("true"), false, false);
    add_account(domain, "103", "hunts");
    EXPECT_EQ(dns(search(every_entry, { "cn" })), "cn=Pat Doe");
}

// Names come back in byte order and in the client's spelling. Upper case sorts first, so
// "TELEPHONENUMBER" precedes "telephoneNumber" although it was requested second. A requested name
// without a value, such as "uid" here, is left out and does not bring in the defaults.
TEST_F(LdapSearch, AttributesAsSpelledWithTheDefaultFive)
{
    set_setting(me, "department", "Sales");
    set_setting(me, "building", "North");
    static const struct {
        std::vector<std::string> requested;
        std::vector<std::string> sent;
    } rows[] = {
        { { "telephoneNumber", "TELEPHONENUMBER" }, { "TELEPHONENUMBER", "telephoneNumber" } },
        { { "*" }, { "cn", "gn", "sn", "telephoneNumber" } },
        { { "1.1" }, { "cn", "gn", "sn", "telephoneNumber" } },
        { {}, { "cn", "gn", "sn", "telephoneNumber" } },
        { { "uid", "department", "building" }, { "building", "department" } },
        // Known names only; the entry has no value for these.
        { { "fax", "category" }, {} },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.requested.empty() ? "none" : r.requested[0]);
        search_answer a = search(every_entry, r.requested);
        ASSERT_EQ(a.entries.size(), 1u);
        EXPECT_EQ(a.entries[0].names, r.sent);
    }
    // The fifth default, the mobile number, once the domain shows them.
    set(domains, domain, domains_show_cell, str_from_cstr("true"), false, false);
    // The mobile number lives in a row of its own that points to the account, unlike the
    // department, which is a setting of the account.
    int cell = create_row(cells, false);
    set(cells, cell, cells_user, str_from_int(me), true, false);
    set(cells, cell, cells_number, str_from_cstr("0170 1"), true, false);
    search_answer a = search(every_entry, {});
    ASSERT_EQ(a.entries.size(), 1u);
    EXPECT_EQ(a.entries[0].names,
              (std::vector<std::string>{ "cn", "gn", "mobileTelephoneNumber", "sn", "telephoneNumber" }));
}

TEST_F(LdapSearch, PhotoBytesComeBackWhole)
{
    // The length is given because the bytes contain zeros; without it the string would end after
    // the first four.
    std::string photo("\xff\xd8\xff\xe0\0\x10JFIF\0", 11);
    // Makes 311 bytes in all, too many for a one-byte BER length, so the longer length forms are
    // exercised as well.
    photo += std::string(300, '\x7f');
    int image = create_row(images, false);
    set(images, image, images_user, str_from_int(me), true, false);
    set(images, image, images_category, str_from_cstr("picture"), true, false);
    set(images, image, images_resolution, str_from_cstr("150x150"), true, false);
    set(images, image, images_content, from_std(photo), true, false);
    search_answer a = search(every_entry, { "jpegPhoto" });
    ASSERT_EQ(a.entries.size(), 1u);
    EXPECT_EQ(a.entries[0].attributes.at("jpegPhoto"), (std::vector<std::string>{ photo }));
}

TEST_F(LdapSearch, LogsTheWalks)
{
    // Neither "Doe" nor "Pat" starts with "a", so the walks run and the count is 0. The lines are
    // looked up one by one; their order is not checked.
    search(unhex("a116a4090402736e3003800161a4090402676e3003800161"), { "cn" });
    for (const char* line : { "Search request (|(sn=a*)(gn=a*))", "Search local extensions",
                              "Search address book of user", "Search address book of domain",
                              "Search came up with 0 results", "Search done" }) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(was_logged(line));
    }
}

using LdapUnboundSearch = directory;

TEST_F(LdapUnboundSearch, IsRefusedWithoutEntries)
{
    // The domain has an extension that the filter would match, so the empty answer comes from the
    // missing bind and not from an empty directory.
    add_extension(domain, "100", "Pat", "Doe");
    search_answer a = read_search(feed(search_request(9, every_entry, { "cn" })));
    EXPECT_EQ(a.entries.size(), 0u);
    // The refusal is the single message sent, with no entry before it.
    EXPECT_EQ(a.messages, 1);
    EXPECT_EQ(a.done_code, 50);
    EXPECT_TRUE(was_logged("LDAP request coming from a non-extension user id 0"));
}

// The start lies 150 ms back, past the 100 ms budget, yet the first 99 calls say true because the
// clock is not consulted. Call 101 says true again: the refusal is not remembered, so a caller has
// to stop at the first false.
TEST(LdapSearchBudget, EveryHundredthCandidateReadsTheClock)
{
    int counter = 0;
    int64_t now = clock_now_ns();
    int64_t long_ago = now - 150 * 1000000LL;
    for (int i = 1; i < 100; i++)
        EXPECT_TRUE(ldap_search_time_ok(counter, long_ago)) << i;
    EXPECT_FALSE(ldap_search_time_ok(counter, long_ago)); // the 100th
    EXPECT_TRUE(ldap_search_time_ok(counter, long_ago));  // 101: not read again
    EXPECT_EQ(counter, 101);
    // Makes the next call a 100th one, so this true comes from reading the clock and not from
    // skipping it.
    counter = 99;
    EXPECT_TRUE(ldap_search_time_ok(counter, now)); // within the budget
}

} // namespace
