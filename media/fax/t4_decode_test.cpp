#include "media/fax/t4_decode.h"

#include <gtest/gtest.h>
#include "media/fax/fax_pdf.h"
#include "media/fax/fax_test_util.h"
#include "media/fax/t4_encode.h"
#include "runtime/log_test_util.h"

namespace {

using fax_test::eol;

const char* const WHITE_1728 = "010011011" "00110101";

struct receiver {
    fax_receiver r;
    receiver(int k, int width = 1728)
    {
        fax_receiver_init(r);
        fax_page_setup(r, 7, 0, k, width);
    }
    ~receiver() { fax_buffers_free(r); }
};

// The kept bits of the page so far as text (the pending ones included).
std::string kept(const fax_receiver& r)
{
    std::string s = fax_test::bits_text(to_std(r.page_bits.output));
    for (int i = 0; i < r.page_bits.bit_count; i++)
        s += (r.page_bits.pending_byte >> (7 - i) & 1) ? '1' : '0';
    return s;
}

std::string pixels(const fax_receiver& r, int from, int to)
{
    std::string s;
    for (int x = from; x <= to; x++)
        s += r.reference_line[static_cast<size_t>(x)] ? 'w' : 'b';
    return s;
}

} // namespace

TEST(T4Decode, KeepsOnlyLinesOfExactlyThePageWidth)
{
    static const struct {
        const char* name;
        int k;
        std::string line; // between two EOLs
        const char* kept; // "" when dropped
    } rows[] = {
        { "white 1728", 0, WHITE_1728, WHITE_1728 },
        { "white 1728 with fill", 0, std::string(WHITE_1728) + "0000000000000000000000", WHITE_1728 },
        { "1727", 0, "011000" "00110100", "" },
        { "1729", 0, std::string(WHITE_1728) + "000111", "" },
        { "1727 white, 2 black", 0, "011000" "00110100" "11", "" },
        { "a bad code word", 0, "011000" "00000000" "00110100", "" },
        { "empty", 0, "", "" },
        { "tag 1 under K 4", 4, std::string("1") + WHITE_1728, "1010011011" "00110101" },
        { "tag 0: V0 on a white line", 4, "01", "01" },
        { "tag 0, 1-D code", 4, std::string("0") + WHITE_1728, "" },
        { "2-D without the code to the end", 4, "0" "001" "11011" "00010101" "000001010010", "" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        receiver t(row.k);
        fax_test::receive_text(t.r, eol() + row.line + eol());
        EXPECT_EQ(kept(t.r), row.kept);
        EXPECT_EQ(t.r.page_lines, row.kept[0] ? 1 : 0);
        EXPECT_EQ(t.r.line_bit_count, 0u);
    }
}

TEST(T4Decode, HorizontalModeRunsStartAtTheFirstPixel)
{
    receiver t(4);
    // horizontal: white 100 (64 + 36), black 50; then V0 to the line's end
    fax_test::receive_text(t.r, eol() + "0" "001" "11011" "00010101" "000001010010" "1" + eol());
    ASSERT_EQ(t.r.page_lines, 1);
    EXPECT_EQ(pixels(t.r, 0, 99), std::string(100, 'w'));
    EXPECT_EQ(pixels(t.r, 100, 149), std::string(50, 'b'));
    EXPECT_EQ(pixels(t.r, 150, 1727), std::string(1578, 'w'));
}

TEST(T4Decode, ADroppedLineIsNoReferenceForTheNext)
{
    receiver t(4);
    // 1-D: black 100 (white 0; black 64 + 36), white 1628 (1600 + 28)
    std::string first = "1" "00110101" "0000001111" "000011010100" "010011010" "0011000";
    // 2-D: white 500 and black 10 painted, then no code word
    std::string broken = "0" "001" "01100100" "01010101" "0000100" "0000000";
    // 2-D: V0, V0, V0 repeats the reference line
    std::string copy = "0" "111";
    fax_test::receive_text(t.r, eol() + first + eol() + broken + eol() + copy + eol());
    EXPECT_EQ(t.r.page_lines, 2);
    EXPECT_EQ(pixels(t.r, 0, 99), std::string(100, 'b'));
    EXPECT_EQ(pixels(t.r, 100, 1727), std::string(1628, 'w'));
    EXPECT_EQ(kept(t.r), first + copy);
}

TEST(T4Decode, ZerosAfterTheEleventhAreFill)
{
    receiver t(0);
    fax_test::receive_text(t.r, std::string(15, '0'));
    EXPECT_EQ(t.r.line_bit_count, 11u);
    fax_test::receive_text(t.r, "1");
    EXPECT_EQ(t.r.line_bit_count, 0u) << "the 1 after eleven 0s ends the line";

    fax_test::receive_text(t.r, std::string(10, '0') + "1");
    EXPECT_EQ(t.r.line_bit_count, 11u) << "ten 0s and a 1 are data";
    EXPECT_EQ(t.r.zero_run, 0);
    EXPECT_EQ(t.r.line_bits[10], 1);
}

TEST(T4Decode, MakeupCodesMayFollowEachOther)
{
    receiver t(0, 4096);
    // white 4096 = 2560 + 1536 + 0, as our coder writes it
    std::string line = "000000011111" "010011001" "00110101";
    fax_test::receive_text(t.r, eol() + line + eol());
    EXPECT_EQ(kept(t.r), line);
    uint32_t at = 0;
    t.r.line_bit_count = static_cast<uint32_t>(line.size());
    for (size_t i = 0; i < line.size(); i++)
        t.r.line_bits[i] = line[i] == '1';
    EXPECT_EQ(t4_read_run(t.r, at, 1), 4096);
    EXPECT_EQ(at, line.size());
    at = 0;
    t.r.line_bit_count = 12; // the bits end after the first make-up code
    EXPECT_EQ(t4_read_run(t.r, at, 1), -1);
}

TEST(T4Decode, LogsProgressEveryHundredLines)
{
    log_capture_all();
    receiver t(0);
    std::string bits;
    for (int i = 0; i < 250; i++)
        bits += eol() + WHITE_1728;
    fax_test::receive_text(t.r, bits + eol());
    EXPECT_EQ(t.r.page_lines, 250);
    // 100 lines of 17 bits: 212 whole bytes
    EXPECT_EQ(count_logged("Port 7: Received FAX 100 lines so far (212 bytes)"), 1);
    EXPECT_EQ(count_logged("Port 7: Received FAX 200 lines so far (425 bytes)"), 1);
    EXPECT_EQ(logged_lines().size(), 2u);
}

TEST(T4Decode, AHostileSenderIsHeldToTheLimits)
{
    log_capture_all();
    receiver t(0);
    // A line that never ends: 1 bits are code words of both colours.
    fax_test::receive_text(t.r, eol() + std::string(100000, '1'));
    EXPECT_EQ(t.r.line_bit_count, FAX_LINE_BITS_MAX);
    EXPECT_EQ(t.r.line_bits.size(), FAX_LINE_BITS_MAX);
    fax_test::receive_text(t.r, eol() + WHITE_1728 + eol() + std::string(40000, '1') + eol());
    EXPECT_EQ(t.r.page_lines, 1) << "the long lines are dropped, the one between them kept";
    EXPECT_EQ(count_logged("Port 7: FAX line longer than 32768 bits, dropped"), 1);

    // Lines of alternating pixels (white 1, black 1: 9 bits per pair, 972
    // bytes a line) on a page that is nearly full.
    std::string dither;
    for (int i = 0; i < 864; i++)
        dither += "000111" "010";
    t.r.page_bits.output = str_fill_byte(0, FAX_PAGE_BYTES_MAX - 3000);
    int lines_before = t.r.page_lines;
    for (int i = 0; i < 10; i++)
        fax_test::receive_text(t.r, eol() + dither);
    fax_test::receive_text(t.r, eol());
    EXPECT_EQ(t.r.page_lines - lines_before, 3);
    EXPECT_LE(string_length(t.r.page_bits.output), FAX_PAGE_BYTES_MAX);
    EXPECT_EQ(count_logged("Port 7: FAX page longer than 4194304 bytes, further lines dropped"), 1);
}

// Pages that libtiff coded (tiffcp -c g3:1d and g3:2d, MSB first), fed bit
// by bit: every line is kept, and the kept lines, stored as a document,
// decode (pdfimages) to the page again.
TEST(T4Decode, KeepsEveryLineThatLibtiffCoded)
{
    if (!fax_test::have_tools("tiffcp pdfimages"))
        GTEST_SKIP() << "libtiff-tools, poppler-utils or python3-pil missing";
    fax_test::write_file("source.raw", fax_test::test_page());
    static const struct { const char* coding; int k; } rows[] = { { "g3:1d", 0 }, { "g3:2d", 4 } };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.coding);
        std::string coded = fax_test::libtiff_coded_page(row.coding);
        ASSERT_FALSE(coded.empty());
        std::string name = std::string("strip_") + (row.k ? "2d" : "1d");
        receiver t(row.k);
        fax_test::receive_bytes(t.r, coded);
        fax_test::receive_text(t.r, eol());
        EXPECT_EQ(t.r.page_lines, 1145);

        ASSERT_TRUE(pdf_write_page(t.r));
        ASSERT_TRUE(pdf_write_document(t.r));
        fax_test::write_file(name + ".pdf", to_std(pdf_text(t.r)));
        ASSERT_TRUE(run_ok("pdfimages " + name + ".pdf " + name));
        EXPECT_EQ(run(fax_test::peer("raw " + name + "-000.pbm " + name + ".raw")), "1728 1145\n");
        EXPECT_EQ(run(fax_test::peer("diff source.raw " + name + ".raw")), "0\n");
    }
}

// Our own coder's page: its fill and RTC are dropped, every line kept.
TEST(T4Decode, KeepsEveryLineOfOurCoder)
{
    if (fax_test::test_page().empty())
        GTEST_SKIP() << "python3-pil missing";
    t4_encoder e;
    t4_encoder_init(e, from_std(fax_test::test_page()), 1728, 1145);
    receiver t(0);
    fax_test::receive_bytes(t.r, to_std(t4_encode_page(e)));
    EXPECT_EQ(t.r.page_lines, 1145);
}
