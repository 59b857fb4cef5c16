// The name=value list look-up and the quote handling it shares.
#include "core/parameter_value.h"

#include <gtest/gtest.h>
#include <string>

#include "core/test_util.h"

TEST(ParameterValue, UnquoteReadsEscapedQuotesOnly)
{
    static const struct {
        const char* text;
        const char* plain;
    } unquote_rows[] = {
        { "\"plain\"", "plain" },
        { "\"say \\\"hi\\\" now\" rest", "say \"hi\" now" },
        { "\"keep \\n and \\\\ as they are\"", "keep \\n and \\\\ as they are" },
        { "\"no closing quote", "no closing quote" },
        { "xfirst byte unseen\"", "first byte unseen" },
        { "\"", "" },
        { "", "" },
    };
    for (const auto& r : unquote_rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(to_std(unquote_string(str_from_cstr(r.text))), r.plain);
    }
}

TEST(ParameterValue, FindsTheFirstItemOfTheName)
{
    static const struct {
        const char* text;
        const char* name;
        char separator;
        const char* value;
    } rows[] = {
        // A quoted comma does not divide; the name matches ignoring case.
        { "Digest realm=\"pbx\", nonce=\"a,b\", qop=auth", "NONCE", ',', "a,b" },
        { "Digest realm=\"pbx\", nonce=\"a,b\", qop=auth", "qop", ',', "auth" },
        { "a=1, b", "b", ',', "" },
        { "a=1, b", "a", ',', "1" },
        { "a=1;b=2", "b", ';', "2" },
        { " b = 2 ;", "b", ';', "2" },
        { "x=\"say \\\"hi\\\"\";y=1", "x", ';', "say \"hi\"" },
        // An unquoted value holding "=" hides its parameter.
        { "a=b=c;d=1", "a", ';', "" },
        { "a=b=c;d=1", "a=b", ';', "c" },
        { "a=\"b=c\";d=1", "a", ';', "b=c" },
        // A backslash outside quotes makes the next byte ordinary.
        { "a=1\\;b=2", "a", ';', "1\\" },
        { "", "a", ';', "" },
        { "a", "a", ';', "" },
        { "a=\"unclosed;b=2", "b", ';', "" },
        // Distinguished names: blanks around names and values, any case.
        { "CN=41, DC=tenant", "cn", ',', "41" },
        { "cn=41,dc=a,dc=b", "dc", ',', "a" },
        { "uid=dect_7", "cn", ',', "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.text) + " / " + r.name);
        EXPECT_EQ(to_std(find_parameter_value(str_from_cstr(r.text), r.name,
                                              static_cast<uint8_t>(r.separator))),
                  r.value);
    }
}
