// G.711 tables and conversions against python3's audioop, and a sweep
// through A-law decoded by sox.
#include "media/codec/g711.h"

#include <gtest/gtest.h>

#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "media/codec/payload_type_map.h"
#include "media/codec_state.h"

namespace {

// Compares the G.711 tables and conversions with audioop, with sox and with values written out by
// hand. The tool-based tests write bytes to a file, let codec_ref.py or sox read it and judge the
// text that comes back; they skip when a tool is missing. The checks on fixed values need no
// tools.
bool have_python() { return run_ok("python3 -c 'import audioop'"); }

// Callers pass bare file names here and to the script, so both have to work in the same directory.
void write_file(const char* path, const void* data, size_t n)
{
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
}

// Trailing newlines are removed so that the result can be compared with a plain word such as "ok".
std::string reference(const std::string& args)
{
    std::string out = run("python3 " + source_path("media/codec/testdata/codec_ref.py") + " " + args);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Keeps the samples in host byte order, the layout linear_to_ulaw reads.
str samples(std::initializer_list<int16_t> values)
{
    std::vector<int16_t> v(values);
    return str_from_bytes(v.data(), 2 * static_cast<int64_t>(v.size()));
}

std::vector<int> bytes_of(const str& s)
{
    std::vector<int> out;
    for (int i = 0; i < string_length(s); i++)
        out.push_back(string_char_at(s, i));
    return out;
}

// Halving the length drops an odd last byte, and the copy is skipped when there is no whole
// sample.
std::vector<int16_t> samples_of(const str& s)
{
    std::vector<int16_t> out(static_cast<size_t>(string_length(s) / 2));
    if (!out.empty())
        memcpy(out.data(), str_peek(s), out.size() * 2);
    return out;
}

} // namespace

TEST(G711, CompressionTableEqualsAudioop)
{
    if (!have_python())
        GTEST_SKIP() << "python3 with audioop missing";
    write_file("compress.bin", ulaw_compress.data(), ulaw_compress.size());
    EXPECT_EQ(reference("compress compress.bin"), "ok");
}

TEST(G711, LinearToUlawTruncatesTowardZero)
{
    if (!have_python())
        GTEST_SKIP() << "python3 with audioop missing";
    std::vector<int16_t> all(65536);
    // Covers each 16-bit value once. The ends reach the ends of the table: -32768 / 4 + 8192 is 0
    // and 32767 / 4 + 8192 is 16383.
    for (int k = 0; k < 65536; k++)
        all[k] = static_cast<int16_t>(k - 32768);
    str coded = linear_to_ulaw(str_from_bytes(all.data(), 2 * 65536));
    write_file("linear.bin", str_peek(coded), static_cast<size_t>(string_length(coded)));
    EXPECT_EQ(reference("linear linear.bin"), "ok");
}

TEST(G711, ExpansionIsTheLowerEdgeOfEachCode)
{
    // Both zeros, the first step on either side, one middle code and the two extremes. For 0xCE
    // the inverted code is 0x31, segment 3 and mantissa 1, so (17 << 6) - 128 = 960.
    static const struct {
        int code;
        int value;
    } rows[] = {{0xFF, 0}, {0x7F, 0}, {0xFE, 8}, {0x7E, -8}, {0xCE, 960}, {0x80, 31616}, {0x00, -31616}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(ulaw_expand[r.code], r.value);
    }
    // Every reconstruction codes back to its own code, but negative zero.
    for (int c = 0; c < 256; c++) {
        SCOPED_TRACE(c);
        // Expanded values are multiples of 8, so the division by 4 loses nothing. 0x7F expands to
        // 0 like 0xFF, and index 8192 holds 0xFF.
        int back = ulaw_compress[ulaw_expand[c] / 4 + 8192];
        EXPECT_EQ(back, c == 0x7F ? 0xFF : c);
    }
}

TEST(G711, ConversionTablesFollowTheComposition)
{
    // Where G.711's own table departs from decoding and coding again, the
    // entry is listed with G.711's value.
    EXPECT_EQ(ulaw_to_alaw_table[0x2F], 0x1A);
    EXPECT_EQ(ulaw_to_alaw_table[0xAF], 0x9A);
    EXPECT_EQ(alaw_to_ulaw_table[0xFA], 0xCE);
    if (!have_python())
        GTEST_SKIP() << "python3 with audioop missing";
    write_file("u2a.bin", ulaw_to_alaw_table.data(), 256);
    write_file("a2u.bin", alaw_to_ulaw_table.data(), 256);
    // The expected text names just the two entries that make_ulaw_to_alaw sets by hand, 0x4E and
    // 0xCE, and none of the A-law to µ-law table.
    EXPECT_EQ(reference("convert u2a.bin a2u.bin"), "u2a 4e=7a u2a ce=fa");
}

TEST(G711, EdgeSamples)
{
    // 1000 / 4 is 250, which codes as 0xCE. 1, 2, 3 and -3 truncate to 0 and share 0xFF, while -4
    // and -5 both become -1 and give 0x7E.
    EXPECT_EQ(bytes_of(linear_to_ulaw(samples({1000, 0, 1, 2, 3, -4, -5, -3}))),
              (std::vector<int>{0xCE, 0xFF, 0xFF, 0xFF, 0xFF, 0x7E, 0x7E, 0xFF}));
    EXPECT_EQ(samples_of(ulaw_to_linear(linear_to_ulaw(samples({1000})))), std::vector<int16_t>{960});
    str alaw = ulaw_to_alaw(linear_to_ulaw(samples({1000})));
    EXPECT_EQ(bytes_of(alaw), std::vector<int>{0xFA});
    EXPECT_EQ(samples_of(ulaw_to_linear(alaw_to_ulaw(alaw))), std::vector<int16_t>{960});
    // Empty in, empty out; an odd trailing byte is no sample.
    EXPECT_EQ(string_length(linear_to_ulaw(str())), 0);
    EXPECT_EQ(string_length(ulaw_to_linear(str())), 0);
    EXPECT_EQ(string_length(ulaw_to_alaw(str())), 0);
    // Three bytes hold one whole sample, so one code comes out.
    EXPECT_EQ(string_length(linear_to_ulaw(str_from_cstr("abc"))), 1);
}

TEST(G711, AlawDecodesAsThroughUlaw)
{
    // Every code, and a packet's worth in one call (the decoder's one
    // table must give what the two conversions gave).
    std::vector<uint8_t> all(256);
    for (int c = 0; c < 256; c++)
        all[static_cast<size_t>(c)] = static_cast<uint8_t>(c);
    str codes = str_from_bytes(all.data(), 256);
    EXPECT_EQ(samples_of(alaw_to_linear(codes)), samples_of(ulaw_to_linear(alaw_to_ulaw(codes))));
    init_codec_names();
    codec_state c;
    // The general decoder has to agree with the direct conversion for PCMA.
    EXPECT_EQ(samples_of(decode_audio(c, codec_pcma, codes, true)), samples_of(alaw_to_linear(codes)));
    EXPECT_EQ(samples_of(alaw_to_linear(str_from_bytes("\xFA", 1))), std::vector<int16_t>{960});
    EXPECT_EQ(string_length(alaw_to_linear(str())), 0);
}

TEST(G711, SweepThroughAlawDecodedBySox)
{
    if (!run_ok("command -v sox") || reference("check") != "ok")
        GTEST_SKIP() << "sox or numpy missing";
    // Three seconds at half scale, sweeping up to 3900 Hz and so staying below the 4000 Hz limit
    // of the 8 kHz rate.
    ASSERT_TRUE(run_ok("sox -n -r 8000 -b 16 -e signed -c 1 -t raw sweep.raw synth 3 sine 100-3900 vol 0.5"));
    std::string input = read_whole("sweep.raw");
    init_codec_names();
    codec_state c;
    str coded = encode_audio(c, codec_pcma, from_std(input));
    write_file("sweep.al", str_peek(coded), static_cast<size_t>(string_length(coded)));
    // Sox does the decoding, so an error shared by our own encoder and decoder cannot cancel out.
    ASSERT_TRUE(run_ok("sox -t al -r 8000 -c 1 sweep.al -t raw -e signed -b 16 decoded.raw"));
    // The last 0 is the maximum lag: the signals are compared without alignment, so a shift of one
    // sample would cost SNR. Empty output reads as 0 dB and fails.
    double snr = atof(reference("snr sweep.raw decoded.raw 8000 0 4000 0").c_str());
    EXPECT_GE(snr, 30.0);
}
