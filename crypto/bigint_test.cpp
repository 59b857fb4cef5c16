// Big integers against python3's integers on a table of pseudo-random
// operands (signs, zero, all-ones words that carry across every word,
// powers of two, sizes from one word to 8000 bits), and the conversion,
// shift, remainder, inverse and exponentiation edge cases.
#include "crypto/bigint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "core/shell_test_util.h"
#include "core/test_util.h"

namespace {

// Signed hexadecimal as python prints it: "-" for negatives, no leading
// zeros, "0" for zero.
std::string hex_of(const bigint& v)
{
    // With a minimum length of 0, zero comes back as no bytes at all, so the search below finds
    // nothing and "0" is supplied. Whole bytes can still leave one leading zero digit: 258 arrives
    // as "0102" and becomes "102".
    std::string h = to_hex(to_std(bigint_to_bytes(v, 0)));
    size_t first = h.find_first_not_of('0');
    h = first == std::string::npos ? "0" : h.substr(first);
    // A zero that wrongly kept sign 1 would print as "-0" and fail against python's "0", so each
    // comparison also checks the sign of zero.
    return (v.sign == 1 ? "-" : "") + h;
}

// Reads back what hex_of writes. Two digits make one byte, so an odd count gets a leading zero:
// "-102" loses its sign, becomes "0102" and is negated at the end. The digits themselves carry no
// sign, so the parsed value starts out non-negative.
bigint from_hex_value(const std::string& text)
{
    bool negative = !text.empty() && text[0] == '-';
    std::string h = negative ? text.substr(1) : text;
    if (h.size() % 2 == 1)
        h = "0" + h;
    bigint v = bigint_from_bytes(from_std(from_hex(h)));
    return negative ? bigint_negate(v) : v;
}

// The normalised-form invariant every result keeps.
void expect_normalised(const bigint& v)
{
    // The magnitude is a run of 32-bit words with the least significant first, so the last four
    // bytes are the top word. That word must not be zero, and the value zero must be an empty
    // magnitude with sign 0. Otherwise the same number would have several representations.
    int length = string_length(v.magnitude);
    EXPECT_EQ(length % 4, 0);
    if (length == 0)
        EXPECT_EQ(v.sign, 0);
    else
        EXPECT_NE(string_char_at(v.magnitude, length - 1) | string_char_at(v.magnitude, length - 2) |
                      string_char_at(v.magnitude, length - 3) | string_char_at(v.magnitude, length - 4),
                  0);
}

// A value of the given word count and shape, as hexadecimal.
std::string operand_hex(int words, int shape, uint64_t seed)
{
    // Callers compare with exactly "0" before putting a minus sign in front, so zero needs this
    // one spelling.
    if (words == 0)
        return "0";
    std::string bytes;
    // Shape 3 needs a separate top and low word. With one word, words - 2 would be -1 and turn
    // into a huge size_t, so a random operand is used instead.
    if (shape == 3 && words < 2)
        shape = 0;
    switch (shape) {
    case 0: // random
        bytes = pseudo_random(static_cast<size_t>(words) * 4, seed);
        break;
    case 1: // all ones: every addition carries through every word
        bytes = std::string(static_cast<size_t>(words) * 4, '\xff');
        break;
    case 2: // a power of two
        // Bytes are most significant first. Two words with seed 3 give 08 followed by seven zero
        // bytes, which is 2^59.
        bytes = std::string(1, static_cast<char>(1 << (seed % 8))) +
                std::string(static_cast<size_t>(words) * 4 - 1, '\0');
        break;
    default: // a top word, zeros, and a low word: long borrows
        bytes = pseudo_random(4, seed) + std::string(static_cast<size_t>(words - 2) * 4, '\0') +
                pseudo_random(4, seed + 1);
        break;
    }
    // A nonzero first byte keeps the top word nonzero, so the operand really has the requested
    // number of words. The text may then start with "01", which both python's int and
    // from_hex_value accept.
    if (bytes[0] == '\0')
        bytes[0] = 1;
    return to_hex(bytes);
}

// Python floors its division and remainder, so the script rebuilds the sign rules expected here
// from absolute values. tdiv cuts towards zero: -7 by 2 gives -3, where // would give -4. smod(-7,
// 5) starts from 7 % 5 = 2 and, as the signs differ, returns 5 - 2 = 3. Shifts move the magnitude,
// so -1 >> 1 is 0. inv gives the result the sign of a, and 0 when there is no inverse.
const char* python_reference =
    "import sys\n"
    "def tdiv(a, b):\n"
    "    if b == 0: return 0\n"
    "    q = abs(a) // abs(b)\n"
    "    return -q if (a < 0) != (b < 0) else q\n"
    "def smod(a, m):\n"
    "    if m == 0: return 0\n"
    "    r = abs(a) % abs(m)\n"
    "    if (a < 0) != (m < 0) and r != 0: r = abs(m) - r\n"
    "    return r\n"
    "def sgn(a, v): return -v if a < 0 else v\n"
    "def inv(a, m):\n"
    "    try: x = pow(abs(a), -1, m)\n"
    "    except ValueError: return 0\n"
    "    return -x if a < 0 else x\n"
    "ops = {\n"
    "  'add': lambda a, b: a + b, 'sub': lambda a, b: a - b, 'mul': lambda a, b: a * b,\n"
    "  'div': tdiv, 'mod': smod, 'gt': lambda a, b: int(a > b), 'eq': lambda a, b: int(a == b),\n"
    "  'shl': lambda a, n: sgn(a, abs(a) << n), 'shr': lambda a, n: sgn(a, abs(a) >> n),\n"
    "  'exp': lambda b, e, m: pow(b, e, m), 'inv': inv,\n"
    "}\n"
    "for line in sys.stdin:\n"
    "    f = line.split()\n"
    "    r = ops[f[0]](*[int(x, 16) for x in f[1:]])\n"
    "    print(format(r, 'x'))\n";

// Runs the reference over the lines of input; one result line each, or
// none when python3 is missing.
std::vector<std::string> python_results(const std::vector<std::string>& input)
{
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // script before python reads it.
    std::ofstream("bigint_reference.py") << python_reference;
    {
        // The inner scope closes this file before the command runs. Without it the last buffered
        // lines might still be missing from what python reads.
        std::ofstream cases("bigint_cases.txt");
        for (const std::string& line : input)
            cases << line << "\n";
    }
    return lines_of(run_checked("python3 bigint_reference.py < bigint_cases.txt"));
}

// Runs the operation that python's ops table holds under the same name and prints the result in
// the same form. Comparisons become "1" or "0" because the script converts its booleans with int.
// Only the shifts use count; the others take their operands from v, which must hold as many as the
// operation needs.
std::string ours(const std::string& op, const std::vector<bigint>& v, int count)
{
    if (op == "add")
        return hex_of(bigint_add(v[0], v[1]));
    if (op == "sub")
        return hex_of(bigint_sub(v[0], v[1]));
    if (op == "mul")
        return hex_of(bigint_mul(v[0], v[1]));
    if (op == "div")
        return hex_of(bigint_div(v[0], v[1]));
    if (op == "mod")
        return hex_of(bigint_mod(v[0], v[1]));
    if (op == "gt")
        return bigint_greater(v[0], v[1]) ? "1" : "0";
    if (op == "eq")
        return bigint_equals(v[0], v[1]) ? "1" : "0";
    if (op == "shl")
        return hex_of(bigint_shift_left(v[0], count));
    if (op == "shr")
        return hex_of(bigint_shift_right(v[0], count));
    if (op == "exp")
        return hex_of(bigint_mod_exp(v[0], v[1], v[2]));
    if (op == "inv")
        return hex_of(bigint_inverse(v[0], v[1]));
    // Cannot equal a hexadecimal result, so an operation missing from this chain fails its
    // comparison.
    return "?";
}

// One line of python input together with the matching call of ours. The operation name has to
// exist on both sides.
struct reference_case {
    std::string op;
    // Signed hexadecimal text in argument order. Shift counts are written in hexadecimal too,
    // because the script parses each operand with base 16.
    std::vector<std::string> operands;
};

// All cases are collected first and sent through one python process. Result line i then belongs to
// case i, so the order of cases must not change between writing and comparing.
TEST(Bigint, ArithmeticMatchesPython)
{
    // Counts of 32-bit words. The 0 entry supplies zero operands and with them division by zero;
    // 250 words are the 8000 bits.
    static const int sizes[] = { 0, 1, 2, 3, 5, 8, 17, 33, 64, 65, 130, 250 };
    std::vector<reference_case> cases;
    uint64_t seed = 1;
    for (int wa : sizes) {
        for (int wb : sizes) {
            for (int shape = 0; shape < 4; shape++) {
                seed++;
                std::string a = operand_hex(wa, shape, seed * 7);
                std::string b = operand_hex(wb, (shape + seed) % 4, seed * 13);
                // The two sign rules have periods 3 and 5, so any 15 consecutive seeds contain all
                // four sign combinations. Zero stays unsigned, since the normalised form has no
                // negative zero.
                std::string sa = (seed % 3 == 0 && a != "0") ? "-" + a : a;
                std::string sb = (seed % 5 < 2 && b != "0") ? "-" + b : b;
                for (const char* op : { "add", "sub", "mul", "div", "mod", "gt" })
                    cases.push_back({ op, { sa, sb } });
                // The same text twice, so the expected answer is 1, also for zero. Unequal pairs
                // are covered in InspectsAndCompares.
                if (shape == 0)
                    cases.push_back({ "eq", { sa, sa } });
            }
        }
        // Counts on both sides of a word boundary, whole words (32 and 64), two words plus 31 bits
        // (95), and 200, which shifts operands of up to five words (160 bits) right down to zero.
        for (int count : { 0, 1, 31, 32, 33, 64, 95, 200 }) {
            std::string a = operand_hex(wa, static_cast<int>(seed % 4), seed);
            std::string sa = count % 2 == 1 && a != "0" ? "-" + a : a;
            char n[16];
            // Count 32 is sent as "20"; the comparison loop below reads it back with base 16.
            snprintf(n, sizeof n, "%x", count);
            cases.push_back({ "shl", { sa, n } });
            cases.push_back({ "shr", { sa, n } });
            seed++;
        }
    }
    std::vector<std::string> input;
    for (const reference_case& c : cases) {
        std::string line = c.op;
        for (const std::string& x : c.operands)
            line += " " + x;
        input.push_back(line);
    }
    std::vector<std::string> want = python_results(input);
    if (want.empty())
        GTEST_SKIP() << "python3 is not available";
    // Results are matched by position. A different number of lines would pair them with the wrong
    // cases or index past the end of want.
    ASSERT_EQ(want.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(input[i]);
        const reference_case& c = cases[i];
        std::vector<bigint> v;
        int count = 0;
        // The shift functions take a plain int count, so the second operand is parsed as a number
        // and not as a bigint.
        if (c.op == "shl" || c.op == "shr") {
            v.push_back(from_hex_value(c.operands[0]));
            count = std::stoi(c.operands[1], nullptr, 16);
        } else {
            for (const std::string& x : c.operands)
                v.push_back(from_hex_value(x));
        }
        // Stops at the first mismatch; the trace shows the input line, which can be fed to the
        // script by itself.
        ASSERT_EQ(ours(c.op, v, count), want[i]);
    }
    // The invariant on a few results of each kind.
    bigint a = from_hex_value("-" + operand_hex(9, 1, 3));
    bigint b = from_hex_value(operand_hex(9, 1, 3));
    // a is -b with nine words of ones, 288 bits. The sum and the difference cancel to zero, a / b
    // shrinks to -1 in one word, the shift by 400 clears every bit, and the remainder is zero.
    // Results like these must drop words or a sign to stay normalised.
    for (const bigint& r : { bigint_add(a, b), bigint_sub(b, b), bigint_mul(a, bigint_zero),
                             bigint_div(a, b), bigint_shift_right(a, 400), bigint_negate(bigint_zero),
                             bigint_mod(a, b) })
        expect_normalised(r);
}

TEST(Bigint, ModularOperationsMatchPython)
{
    std::vector<reference_case> cases;
    uint64_t seed = 1000;
    // Odd and even moduli from one word to 4096 bits; the exponents of the
    // larger ones stay short to keep the sanitizer build quick.
    static const struct { int modulus_words; int exponent_words; } shapes[] = {
        { 1, 1 }, { 1, 3 }, { 2, 2 }, { 3, 4 }, { 5, 5 }, { 8, 8 }, { 16, 16 },
        { 32, 32 }, { 33, 4 }, { 64, 2 }, { 128, 1 },
    };
    for (const auto& s : shapes) {
        // Variant 0 is an odd random modulus. Variant 1 leaves the modulus's parity to chance and
        // takes a base three words longer, which has to be reduced. Variant 2 has an odd modulus
        // and a negative base. Variant 3 uses all ones for modulus and exponent, so each exponent
        // bit is set.
        for (int variant = 0; variant < 4; variant++) {
            seed++;
            std::string m = operand_hex(s.modulus_words, variant == 3 ? 1 : 0, seed);
            // The last hexadecimal digit holds the low four bits, so replacing it with an odd
            // digit makes the modulus odd without changing its length.
            if (variant % 2 == 0) // odd modulus
                m.back() = "13579bdf"[seed % 8];
            std::string base = operand_hex(s.modulus_words + (variant == 1 ? 3 : 0), 0, seed + 5);
            if (variant == 2)
                base = "-" + base;
            std::string e = operand_hex(s.exponent_words, variant == 3 ? 1 : 0, seed + 9);
            cases.push_back({ "exp", { base, e, m } });
            // Inverses are compared digit for digit only for odd moduli; even ones may give
            // another representative and have their own test. If the random a and m share a
            // factor, python prints 0 and ours must as well.
            if (variant % 2 == 0 && s.modulus_words <= 64) {
                std::string a = operand_hex(s.modulus_words, 0, seed + 11);
                cases.push_back({ "inv", { a, m } });
                cases.push_back({ "inv", { "-" + a, m } });
            }
        }
    }
    // A shared factor: 3 * 7 has no inverse modulo 3 * 11.
    cases.push_back({ "inv", { "15", "21" } });
    std::vector<std::string> input;
    // An inverse has two operands and an exponentiation three: base, exponent, modulus, in the
    // order the python lambda takes them.
    for (const reference_case& c : cases)
        input.push_back(c.op + " " + c.operands[0] + " " + c.operands[1] +
                        (c.operands.size() > 2 ? " " + c.operands[2] : ""));
    std::vector<std::string> want = python_results(input);
    if (want.empty())
        GTEST_SKIP() << "python3 is not available";
    ASSERT_EQ(want.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(input[i]);
        std::vector<bigint> v;
        for (const std::string& x : cases[i].operands)
            v.push_back(from_hex_value(x));
        EXPECT_EQ(ours(cases[i].op, v, 0), want[i]);
    }
}

// An even modulus may give an inverse outside 0 .. m - 1; it must still be
// one.
TEST(Bigint, InverseModuloEvenNumbers)
{
    // The texts are hexadecimal: "40" is 64, which shares no factor with 5, while "64" is 100 and
    // does. "10001" is 65537.
    static const struct { const char* a; const char* m; bool exists; } rows[] = {
        { "3", "8", true }, { "7", "100", true }, { "-5", "40", true }, { "-5", "64", false }, { "2", "4", false },
        { "6", "9", false }, { "10001", "c0ffee00000000000000000000000000000000001000", true },
        { "b", "ffffffffffffffffffffffffffffffff00000000000000000000000000000000", true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.a) + " mod " + r.m);
        bigint a = from_hex_value(r.a);
        bigint m = from_hex_value(r.m);
        bigint x = bigint_inverse(a, m);
        // Zero stands for "no inverse". It cannot be mistaken for a real one, because 0 times a is
        // never 1 modulo m > 1.
        if (!r.exists) {
            EXPECT_TRUE(bigint_is_zero(x));
            continue;
        }
        // Checks the defining property instead of one fixed value. For 3 modulo 8 both 3 and -5
        // pass: 9 mod 8 is 1, and -15 mod 8 is 8 - 7 = 1.
        EXPECT_EQ(hex_of(bigint_mod(bigint_mul(x, a), m)), "1") << "inverse " << hex_of(x);
    }
}

TEST(Bigint, ConvertsBytes)
{
    // Input bytes are most significant first. The explicit lengths are needed because the literals
    // contain zero bytes, where a plain conversion would stop. Leading zeros do not count towards
    // the words: nine bytes ending in ff make one word, while five significant bytes make two.
    static const struct { std::string in; int words; std::string out_minimal; } from_rows[] = {
        { std::string("\0\0\1", 3), 1, "01" },
        { "", 0, "" },
        { std::string("\1\2", 2), 1, "0102" },
        { std::string("\1\0\0\0\0", 5), 2, "0100000000" },
        { std::string("\0\0\0\0\0\0\0\0\xff", 9), 1, "ff" },
        { std::string("\x80\0\0\0\0\0\0\0", 8), 2, "8000000000000000" },
    };
    for (const auto& r : from_rows) {
        SCOPED_TRACE(to_hex(r.in));
        bigint v = bigint_from_bytes(from_std(r.in));
        EXPECT_EQ(bigint_word_count(v), r.words);
        // The byte length covers whole words, so the value 1 reports 4 although its minimal
        // encoding is one byte.
        EXPECT_EQ(bigint_byte_length(v), 4 * r.words);
        EXPECT_EQ(v.sign, 0);
        EXPECT_EQ(to_hex(to_std(bigint_to_bytes(v, 0))), r.out_minimal);
    }
    // The minimum length only adds zeros in front and does not cut: "0102" stays two bytes for 0
    // and becomes three for 3. Zero has no bytes of its own, so its output is padding alone.
    static const struct { const char* value; int min_length; std::string want; } to_rows[] = {
        { "0", 0, "" },
        { "0", 4, "00000000" },
        { "0102", 0, "0102" },
        { "0102", 3, "000102" },
        { "-0102", 2, "0102" }, // the sign is not written
        { "aa0000000000000000000000000000000000000000000000000000000000000001", 32,
          "aa0000000000000000000000000000000000000000000000000000000000000001" },
    };
    for (const auto& r : to_rows) {
        SCOPED_TRACE(std::string(r.value) + " length " + std::to_string(r.min_length));
        EXPECT_EQ(to_hex(to_std(bigint_to_bytes(from_hex_value(r.value), r.min_length))), r.want);
    }
    // Small integers, the extremes included.
    EXPECT_EQ(hex_of(bigint_from_int(-1)), "-1");
    // The magnitude 2^31 does not fit in an int, so it cannot be formed by negating the argument
    // as an int.
    EXPECT_EQ(hex_of(bigint_from_int(INT32_MIN)), "-80000000");
    // With the top bit set, the value must stay positive and not turn into -1.
    EXPECT_EQ(hex_of(bigint_from_uint(0xffffffffu)), "ffffffff");
    EXPECT_TRUE(string_is_empty(bigint_from_int(0).magnitude));
    EXPECT_EQ(bigint_from_int(0).sign, 0);
}

TEST(Bigint, InspectsAndCompares)
{
    // 2^32 is the smallest value with a second word: its only set bit is bit 32, so its length is
    // 33. Bit positions above the value or below zero read as clear.
    bigint two32 = bigint_shift_left(bigint_one, 32);
    EXPECT_EQ(bigint_bit_length(two32), 33);
    EXPECT_EQ(bigint_bit_length(bigint_zero), 0);
    EXPECT_TRUE(bigint_bit(two32, 32));
    EXPECT_FALSE(bigint_bit(two32, 31));
    EXPECT_FALSE(bigint_bit(two32, 64));
    EXPECT_FALSE(bigint_bit(two32, -1));
    EXPECT_TRUE(bigint_is_even(bigint_zero));
    // Parity comes from the magnitude, so the sign does not matter.
    EXPECT_TRUE(bigint_is_odd(bigint_from_int(-3)));

    // "100000005" has 5 in its low word and a second word above it, so a comparison of the low
    // word alone would wrongly report equality with 5. The last row needs the magnitude of
    // INT32_MIN, which no positive int can hold.
    static const struct { const char* a; int v; bool equal; } int_rows[] = {
        { "0", 0, true }, { "5", 5, true }, { "-5", -5, true }, { "5", -5, false },
        { "-5", 5, false }, { "100000005", 5, false }, { "0", 1, false }, { "1", 0, false },
        { "-80000000", INT32_MIN, true },
    };
    for (const auto& r : int_rows) {
        SCOPED_TRACE(std::string(r.a) + " vs " + std::to_string(r.v));
        EXPECT_EQ(bigint_equals_int(from_hex_value(r.a), r.v), r.equal);
        EXPECT_EQ(bigint_not_equals_int(from_hex_value(r.a), r.v), !r.equal);
    }
    // Order by sign first, reversed for two negatives.
    static const char* ordered[] = { "-100000000", "-ffffffff", "-1", "0", "1", "ffffffff",
                                     "100000000" };
    // The array is in ascending order, so comparing the indices gives the expected answer for each
    // of the 49 pairs. -100000000 sits below -ffffffff: between two negatives, the one with more
    // words is the smaller.
    for (size_t i = 0; i < 7; i++) {
        for (size_t j = 0; j < 7; j++) {
            SCOPED_TRACE(std::string(ordered[i]) + " vs " + ordered[j]);
            bigint a = from_hex_value(ordered[i]);
            bigint b = from_hex_value(ordered[j]);
            EXPECT_EQ(bigint_greater(a, b), i > j);
            EXPECT_EQ(bigint_less(a, b), i < j);
            EXPECT_EQ(bigint_greater_equal(a, b), i >= j);
            EXPECT_EQ(bigint_less_equal(a, b), i <= j);
            EXPECT_EQ(bigint_equals(a, b), i == j);
        }
    }
}

TEST(Bigint, TrimsMagnitudes)
{
    // These bytes are the stored form, least significant word first. In the first row the zero top
    // word goes and 4 bytes remain. Where nothing remains, the sign must be cleared too, as in the
    // second and last rows.
    static const struct { std::string bytes; uint8_t sign; int want_length; uint8_t want_sign; } rows[] = {
        { std::string("\1\0\0\0\0\0\0\0", 8), 1, 4, 1 },
        { std::string("\0\0\0\0", 4), 1, 0, 0 },
        { std::string("\1\0\0\0\7", 5), 0, 4, 0 }, // a partial word is cut
        { std::string("\1\2", 2), 1, 0, 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(to_hex(r.bytes));
        // The fields are set by hand because bigint_from_bytes already returns a trimmed value.
        bigint v;
        v.sign = r.sign;
        v.magnitude = from_std(r.bytes);
        bigint_trim(v);
        EXPECT_EQ(string_length(v.magnitude), r.want_length);
        EXPECT_EQ(v.sign, r.want_sign);
    }
}

TEST(Bigint, EdgeCasesOfDivisionAndRemainder)
{
    bigint v = from_hex_value("123456789abcdef0123456789");
    EXPECT_TRUE(bigint_is_zero(bigint_mod(v, v)));
    EXPECT_TRUE(bigint_equals(bigint_div(v, v), bigint_one));
    // A zero divisor yields zero for quotient and remainder alike, matching tdiv and smod in the
    // python script.
    EXPECT_TRUE(bigint_is_zero(bigint_div(v, bigint_zero)));
    EXPECT_TRUE(bigint_is_zero(bigint_mod(v, bigint_zero)));
    // 7 mod 5 is 2, and the signs differ, so the result is 5 - 2 = 3 with sign 0.
    bigint r = bigint_mod(bigint_from_int(-7), bigint_from_int(5));
    EXPECT_EQ(hex_of(r), "3");
    EXPECT_EQ(r.sign, 0);
    // A negative multiple leaves no remainder (not the modulus itself).
    EXPECT_EQ(hex_of(bigint_mod(bigint_from_int(-10), bigint_from_int(5))), "0");
    // Division cuts towards zero: -4.5 becomes -4, not -5.
    EXPECT_EQ(hex_of(bigint_div_small(bigint_from_int(-9), 2)), "-4");
    EXPECT_EQ(hex_of(bigint_div_small(bigint_from_int(100), 7)), "e");
    EXPECT_EQ(bigint_negate(bigint_zero).sign, 0);
    // Shifts by whole words and beyond the value.
    bigint one_word = bigint_from_uint(0x80000001u);
    EXPECT_EQ(hex_of(bigint_shift_left(one_word, 32)), "8000000100000000");
    EXPECT_EQ(hex_of(bigint_shift_left(one_word, 64)), "800000010000000000000000");
    EXPECT_EQ(hex_of(bigint_shift_right(bigint_shift_left(one_word, 64), 64)), "80000001");
    // The value has 32 bits, so a shift by one word and one bit leaves nothing.
    EXPECT_TRUE(bigint_is_zero(bigint_shift_right(one_word, 33)));
    // The magnitude 1 shifts to zero and the sign must go with it; an arithmetic shift of a two's
    // complement -1 would stay -1.
    EXPECT_EQ(bigint_shift_right(bigint_from_int(-1), 1).sign, 0);
    EXPECT_TRUE(bigint_equals(bigint_shift_left(one_word, 0), one_word));
    // A negative count leaves the value as it is and does not shift the other way.
    EXPECT_TRUE(bigint_equals(bigint_shift_right(one_word, -3), one_word));
}

// The table reduction against long values, including one above the bound
// where its rounds alone are not exact.
TEST(Bigint, LongReductionsAreExact)
{
    bigint m = bigint_from_bytes(from_std(pseudo_random(32, 77)));
    bigint a = bigint_from_bytes(from_std(pseudo_random(72, 78)));
    // Compare the table path with the bitwise division's remainder.
    bigint q = bigint_div(a, m);
    bigint want = bigint_sub(a, bigint_mul(q, m));
    EXPECT_TRUE(bigint_equals(bigint_mod(a, m), want));

    bigint m255 = bigint_add(bigint_shift_left(bigint_one, 255), bigint_one);
    // Modulo 2^255 + 1, 2^255 is congruent to -1, so the 2^479 term turns into -2^224. The result
    // is already between 0 and the modulus.
    bigint x = bigint_mul(bigint_shift_left(bigint_one, 240),
                          bigint_add(bigint_shift_left(bigint_one, 239), bigint_one));
    // 2^479 + 2^240 mod 2^255 + 1 = 2^240 - 2^224 (2^479 = 2^224 * 2^255).
    bigint expect = bigint_sub(bigint_shift_left(bigint_one, 240), bigint_shift_left(bigint_one, 224));
    EXPECT_EQ(hex_of(bigint_mod(x, m255)), hex_of(expect));

    // Values far above the table's bound: all-ones words over moduli with
    // a small and a large top word (the latter's T[31] gains a word).
    for (const char* modulus : { "1000000000000000000000000000000000000000000000003",
                                 "80000000000000000000000000000000000000000000000000000001",
                                 "fffffffffffffffffffffffffffffffffffffffffffffffd" }) {
        bigint m_hex = from_hex_value(modulus);
        for (int words : { 8, 9, 20, 41, 100 }) {
            SCOPED_TRACE(std::string(modulus) + " " + std::to_string(words));
            bigint big = bigint_from_bytes(from_std(std::string(static_cast<size_t>(words) * 4, '\xff')));
            bigint r = bigint_mod(big, m_hex);
            // Both checks are needed. The identity q m + r = big would also hold with a quotient
            // one too small and a remainder one modulus too large; the bound excludes that.
            EXPECT_TRUE(bigint_less(r, m_hex));
            EXPECT_TRUE(bigint_equals(bigint_add(bigint_mul(bigint_div(big, m_hex), m_hex), r), big));
        }
    }
}

TEST(Bigint, ExponentiationEdgeCases)
{
    bigint m = from_hex_value("f123456789abcdef1");
    EXPECT_TRUE(bigint_equals(bigint_power_mod(from_hex_value("1234"), bigint_zero, m), bigint_one));
    EXPECT_TRUE(bigint_equals(bigint_mod_exp(from_hex_value("1234"), bigint_zero, m), bigint_one));
    // The base is a multiple of m, so it reduces to zero, and zero to a positive power stays zero.
    EXPECT_TRUE(bigint_is_zero(bigint_mod_exp(bigint_mul(m, from_hex_value("abc")),
                                              from_hex_value("ffff"), m)));
    // m - 1 squares to 1, so the loop ends after the first bit; the result
    // still follows the exponent's parity.
    bigint minus_one = bigint_sub(m, bigint_one);
    // m - 1 is congruent to -1: the odd exponent gives m - 1 back, the even one below gives 1.
    EXPECT_TRUE(bigint_equals(bigint_mod_exp(minus_one, from_hex_value("ffffffffffff"), m), minus_one));
    EXPECT_TRUE(bigint_equals(bigint_mod_exp(minus_one, from_hex_value("fffffffffffe"), m), bigint_one));
    // A zero modulus ends with zero; a negative one acts as its magnitude.
    EXPECT_TRUE(bigint_is_zero(bigint_mod_exp(from_hex_value("5"), from_hex_value("3"), bigint_zero)));
    // 5^3 = 125 = 17 * 7 + 6.
    EXPECT_EQ(hex_of(bigint_mod_exp(from_hex_value("5"), from_hex_value("3"), bigint_from_int(-7))), "6");
    // Inverse rows of the small cases.
    EXPECT_EQ(hex_of(bigint_inverse(bigint_from_int(3), bigint_from_int(7))), "5");
    // 6 and 9 share the factor 3, and 2 and 4 below share 2, so no inverse exists.
    EXPECT_TRUE(bigint_is_zero(bigint_inverse(bigint_from_int(6), bigint_from_int(9))));
    EXPECT_TRUE(bigint_is_zero(bigint_inverse(bigint_from_int(2), bigint_from_int(4))));
    EXPECT_TRUE(bigint_is_zero(bigint_inverse(bigint_zero, bigint_from_int(7))));
    // 3 and 7 have no common factor, so the zero comes from the modulus's sign. This differs from
    // bigint_mod_exp, which uses the magnitude of a negative modulus.
    EXPECT_TRUE(bigint_is_zero(bigint_inverse(bigint_from_int(3), bigint_from_int(-7))));
    EXPECT_TRUE(bigint_is_zero(bigint_inverse(bigint_from_int(3), bigint_zero)));
}

TEST(Bigint, ArbitraryMagnitudeBytesAreReadSafely)
{
    // A magnitude that is not whole words (set by hand) must not be read
    // past its end.
    bigint odd;
    // The first four bytes are one word holding 5; the 09 after them is an incomplete word that
    // the functions below must ignore.
    odd.magnitude = from_std(std::string("\x05\x00\x00\x00\x09", 5));
    EXPECT_EQ(bigint_word_count(odd), 1);
    EXPECT_EQ(hex_of(bigint_add(odd, bigint_one)), "6");
    EXPECT_EQ(to_hex(to_std(bigint_to_bytes(odd, 0))), "05");
    EXPECT_EQ(bigint_bit_length(odd), 3);
    // Bit 32 would be the lowest bit of the leftover 09, which is set, so a true result here would
    // mean the partial word was read.
    EXPECT_FALSE(bigint_bit(odd, 32));
}

} // namespace
