/*
 * Checks the printf-style formatter against literal expectations, the project's own escapers and
 * snprintf. Table rows describe arguments as plain data; reserve_arg turns each one into a slot
 * number, and format_rows or format_list_rows hands the slots to the formatter and returns the
 * resulting text. Every formatting call is expected to release what was reserved for it. Tests on
 * the same thread share one slot table, so a leaked slot in one test would upset the absolute
 * counts checked in later ones, which is why format_arg_count is compared again and again.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/format.h"
#include "core/encoding.h"
#include "core/ip_address.h"
#include "core/records.h"
#include "core/str.h"
#include "core/test_util.h"

namespace {

// One argument of a table row, reserved by the matching reserver.
struct arg {
    int kind;          // format_kind, or BAD_SLOT for a raw slot number
    // Unsigned 64-bit values are stored here by bit pattern and cast back in reserve_arg, so
    // UINT64_MAX is held as -1 and comes out unchanged.
    int64_t i;         // integer kinds, bool, char; raw slot number
    // Not owned: the text has to live until reserve_arg has run, and for a cstr until the
    // formatting call is over, because that kind is kept as a pointer.
    const char* text;  // kinds 3, 4, 9 (null for a null cstr)
    int text_len = -1; // -1: up to the NUL
};

// Lies outside the format_kind values 0 to 9, so reserve_arg falls into its default branch and
// passes the number on without reserving anything.
constexpr int BAD_SLOT = 100;

arg I(int32_t v) { return { FORMAT_INT, v, nullptr }; }
arg U(uint32_t v) { return { FORMAT_UNSIGNED, v, nullptr }; }
arg C(int v) { return { FORMAT_CHAR, v, nullptr }; }
// Give n when the text contains NUL bytes: S("a\0b", 3) keeps three bytes, while the default would
// stop after the "a".
arg S(const char* t, int n = -1) { return { FORMAT_STR, 0, t, n }; }
arg Z(const char* t) { return { FORMAT_CSTR, 0, t }; }
arg B(bool b) { return { FORMAT_BOOL, b, nullptr }; }
arg L(int64_t v) { return { FORMAT_I64, v, nullptr }; }
arg UL(uint64_t v) { return { FORMAT_U64, static_cast<int64_t>(v), nullptr }; }
arg J(const char* t) { return { FORMAT_JSON_RAW, 0, t }; }
// Lets a row hand the formatter a slot number that no reserver returned, such as -1 or 300, to
// check that it prints nothing.
arg RAW(int slot) { return { BAD_SLOT, slot, nullptr }; }

// Builds the str for the kinds that are copied on reservation. An explicit length wins over the
// NUL, and a length of 0 is a real empty text, not a request to measure.
str arg_text(const arg& a)
{
    if (a.text_len >= 0) return str_from_bytes(a.text, a.text_len);
    return str_from_cstr(a.text);
}

// Maps a row's argument to the reserver of its kind. The temporary from arg_text is gone when this
// returns, which suits the str and raw JSON kinds only because their slots hold copies.
int reserve_arg(const arg& a)
{
    switch (a.kind) {
    case FORMAT_INT: return format_arg_int(static_cast<int32_t>(a.i));
    case FORMAT_UNSIGNED: return format_arg_unsigned(static_cast<uint32_t>(a.i));
    case FORMAT_CHAR:
        // The sign picks the reserver: C(-1) goes in as a plain char and C(255) as an unsigned
        // one. Both hold the byte ff, yet %d has to print "-1" and "255".
        return a.i < 0 ? format_arg_char(static_cast<char>(a.i))
                       : format_arg_uchar(static_cast<unsigned char>(a.i));
    case FORMAT_STR: return format_arg_string(arg_text(a));
    case FORMAT_CSTR: return format_arg_cstr(a.text);
    case FORMAT_BOOL: return format_arg_bool(a.i != 0);
    case FORMAT_I64: return format_arg_i64(a.i);
    case FORMAT_U64: return format_arg_u64(static_cast<uint64_t>(a.i));
    case FORMAT_JSON_RAW: return format_arg_json_raw(arg_text(a));
    default: return static_cast<int>(a.i);
    }
}

// Reserves in row order, formats and returns the bytes. The slots are spent afterwards, so each
// call needs fresh arguments.
std::string format_rows(const char* format, const std::vector<arg>& args)
{
    std::vector<int> slots;
    for (const arg& a : args) slots.push_back(reserve_arg(a));
    str out;
    str_format_slots(out, format, slots.data(), static_cast<int>(slots.size()));
    return to_std(out);
}

// Does the same through the script entry, whose format is a str; taking std::string here lets a
// test put NUL bytes into the format.
std::string format_list_rows(const std::string& format, const std::vector<arg>& args)
{
    std::vector<int> slots;
    for (const arg& a : args) slots.push_back(reserve_arg(a));
    str out;
    str_format_list(out, from_std(format), slots);
    return to_std(out);
}

// Reference output from the C library. The format must contain exactly one conversion for a long
// long, hence the "ll" in every caller; 64 bytes are ample for widths up to 12 and numbers of up
// to 20 characters.
std::string c_format(const char* format, long long v)
{
    char buf[64];
    snprintf(buf, sizeof buf, format, v);
    return buf;
}

std::string c_format_u(const char* format, unsigned long long v)
{
    char buf[64];
    snprintf(buf, sizeof buf, format, v);
    return buf;
}

// A xorshift generator with a fixed seed, so a failing value turns up again on the next run. The
// state must not be zero, since shifts and xors would keep it there.
struct rng {
    uint64_t x = 0x2545F4914F6CDD1Dull;
    uint64_t next()
    {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    }
    // Values of every magnitude, not only huge ones.
    uint64_t value() { return next() >> (next() % 64); }
};

} // namespace

TEST(Format, ConversionTable)
{
    struct row {
        const char* format;
        std::vector<arg> args;
        const char* want;
    };
    // Each row is a format, its arguments and the exact text. Some rules are easiest to read from
    // the rows: 0x10000 has five hex digits and is rounded up to whole bytes, "010000"; an unknown
    // letter vanishes without taking an argument, so "%q%d" with 3 prints "3" and "%ld" leaves a
    // literal "d"; a kind that a letter cannot convert prints nothing.
    const std::vector<row> rows = {
        // Width and zero flag.
        { "%5d", { I(42) }, "   42" },
        { "%05d", { I(42) }, "00042" },
        { "%2d", { I(12345) }, "12345" },
        { "%05d", { I(-42) }, "00-42" }, // the fill goes before the sign
        { "%5d", { I(-42) }, "  -42" },
        { "%0d", { I(3) }, "3" },
        { "%d", { I(INT_MIN) }, "-2147483648" },
        { "%d", { U(4294967295u) }, "4294967295" },
        { "%d", { L(INT64_MIN) }, "-9223372036854775808" },
        { "%d", { UL(UINT64_MAX) }, "18446744073709551615" },
        { "%d", { C(-1) }, "-1" },
        { "%d", { C(255) }, "255" },
        { "%d", { S("12ab") }, "12ab" },
        { "%6d", { S("ab") }, "    ab" },
        { "%3d", { B(true) }, "   " }, // no text, only the fill
        { "%d", { B(true) }, "" },
        // Hex: whole bytes, the last one always.
        { "%x", { I(255) }, "ff" },
        { "%X", { I(255) }, "FF" },
        { "%04x", { I(255) }, "00ff" },
        { "%x", { I(5) }, "05" },
        { "%x", { I(0) }, "00" },
        { "%x", { I(0x1234) }, "1234" },
        { "%x", { I(0x10000) }, "010000" },
        { "%x", { I(-1) }, "ffffffff" },
        { "%X", { U(0xABCDEF) }, "ABCDEF" },
        { "%x", { S("\x0a\xff") }, "0aff" },
        { "%6X", { S("\x0a\xff") }, "  0AFF" },
        { "%x", { S("a\0b", 3) }, "610062" },
        { "%x", { C(-1) }, "ff" },
        { "%x", { L(255) }, "" },
        // s and the other unfilled conversions.
        { "%5s", { S("ab") }, "ab" },
        { "%s", { Z("abc") }, "abc" },
        { "%s", { Z(nullptr) }, "" },
        { "%s", { C('A') }, "A" },
        { "%s", { I(-3) }, "-3" },
        { "%s", { U(3000000000u) }, "3000000000" },
        { "%s", { B(false) }, "false" },
        { "%s", { B(true) }, "true" },
        { "%s", { L(-5000000000LL) }, "-5000000000" },
        { "%s", { UL(UINT64_MAX) }, "18446744073709551615" },
        { "%s", { J("1,2") }, "" },
        { "%j", { S("a\"b") }, "\"a\\\"b\"" },
        { "%j", { J("1,2") }, "[1,2]" },
        { "%j", { I(5) }, "5" },
        { "%j", { B(true) }, "true" },
        { "%j", { L(5) }, "" },
        { "%m", { U(7) }, "7" },
        { "%r", { B(false) }, "false" },
        { "%r", { Z("x") }, "" },
        // u is printed like d for the integer kinds.
        { "%u", { I(-5) }, "-5" },
        { "%u", { U(4294967295u) }, "4294967295" },
        { "%5u", { I(7) }, "    7" },
        { "%u", { UL(UINT64_MAX) }, "18446744073709551615" },
        { "%u", { S("x") }, "" },
        // Directives that consume no argument, and missing arguments.
        { "100%%", {}, "100%" },
        { "%5%", {}, "%" },
        { "100%", {}, "100" },
        { "a%05", {}, "a" },
        { "%ld", { I(5) }, "d" },
        { "%c", { I(5) }, "" },
        { "%q%d", { I(3) }, "3" },
        { "%d %d", { I(7) }, "7 " },
        { "%s", {}, "" },
        { "no directives", {}, "no directives" },
        { "", { I(1) }, "" },
        { "[%d]", { RAW(300) }, "[]" },
        { "[%d]", { RAW(-1) }, "[]" },
        { "%d|%s|%x", { I(1), S("two"), I(3) }, "1|two|03" },
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.format);
        // Compared with the count afterwards because some rows reserve more than their format
        // uses, and the raw-slot rows reserve nothing. The first must not leak a slot and the
        // second must not release one that belongs to somebody else.
        int before = format_arg_count();
        EXPECT_EQ(format_rows(r.format, r.args), r.want);
        EXPECT_EQ(format_arg_count(), before);
    }
}

TEST(Format, StringsKeepEveryByte)
{
    EXPECT_EQ(format_rows("<%s>", { S("a\0b", 3) }), std::string("<a\0b>", 5));
    std::string long_text(5000, 'q');
    // A text of 5000 bytes must come through whole, so no fixed buffer may cut it; the "!" shows
    // that output continues behind it.
    EXPECT_EQ(format_rows("%s!", { S(long_text.c_str()) }), long_text + "!");
}

TEST(Format, CharForwardWritesRawBytes)
{
    // A binary header: tag, long-form length marker and a zero byte.
    str out;
    // The slots may be reserved in another order than written, as C++ leaves the evaluation order
    // of arguments open. The output is still right because each position carries its own slot
    // number.
    str_format3(out, "%s%s%s", format_arg_char_forward(0x30), format_arg_char_forward(0x81),
                format_arg_char_forward(0));
    EXPECT_EQ(to_std(out), std::string("\x30\x81\0", 3));
    // 0x1ff loses its ninth bit and becomes the byte ff. The earlier three bytes are gone as well:
    // a formatting call replaces out rather than appending to it.
    str_format1(out, "%s", format_arg_char_forward(0x1ff));
    EXPECT_EQ(to_std(out), "\xff");
}

TEST(Format, EscapingConversionsUseTheEscapers)
{
    // Covers markup characters, URL separators, control characters with quotes, the empty text and
    // a two-byte UTF-8 character.
    static const char* const texts[] = { "<a&b>", "x y/z?", "line\nbreak\t\"q\"", "", "caf\xc3\xa9" };
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        str s = str_from_cstr(t);
        EXPECT_EQ(format_rows("%m", { S(t) }), to_std(xml_escape(s)));
        EXPECT_EQ(format_rows("%r", { S(t) }), to_std(url_encode(s)));
        // Only %j adds something around the escaper's result, the two quotes, so an empty text
        // gives a pair of quotes and not nothing.
        EXPECT_EQ(format_rows("%j", { S(t) }), "\"" + to_std(json_escape(s)) + "\"");
    }
}

// Short texts travel inside the slot, longer ones as a copy of the str: the
// conversions that work byte by byte must give the same bytes for a text
// and for its pieces, whichever side of the limit each falls on.
TEST(Format, TextsOfEveryLengthConvertAlike)
{
    std::string base;
    // Repeats eight characters that the escapers treat differently. The "%c" among them also shows
    // that a percent sign inside an argument is never read as a directive.
    for (int i = 0; i < 300; i++) base += "a<&\"b %c"[i % 8];
    // %j is left out because it would quote every piece: the whole text has one pair of quotes,
    // two pieces would have two.
    for (const char* conversion : { "%s", "%x", "%m", "%r", "%d" }) {
        for (int n : { 0, 1, 47, 48, 49, 64, 200, 300 }) {
            SCOPED_TRACE(std::string(conversion) + " " + std::to_string(n));
            std::string text = base.substr(0, static_cast<size_t>(n));
            // A third of the length makes the parts unequal, so one text and its two pieces can
            // fall on different sides of the limit: 49 splits into 16 and 33, 200 into 66 and 134.
            // Length 0 gives two empty pieces.
            int cut = n / 3;
            std::string whole = format_rows(conversion, { S(text.c_str(), n) });
            std::string pieces = format_rows(
                (std::string(conversion) + conversion).c_str(),
                { S(text.c_str(), cut), S(text.c_str() + cut, n - cut) });
            EXPECT_EQ(whole, pieces);
            // These two letters print a text as it is, so the result can also be held against the
            // input. For the others, agreement between whole and pieces is the check.
            if (conversion[1] == 's' || conversion[1] == 'd') {
                EXPECT_EQ(whole, text);
            }
            EXPECT_EQ(format_arg_count(), 0);
        }
    }
    // Width applies to the whole text in both forms.
    EXPECT_EQ(format_rows("%52d", { S("abc") }), std::string(49, ' ') + "abc");
    // A width below the text length never cuts: all 60 characters appear although only 3 were
    // asked for. The temporary behind c_str() lives to the end of the full expression, after the
    // slot has been filled.
    EXPECT_EQ(format_rows("%3d", { S(base.substr(0, 60).c_str()) }), base.substr(0, 60));
}

TEST(Format, AddressSlotPrintsAddressAndPort)
{
    socket_address v4;
    // The length is spelled out because the address bytes contain zeros; 4 bytes make an IPv4
    // address and 16 an IPv6 one.
    v4.address = str_from_bytes("\x7f\x00\x00\x01", 4);
    v4.port = 5060;
    socket_address v6;
    v6.address = str_from_bytes("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16);
    v6.port = 5061;
    for (const socket_address* a : { &v4, &v6 }) {
        str out;
        str_format1(out, "to %s", format_arg_record(*a));
        // format_ip_port serves as the reference for both families; the literal at the end of the
        // test guards against both being wrong in the same way.
        EXPECT_EQ(to_std(out), "to " + to_std(format_ip_port(*a)));
        EXPECT_EQ(format_arg_count(), 0);
    }
    str out;
    str_format1(out, "%s", format_arg_record(v4));
    EXPECT_EQ(to_std(out), "127.0.0.1:5060");
}

TEST(Format, ListEntryKeepsTrailingPercentAndNulBytes)
{
    // A lone final percent sign is kept, but one followed by digits is dropped with them, so "a%5"
    // gives "a". A NUL in the format is an ordinary byte, and after a percent sign it acts as an
    // unknown letter and vanishes.
    static const struct { std::string format; std::string want; } rows[] = {
        { "100%", "100%" },
        { "100%%", "100%" },
        { "%", "%" },
        { "a%5", "a" },
        { std::string("a\0%d", 4), std::string("a\0" "9", 3) },
        { std::string("%\0", 2), "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.format);
        // The argument 9 is reserved for every row though only one row prints it, so the count
        // check below proves that listed but unused slots are released too.
        EXPECT_EQ(format_list_rows(r.format, { I(9) }), r.want);
        EXPECT_EQ(format_arg_count(), 0);
    }
    EXPECT_EQ(format_list_rows("%s and %d %s", { B(true), I(4), S("x") }), "true and 4 x");
    EXPECT_EQ(format_arg_count(), 0);
}

TEST(Format, NullFormatGivesEmptyAndReleases)
{
    str out = str_from_cstr("old");
    // out is an argument and the destination at once. A null format must still empty it and
    // release both slots, or every such call would eat into the table.
    str_format2(out, nullptr, format_arg_int(1), format_arg_string(out));
    EXPECT_EQ(to_std(out), "");
    EXPECT_EQ(format_arg_count(), 0);
}

TEST(Format, FixedCountFamilyAndVarargsAgree)
{
    str a, b, c;
    str_format3(a, "%d-%s-%x", format_arg_int(10), format_arg_cstr("k"), format_arg_unsigned(0xBEEF));
    // The variadic form cannot see how many arguments follow, so the 3 must match the slots
    // passed.
    str_format(b, "%d-%s-%x", 3, format_arg_int(10), format_arg_cstr("k"), format_arg_unsigned(0xBEEF));
    str_format2_local(c, "%d-%s", format_arg_int(10), format_arg_cstr("k"));
    EXPECT_EQ(to_std(a), "10-k-beef");
    EXPECT_EQ(to_std(b), "10-k-beef");
    EXPECT_EQ(to_std(c), "10-k");
    str_format1_local(c, "<%j>", format_arg_bool(false));
    EXPECT_EQ(to_std(c), "<false>");
    // With no slots at all the format is still interpreted, so the doubled percent sign becomes
    // one.
    str_format0(c, "plain %%");
    EXPECT_EQ(to_std(c), "plain %");
    EXPECT_EQ(format_arg_count(), 0);

    // One argument per used count, more than a few dozen slots deep.
    str wide;
    // Each argument is its position modulo 10, so a skipped or swapped slot shows up as a break in
    // the counting digits.
    str_format33(wide, "%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d",
                 format_arg_int(0), format_arg_int(1), format_arg_int(2), format_arg_int(3),
                 format_arg_int(4), format_arg_int(5), format_arg_int(6), format_arg_int(7),
                 format_arg_int(8), format_arg_int(9), format_arg_int(0), format_arg_int(1),
                 format_arg_int(2), format_arg_int(3), format_arg_int(4), format_arg_int(5),
                 format_arg_int(6), format_arg_int(7), format_arg_int(8), format_arg_int(9),
                 format_arg_int(0), format_arg_int(1), format_arg_int(2), format_arg_int(3),
                 format_arg_int(4), format_arg_int(5), format_arg_int(6), format_arg_int(7),
                 format_arg_int(8), format_arg_int(9), format_arg_int(0), format_arg_int(1),
                 format_arg_int(2));
    EXPECT_EQ(to_std(wide), "012345678901234567890123456789012");
    EXPECT_EQ(format_arg_count(), 0);
}

TEST(Format, OutputMayBeAnArgument)
{
    str s = str_from_cstr("abc");
    // Both slots took their copy of "abc" before the call began to write s, so overwriting s
    // cannot change what they print.
    str_format2(s, "<%s|%s>", format_arg_string(s), format_arg_str_copy(s));
    EXPECT_EQ(to_std(s), "<abc|abc>");
    str f = str_from_cstr("%s%%");
    // Here f is output, format and argument together. The %s yields the argument "%s%%" untouched
    // and the %% adds one sign, giving "%s%%%"; a format read from f while f is being written
    // would break this, and so would expanding the inserted text again.
    str_format_list(f, f, { format_arg_string(f) });
    EXPECT_EQ(to_std(f), "%s%%%");
}

TEST(Format, DecimalMatchesSnprintf)
{
    rng r;
    for (int width = 0; width <= 12; width++) {
        for (int zero = 0; zero < 2; zero++) {
            // Width 0 is written as no width at all, so the outer loops also cover bare "%d" and
            // "%0d".
            std::string prefix = width == 0 ? (zero ? "%0" : "%") : (zero ? "%0" : "%") + std::to_string(width);
            std::string ours = prefix + "d";
            for (int n = 0; n < 200; n++) {
                uint64_t raw = r.value();
                int32_t i32 = static_cast<int32_t>(raw);
                uint32_t u32 = static_cast<uint32_t>(raw);
                int64_t i64 = static_cast<int64_t>(raw);
                // Every second round forces a value of zero or below. The mask makes the number
                // non-negative first, so negating it cannot overflow, and the extra 1 on alternate
                // rounds allows the smallest value, such as INT32_MIN, to be reached.
                if (n & 1) {
                    i32 = -(i32 & INT32_MAX) - (n & 2 ? 1 : 0);
                    i64 = -(i64 & INT64_MAX) - (n & 2 ? 1 : 0);
                }
                SCOPED_TRACE(ours + " of " + std::to_string(i64));
                str out;
                // Where C puts zeros after the sign, the fill here goes in front of it.
                auto want_signed = [&](long long v) {
                    // For -42 in width 5 the C library gives "-0042" while this formatter gives
                    // "00-42". The expectation is therefore built by hand: plain "-42" is 3 long,
                    // so 2 zeros go in front. A number that already fills the width stays as it
                    // is.
                    if (zero && v < 0) {
                        std::string plain = c_format("%lld", v);
                        int fill = width - static_cast<int>(plain.size());
                        return fill > 0 ? std::string(fill, '0') + plain : plain;
                    }
                    return c_format((prefix + "lld").c_str(), v);
                };
                str_format1(out, ours.c_str(), format_arg_int(i32));
                // ASSERT rather than EXPECT ends the test at the first mismatch, so a broken
                // conversion does not report thousands of values.
                ASSERT_EQ(to_std(out), want_signed(i32));
                str_format1(out, ours.c_str(), format_arg_i64(i64));
                ASSERT_EQ(to_std(out), want_signed(i64));
                // The slot's kind decides about the sign, not the letter: %d prints an unsigned
                // value as unsigned, so the reference uses "llu".
                str_format1(out, ours.c_str(), format_arg_unsigned(u32));
                ASSERT_EQ(to_std(out), c_format_u((prefix + "llu").c_str(), u32));
                str_format1(out, ours.c_str(), format_arg_u64(raw));
                ASSERT_EQ(to_std(out), c_format_u((prefix + "llu").c_str(), raw));
                str_format1(out, (prefix + "u").c_str(), format_arg_u64(raw));
                ASSERT_EQ(to_std(out), c_format_u((prefix + "llu").c_str(), raw));
            }
        }
    }
    EXPECT_EQ(format_arg_count(), 0);
}

TEST(Format, HexMatchesSnprintfWithWholeBytes)
{
    rng r;
    for (int width = 0; width <= 12; width++) {
        for (int zero = 0; zero < 2; zero++) {
            std::string prefix = width == 0 ? (zero ? "%0" : "%") : (zero ? "%0" : "%") + std::to_string(width);
            for (char letter : { 'x', 'X' }) {
                std::string ours = prefix + letter;
                for (int n = 0; n < 200; n++) {
                    uint32_t v = static_cast<uint32_t>(r.value());
                    SCOPED_TRACE(ours + " of " + std::to_string(v));
                    // C prints the fewest digits; here a byte always has two.
                    // The two agree unless an odd digit count meets a blank fill
                    // or a width that leaves no room for the extra zero.
                    std::string minimal = c_format_u(letter == 'x' ? "%llx" : "%llX", v);
                    // An odd count of digits means this formatter adds a leading zero: 5 is "5" in
                    // C and "05" here, and 0 becomes "00".
                    int odd = static_cast<int>(minimal.size() % 2);
                    std::string want;
                    // With zero fill and room to spare the added zero is lost among the others: 5
                    // under %03x is "005" either way. Under %3x C gives two blanks and "5", here
                    // it is one blank and "05", so that case needs the other branch.
                    if (!odd || (zero && width > static_cast<int>(minimal.size()))) {
                        want = c_format_u((prefix + "ll" + letter).c_str(), v);
                    } else {
                        std::string digits = "0" + minimal;
                        int fill = width - static_cast<int>(digits.size());
                        want = fill > 0 ? std::string(fill, zero ? '0' : ' ') + digits : digits;
                    }
                    str out;
                    str_format1(out, ours.c_str(), format_arg_unsigned(v));
                    ASSERT_EQ(to_std(out), want);
                    // A signed value with the same bits must print the same digits; hex never
                    // shows a minus sign.
                    str_format1(out, ours.c_str(), format_arg_int(static_cast<int32_t>(v)));
                    ASSERT_EQ(to_std(out), want);
                }
            }
        }
    }
    EXPECT_EQ(format_arg_count(), 0);
}

// Builds nested text by recursion, each level formatting the result of the level below: depth 0 is
// "leaf=0" and depth 1 is "(L leaf=0 1)".
static str inner_text(int depth)
{
    str out;
    if (depth == 0) {
        str_format2(out, "%s=%d", format_arg_cstr("leaf"), format_arg_int(0));
        return out;
    }
    // The slot for "L" or for depth may already be reserved when the recursive call runs,
    // depending on evaluation order. The inner call must release its own slots and leave these
    // alone.
    str_format3(out, "(%s %d %s)", format_arg_string(str_from_cstr("L")),
                format_arg_string(inner_text(depth - 1)), format_arg_int(depth));
    return out;
}

TEST(Format, NestedCallsKeepOuterSlots)
{
    str out;
    str_format3(out, "%s [%s] %s", format_arg_string(str_from_cstr("before")),
                format_arg_string(inner_text(3)), format_arg_string(str_from_cstr("after")));
    EXPECT_EQ(to_std(out), "before [(L (L (L leaf=0 1) 2) 3)] after");
    EXPECT_EQ(format_arg_count(), 0);

    // Outer slots that are still reserved while an inner call runs.
    int a = format_arg_string(str_from_cstr("outer"));
    int b = format_arg_int(77);
    str inner;
    str_format1(inner, "%d", format_arg_int(5));
    // The inner call has given back its single slot, while a and b are still reserved and intact
    // for the next call.
    EXPECT_EQ(format_arg_count(), 2);
    str_format3(out, "%s %d %s", a, b, format_arg_string(inner));
    EXPECT_EQ(to_std(out), "outer 77 5");
    EXPECT_EQ(format_arg_count(), 0);
}

TEST(Format, FullTableRefusesWithoutCorruptingOuterCall)
{
    // An outer call holding all but two slots; its last argument is built by
    // a call with five arguments, three of which find no slot.
    std::vector<int> outer;
    std::string want;
    std::string format;
    // Two slots stay free, and every slot holds a different text, v0 to v253, so an overwritten
    // one is visible in the result.
    for (int i = 0; i < FORMAT_SLOT_COUNT - 2; i++) {
        std::string text = "v" + std::to_string(i);
        outer.push_back(format_arg_string(from_std(text)));
        want += text + ",";
        format += "%s,";
    }
    // Reserved one by one: the order of evaluation of call arguments is open.
    int inner_slots[5];
    inner_slots[0] = format_arg_string(str_from_cstr("a"));
    inner_slots[1] = format_arg_int(1);
    inner_slots[2] = format_arg_string(str_from_cstr("b"));
    inner_slots[3] = format_arg_int(2);
    inner_slots[4] = format_arg_cstr("c");
    // The first two reservations took the last free slots, so the third is the first to be
    // refused.
    EXPECT_EQ(inner_slots[2], -1);
    str inner;
    str_format_slots(inner, "%s|%d|%s|%d|%s", inner_slots, 5);
    EXPECT_EQ(to_std(inner), "a|1|||");
    // Five numbers were passed but only two were real slots. Releasing five would take three away
    // from the outer call, whose texts are checked below.
    EXPECT_EQ(format_arg_count(), FORMAT_SLOT_COUNT - 2);
    // The slots released by the inner call are usable at once, so the outer call's last argument
    // fits.
    outer.push_back(format_arg_string(inner));
    want += "a|1|||";
    format += "%s";

    str out;
    str_format_slots(out, format.c_str(), outer.data(), static_cast<int>(outer.size()));
    EXPECT_EQ(to_std(out), want);
    EXPECT_EQ(format_arg_count(), 0);

    // Every slot taken: the next reservations are refused and print nothing.
    std::vector<int> all;
    for (int i = 0; i < FORMAT_SLOT_COUNT; i++) all.push_back(format_arg_int(i));
    EXPECT_EQ(format_arg_string(str_from_cstr("x")), -1);
    // The kinds that hold a heap copy are refused in the same way as plain integers.
    EXPECT_EQ(format_arg_record(socket_address()), -1);
    all.push_back(format_arg_int(999));
    EXPECT_EQ(all.back(), -1);
    EXPECT_EQ(format_arg_count(), FORMAT_SLOT_COUNT);
    // Passes the slots 254 and 255 and the refused -1. Two numbers print, the third leaves nothing
    // after the blank, and only two slots are released.
    str_format_slots(out, "%d %d %d", &all[FORMAT_SLOT_COUNT - 2], 3);
    EXPECT_EQ(to_std(out), "254 255 ");
    EXPECT_EQ(format_arg_count(), FORMAT_SLOT_COUNT - 2);
    // One directive for 254 slots: only the first value is printed, yet all of them are released.
    str_format_slots(out, "%d", all.data(), FORMAT_SLOT_COUNT - 2);
    EXPECT_EQ(to_std(out), "0");
    EXPECT_EQ(format_arg_count(), 0);
    // The table is usable again.
    str_format1(out, "%s", format_arg_string(str_from_cstr("ok")));
    EXPECT_EQ(to_std(out), "ok");
}

TEST(Format, EachThreadHasItsOwnTable)
{
    // Stays reserved while the other thread runs, so a shared table would show up there as a count
    // of 1.
    int mine = format_arg_string(str_from_cstr("main"));
    int other_count = -1;
    std::string other_text;
    std::thread t([&] {
        other_count = format_arg_count();
        str out;
        str_format2(out, "%s %d", format_arg_cstr("thread"), format_arg_int(2));
        other_text = to_std(out);
    });
    // The join has to come before the results are read, as the thread writes other_count and
    // other_text without a lock.
    t.join();
    EXPECT_EQ(other_count, 0);
    EXPECT_EQ(other_text, "thread 2");
    str out;
    str_format1(out, "%s", mine);
    EXPECT_EQ(to_std(out), "main");
    EXPECT_EQ(format_arg_count(), 0);
}

TEST(Format, HugeWidthIsBounded)
{
    str out;
    // The width has twenty digits, more than a 64-bit integer can hold. It must be capped at 4096
    // and not wrap around: 4095 blanks and the digit in the last place.
    str_format1(out, "%99999999999999999999d", format_arg_int(1));
    EXPECT_EQ(string_length(out), 4096);
    EXPECT_EQ(string_char_at(out, 4095), '1');
    EXPECT_EQ(format_arg_count(), 0);
}
