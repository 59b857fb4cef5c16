// Directory entries: display names by name style, first and last names,
// mail addresses, and the returned and compared values of each attribute.
#include "integrations/ldap/ldap_entries.h"

#include "core/setting_names.h"
#include "integrations/ldap/ldap_test_util.h"

using namespace ldap_test;

namespace {

class LdapEntries : public directory {
protected:
    void SetUp() override
    {
        directory::SetUp();
        conn().domain_id = domain;
    }
    void TearDown() override
    {
        ctrl_write_setting(SETTING_NAMEFORMAT, str());
        directory::TearDown();
    }
    ldap_requester requester()
    {
        ldap_requester who;
        ldap_requester_init(who, conn());
        return who;
    }
    // The returned value, or "-" when the entry leaves the attribute out.
    std::string returned(const ldap_result& r, const char* attribute)
    {
        str value;
        ldap_requester who = requester();
        if (!ldap_result_value(who, r, ldap_attribute_code(str_from_cstr(attribute)), value))
            return "-";
        return to_std(value);
    }
    // The value a filter compares, or "-" for no match.
    std::string compared(const ldap_result& r, const char* attribute)
    {
        str value;
        ldap_requester who = requester();
        if (!ldap_filter_value(who, r, ldap_attribute_code(str_from_cstr(attribute)), value))
            return "-";
        return to_std(value);
    }
};

TEST_F(LdapEntries, NameStylesJoinFirstAndLast)
{
    int row = add_adrbook(0, "John", "Smith");
    static const struct {
        const char* domain_format;
        const char* setting;
        const char* display;
    } rows[] = {
        { "", "", "John Smith" },
        { "l_space_f", "", "Smith John" },
        { "f_comma_l", "", "John, Smith" },
        { "l_comma_f", "", "Smith, John" },
        { "unknown", "l_comma_f", "John Smith" }, // the domain's value decides
        { "", "l_space_f", "Smith John" },        // else the system setting
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.domain_format) + " / " + r.setting);
        set(domains, domain, domains_display_format, str_from_cstr(r.domain_format), false, false);
        ctrl_write_setting(SETTING_NAMEFORMAT, str_from_cstr(r.setting));
        EXPECT_EQ(to_std(adrbook_display_name(domain, row)), r.display);
        EXPECT_EQ(to_std(ldap_display_name(requester(), { LDAP_RESULT_ADDRESS_BOOK, row })), r.display);
    }
}

TEST_F(LdapEntries, DisplayNamesWithMissingParts)
{
    set(domains, domain, domains_display_format, str_from_cstr("l_comma_f"), false, false);
    int company_only = add_adrbook(0, "", "");
    set(adrbook, company_only, adrbook_company, str_from_cstr("Acme"), false, false);
    int first_only = add_adrbook(0, "Ann", "");
    int nameless = add_extension(domain, "150", "", "");
    int ext_first = add_extension(domain, "151", "Solo", "");
    int synced_last = add_synced(nameless, "", "Berg");
    int synced_none = add_synced(nameless, "", "");
    static const struct {
        ldap_result r;
        const char* display;
    } rows[] = {
        { { LDAP_RESULT_ADDRESS_BOOK, company_only }, "Acme" },
        { { LDAP_RESULT_ADDRESS_BOOK, first_only }, "Ann" },
        { { LDAP_RESULT_EXTENSION, nameless }, "" },
        { { LDAP_RESULT_EXTENSION, ext_first }, "Solo" },
        { { LDAP_RESULT_SYNCED, synced_last }, "Berg" },
        { { LDAP_RESULT_SYNCED, synced_none }, "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.display);
        EXPECT_EQ(to_std(ldap_display_name(requester(), r.r)), r.display);
    }
}

TEST_F(LdapEntries, FirstMailAddressTakesTheFirstThatParses)
{
    static const struct {
        const char* text;
        const char* address;
    } rows[] = {
        { "ann@example.com", "ann@example.com" },
        { "not-an-address;Ann Lee <ann@example.com>", "ann@example.com" },
        { "\"Lee, Ann\" <ann@example.com>;bo@example.com", "ann@example.com" },
        { " <bo@example.com> ", "bo@example.com" },
        { "@;x@;@y", "" },
        { "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(to_std(first_mail_address(str_from_cstr(r.text))), r.address);
    }
}

TEST_F(LdapEntries, ValuesReturnedAndComparedPerKind)
{
    set(domains, domain, domains_display, str_from_cstr("Example Corp"), false, false);
    set(domains, domain, domains_show_cell, str_from_cstr("true"), false, false);
    int ext = add_extension(domain, "120", "Ann", "Lee");
    set_setting(ext, "email_address", "junk;Ann <ann@example.com>");
    set_setting(ext, "position", "Engineer");
    set_setting(ext, "xmpp_adr", "ann@chat.example");
    set_setting(ext, "department", "R&D");
    set_setting(ext, "building", "B2");
    int cell = create_row(cells, false);
    set(cells, cell, cells_user, str_from_int(ext), true, false);
    set(cells, cell, cells_number, str_from_cstr("0170 555"), true, false);
    int image = create_row(images, false);
    set(images, image, images_user, str_from_int(ext), true, false);
    set(images, image, images_category, str_from_cstr("picture"), true, false);
    set(images, image, images_resolution, str_from_cstr("150x150"), true, false);
    set(images, image, images_content, from_std(std::string("\xff\xd8\0jpeg", 7)), true, false);
    int book = add_adrbook(0, "Bo", "Berg", "555 100");
    set(adrbook, book, adrbook_mobile, str_from_cstr("555 200"), false, false);
    set(adrbook, book, adrbook_fax, str_from_cstr("555 300"), false, false);
    set(adrbook, book, adrbook_company, str_from_cstr("Berg AB"), false, false);
    set(adrbook, book, adrbook_email, str_from_cstr("bo@berg.example"), false, false);
    set(adrbook, book, adrbook_position, str_from_cstr("Owner"), false, false);
    set(adrbook, book, adrbook_category, str_from_cstr("Suppliers"), false, false);
    int synced = add_synced(ext, "Cy", "", "555 400");
    set(syncedcontacts, synced, syncedcontacts_mobile, str_from_cstr("555 500"), false, false);

    const ldap_result e = { LDAP_RESULT_EXTENSION, ext };
    const ldap_result b = { LDAP_RESULT_ADDRESS_BOOK, book };
    const ldap_result s = { LDAP_RESULT_SYNCED, synced };
    static const struct {
        const char* attribute;
        const char* ext_returned;
        const char* ext_compared;
        const char* book_returned;
        const char* book_compared;
        const char* synced_returned;
        const char* synced_compared;
    } rows[] = {
        { "cn", "Ann Lee", "Ann Lee", "Bo Berg", "Bo Berg", "Cy", "Cy" },
        { "commonName", "Ann Lee", "Ann Lee", "Bo Berg", "Bo Berg", "Cy", "Cy" },
        // A synced contact without a name has no sn, but a filter sees its first.
        { "sn", "Lee", "Lee", "Berg", "Berg", "", "Cy" },
        { "GN", "Ann", "Ann", "Bo", "Bo", "Cy", "Cy" },
        { "telephoneNumber", "120", "120", "555 100", "555 100", "555 400", "555 400" },
        { "mobile", "0170 555", "0170 555", "555 200", "555 200", "555 500", "555 500" },
        { "fax", "-", "-", "555 300", "555 300", "-", "-" },
        { "company", "Example Corp", "Example Corp", "Berg AB", "Berg AB", "-", "-" },
        { "category", "-", "-", "Suppliers", "Suppliers", "-", "-" },
        { "mail", "ann@example.com", "ann@example.com", "bo@berg.example", "bo@berg.example", "-", "-" },
        { "xmpp", "ann@chat.example", "ann@chat.example", "-", "-", "-", "-" },
        // An address book title is searchable but never returned.
        { "title", "Engineer", "Engineer", "-", "Owner", "-", "-" },
        { "department", "R&D", "R&D", "-", "-", "-", "-" },
        { "building", "B2", "B2", "-", "-", "-", "-" },
        { "objectCategory", "person", "person", "person", "person", "person", "person" },
        { "objectclass", "user", "user", "contact", "contact", "contact", "contact" },
        { "jpegPhoto", "(the image bytes)", "-", "-", "-", "-", "-" },
        { "uid", "-", "-", "-", "-", "-", "-" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.attribute);
        if (std::string(r.attribute) == "jpegPhoto")
            EXPECT_EQ(returned(e, r.attribute), std::string("\xff\xd8\0jpeg", 7));
        else
            EXPECT_EQ(returned(e, r.attribute), r.ext_returned);
        EXPECT_EQ(compared(e, r.attribute), r.ext_compared);
        EXPECT_EQ(returned(b, r.attribute), r.book_returned);
        EXPECT_EQ(compared(b, r.attribute), r.book_compared);
        EXPECT_EQ(returned(s, r.attribute), r.synced_returned);
        EXPECT_EQ(compared(s, r.attribute), r.synced_compared);
    }
}

TEST_F(LdapEntries, CellNumbersOnlyWhereTheDomainShowsThem)
{
    int ext = add_extension(domain, "121", "Di", "Ng");
    int cell = create_row(cells, false);
    set(cells, cell, cells_user, str_from_int(ext), true, false);
    set(cells, cell, cells_number, str_from_cstr("0170 777"), true, false);
    const ldap_result e = { LDAP_RESULT_EXTENSION, ext };
    set(domains, domain, domains_show_cell, str_from_cstr("false"), false, false);
    EXPECT_EQ(returned(e, "mobile"), "-");
    EXPECT_EQ(compared(e, "mobile"), ""); // compared as empty: present is false
    set(domains, domain, domains_show_cell, str_from_cstr("true"), false, false);
    EXPECT_EQ(returned(e, "mobileTelephoneNumber"), "0170 777");
}

TEST_F(LdapEntries, FirstAndLastWithoutALastName)
{
    int ext = add_extension(domain, "122", "Solo", "");
    const ldap_result e = { LDAP_RESULT_EXTENSION, ext };
    EXPECT_EQ(returned(e, "cn"), "Solo");
    EXPECT_EQ(returned(e, "sn"), "Solo");
    EXPECT_EQ(returned(e, "gn"), "");
    // An account that stopped being an extension matches nothing.
    set(users, ext, users_type, str_from_cstr("hunts"), false, false);
    EXPECT_EQ(compared(e, "cn"), "-");
    EXPECT_EQ(compared(e, "objectclass"), "-");
}

} // namespace
