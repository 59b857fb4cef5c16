/*
 * Checks byte reversal and the bit writer, then some neighbours in the fax engine: pixel reads
 * from a packed bitmap, the running offset of the PDF text, and what a fax record keeps across a
 * reset. Several tests walk a table of rows, with SCOPED_TRACE naming the row that fails.
 * Single-bit writing is checked against literal hex and then serves as the reference for runs of
 * zeros. The code-word test also relies on the captured log, which it clears after changing the
 * level.
 */
#include "media/fax/fax_bits.h"

#include <gtest/gtest.h>
#include "core/test_util.h"
#include "media/fax/fax_pdf.h"
#include "media/fax/fax_receiver.h"
#include "media/fax/fax_records.h"
#include "media/fax/t30.h"
#include "media/fax/t4_encode.h"
#include "runtime/log_test_util.h"

TEST(FaxBits, ReversesTheLowByte)
{
    // 0x1F0 has a bit above the low byte; that bit is ignored, so 0xF0 reverses to 0x0F.
    static const struct { int in, want; } rows[] = {
        { 0x01, 0x80 }, { 0xC8, 0x13 }, { 0x00, 0x00 }, { 0xFF, 0xFF }, { 0x1F0, 0x0F }, { 0x55, 0xAA },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(bit_reverse8(r.in), r.want);
        EXPECT_EQ(bit_reverse8(bit_reverse8(r.in)), r.in & 0xFF);
    }
}

TEST(FaxBits, WriterFillsBytesFromTheTop)
{
    // want_hex covers whole bytes only, so "101" without a flush gives no output and 3 pending
    // bits. In "111111110" the ninth bit is a 0, yet the flush must still write a byte for it.
    static const struct { const char* bits; bool flush; const char* want_hex; int pending; } rows[] = {
        { "10100000", false, "a0", 0 },
        { "101", false, "", 3 },
        { "101", true, "a0", 0 },
        { "1111111100000001", false, "ff01", 0 },
        { "111111110", true, "ff00", 0 },
        { "", true, "", 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.bits);
        bit_writer w;
        bit_writer_init(w);
        for (const char* p = r.bits; *p; p++)
            bit_writer_put_bit(w, *p == '1');
        if (r.flush)
            bit_writer_flush(w);
        EXPECT_EQ(to_hex(to_std(w.output)), r.want_hex);
        EXPECT_EQ(w.bit_count, r.pending);
    }
}

TEST(FaxBits, RunsOfZerosAreWrittenAsSingleBitsWould)
{
    // The rows cover runs that stay inside the pending byte, end exactly on its boundary, or cross
    // it into whole bytes.
    static const struct { const char* before; int zeros; } rows[] = {
        { "", 0 }, { "", 3 }, { "", 8 }, { "", 27 }, { "1", 2 }, { "101", 5 }, { "1", 7 },
        { "11", 30 }, { "1111111", 1 }, { "10000001", 9 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.before) + "+" + std::to_string(r.zeros));
        bit_writer bulk, single;
        bit_writer_init(bulk);
        bit_writer_init(single);
        for (const char* p = r.before; *p; p++) {
            bit_writer_put_bit(bulk, *p == '1');
            bit_writer_put_bit(single, *p == '1');
        }
        bit_writer_put_zeros(bulk, r.zeros);
        for (int i = 0; i < r.zeros; i++)
            bit_writer_put_bit(single, 0);
        // A closing 1 bit exposes a wrong bit_count, which the zero padding of the flush could
        // otherwise hide.
        bit_writer_put_bit(bulk, 1);
        bit_writer_put_bit(single, 1);
        bit_writer_flush(bulk);
        bit_writer_flush(single);
        EXPECT_EQ(to_hex(to_std(bulk.output)), to_hex(to_std(single.output)));
    }
}

TEST(FaxBits, CodeWordsAreWrittenAndLoggedOnlyWhenWanted)
{
    log_capture_all();
    const str codes[] = { str_from_cstr("0111"), str_from_cstr("00110101") };
    const code_word words[] = { { 0x7, 4 }, { 0x35, 8 } };
    bit_writer w;
    bit_writer_init(w);
    bit_writer_put_code(w, codes, words, 1);
    bit_writer_put_code(w, codes, words, 0);
    bit_writer_flush(w);
    // 0x35 fills a byte; 0111 is then padded with four 0 bits to 0x70.
    EXPECT_EQ(to_hex(to_std(w.output)), "3570");
    EXPECT_TRUE(was_logged("Adding 00110101"));
    EXPECT_TRUE(was_logged("Adding 0111"));

    set_log_level(LOG_MEDIA, str_from_cstr("0"));
    clear_log();
    bit_writer_put_code(w, codes, words, 0);
    EXPECT_TRUE(logged_lines().empty());
}

TEST(FaxBits, PixelsAreReadRowByRowInsideTheImageOnly)
{
    t4_encoder image;
    // A row of 1728 pixels takes 216 bytes, with the leftmost pixel in bit 7: x 27 is byte 3, mask
    // 0x80 >> 3 = 0x10.
    str bitmap = str_fill_byte(0, 2 * 216);
    set_char_at(bitmap, 216, 0x80);       // row 1, x 0
    set_char_at(bitmap, 216 + 215, 0x01); // row 1, x 1727
    set_char_at(bitmap, 3, 0x10);         // row 0, x 27
    t4_encoder_init(image, bitmap, 1728, 2);
    // The last four rows lie outside the image and must read as 0.
    static const struct { int x, y, want; } rows[] = {
        { 0, 1, 1 }, { 1, 1, 0 }, { 1727, 1, 1 }, { 27, 0, 1 }, { 26, 0, 0 }, { 0, 0, 0 },
        { 0, 2, 0 }, { 27, 1000, 0 }, { 0, -1, 0 }, { -1, 1, 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y));
        EXPECT_EQ(bitmap_pixel(image, r.x, r.y), r.want);
    }
}

TEST(FaxBits, AppendingTextMovesTheNextOffset)
{
    fax_receiver r;
    fax_receiver_init(r);
    pdf_append(r, str_from_cstr("0123456789abcde"));
    ASSERT_EQ(r.pdf_offset, 15);
    pdf_append(r, str_from_cstr("abc"));
    EXPECT_EQ(r.pdf_offset, 18);
    EXPECT_EQ(to_std(pdf_text(r)), "0123456789abcdeabc");
    fax_buffers_free(r);
}

TEST(FaxBits, EndingAFaxKeepsItsPortAndFile)
{
    fax_state f;
    EXPECT_EQ(f.port, 1024);
    fax_set_port(f, 17);
    fax_set_identity_and_file(f, str_from_cstr("+49 30 1234"), str_from_cstr("fax/17.pdf"));
    // The state counts as active through its local_id, which the reset empties while port and
    // file_name stay.
    EXPECT_FALSE(fax_is_inactive(f));
    fax_state_reset(f);
    EXPECT_TRUE(fax_is_inactive(f));
    EXPECT_EQ(f.port, 17);
    EXPECT_EQ(to_std(f.file_name), "fax/17.pdf");
}
