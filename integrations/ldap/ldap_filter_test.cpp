// LDAP filters against a small directory. The filter bytes are those that
// python3-ldap3 writes for the text in each row (its parse_filter and
// compile_filter, BER-encoded with pyasn1); the empty and and or, which
// it refuses to write, and the malformed ones are written by hand.
#include "integrations/ldap/ldap_filter.h"

#include <set>

#include "integrations/ldap/ldap_entries.h"
#include "integrations/ldap/ldap_test_util.h"

using namespace ldap_test;

namespace {

class LdapFilter : public directory {
protected:
    void SetUp() override
    {
        directory::SetUp();
        conn().domain_id = domain;
        john = add_extension(domain, "130", "John", "Smith");
        mary = add_extension(domain, "60", "Mary", "Jones");
        anna = add_adrbook(0, "Anna", "Adams", "100");
        set(adrbook, anna, adrbook_position, str_from_cstr("Manager"), false, false);
        zed = add_synced(john, "Zed", "", "555");
        ldap_requester_init(who, conn());
    }
    // The names of the entries the filter (hex) matches, in a fixed order.
    std::string matches(const std::string& hex)
    {
        const struct {
            ldap_result r;
            const char* name;
        } entries[] = {
            { { LDAP_RESULT_EXTENSION, john }, "john" },
            { { LDAP_RESULT_EXTENSION, mary }, "mary" },
            { { LDAP_RESULT_ADDRESS_BOOK, anna }, "anna" },
            { { LDAP_RESULT_SYNCED, zed }, "zed" },
        };
        str filter = from_std(unhex(hex));
        int tag = 0;
        str content;
        EXPECT_TRUE(ber_read_element(filter, tag, content));
        std::string out;
        for (const auto& e : entries)
            if (ldap_filter_match(who, tag, content, e.r))
                out += std::string(out.empty() ? "" : " ") + e.name;
        return out;
    }
    int john = 0, mary = 0, anna = 0, zed = 0;
    ldap_requester who;
};

TEST_F(LdapFilter, MatchesByKindAndAttribute)
{
    static const struct {
        const char* text;
        const char* hex;
        const char* matched;
    } rows[] = {
        { "(cn=JOHN*)", "a40c0402636e300680044a4f484e", "john" },
        // Only the first substring component counts: (cn=jo*).
        { "(cn=jo*sm*th)", "a4120402636e300c80026a6f8102736d82027468", "john" },
        { "(cn=*ith)", "a40b0402636e30058203697468", "john" },
        { "(cn=*mit*)", "a40b0402636e300581036d6974", "john" },
        { "(cn=John Smith)", "a3100402636e040a4a6f686e20536d697468", "john" },
        { "(objectclass=*)", "870b6f626a656374636c617373", "john mary anna zed" },
        { "(objectcategory=person)", "a318040e6f626a65637463617465676f72790406706572736f6e",
          "john mary anna zed" },
        { "(objectclass=person)", "a315040b6f626a656374636c6173730406706572736f6e", "" },
        { "(objectclass=contact)", "a316040b6f626a656374636c6173730407636f6e74616374", "anna zed" },
        { "(!(objectclass=user))", "a215a313040b6f626a656374636c617373040475736572", "anna zed" },
        // Text order: 60 and 555 are above 5, 130 and 100 below.
        { "(telephonenumber>=5)", "a514040f74656c6570686f6e656e756d626572040135", "mary zed" },
        { "(telephonenumber<=5)", "a614040f74656c6570686f6e656e756d626572040135", "john anna" },
        { "(cn~=x)", "a8070402636e040178", "" },
        { "(!(cn~=x))", "a209a8070402636e040178", "john mary anna zed" },
        // A synced contact with only a first name has it as sn for filters.
        { "(sn=zed)", "a3090402736e04037a6564", "zed" },
        { "(title=manager)", "a31004057469746c6504076d616e61676572", "anna" },
        { "(fax=*)", "8703666178", "" },
        { "(|(sn=a*)(gn=a*))", "a116a4090402736e3003800161a4090402676e3003800161", "anna" },
        { "(&(cn=jo*)(telephonenumber=*))", "a01da40a0402636e300480026a6f870f74656c6570686f6e656e756d626572",
          "john" },
        { "(&)", "a000", "john mary anna zed" },
        { "(|)", "a100", "" },
        // An empty initial component matches nothing.
        { "cn= with an empty initial", "a4080402636e30028000", "" },
        { "substring component 3", "a4090402636e3003830161", "" },
        // Elements cut short: the walk ends, and the filter is false, under a not too.
        { "and with a cut inner element", "a005a40a040263", "" },
        { "not with a cut inner element", "a202a40a", "" },
        { "equality without a value", "a3040402636e", "" },
        { "substrings without components", "a4040402636e", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(matches(r.hex), r.matched);
    }
    EXPECT_TRUE(was_logged("Received LDAP request type 8"));
    EXPECT_TRUE(was_logged("LDAP substring request 3"));
}

TEST_F(LdapFilter, TextForm)
{
    static const struct {
        const char* hex;
        const char* text;
    } rows[] = {
        { "a116a4090402736e3003800161a4090402676e3003800161", "(|(sn=a*)(gn=a*))" },
        { "a01da40a0402636e300480026a6f870f74656c6570686f6e656e756d626572", "(&(cn=jo*)(telephonenumber=*))" },
        // Each inner element is wrapped, a composite one too.
        { "a01aa110a306040161040131a306040162040132a306040163040133", "(&((|(a=1)(b=2)))(c=3))" },
        { "a4120402636e300c80026a6f8102736d82027468", "cn=jo*" },
        { "a40b0402636e300581036d6974", "cn=*mit*" },
        { "a40b0402636e30058203697468", "cn=*ith" },
        { "a4080402636e30028000", "cn=???" },
        { "a3100402636e040a4a6f686e20536d697468", "cn=John Smith" },
        { "a514040f74656c6570686f6e656e756d626572040135", "telephonenumber>=5" },
        { "a614040f74656c6570686f6e656e756d626572040135", "telephonenumber<=5" },
        { "870b6f626a656374636c617373", "objectclass=*" },
        { "a8070402636e040178", "???" },
        { "a209a8070402636e040178", "(!(???" "))" },
        { "a000", "(&)" },
        { "a005a40a040263", "(&)" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.hex);
        str filter = from_std(unhex(r.hex));
        int tag = 0;
        str content;
        ASSERT_TRUE(ber_read_element(filter, tag, content));
        EXPECT_EQ(to_std(ldap_filter_to_string(tag, content)), r.text);
    }
}

TEST(LdapCompare, ModesFoldOnlyAsciiLettersAndOrderUnsignedBytes)
{
    static const struct {
        int mode;
        std::string value;
        std::string assertion;
        bool result;
    } rows[] = {
        { LDAP_COMPARE_INITIAL, "John Smith", "JOHN", true },
        { LDAP_COMPARE_INITIAL, "Jo", "John", false },
        { LDAP_COMPARE_INITIAL, "x", "", true },
        { LDAP_COMPARE_ANY, "John Smith", "N S", true },
        { LDAP_COMPARE_ANY, "John", "hx", false },
        { LDAP_COMPARE_FINAL, "John Smith", "SMITH", true },
        { LDAP_COMPARE_FINAL, "th", "smith", false },
        { LDAP_COMPARE_EQUAL, "Smith", "sMITH", true },
        { LDAP_COMPARE_EQUAL, "Smith", "Smit", false },
        // Only A to Z fold: É and é differ.
        { LDAP_COMPARE_EQUAL, "\xc3\x89", "\xc3\xa9", false },
        { LDAP_COMPARE_GREATER_OR_EQUAL, "60", "5", true },
        { LDAP_COMPARE_GREATER_OR_EQUAL, "100", "5", false },
        { LDAP_COMPARE_GREATER_OR_EQUAL, "5", "5", true },
        { LDAP_COMPARE_GREATER_OR_EQUAL, "ab", "abc", false }, // a proper prefix is smaller
        { LDAP_COMPARE_GREATER_OR_EQUAL, "\xe9", "z", true },  // unsigned bytes
        { LDAP_COMPARE_LESS_OR_EQUAL, "ABC", "abd", true },
        { LDAP_COMPARE_LESS_OR_EQUAL, "b", "a", false },
        { LDAP_COMPARE_PRESENT, "x", "", true },
        { LDAP_COMPARE_PRESENT, "", "", false },
        { 7, "x", "x", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.mode) + " " + r.value + " / " + r.assertion);
        EXPECT_EQ(ldap_compare_value(r.mode, from_std(r.value), from_std(r.assertion)), r.result);
    }
}

} // namespace
