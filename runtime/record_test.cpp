/*
 * Pins the record format byte by byte and then reads it back. Writer tests compare whole records
 * with hand-built bytes, including the lengths at which each of the three length bytes comes into
 * play and the first length that is refused. Reader tests walk a buffer with tlv_next until it
 * returns false, on whole, cut and nested input. The refusal test also uses the global log, which
 * it sets up and empties itself.
 */
#include "runtime/record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/test_util.h"
#include "runtime/log.h"

namespace {

// Appends byte by byte, so the zeros in a header survive; building the string from a C literal
// would stop at the first one.
std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s.push_back(static_cast<char>(b));
    return s;
}

TEST(Record, WritersProduceTypeLengthValue)
{
    static const struct {
        const char* name;
        // A function rather than a finished record, so each row is encoded inside the loop, under
        // its own trace name.
        str (*make)();
        std::string want;
    } rows[] = {
        { "empty value", [] { return tlv_append(7, empty_str); }, bytes({ 7, 0, 0, 0 }) },
        { "type low 8 bits", [] { return tlv_append(0x1FF, str_from_cstr("a")); },
          bytes({ 0xFF, 0, 0, 1 }) + "a" },
        { "negative int", [] { return tlv_append_int(19, -7); }, bytes({ 19, 0, 0, 2 }) + "-7" },
        { "zero int", [] { return tlv_append_int(1, 0); }, bytes({ 1, 0, 0, 1 }) + "0" },
        { "unsigned", [] { return tlv_append_unsigned(2, 4294967295u); },
          bytes({ 2, 0, 0, 10 }) + "4294967295" },
        { "false", [] { return tlv_append_bool(3, false); }, bytes({ 3, 0, 0, 5 }) + "false" },
        { "true", [] { return tlv_append_bool(3, true); }, bytes({ 3, 0, 0, 4 }) + "true" },
        { "cstr", [] { return tlv_append_cstr(4, "abc"); }, bytes({ 4, 0, 0, 3 }) + "abc" },
        { "null cstr", [] { return tlv_append_cstr(4, nullptr); }, bytes({ 4, 0, 0, 0 }) },
        { "binary value", [] { return tlv_append(5, from_std(std::string("\0\xff", 2))); },
          bytes({ 5, 0, 0, 2, 0, 0xFF }) },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(to_std(r.make()), r.want);
    }
}

TEST(Record, LengthIsBigEndianUpToTheLimit)
{
    // The rows exercise different length bytes: 300 is 1 * 256 + 44, 65536 sets only the top byte,
    // and the limit fills all three.
    static const struct {
        int length;
        int b1, b2, b3;
    } rows[] = {
        { 300, 0, 1, 44 },
        { 65536, 1, 0, 0 },
        { TLV_MAX_VALUE, 255, 255, 255 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.length);
        str rec = tlv_append(9, str_fill_char('x', r.length));
        ASSERT_EQ(string_length(rec), 4 + r.length);
        EXPECT_EQ(string_char_at(rec, 1), r.b1);
        EXPECT_EQ(string_char_at(rec, 2), r.b2);
        EXPECT_EQ(string_char_at(rec, 3), r.b3);
        int type = -1;
        str value;
        // Reading consumes rec, so the header bytes had to be checked before this call.
        ASSERT_TRUE(tlv_next(rec, type, value));
        EXPECT_EQ(type, 9);
        EXPECT_EQ(string_length(value), r.length);
        EXPECT_TRUE(string_is_empty(rec));
    }
}

// 2^24 would wrap to length 0 and turn the value into garbage records.
TEST(Record, RefusesValueOf2To24BytesOrMore)
{
    logging_active = 1;
    set_log_level(LOG_GENERAL, str_from_cstr("1"));
    set_log_length(-1);
    // Starts from an empty log, so the single entry expected below can only be the refusal.
    clear_log();
    str rec = tlv_append(9, str_fill_char('x', TLV_MAX_VALUE + 1));
    EXPECT_TRUE(string_is_empty(rec));
    EXPECT_EQ(global_log().entries.size, 1);
    ASSERT_NE(global_log().entries.head, nullptr);
    EXPECT_EQ(to_std(global_log().entries.head->entry.text),
              "Record type 9: value of 16777216 bytes does not fit the length field, dropped");
    // The log is shared by the whole test program, so it is switched off and emptied for the tests
    // that follow.
    logging_active = 0;
    clear_log();
}

TEST(Record, ReaderHandlesWholeAndTruncatedInput)
{
    // A cut record still counts as one record, with whatever value bytes are present. In the last
    // row the second header claims 256 bytes (0, 1, 0) but only 3 follow: 7 are available, 7 - 4 =
    // 3 is less than 256, so the value is "xyz" and the buffer ends empty.
    static const struct {
        const char* name;
        std::string in;
        // Expected records in order, then the end.
        std::vector<std::pair<int, std::string>> want;
    } rows[] = {
        { "empty buffer", "", {} },
        { "one byte", bytes({ 8 }), { { 8, "" } } },
        { "three bytes", bytes({ 8, 0, 0 }), { { 8, "" } } },
        { "header only", bytes({ 8, 0, 0, 5 }), { { 8, "" } } },
        { "empty value", bytes({ 8, 0, 0, 0 }), { { 8, "" } } },
        { "whole", bytes({ 8, 0, 0, 3 }) + "abc", { { 8, "abc" } } },
        { "value cut short", bytes({ 8, 0, 0, 9 }) + "abc", { { 8, "abc" } } },
        { "huge length", bytes({ 8, 255, 255, 255 }) + "ab", { { 8, "ab" } } },
        { "two in order", bytes({ 1, 0, 0, 1 }) + "a" + bytes({ 200, 0, 0, 2 }) + "bc",
          { { 1, "a" }, { 200, "bc" } } },
        { "second cut in header", bytes({ 1, 0, 0, 1 }) + "a" + bytes({ 2, 0 }),
          { { 1, "a" }, { 2, "" } } },
        { "second cut in value", bytes({ 1, 0, 0, 0 }) + bytes({ 2, 0, 1, 0 }) + "xyz",
          { { 1, "" }, { 2, "xyz" } } },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        str buffer = from_std(r.in);
        for (const auto& [want_type, want_value] : r.want) {
            int type = -1;
            str value;
            ASSERT_TRUE(tlv_next(buffer, type, value));
            EXPECT_EQ(type, want_type);
            EXPECT_EQ(to_std(value), want_value);
        }
        // Marker values that no successful read here would leave behind, so the checks show that
        // the call at the end of the buffer writes to neither output.
        int type = -1;
        str value = str_from_cstr("kept");
        EXPECT_FALSE(tlv_next(buffer, type, value));
        EXPECT_EQ(type, -1);
        EXPECT_EQ(to_std(value), "kept");
    }
}

TEST(Record, NestedFieldsRoundTrip)
{
    // The three fields take 4 + 2, 4 + 12 and 4 + 4 bytes, so the record of type 22 wraps a value
    // of 30 bytes.
    str fields = tlv_append_int(19, 42);
    append(fields, tlv_append_cstr(36, "call-id@host"));
    append(fields, tlv_append_bool(75, true));
    str message = tlv_append(22, fields);
    append(message, tlv_append(23, empty_str));

    int type = 0;
    str value;
    ASSERT_TRUE(tlv_next(message, type, value));
    EXPECT_EQ(type, 22);
    std::vector<std::pair<int, std::string>> got;
    int field_type = 0;
    str field_value;
    // The value now serves as the buffer of the inner walk and is used up by it. The outer buffer
    // already starts at the next record, so this does not disturb it.
    while (tlv_next(value, field_type, field_value))
        got.emplace_back(field_type, to_std(field_value));
    std::vector<std::pair<int, std::string>> want = {
        { 19, "42" }, { 36, "call-id@host" }, { 75, "true" } };
    EXPECT_EQ(got, want);
    // A header with no value is still a record: the read succeeds with an empty value, and only
    // the call after it reports the end.
    ASSERT_TRUE(tlv_next(message, type, value));
    EXPECT_EQ(type, 23);
    EXPECT_TRUE(string_is_empty(value));
    EXPECT_FALSE(tlv_next(message, type, value));
}

} // namespace
