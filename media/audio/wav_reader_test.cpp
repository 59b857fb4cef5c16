/*
 * Writes small WAV files, streams each through a reader until it closes itself, and compares the
 * pieces with what the reader announced on opening. One test fixes exact piece boundaries and
 * header fields, one feeds broken or refused names and headers, and one takes sox as the reference
 * for the audio itself. They share pieces_of, which gathers the output and hands back the
 * announced length, with -1 standing for a reader that did not open.
 */
#include "media/audio/wav_reader.h"

#include <gtest/gtest.h>

#include "media/audio/audio_test_util.h"
#include "media/audio/wav_file.h"
#include "runtime/log_test_util.h"

using namespace audio_test;

namespace {

// Every piece until the reader closes itself (bounded, so a reader that
// never closes fails instead of hanging).
std::vector<std::string> pieces_of(const std::string& name, int& announced)
{
    wav_reader r;
    wav_reader_open(r, from_std(name));
    // The length has to be taken before the first read, because closing resets output_size and the
    // last piece closes the reader.
    announced = wav_reader_is_open(r) ? wav_reader_output_size(r) : -1;
    std::vector<std::string> pieces;
    for (int i = 0; i < 100000 && wav_reader_is_open(r); i++)
        pieces.push_back(to_std(read_wav_as_pcm(r)));
    // Fails when the loop above stopped at its limit instead of at the end of the data.
    EXPECT_FALSE(wav_reader_is_open(r));
    return pieces;
}

std::string joined(const std::vector<std::string>& pieces)
{
    std::string all;
    for (const std::string& p : pieces)
        all += p;
    return all;
}

// Sizes are compared piece by piece, so a wrong split shows even when the total is right.
std::vector<size_t> sizes(const std::vector<std::string>& pieces)
{
    std::vector<size_t> out;
    for (const std::string& p : pieces)
        out.push_back(p.size());
    return out;
}

} // namespace

TEST(WavReader, PiecesAndAnnouncedLengths)
{
    // 650 bytes make ten whole GSM blocks, with varied content instead of silence.
    std::string gsm_blocks(650, '\0');
    for (size_t i = 0; i < gsm_blocks.size(); i++)
        gsm_blocks[i] = static_cast<char>(i * 31);
    write_whole("ulaw.wav", wav(7, 1, 8000, std::string(10000, '\x55'), 8));
    write_whole("gsm.wav", riff(chunk("fmt ", fmt_body(49, 1, 8000, 0)) + chunk("data", gsm_blocks)));
    // One byte more than a full piece: the odd byte must neither be sent nor cause a second piece.
    write_whole("odd.wav", wav(1, 1, 8000, std::string(8193, 'p')));
    write_whole("short_odd.wav", wav(1, 1, 8000, std::string(65, 'p')));
    write_whole("tag3.wav", wav(3, 1, 8000, std::string(400, 'f')));
    write_whole("empty_data.wav", wav(1, 1, 8000, ""));
    // The µ-law row traces as 4096, 4096 and 1808 codes, each doubled, with the header in front of
    // the first. All ten GSM blocks fit in one piece, as 44 + 6400 is below 8192. Tag 3 opens, but
    // its single piece is empty.
    static const struct {
        const char* name;
        int announced;
        std::vector<size_t> pieces;
    } rows[] = {
        { "ulaw.wav", 44 + 20000, { 44 + 8192, 8192, 3616 } },
        { "gsm.wav", 6444, { 6444 } },
        { "odd.wav", 44 + 8192, { 44 + 8192 } },
        { "short_odd.wav", 44 + 64, { 44 + 64 } },
        { "tag3.wav", 44, { 0 } },
        { "empty_data.wav", 44, { 44 } },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        int announced = 0;
        std::vector<std::string> pieces = pieces_of(r.name, announced);
        EXPECT_EQ(announced, r.announced);
        EXPECT_EQ(sizes(pieces), r.pieces);
        // The tag 3 row has no header to look at.
        if (!pieces.empty() && !pieces[0].empty()) {
            str header = from_std(pieces[0].substr(0, 44));
            EXPECT_TRUE(is_pcm_mono_wav(header));
            // Both length fields must agree with the announcement: the RIFF size leaves out 8
            // bytes, the data size all 44 of the header.
            EXPECT_EQ(wav_le32(header, 4), static_cast<uint32_t>(r.announced - 8));
            EXPECT_EQ(wav_le32(header, 40), static_cast<uint32_t>(r.announced - 44));
        }
    }
}

// Malformed files end: no walk may loop, and nothing is read past the file.
TEST(WavReader, MalformedFilesNeitherHangNorOpen)
{
    log_capture_all();
    // A chunk size of -8 plus the 8 header bytes would move the walk by nothing. The walk stops
    // there, before "fmt ", so only a header length is announced.
    std::string negative = "junk";
    put_le(negative, static_cast<uint32_t>(-8), 4);
    // Only the RIFF size is spoilt; the chunks stay readable, so all 100 data bytes still count.
    std::string wrapping = wav(1, 1, 8000, std::string(100, 'w'));
    for (int i = 4; i < 8; i++)
        wrapping[static_cast<size_t>(i)] = '\xff';
    wrapping[4] = '\xf8'; // RIFF size 0xFFFFFFF8: the end used to wrap to 0
    std::string zero_chunk = riff(chunk("fmt ", fmt_body(1, 1, 8000)) + "data" + std::string(4, '\0')) +
                             std::string(40, '\0');
    // Offset 40 holds the low bytes of the data size, and 0x2710 is 10000. The reader must count
    // the 100 codes present: 44 + 200 = 244.
    std::string claims_more = wav(7, 1, 8000, std::string(100, 'c'), 8);
    claims_more[40] = '\x10';
    claims_more[41] = '\x27'; // 10000 claimed, 100 there
    // The size 0x7FFFFFF0 is still positive as a signed number, so the sign check lets it through.
    // It is the comparison with the file size that skips the chunk.
    std::string huge_fmt = riff("fmt \xf0\xff\xff\x7f" + fmt_body(1, 1, 8000));
    write_whole("negative.wav", riff(negative + chunk("fmt ", fmt_body(1, 1, 8000)) + chunk("data", "xx")));
    write_whole("wrapping.wav", wrapping);
    write_whole("zero_chunk.wav", zero_chunk);
    write_whole("claims_more.wav", claims_more);
    write_whole("huge_fmt.wav", huge_fmt);
    write_whole("text.wav", "plain text, not a WAV");
    static const struct {
        const char* name;
        int announced; // -1: not opened
    } rows[] = {
        { "negative.wav", 44 },     { "wrapping.wav", 44 + 100 }, { "zero_chunk.wav", 44 },
        { "claims_more.wav", 244 }, { "huge_fmt.wav", 44 },       { "text.wav", -1 },
        { "missing.wav", -1 },      { "../missing.wav", -1 },     { "/etc/passwd", -1 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        int announced = 0;
        std::vector<std::string> pieces = pieces_of(r.name, announced);
        EXPECT_EQ(announced, r.announced);
        if (r.announced >= 0) {
            // Less than announced is accepted here, because files without a usable format yield no
            // bytes at all.
            EXPECT_LE(joined(pieces).size(), static_cast<size_t>(r.announced));
        }
    }
    EXPECT_TRUE(was_logged("Media: Refusing file name /etc/passwd for streaming"));
}

// The joined pieces against sox's own conversion of each form.
TEST(WavReader, StreamsWhatSoxConverts)
{
    if (!have_sox())
        GTEST_SKIP() << "sox missing";
    write_whole("in.raw", test_signal(8000 * 2));
    // Describes the headerless input to sox; each command below adds just the output form.
    const std::string in = "sox -t raw -r 8000 -e signed -b 16 -c 1 in.raw ";
    ASSERT_TRUE(run_ok(in + "-e u-law ulaw.wav"));
    ASSERT_TRUE(run_ok(in + "-e gsm-full-rate gsm.wav"));
    ASSERT_TRUE(run_ok(in + "pcm.wav"));
    // The second input becomes the right channel, inverted and at half volume. The mean is then a
    // quarter of the left sample, so a reader that copied one channel or lost a sign would fail.
    ASSERT_TRUE(run_ok("sox -M -t raw -r 8000 -e signed -b 16 -c 1 in.raw -t raw -r 8000 -e signed -b 16 -c 1 "
                       "-v -0.5 in.raw stereo.wav"));
    for (const char* name : { "ulaw.wav", "gsm.wav", "pcm.wav", "stereo.wav" }) {
        SCOPED_TRACE(name);
        int announced = 0;
        std::string ours = joined(pieces_of(name, announced));
        ASSERT_EQ(ours.size(), static_cast<size_t>(announced));
        write_whole("ours.wav", ours);
        EXPECT_EQ(run("soxi -r ours.wav") + run("soxi -c ours.wav"), "8000\n1\n");
        // soxi counts samples per channel, so the stereo file and its mono version must show the
        // same number.
        EXPECT_EQ(run("soxi -s ours.wav"), run(std::string("soxi -s ") + name));
        ASSERT_TRUE(run_ok(std::string("sox ") + name + " -e signed -b 16 -c 1 sox.wav"));
        std::string want = read_whole("sox.wav");
        ASSERT_GE(want.size(), 44u);
        // The header sox writes may be longer than 44 bytes, so its audio is taken from the end,
        // in the length of ours.
        std::string our_audio = ours.substr(44), sox_audio = want.substr(want.size() - (ours.size() - 44));
        if (std::string(name) == "ulaw.wav") {
            int format = 0, channels = 0;
            str codes;
            wav_parse(from_std(read_whole(name)), format, channels, codes);
            EXPECT_TRUE(matches_sox_ulaw(our_audio, sox_audio, to_std(codes)));
        } else if (std::string(name) == "stereo.wav") {
            // Downmixing may round differently: a sum of 3 gives 1 when cut and 2 when rounded.
            // One step of difference per sample is therefore allowed.
            int worst = 0;
            for (size_t i = 0; i + 1 < our_audio.size(); i += 2) {
                int a = static_cast<int16_t>(static_cast<uint8_t>(our_audio[i]) | static_cast<uint8_t>(our_audio[i + 1]) << 8);
                int b = static_cast<int16_t>(static_cast<uint8_t>(sox_audio[i]) | static_cast<uint8_t>(sox_audio[i + 1]) << 8);
                worst = std::max(worst, std::abs(a - b));
            }
            EXPECT_LE(worst, 1);
        } else {
            // GSM and 16-bit mono involve no such choice and must match byte for byte.
            EXPECT_TRUE(our_audio == sox_audio);
        }
    }
}
