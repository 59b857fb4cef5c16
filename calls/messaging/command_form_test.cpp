// The field form every sender posts through: which fields each rule writes,
// and the size check that keeps an oversized input from being posted.
#include "calls/messaging/command_form.h"

#include <gtest/gtest.h>

#include <string>

#include "calls/messaging/messaging_test_util.h"
#include "core/records.h"
#include "runtime/log_test_util.h"

using namespace messaging_test;

namespace {

str S(const char* text) { return str_from_cstr(text); }

// Code 19 stands at both ends and code 0 in the middle, so the rows below also show that a
// repeated code is kept twice, that fields follow the table's order, and that 0 does not mean "no
// code".
const command_field sample_fields[] = {
    { 19, FIELD_ALWAYS, "a" },
    { 0, FIELD_NOT_EMPTY, "b" },
    { 127, FIELD_SET, "c" },
    { 153, FIELD_RECORDS, "pairs" },
    { 19, FIELD_ALWAYS, "a again" },
};
const command_form sample = command_form_of(200, "post_sample", sample_fields);

TEST(CommandForm, EachRuleWritesOrLeavesOutItsField)
{
    str pairs = tlv_append(153, S("u"));
    append(pairs, tlv_append(95, S("p")));
    static const struct {
        const char* what;
        const char* always;
        const char* not_empty;
        const char* set;
        bool with_pairs;
        fields want;
    } rows[] = {
        { "all present", "x", "y", "true", true,
          { { 19, "x" }, { 0, "y" }, { 127, "true" }, { 153, "u" }, { 95, "p" }, { 19, "x" } } },
        { "empty values: always fields stay", "", "", "", false, { { 19, "" }, { 19, "" } } },
        { "a set field is only the exact word", "1", "", "TRUE", false, { { 19, "1" }, { 19, "1" } } },
        { "false is not set", "1", "", "false", false, { { 19, "1" }, { 19, "1" } } },
        { "code 0 is a field like any other", "1", "0", "", false,
          { { 19, "1" }, { 0, "0" }, { 19, "1" } } },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        str a = S(r.always);
        // The values line up with sample_fields by position, so a goes in first and last. Without
        // pairs the run is an empty string, which adds nothing.
        str record = command_encode(sample, { a, S(r.not_empty), S(r.set), r.with_pairs ? pairs : str(), a });
        std::vector<posted> got = decode_entry(record);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].code, 200);
        EXPECT_EQ(got[0].values, r.want);
    }
}

TEST(CommandForm, ValueHelpers)
{
    EXPECT_EQ(to_std(command_flag(true)), "true");
    EXPECT_EQ(to_std(command_flag(false)), "false");
    EXPECT_EQ(to_std(command_int(-7)), "-7");
    // Above the range of a signed 32-bit int, so a narrowing on the way would change the text.
    EXPECT_EQ(to_std(command_int(3000000000LL)), "3000000000");
    socket_address a;
    // The length is given because the address contains zero bytes, at which a C string would end.
    a.address = str_from_bytes("\x7f\0\0\x01", 4);
    a.port = 5060;
    str want = tlv_append(4, a.address);
    append(want, tlv_append(101, S("5060")));
    EXPECT_TRUE(equals(command_address(a), want));
}

// The length field has three bytes: a command one byte too long would be
// misread by the server side, so it is not posted at all, and the line names
// the command without its contents (values may be passwords).
TEST(CommandForm, CommandTooLongForARecordIsNotPosted)
{
    log_capture_all();
    inbox_recorder recorder(false, false);
    const command_field one[] = { { 73, FIELD_ALWAYS, "text" } };
    const command_form form = command_form_of(38, "post_test", one);
    // The field's own header takes 4 bytes, so the command's content comes to exactly
    // TLV_MAX_VALUE, the largest that fits.
    std::string fits(TLV_MAX_VALUE - 4, 's');
    EXPECT_TRUE(command_post(form, { from_std(fits) }));
    std::string over = fits + "s";
    EXPECT_FALSE(command_post(form, { from_std(over) }));
    // Here the value alone is past the limit, before any header is added.
    std::string huge(TLV_MAX_VALUE + 1, 's');
    EXPECT_FALSE(command_post(form, { from_std(huge) }));
    recorder.drain();
    std::vector<std::string> bytes = recorder.take_command_bytes();
    ASSERT_EQ(bytes.size(), 1u);
    // The content at its maximum plus the 4 bytes of the outer header; the other two commands left
    // nothing in the inbox.
    EXPECT_EQ(bytes[0].size(), static_cast<size_t>(TLV_MAX_VALUE) + 4);
    // The line for over: a value of 16777212 bytes plus its 4-byte header, one more than the limit
    // of 16777215.
    EXPECT_TRUE(was_logged("Command 38 (post_test): 16777216 bytes do not fit a record, not sent"));
    // All three values consist of the letter s, so a line that quoted even a short piece of one
    // would contain "sss".
    for (const std::string& line : logged_lines())
        EXPECT_EQ(line.find("sss"), std::string::npos);
    clear_log();
}

} // namespace
