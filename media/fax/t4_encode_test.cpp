#include "media/fax/t4_encode.h"

#include <gtest/gtest.h>
#include "media/fax/fax_test_util.h"
#include "media/fax/t4_codes.h"
#include "runtime/log_test_util.h"

namespace {

using fax_test::bits_text;

std::string zeros(int n) { return std::string(static_cast<size_t>(n), '0'); }

// The bits a page of these rows codes to: each line, RTC, 0s to a byte.
std::string page_bits(const std::string& lines)
{
    std::string all = lines;
    for (int i = 0; i < 6; i++)
        all += fax_test::eol();
    while (all.size() % 8 != 0)
        all += '0';
    return all;
}

// One 1728-pixel row: white then black from column first_black on (none
// when first_black is 1728), or the reverse.
str row_with(int first_black, bool black_first)
{
    str row = str_fill_byte(black_first ? 0xFF : 0, 216);
    for (int x = first_black; x < 1728; x++)
        set_char_at(row, x / 8, static_cast<uint8_t>(string_char_at(row, x / 8) ^ (0x80 >> (x % 8))));
    return row;
}

std::string code_page(const str& bitmap, int width, int height)
{
    t4_encoder e;
    t4_encoder_init(e, bitmap, width, height);
    return bits_text(to_std(t4_encode_page(e)));
}

} // namespace

TEST(T4Encode, RowsCodeToTheirRunsAndFill)
{
    const std::string eol = fax_test::eol();
    static const struct {
        const char* name;
        int first_black;
        bool black_first;
        const char* data; // the line's code words after the EOL
    } rows[] = {
        // white make-up 1728, terminating 0
        { "all white", 1728, false, "010011011" "00110101" },
        // white 0, black 1, white 1664 + 63
        { "black first pixel", 1, true, "00110101" "010" "011000" "00110100" },
        // white 64 + 0, black 1664 + 0
        { "64 white", 64, false, "11011" "00110101" "0000001100100" "0000110111" },
        // white 0, black 1728 + 0
        { "all black", 0, false, "00110101" "0000001100101" "0000110111" },
        // white 63, black 1665 = 1664 + 1
        { "63 white", 63, false, "00110100" "0000001100100" "010" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::string data = r.data;
        std::string line = eol + data + zeros(180 - static_cast<int>(data.size()));
        EXPECT_EQ(code_page(row_with(r.first_black, r.black_first), 1728, 1), page_bits(line));
    }
}

TEST(T4Encode, AShortBitmapCodesItsMissingRowsWhite)
{
    const std::string eol = fax_test::eol();
    std::string black = "00110101" "0000001100101" "0000110111";
    std::string white = "010011011" "00110101";
    std::string want = eol + black + zeros(180 - 31);
    want += eol + white + zeros(163);
    want += eol + white + zeros(163);
    EXPECT_EQ(code_page(str_fill_byte(0xFF, 216), 1728, 3), page_bits(want));

    // Never cut: a longer bitmap keeps its bytes, the rows past height are not coded.
    t4_encoder e;
    t4_encoder_init(e, str_fill_byte(0xFF, 216 * 4), 1728, 1);
    EXPECT_EQ(string_length(e.bitmap), 216 * 4);
}

TEST(T4Encode, RunsPastTheLastMakeupCodeRepeatIt)
{
    // 4096 white: 2560, then 1536 and terminating 0.
    std::string data = "000000011111" "010011001" "00110101";
    std::string line = fax_test::eol() + data + zeros(180 - static_cast<int>(data.size()));
    EXPECT_EQ(code_page(str_fill_byte(0, 512), 4096, 1), page_bits(line));
}

TEST(T4Encode, LogsRunsAndCodeWordsAtLevelOne)
{
    log_capture_all();
    code_page(row_with(64, false), 1728, 1);
    EXPECT_TRUE(was_logged("Run length 64 for white"));
    EXPECT_TRUE(was_logged("Run length 1664 for black"));
    EXPECT_TRUE(was_logged("Adding 11011"));
    EXPECT_TRUE(was_logged("Adding 0000001100100"));

    set_log_level(LOG_MEDIA, str_from_cstr("0"));
    clear_log();
    code_page(row_with(64, false), 1728, 1);
    EXPECT_TRUE(logged_lines().empty());
}

// fax2tiff decodes what we code, pixel for pixel: the rendered page, and
// ladders in which row r is r white pixels and the rest black, so every
// code word of both colours occurs (the extended make-up codes at 2560).
TEST(T4Encode, Fax2tiffDecodesOurPagesExactly)
{
    if (!fax_test::have_tools("fax2tiff tiffcp"))
        GTEST_SKIP() << "libtiff-tools or python3-pil missing";
    ASSERT_EQ(fax_test::test_page().size(), 216u * 1145);
    static const struct { const char* name; int width; } rows[] = {
        { "page", 1728 }, { "ladder", 1728 }, { "ladder", 2560 },
    };
    for (const auto& r : rows) {
        std::string name = std::string(r.name) + std::to_string(r.width);
        SCOPED_TRACE(name);
        std::string source = name + ".raw";
        if (std::string(r.name) == "page")
            fax_test::write_file(source, fax_test::test_page());
        else
            ASSERT_TRUE(run_ok(fax_test::peer("ladder " + std::to_string(r.width) + " " + source)));
        std::string bitmap = read_whole(source);
        int height = static_cast<int>(bitmap.size() / static_cast<size_t>(r.width / 8));
        t4_encoder e;
        t4_encoder_init(e, from_std(bitmap), r.width, height);
        fax_test::write_file(name + ".g3", to_std(t4_encode_page(e)));

        // fax2tiff reads RTC's last five EOLs as five empty rows, which it
        // reports and fills white.
        std::string w = std::to_string(r.width);
        std::string report = run("fax2tiff -v -M -1 -X " + w + " -o " + name + ".tif " + name + ".g3 2>&1");
        EXPECT_NE(report.find("\n0 total bad rows\n"), std::string::npos) << report;
        for (int line = 0; line < height; line++)
            ASSERT_EQ(report.find("EOL at line " + std::to_string(line) + " "), std::string::npos) << report;
        ASSERT_TRUE(run_ok("tiffcp -c none " + name + ".tif " + name + "_plain.tif"));
        EXPECT_EQ(run(fax_test::peer("raw " + name + "_plain.tif " + name + "_back.raw")),
                  w + " " + std::to_string(height + 5) + "\n");
        EXPECT_EQ(run(fax_test::peer("compare " + source + " " + name + "_back.raw " + w)), "0 5 0\n");
    }
}

TEST(T4Codes, PackedWordsAreTheTextsAndTheExtendedCodesAreShared)
{
    static const struct {
        const char* name;
        const str* texts;
        const code_word* words;
        int count;
    } tables[] = {
        { "white terminating", t4_white_terminating_codes, t4_white_terminating_words, T4_TERMINATING_CODES },
        { "black terminating", t4_black_terminating_codes, t4_black_terminating_words, T4_TERMINATING_CODES },
        { "white make-up", t4_white_makeup_codes, t4_white_makeup_words, T4_MAKEUP_CODES },
        { "black make-up", t4_black_makeup_codes, t4_black_makeup_words, T4_MAKEUP_CODES },
    };
    for (const auto& t : tables) {
        for (int i = 0; i < t.count; i++) {
            SCOPED_TRACE(std::string(t.name) + " " + std::to_string(i));
            std::string text = to_std(t.texts[i]);
            std::string packed;
            for (int b = t.words[i].length - 1; b >= 0; b--)
                packed += (t.words[i].bits >> b & 1) ? '1' : '0';
            EXPECT_EQ(packed, text);
        }
    }
    for (int i = T4_EXTENDED_MAKEUP_FIRST; i < T4_MAKEUP_CODES; i++)
        EXPECT_EQ(to_std(t4_white_makeup_codes[i]), to_std(t4_black_makeup_codes[i]));
}
