// Character classes, quoted strings and the quoted list items.
#include "sip/message/sip_quoting.h"

#include <gtest/gtest.h>
#include <string>

#include "core/test_util.h"

TEST(SipQuoting, CharsetBitsCountFromTheTopOfEachWord)
{
    charset set;
    charset_init(set, "A\x01");
    // 'A' is 65: word 2, bit 1 from the top; byte 1 is word 0, bit 1.
    EXPECT_EQ(set.words[2], 0x40000000u);
    EXPECT_EQ(set.words[0], 0x40000000u);
    for (int w : { 1, 3, 4, 5, 6, 7 })
        EXPECT_EQ(set.words[w], 0u);
    EXPECT_TRUE(charset_test(set, 'A'));
    EXPECT_FALSE(charset_test(set, 'B'));
    charset_init(set, "");
    EXPECT_FALSE(charset_test(set, 'A')); // cleared first
}

TEST(SipQuoting, ClassesHoldExactlyTheirAlphabets)
{
    static const std::string alnum =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static const struct {
        const char* name;
        const charset* set;
        std::string alphabet;
    } rows[] = {
        { "user", &uri_user_class, alnum + "-_.!~*'()&=+$,;?/" },
        { "param", &uri_param_class, alnum + "-_.!~*'()[]/:&+$" },
        { "header", &uri_header_class, alnum + "-_.!~*'()[]/?:+$" },
        { "token", &token_class, alnum + "-.!%*_+`'~" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        for (int c = 0; c < 256; c++) {
            bool want = c < 128 && r.alphabet.find(static_cast<char>(c)) != std::string::npos;
            EXPECT_EQ(charset_test(*r.set, static_cast<uint8_t>(c)), want) << c;
        }
    }
    EXPECT_TRUE(is_token(empty_str));
    EXPECT_TRUE(is_token(str_from_cstr("a`b'c~")));
    EXPECT_FALSE(is_token(str_from_cstr("a b")));
    EXPECT_FALSE(is_token(str_from_cstr("\xe9")));
}

TEST(SipQuoting, Quote)
{
    static const struct {
        std::string text;
        std::string quoted;
    } quote_rows[] = {
        { "", "\"\"" },
        { "Alice Smith!#[]^~", "\"Alice Smith!#[]^~\"" },
        { "a\tb\"c\xe9", "\"a\\\tb\\\"c\\\xe9\"" },
        { "back\\slash\x7f", "\"back\\\\slash\\\x7f\"" },
        { std::string("nul\0", 4), std::string("\"nul\\\0\"", 7) },
    };
    for (const auto& r : quote_rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(to_std(quote_string(from_std(r.text))), r.quoted);
    }
}

TEST(SipQuoting, QuotedListItem)
{
    const str list = str_from_cstr(" a=1 ;b=\"x;y\"; c \r\n");
    static const char* const want[] = { "a=1", "b=\"x;y\"", "c", "", "" };
    for (int n = 0; n < 5; n++) {
        SCOPED_TRACE(n);
        EXPECT_EQ(to_std(quoted_list_item(list, n, ';')), want[n]);
    }
    EXPECT_EQ(to_std(quoted_list_item(list, -1, ';')), "");
    // Empty items count as items.
    EXPECT_EQ(to_std(quoted_list_item(str_from_cstr("a,,b"), 2, ',')), "b");
    EXPECT_EQ(to_std(quoted_list_item(str_from_cstr("a,,b"), 1, ',')), "");
    // An unclosed quote runs to the end and swallows the last item.
    EXPECT_EQ(to_std(quoted_list_item(str_from_cstr("a,\"b,c"), 1, ',')), "");
    EXPECT_EQ(to_std(quoted_list_item(str_from_cstr("a,\"b,c"), 0, ',')), "a");
    // The byte after a backslash outside quotes is an ordinary byte.
    EXPECT_EQ(to_std(quoted_list_item(str_from_cstr("a\\\"b,c"), 1, ',')), "c");
}

TEST(SipQuoting, SameNocaseCoversNulBytes)
{
    EXPECT_TRUE(same_nocase(str_from_cstr("Call-ID"), "call-id"));
    EXPECT_FALSE(same_nocase(str_from_cstr("Call-ID"), "call-i"));
    EXPECT_FALSE(same_nocase(from_std(std::string("a\0b", 3)), from_std(std::string("a\0c", 3))));
    EXPECT_TRUE(same_nocase(empty_str, ""));
}
