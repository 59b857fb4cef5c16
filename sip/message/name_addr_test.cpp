// Name-addresses: the split of header values, the parameter machine, both
// writers and the flags each way of making a record leaves.
#include "sip/message/name_addr.h"

#include <gtest/gtest.h>
#include <string>

#include "core/test_util.h"

namespace {

name_addr na_of(const std::string& text)
{
    name_addr na;
    name_addr_from_text(na, from_std(text));
    return na;
}

std::string params_text(const name_addr& na)
{
    std::string out;
    for (const str_pair& p : na.params)
        out += to_std(p.first) + "=" + to_std(p.second) + ";";
    return out;
}

} // namespace

TEST(NameAddr, SplitsHeaderValues)
{
    static const struct {
        std::string text;
        std::string display;
        int quoted;
        int brackets;
        const char* uri;
        const char* tag;
        std::string params;
    } rows[] = {
        { "\"Alice Smith\" <sip:PBX>;tag=abc;expires=60", "Alice Smith", 1, 1, "sip:PBX", "abc",
          "expires=60;" },
        { "Bob <sip:PBX>", "Bob", 0, 1, "sip:PBX", "", "" },
        { "  Bob   Smith  <sip:PBX> ", "Bob   Smith", 0, 1, "sip:PBX", "", "" },
        // Without brackets every ";" parameter belongs to the header.
        { "sip:PBX;tag=9", "", 0, 0, "sip:PBX", "9", "" },
        { "sip:PBX;transport=tcp;tag=9", "", 0, 0, "sip:PBX", "9", "transport=tcp;" },
        { "<sip:PBX;transport=tcp>", "", 0, 1, "sip:PBX;transport=tcp", "", "" },
        { "\"say \\\"hi\\\"\" <sip:a@b>", "say \"hi\"", 1, 1, "sip:a@b", "", "" },
        { "\"back\\\\slash\" <sip:a@b>", "back\\slash", 1, 1, "sip:a@b", "", "" },
        { "\"\" <sip:a@b>", "", 1, 1, "sip:a@b", "", "" },
        { "<sip:a@b>;tag=1;lr", "", 0, 1, "sip:a@b", "1", "lr=;" },
        { "<sip:a@b>;lr;x=2", "", 0, 1, "sip:a@b", "", "lr=;x=2;" },
        { "<sip:a@b> ; TAG = 7 ; q = 0.5", "", 0, 1, "sip:a@b", "7", "q=0.5;" },
        { "<sip:a@b>;x=\"a \\\"b\\\" c\";y", "", 0, 1, "sip:a@b", "", "x=a \"b\" c;y=;" },
        { "<sip:a@b>;x=1;x=2", "", 0, 1, "sip:a@b", "", "x=1;x=2;" },
        // A comma is an ordinary byte: it stays in an unquoted display name
        // and ends an unquoted value.
        { "Smith, Bob <sip:a@b>;x=1,2", "Smith, Bob", 0, 1, "sip:a@b", "", "x=1;" },
        // "a=;b" is a with no value, then b.
        { "<sip:a@b>;a=;b=2", "", 0, 1, "sip:a@b", "", "a=;b=2;" },
        // Unclosed quotes and brackets take the rest of the value.
        { "<sip:a@b", "", 0, 1, "sip:a@b", "", "" },
        { "\"open <sip:a@b>", "open <sip:a@b>", 1, 1, "\"open <sip:a@b>", "", "" },
        { "<sip:a@b>;x=\"open", "", 0, 1, "sip:a@b", "", "x=\"open;" },
        { "<sip:a@b>;x=\"a\\", "", 0, 1, "sip:a@b", "", "x=a;" }, // ends after the backslash
        { "<sip:a@b>;x= ", "", 0, 1, "sip:a@b", "", "x=;" },
        { "<sip:a@b>;x=tok en", "", 0, 1, "sip:a@b", "", "x=tok;" },
        { "*", "", 0, 0, "*", "", "" },
        { "", "", 1, 0, "", "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        name_addr na = na_of(r.text);
        EXPECT_EQ(to_std(name_addr_display(na)), r.display);
        EXPECT_EQ(na.display_quoted, r.quoted);
        EXPECT_EQ(na.angle_brackets, r.brackets);
        EXPECT_EQ(to_std(name_addr_uri_const(na).text), r.uri);
        EXPECT_EQ(name_addr_uri_const(na).needs_parse, r.text.empty() ? 0 : 1);
        EXPECT_EQ(to_std(name_addr_tag(na)), r.tag);
        EXPECT_EQ(params_text(na), r.params);
        // Reading never changes the kept value.
        EXPECT_EQ(na.modified, 0);
        EXPECT_EQ(to_std(name_addr_text(na)), r.text);
    }
}

TEST(NameAddr, PrintsTheBracketedForm)
{
    static const struct {
        const char* text;
        const char* printed;
    } rows[] = {
        { "\"Alice Smith\" <sip:PBX>;tag=abc;expires=60", "\"Alice Smith\" <sip:PBX>;tag=abc;expires=60" },
        { "Bob <sip:PBX>", "Bob <sip:PBX>" },
        { "sip:PBX;tag=9", "<sip:PBX>;tag=9" },
        { "\"say \\\"hi\\\"\" <sip:a@b>", "\"say \\\"hi\\\"\" <sip:a@b>" },
        // An unquoted display gets quotes only when it holds " or \.
        { "a\\b <sip:a@b>", "\"a\\\\b\" <sip:a@b>" },
        // Values that are not all token characters are quoted; an empty one
        // is the name alone.
        { "<sip:a@b>;x=\"a b\";y=tok;lr", "<sip:a@b>;x=\"a b\";y=tok;lr" },
        { "<sip:a@b>;x=\"say \\\"\"", "<sip:a@b>;x=\"say \\\"\"" },
        { "<sip:a@b>;lr=", "<sip:a@b>;lr" },
        { "  <sip:a@b>  ", "<sip:a@b>" },
        { "", "<>" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        name_addr na = na_of(r.text);
        EXPECT_EQ(to_std(print_name_addr(na)), r.printed);
        EXPECT_EQ(to_std(na.text), r.text); // the writer leaves the kept value
        EXPECT_EQ(na.modified, 0);
    }
    EXPECT_EQ(to_std(quote_display_name(str_from_cstr("Bob"), false)), "Bob");
    EXPECT_EQ(to_std(quote_display_name(str_from_cstr("Bob"), true)), "\"Bob\"");
    EXPECT_EQ(to_std(quote_display_name(str_from_cstr("a\"b\\"), false)), "\"a\\\"b\\\\\"");
}

TEST(NameAddr, TextIsRebuiltOnlyAfterAMarkingSetter)
{
    // From a URI without parameters, a tag later: the bare form.
    sip_uri u;
    sip_uri_from_text(u, str_from_cstr("sip:bob@example.com"));
    name_addr na;
    name_addr_from_uri(na, u);
    EXPECT_EQ(na.modified, 1);
    EXPECT_EQ(na.angle_brackets, 0);
    name_addr_set_tag(na, str_from_cstr("t1"));
    name_addr_set_parameter(na, str_from_cstr("x"), str_from_cstr("a b"));
    EXPECT_EQ(to_std(name_addr_text(na)), "sip:bob@example.com;tag=t1;x=a b");
    EXPECT_EQ(na.modified, 0);
    // With a display name set: the bracketed form.
    name_addr_set_display(na, str_from_cstr("Bob"));
    EXPECT_EQ(to_std(name_addr_text(na)), "\"Bob\" <sip:bob@example.com>;tag=t1;x=\"a b\"");

    // A URI with parameters, headers or a "," needs the brackets (RFC 3261
    // 20.10), or a tag after it would read as part of the URI.
    static const struct {
        const char* uri;
        const char* text;
    } bracket_rows[] = {
        { "sip:bob@h;lr", "<sip:bob@h;lr>;tag=1" },
        { "sip:bob@h?subject=x", "<sip:bob@h?subject=x>;tag=1" },
        { "sip:a,b@h", "<sip:a,b@h>;tag=1" },
        { "sip:bob@h", "sip:bob@h;tag=1" },
    };
    for (const auto& r : bracket_rows) {
        SCOPED_TRACE(r.uri);
        sip_uri with;
        sip_uri_from_text(with, str_from_cstr(r.uri));
        name_addr np;
        name_addr_from_uri(np, with);
        name_addr_set_tag(np, str_from_cstr("1"));
        EXPECT_EQ(to_std(name_addr_text(np)), r.text);
    }

    // Parameter setters alone do not touch the kept value.
    name_addr kept = na_of("<sip:a@b>;tag=1");
    name_addr_replace_parameter(kept, str_from_cstr("expires"), str_from_cstr("60"));
    name_addr_replace_parameter(kept, str_from_cstr("EXPIRES"), str_from_cstr("30"));
    name_addr_set_parameter(kept, str_from_cstr("Tag"), str_from_cstr("2"));
    EXPECT_EQ(to_std(name_addr_text(kept)), "<sip:a@b>;tag=1");
    EXPECT_EQ(to_std(print_name_addr(kept)), "<sip:a@b>;tag=2;expires=30");
    EXPECT_EQ(to_std(name_addr_get_parameter(kept, str_from_cstr("Expires"))), "30");
    EXPECT_EQ(to_std(name_addr_get_parameter(kept, str_from_cstr("tag"))), "");
    name_addr_set_parameter(kept, str_from_cstr("expires"), str_from_cstr("10"));
    EXPECT_EQ(kept.params.size(), 2u); // set appends even when the name exists

    // A change through the URI shows in the writer, not in the kept value.
    name_addr via_uri = na_of("<sip:a@b>");
    sip_uri_set_user(name_addr_uri(via_uri), str_from_cstr("c"));
    EXPECT_EQ(to_std(name_addr_text(via_uri)), "<sip:a@b>");
    EXPECT_EQ(to_std(print_name_addr(via_uri)), "<sip:c@b>");

    // A default record is empty until a marking setter runs.
    name_addr fresh;
    name_addr_default_init(fresh);
    EXPECT_EQ(to_std(name_addr_text(fresh)), "");
    sip_uri target;
    sip_uri_from_text(target, str_from_cstr("sip:x@y"));
    name_addr_set_uri(fresh, target);
    EXPECT_EQ(to_std(name_addr_text(fresh)), "<sip:x@y>");
}

TEST(NameAddr, AssigningTextDropsTheOldParts)
{
    name_addr na = na_of("\"Old\" <sip:old@h>;tag=1;x=2");
    name_addr_parse(na);
    name_addr_assign_text(na, str_from_cstr("sip:new@h"));
    EXPECT_EQ(na.needs_parse, 1);
    EXPECT_EQ(na.angle_brackets, 0);
    EXPECT_EQ(to_std(name_addr_tag(na)), "");
    EXPECT_TRUE(na.params.empty());
    EXPECT_EQ(to_std(name_addr_display(na)), "");
    EXPECT_EQ(to_std(sip_uri_user(name_addr_uri_const(na))), "new");

    name_addr_assign_text(na, empty_str);
    EXPECT_EQ(to_std(sip_uri_user(name_addr_uri_const(na))), "");
    EXPECT_EQ(na.display_quoted, 1);

    name_addr_clear(na);
    EXPECT_EQ(na.needs_parse, 0);
    EXPECT_EQ(na.modified, 0);
    EXPECT_EQ(na.angle_brackets, 0);
    EXPECT_EQ(na.display_quoted, 1);
    EXPECT_TRUE(string_is_empty(na.text) && string_is_empty(na.uri.text));
}
