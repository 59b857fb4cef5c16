// The address reader against the forms people write, the texts that must
// be refused before they reach an SMTP command, and the canonical form.
#include "core/mail_address.h"

#include <gtest/gtest.h>

#include <string>

#include "core/test_util.h"

TEST(ParseEmailAddress, FormsAndRefusals)
{
    static const struct {
        const char* text;
        bool valid;
        const char* display;
        const char* address;
    } rows[] = {
        { "jo@example.com", true, "", "jo@example.com" },
        { "  jo@example.com\r\n", true, "", "jo@example.com" },
        { "<jo@example.com>", true, "", "jo@example.com" },
        { "[jo@example.com]", true, "", "jo@example.com" },
        { "Jo Doe <jo@example.com>", true, "Jo Doe", "jo@example.com" },
        { "Jo Doe<jo@example.com>", true, "Jo Doe", "jo@example.com" },
        { "\"Doe, Jo\" <jo@example.com>", true, "Doe, Jo", "jo@example.com" },
        { "\"Say \\\"hi\\\"\" <jo@x.org>", true, "Say \"hi\"", "jo@x.org" },
        { "\"Jo\"jo@x.org", true, "Jo", "jo@x.org" },
        // An unquoted name keeps its quotes when it only holds some.
        { "Jo \"J\" Doe <jo@x.org>", true, "Jo \"J\" Doe", "jo@x.org" },
        { "\"Doe, Jo <jo@example.com>", false, "", "" },   // no closing quote
        { "<>", false, "", "" },
        { "", false, "", "" },
        { "   ", false, "", "" },
        { "jo.example.com", false, "", "" },
        { "@example.com", false, "", "" },
        { "jo@", false, "", "" },
        { "Jo <jo@example.com", false, "", "" },           // the bracket never closes
        { "Jo <>", false, "", "" },
        // Refused: what would end or extend an SMTP command line.
        { "jo@example.com\r\nRCPT TO:<x@y>", false, "", "" },
        { "<jo@exa\nmple.com>", false, "", "" },
        { "<jo@exa\rmple.com>", false, "", "" },
        { "jo@example.com, ann@example.com", false, "", "" },
        { "<jo@example.com,ann@example.com>", false, "", "" },
        { "<jo smith@example.com>", false, "", "" },
        { "<j\xc3\xb6@example.com>", false, "", "" },
        { "<jo@x\x7f.org>", false, "", "" },
        // A ";" list is read as one address text.
        { "a@x.org;b@y.org", true, "", "a@x.org;b@y.org" },
        // Nesting beyond anything written is refused rather than recursed.
        { "<<<<<<<<<<<<<<<<<<<<jo@x.org>>>>>>>>>>>>>>>>>>>>", false, "", "" },
        { "<<jo@x.org>>", true, "", "jo@x.org" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        str display = str_from_cstr("stale"), address = str_from_cstr("stale");
        EXPECT_EQ(parse_email_address(str_from_cstr(r.text), display, address), r.valid);
        EXPECT_EQ(to_std(display), r.display);
        EXPECT_EQ(to_std(address), r.address);
    }
}

TEST(FormatMailAddress, CanonicalFormWithoutBlankOrQuotes)
{
    EXPECT_EQ(to_std(format_mail_address(str_from_cstr("Doe, Jo"), str_from_cstr("jo@x"))),
              "Doe, Jo<jo@x>");
    EXPECT_EQ(to_std(format_mail_address(str(), str_from_cstr("jo@x"))), "<jo@x>");
    static const struct { const char* text; const char* want; } rows[] = {
        { "\"Doe, Jo\" <jo@x>", "Doe, Jo<jo@x>" },
        { "  Jo   <jo@x>  ", "Jo<jo@x>" },
        { "jo@x", "<jo@x>" },
        { "Doe, Jo<jo@x>", "Doe, Jo<jo@x>" }, // canonical text reads back as itself
        { "jo", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(to_std(normalize_email_address(str_from_cstr(r.text))), r.want);
    }
}

TEST(IsEmailAddress, AtSignAfterTheFirstByte)
{
    EXPECT_TRUE(is_email_address(str_from_cstr("a@b")));
    EXPECT_TRUE(is_email_address(str_from_cstr("a@")));
    EXPECT_FALSE(is_email_address(str_from_cstr("@b")));
    EXPECT_FALSE(is_email_address(str_from_cstr("ab")));
    EXPECT_FALSE(is_email_address(str()));
}
