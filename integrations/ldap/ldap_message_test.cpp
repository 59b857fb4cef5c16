// LDAP messages: BER reading and writing, the input loop over a connection,
// the response envelope and the DN value escaping.
#include "integrations/ldap/ldap_message.h"

#include "integrations/ldap/ldap_test_util.h"

using namespace ldap_test;

namespace {

TEST(LdapBer, ReadsEveryLengthForm)
{
    static const struct {
        const char* input;  // hex
        bool complete;
        int tag;
        const char* content;
        const char* rest;
    } rows[] = {
        { "0403616263ff", true, 0x04, "616263", "ff" },
        { "0400", true, 0x04, "", "" },
        // 0x80 alone (the indefinite form) reads as length 0.
        { "3080aa", true, 0x30, "", "aa" },
        // Only the low three bits give the count: 0x89 is one byte, 0x88 none.
        { "04890261620c", true, 0x04, "6162", "0c" },
        { "0488ab", true, 0x04, "", "ab" },
        // Of five length bytes only the last four count.
        { "0485ff0000000261620d", true, 0x04, "6162", "0d" },
        { "048200036162", false, 0, "", "" },  // one byte short
        { "0482", false, 0, "", "" },          // length bytes missing
        { "04", false, 0, "", "" },
        { "", false, 0, "", "" },
        { "3084ffffffff", false, 0, "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.input);
        str buffer = from_std(unhex(r.input));
        str before = buffer;
        int tag = -1;
        str content = str_from_cstr("untouched");
        ASSERT_EQ(ber_read_element(buffer, tag, content), r.complete);
        if (!r.complete) {
            EXPECT_EQ(tag, -1);
            EXPECT_EQ(to_std(content), "untouched");
            EXPECT_TRUE(equals(buffer, before));
            continue;
        }
        EXPECT_EQ(tag, r.tag);
        EXPECT_EQ(hexed(to_std(content)), r.content);
        EXPECT_EQ(hexed(to_std(buffer)), r.rest);
    }
    EXPECT_EQ(ber_element_size(from_std(unhex("3084ffffffff"))), 6 + 0xffffffffLL);
    EXPECT_EQ(ber_element_size(from_std(unhex("3084ffff"))), -1);
}

TEST(LdapBer, WritesTheShortestLengthForm)
{
    static const struct {
        int length;
        const char* header;
    } rows[] = {
        { 0, "0400" }, { 127, "047f" }, { 128, "048180" }, { 255, "0481ff" },
        { 256, "04820100" }, { 65535, "0482ffff" }, { 65536, "048400010000" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.length);
        std::string content(static_cast<size_t>(r.length), 'x');
        std::string encoded = to_std(ber_encode_element(0x04, from_std(content)));
        std::string header = unhex(r.header);
        ASSERT_EQ(encoded.size(), header.size() + content.size());
        EXPECT_EQ(hexed(encoded.substr(0, header.size())), r.header);
        // What is written reads back whole.
        str buffer = from_std(encoded);
        int tag = 0;
        str back;
        ASSERT_TRUE(ber_read_element(buffer, tag, back));
        EXPECT_EQ(string_length(back), r.length);
    }
}

TEST(LdapDn, EscapesOnlyValuesThatNeedIt)
{
    static const struct {
        std::string value;
        std::string escaped;
    } rows[] = {
        { "Smith, John", "Smith\\, John" },
        { "a=x", "a=x" },              // "=" alone needs nothing
        { "a=b,c", "a\\=b\\,c" },      // once escaping, "=" gets one too
        { "#1 Team", "\\#1 Team" },
        { "mid#dle", "mid#dle" },
        { " lead", "\\ lead" },
        { "trail ", "trail\\ " },
        { "in side", "in side" },
        { "q\"+;<>\\", "q\\\"\\+\\;\\<\\>\\\\" },
        { std::string("nul\0x", 5), std::string("nul\0x", 5) }, // escaped, the NUL copied as it is
        { "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(to_std(dn_value_escape(from_std(r.value))), r.escaped);
    }
}

TEST(LdapDn, UnescapesBackslashes)
{
    static const struct {
        const char* text;
        const char* value;
    } rows[] = {
        { "Smith\\, John", "Smith, John" },
        { "plain", "plain" },
        { "ends\\", "ends\\" },
        { "a\\\\b", "a\\b" },
        { "\\#1\\=", "#1=" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(to_std(dn_value_unescape_if_needed(str_from_cstr(r.text))), r.value);
    }
}

// An ExtendedRequest the server does not know: the cheapest request that is
// always answered, whatever the connection's state.
std::string who_am_i(int id) { return message(id, 0x77, ber(0x80, "1.3.6.1.4.1.4203.1.11.3")); }

using LdapInput = directory;

TEST_F(LdapInput, TwoMessagesInOneReadAreAnsweredInOrder)
{
    std::vector<answer> a = answers(feed(who_am_i(7) + who_am_i(8)));
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].id, "\x07");
    EXPECT_EQ(a[1].id, "\x08");
    EXPECT_EQ(a[0].tag, 0x78);
    EXPECT_EQ(result_code(a[0]), 1);
    EXPECT_EQ(a[0].content, unhex("0a0101") + ber(0x04, "") + ber(0x04, "Not Supported"));
}

TEST_F(LdapInput, MessageSplitOverThreeReadsIsAnsweredOnceWhole)
{
    std::string whole = who_am_i(3);
    EXPECT_EQ(feed(whole.substr(0, 1)), "");
    EXPECT_EQ(feed(whole.substr(1, 5)), "");
    EXPECT_EQ(answers(feed(whole.substr(6))).size(), 1u);
    EXPECT_TRUE(string_is_empty(conn().input));
}

TEST_F(LdapInput, MessageIdBytesAreEchoedAsSent)
{
    // A redundant leading zero stays.
    std::string request = ber(0x30, ber(0x02, std::string("\0\x05", 2)) + ber(0x77, ber(0x80, "1.2.3")));
    std::vector<answer> a = answers(feed(request));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].id, std::string("\0\x05", 2));
}

TEST_F(LdapInput, UnhandledAndMalformedElementsAreDroppedAndTheNextServed)
{
    static const struct {
        const char* what;
        std::string bytes;
        const char* line;
    } rows[] = {
        { "abandon", message(4, 0x50, "\x02"), "Processing LDAP request type 16 (1 bytes)" },
        { "not a SEQUENCE", ber(0x04, "ab"), "Could not process LDAP request type 4" },
        { "no operation", ber(0x30, ber(0x02, "\x04")), "Could not process LDAP request type 48" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        clear_log();
        std::vector<answer> a = answers(feed(r.bytes + who_am_i(9)));
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0].id, "\x09");
        EXPECT_TRUE(was_logged(r.line));
        EXPECT_FALSE(conn().close_after_output);
    }
    // The dropped element's bytes are the detail of its line.
    bool detail = false;
    clear_log();
    feed(ber(0x04, "ab"));
    for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next)
        detail = detail || to_std(n->entry.attachment) == "6162";
    EXPECT_TRUE(detail);
}

TEST_F(LdapInput, OversizedMessageClosesTheConnection)
{
    static const struct {
        const char* what;
        std::string bytes;
        bool closes;
    } rows[] = {
        { "4 GiB announced", unhex("3084ffffffff"), true },
        { "one byte over", unhex("3083010001"), true },
        // At the limit the layer waits for the rest.
        { "at the limit", unhex("3083") + std::string("\x00\xff\xfb", 3), false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        conn().close_after_output = 0;
        str_clear(conn().input);
        EXPECT_EQ(feed(r.bytes), "");
        EXPECT_EQ(conn().close_after_output != 0, r.closes);
        EXPECT_EQ(string_is_empty(conn().input), r.closes);
    }
    EXPECT_TRUE(was_logged(
        "LDAP: Message of 4294967301 bytes from 127.0.0.1:40000 is over the limit of 65536 bytes, closing the connection"));
}

TEST_F(LdapInput, UnbindEndsTheConnectionAndWhatFollowsIsNeverRead)
{
    std::string unbind = message(2, 0x42, "");
    EXPECT_EQ(feed(unbind + search_request(3, ber(0x87, "cn"), {}) + who_am_i(4)), "");
    EXPECT_TRUE(string_is_empty(conn().input));
    EXPECT_TRUE(conn().close_after_output);
    EXPECT_TRUE(was_logged("Unbind request"));
    EXPECT_FALSE(was_logged("Processing LDAP request type 3 (26 bytes)"));
}

} // namespace
