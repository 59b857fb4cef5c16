/*
 * Runs the party rewriting and both number lookups against tables of inputs and expected results
 * on a harness domain. The first test prepares an account name, an alias, an address book row and
 * a trunk, so that each source of a display name wins in some row. The two lookup tests set the
 * domain's strings and query them directly. The address book hook is global and is put back to its
 * default at the end of the test that sets it.
 */
#include "calls/control/party.h"

#include <gtest/gtest.h>
#include "calls/control/admission.h"
#include "calls/control/control_test_util.h"
#include "sip/message/name_addr.h"

using namespace control_test;

namespace {

// The hook function takes no context, so the row it returns is kept here; it is 0, no entry, until
// the test creates one.
int book_row = 0;
int find_book(int, int, const str& number)
{
    return equals_cstr(number, "+4930555") ? book_row : 0;
}

} // namespace

TEST(Party, NormalizePartyRewritesUserAndDisplay)
{
    harness h;
    clear_table(adrbook);
    int alice = h.add_extension("201");
    set_account_setting(alice, S("display_name"), S("Alice Example"));
    // Bob gets an alias text. Alice gets none, so her lookup falls through to the account's
    // display name.
    int bob = h.add_extension("202");
    set(user_alias, to_int(get(users, bob, users_alias)), user_alias_text, S("Bob at desk"), false,
        false);
    set(domains, h.domain, domains_outbound_chars, S("0"), false, false);
    book_row = create_row(adrbook, false);
    set(adrbook, book_row, adrbook_first, S("Carol"), false, false);
    set(adrbook, book_row, adrbook_name, S("Jones"), false, false);
    admission_hooks.find_address_book_entry = find_book;
    int trunk = create_row(trunks, false);
    set(trunks, trunk, trunks_glob, S("row"), false, false);
    set(trunks, trunk, trunks_country_code, S("49"), false, false);
    set(trunks, trunk, trunks_area_code, S("30"), false, false);
    set(trunks, trunk, trunks_domain, str_from_int(h.domain), false, false);

    // The first trunk row, traced: "0030-123-456" loses its dashes, then one "0", which leaves
    // "030123456", and the trunk's codes 49 and 30 make it "+4930123456". A user that already
    // begins with "+" skips the trunk conversion.
    static const struct {
        int trunk;
        const char* in;
        const char* display;
        const char* uri;
    } rows[] = {
        // Fill characters go, the account's name shows, the host is ours.
        { 0, "<sip:(2-0).1/@other.host;user=phone>", "Alice Example", "sip:201@pbx.example" },
        { 0, "\"Front\" <sip:202@x;transport=tcp>;tag=1", "Bob at desk", "sip:202@pbx.example" },
        // A letter or a second "+" ends the walk: the user stays as written.
        { 0, "<sip:123.45x@x>", "123.45x", "sip:123.45x@pbx.example" },
        { 0, "<sip:++4930@x>", "++4930", "sip:++4930@pbx.example" },
        { 0, "\"Reception\" <sip:alice@x>", "Reception", "sip:alice@pbx.example" },
        // One outbound prefix only, then the trunk's global form.
        { trunk, "<sip:0030-123-456@x>", "+4930123456", "sip:+4930123456@pbx.example" },
        { trunk, "\"4930555\" <sip:0(030)555@x>", "Carol Jones", "sip:+4930555@pbx.example" },
        { trunk, "\"Someone\" <sip:+4930999@x>", "Someone", "sip:+4930999@pbx.example" },
        { 0, "\"+4930999\" <sip:+4930999@x>", "+4930999", "sip:+4930999@pbx.example" },
        // No user: as it came.
        { 0, "\"Host\" <sip:pbx.example;lr>", "Host", "sip:pbx.example;lr" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        name_addr in, out;
        name_addr_from_text(in, S(r.in));
        normalize_party(h.domain, r.trunk, in, out);
        EXPECT_EQ(to_std(name_addr_display(out)), r.display);
        EXPECT_EQ(to_std(print_uri(name_addr_uri_const(out))), r.uri);
        // An input tag such as ";tag=1" must not survive, since the output is built from a fresh
        // URI.
        EXPECT_TRUE(string_is_empty(name_addr_tag(out)));
    }
    admission_hooks = admission_services();
}

TEST(Party, LanguageByFirstMatchingPrefix)
{
    harness h;
    set(domains, h.domain, domains_lang_patterns, S("49:de 4930:en :fr 44: 1:EN"), false, false);
    set(domains, h.domain, domains_lang_audio, S("es"), false, false);
    // "+4930123" gives "de" although "4930:en" is longer, because "49:de" stands first; "1:EN"
    // comes back in lower case.
    static const struct {
        const char* number;
        const char* want;
    } rows[] = {
        { "+4930123", "de" }, { "+4989123", "de" }, { "+1555", "en" },
        { "+44123", "es" },   // an entry without a language is skipped
        { "4930123", "es" },  // no "+": never the patterns
        { "+", "es" },        { "", "es" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.number);
        EXPECT_EQ(to_std(language_for_number(h.domain, S(r.number))), r.want);
    }
}

TEST(Party, EmergencyNumbersEndAtTheFirstEmptyEntry)
{
    harness h;
    // " 911" begins with an empty entry, so nothing after it counts; "11" fails because entries
    // are compared whole.
    static const struct {
        const char* e911;
        const char* number;
        bool want;
    } rows[] = {
        { "911  112", "911", true }, { "911  112", "112", false }, { "911 112", "112", true },
        { "", "911", false },        { " 911", "911", false },     { "911 112", "11", false },
        { "911 112", "", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string("'") + r.e911 + "' " + r.number);
        set(domains, h.domain, domains_e911, S(r.e911), false, false);
        EXPECT_EQ(is_emergency_number(h.domain, S(r.number)), r.want);
    }
}
