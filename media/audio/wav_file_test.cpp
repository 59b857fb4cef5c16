/*
 * Exercises the WAV headers, the chunk walk and checks, the conversions, the path check and file
 * appending. Expected values come from three sources: tables written out by hand, images built
 * from single chunks, and files produced or decoded by sox, Python's wave module and ffmpeg. Most
 * tests loop over a table of rows and name the current row with SCOPED_TRACE, so a failure tells
 * which case broke. Files are written under relative names in the working directory, and two tests
 * reuse the name in.raw, so each writes its own input before use. Tests that need sox skip
 * themselves when it is missing.
 */
#include "media/audio/wav_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/files.h"
#include "media/audio/audio_test_util.h"
#include "runtime/log_test_util.h"

using namespace audio_test;

namespace {

// What the four format checks and the duration say about one image, in the order the rows below
// list them.
struct check_result {
    bool playable, pcm_mono, ulaw_mono, pcm_stereo;
    int duration;
};

// Runs every check on the same image, so a row also states which forms the image must not be taken
// for.
check_result checks_of(const std::string& image)
{
    str s = from_std(image);
    return { is_playable_wav(s), is_pcm_mono_wav(s), is_ulaw_mono_wav(s), is_pcm_stereo_wav(s),
             wav_duration_seconds(s) };
}

} // namespace

// Reads the templates back at fixed byte offsets, so a field that moves or changes width fails
// here even if the total length stays the same.
TEST(WavFile, TemplatesHoldTheTabledFields)
{
    static const struct {
        // The columns after length follow the order of the "fmt " fields, with the 8000 Hz rate
        // left out because it is the same in every row.
        int code, length, tag, channels, bytes_per_second, align, bits;
    } rows[] = {
        { 1, 44, 1, 1, 16000, 2, 16 },
        { 2, 44, 1, 2, 32000, 4, 16 },
        { 7, 44, 7, 1, 8000, 1, 8 },
        { 49, 60, 49, 1, 1625, 65, 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        str h = wav_header_template(r.code);
        ASSERT_EQ(string_length(h), r.length);
        EXPECT_EQ(to_std(str_left(h, 4)), "RIFF");
        // A template has no audio yet, so its RIFF size is 0.
        EXPECT_EQ(wav_le32(h, 4), 0u);
        EXPECT_EQ(to_std(substr(h, 8, 8)), "WAVEfmt ");
        EXPECT_EQ(wav_le16(h, 20), static_cast<uint32_t>(r.tag));
        EXPECT_EQ(wav_le16(h, 22), static_cast<uint32_t>(r.channels));
        EXPECT_EQ(wav_le32(h, 24), 8000u);
        EXPECT_EQ(wav_le32(h, 28), static_cast<uint32_t>(r.bytes_per_second));
        EXPECT_EQ(wav_le16(h, 32), static_cast<uint32_t>(r.align));
        EXPECT_EQ(wav_le16(h, 34), static_cast<uint32_t>(r.bits));
        // The "data" id and its size are the last 8 bytes in both forms: offset 36 in the 44-byte
        // header and 52 in the 60-byte one.
        EXPECT_EQ(to_std(substr(h, r.length - 8, 4)), "data");
    }
    // The fields only GSM has: the 20-byte "fmt " body, its 2-byte extension holding 320 samples a
    // block, and the "fact" chunk at 40.
    str gsm = wav_header_template(49);
    EXPECT_EQ(wav_le32(gsm, 16), 20u);
    EXPECT_EQ(wav_le16(gsm, 36), 2u);
    EXPECT_EQ(wav_le16(gsm, 38), 320u);
    EXPECT_EQ(to_std(substr(gsm, 40, 4)), "fact");
    // Codes without a header, one of them the code for no format, must give an empty string and
    // not a partial header.
    EXPECT_TRUE(string_is_empty(wav_header_template(0)));
    EXPECT_TRUE(string_is_empty(wav_header_template(3)));
}

// Odd and even bodies show the pad byte: 6565 + 52 + 1 = 6618, but 6500 + 52 = 6552. For µ-law,
// 7999 + 36 + 1 = 8036.
TEST(WavFile, FinalHeaderCountsThePadByteAndTheGsmSamples)
{
    static const struct {
        int code;
        // fact is 320 for each whole block: 6565 / 65 is 101, so 32320. The rows of the other
        // codes hold 0, and it is not compared there.
        uint32_t data, riff, fact;
    } rows[] = {
        { 49, 6565, 6618, 32320 }, { 49, 6500, 6552, 32000 }, { 49, 0, 52, 0 },
        { 7, 7999, 8036, 0 },      { 1, 0, 36, 0 },           { 2, 32000, 32036, 0 },
    };
    for (const auto& r : rows) {
        // Puts code and size in one number: 4906565 is code 49 with 6565 bytes.
        SCOPED_TRACE(r.code * 100000 + r.data);
        str h = wav_final_header(r.code, r.data);
        EXPECT_EQ(wav_le32(h, 4), r.riff);
        // The data size stays the real one, 7999 for instance; only the RIFF size counts the pad
        // byte.
        EXPECT_EQ(wav_le32(h, r.code == 49 ? 56 : 40), r.data);
        if (r.code == 49) {
            EXPECT_EQ(wav_le32(h, 48), r.fact);
        }
    }
}

// Hand-built images for the walk's rules: the chunk sizes that used to
// hang or misread are here with the ordinary forms.
TEST(WavFile, ChecksWalkEveryFmtChunkAndSurviveBadSizes)
{
    std::string fmt_ulaw = chunk("fmt ", fmt_body(7, 1, 8000, 8));
    std::string fmt_pcm = chunk("fmt ", fmt_body(1, 1, 8000));
    std::string fmt_stereo = chunk("fmt ", fmt_body(1, 2, 8000));
    std::string negative = "junk";
    // A size of -8 cancels the 8 bytes of id and size, so a walk that added it would stay on this
    // chunk for ever.
    put_le(negative, static_cast<uint32_t>(-8), 4);
    std::string huge_riff = riff(fmt_pcm + chunk("data", std::string(16000, '\0')));
    // Sets all four bytes of the RIFF size to 0xff, the largest 32-bit value, where adding the 8
    // header bytes would wrap round. The 16000 bytes of audio must still count as one second.
    huge_riff[4] = huge_riff[5] = huge_riff[6] = '\xff';
    huge_riff[7] = '\xff';
    // The length is passed because the body contains a zero byte. Tag 1 is present but the channel
    // count is cut off and reads as 0, so the mono checks fail.
    std::string short_fmt = riff(chunk("fmt ", std::string("\x01\x00", 2)));
    static const struct {
        const char* name;
        std::string image;
        // The flags are playable, PCM mono, µ-law mono and PCM stereo, then whole seconds. Each
        // "fmt " chunk met must pass, so an image with none passes all four. Durations round down,
        // 7999 µ-law bytes giving 0, and the last row is 0x7fffffff / 16000 = 134217.
        check_result want;
    } rows[] = {
        { "no fmt chunk passes every check", riff(chunk("data", "abcd")), { true, true, true, true, 0 } },
        { "two fmt chunks, both pass", riff(fmt_pcm + fmt_pcm + chunk("data", std::string(32000, 'x'))),
          { true, true, false, false, 2 } },
        { "two fmt chunks, the second fails", riff(fmt_pcm + fmt_stereo), { false, false, false, false, 0 } },
        { "ulaw 7999 bytes", riff(fmt_ulaw + chunk("data", std::string(7999, 'x'))), { true, false, true, false, 0 } },
        { "stereo tag 1", riff(fmt_stereo + chunk("data", std::string(64000, 'x'))), { false, false, false, true, 0 } },
        { "tag 2 mono is stereo data", wav(2, 1, 8000, std::string(64000, 'x')), { true, false, false, false, 2 } },
        { "16 kHz", wav(1, 1, 16000, std::string(32000, 'x')), { false, false, false, false, 0 } },
        { "negative size ends the walk", riff(negative + fmt_stereo), { true, true, true, true, 0 } },
        { "RIFF size near 2^32", huge_riff, { true, true, false, false, 1 } },
        { "fmt body of 2 bytes reads the rest as 0", short_fmt, { false, false, false, false, 0 } },
        { "not RIFF", "RIFX" + std::string(40, '\0'), { false, false, false, false, 0 } },
        { "11 bytes", std::string("RIFF\0\0\0\0WAV", 11), { false, false, false, false, 0 } },
        { "empty", "", { false, false, false, false, 0 } },
        // The declared size counts, as the stored durations were computed.
        { "chunk past the end", riff(fmt_pcm + "data\xff\xff\xff\x7f"), { true, true, false, false, 134217 } },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        check_result got = checks_of(r.image);
        EXPECT_EQ(got.playable, r.want.playable);
        EXPECT_EQ(got.pcm_mono, r.want.pcm_mono);
        EXPECT_EQ(got.ulaw_mono, r.want.ulaw_mono);
        EXPECT_EQ(got.pcm_stereo, r.want.pcm_stereo);
        EXPECT_EQ(got.duration, r.want.duration);
    }
}

// 16500 bytes divided by 1650 are exactly 10 seconds. The divisor is not the 1625 bytes a second
// stated in the header.
TEST(WavFile, GsmDurationDividesBy1650)
{
    std::string gsm = riff(chunk("fmt ", fmt_body(49, 1, 8000, 0)) + chunk("data", std::string(16500, 'x')));
    EXPECT_EQ(wav_duration_seconds(from_std(gsm)), 10);
}

// Files as other tools write them: sox, python3's wave, ffmpeg (a LIST
// chunk before "data").
TEST(WavFile, ReferenceToolFilesPassTheChecksAndDecodeAsSoxDoes)
{
    if (!have_sox())
        GTEST_SKIP() << "sox missing";
    // Three seconds at 8000 Hz, the common source of every file in this test.
    write_whole("in.raw", test_signal(8000 * 3));
    // Raw input has no header, so sox has to be told the rate, encoding, width and channel count.
    const std::string raw_in = "-t raw -r 8000 -e signed -b 16 -c 1 in.raw";
    ASSERT_TRUE(run_ok("sox " + raw_in + " -e u-law ulaw.wav"));
    ASSERT_TRUE(run_ok("sox " + raw_in + " -e gsm-full-rate gsm.wav"));
    ASSERT_TRUE(run_ok("sox " + raw_in + " pcm.wav"));
    ASSERT_TRUE(run_ok("sox " + raw_in + " -c 2 stereo.wav"));
    // These three rates are for the resampler: 16000 and 44100 give the factors 2 and 5, and 6000
    // is below 8000 and must be refused.
    ASSERT_TRUE(run_ok("sox " + raw_in + " -r 16000 pcm16k.wav"));
    ASSERT_TRUE(run_ok("sox " + raw_in + " -r 44100 pcm44k.wav"));
    ASSERT_TRUE(run_ok("sox " + raw_in + " -r 6000 pcm6k.wav"));
    // The stereo file takes the same bytes as the mono one, so it holds half as many sample
    // frames.
    ASSERT_TRUE(run_ok("python3 -c \"import wave\nw=wave.open('py_mono.wav','wb')\nw.setnchannels(1)\n"
                       "w.setsampwidth(2)\nw.setframerate(8000)\nw.writeframes(open('in.raw','rb').read())\n"
                       "w.close()\nw=wave.open('py_stereo.wav','wb')\nw.setnchannels(2)\nw.setsampwidth(2)\n"
                       "w.setframerate(8000)\nw.writeframes(open('in.raw','rb').read())\nw.close()\""));
    // ffmpeg is optional: the result is kept instead of asserted, and only the ff.wav row is
    // skipped without it.
    bool have_ffmpeg = run_ok("ffmpeg -v error -f s16le -ar 8000 -ac 1 -i in.raw -c:a pcm_s16le -y ff.wav");

    static const struct {
        const char* file;
        // The GSM row expects 2 for three seconds of audio: 4875 / 1650 rounds down to 2, while
        // 4875 / 1625 would give 3.
        check_result want;
        // Set for the mono 8000 Hz files, whose samples are then compared with sox's own decode.
        bool decodes;
    } rows[] = {
        { "ulaw.wav", { true, false, true, false, 3 }, true },
        { "gsm.wav", { true, false, false, false, 2 }, true }, // 4875 bytes / 1650
        { "pcm.wav", { true, true, false, false, 3 }, true },
        { "stereo.wav", { false, false, false, true, 0 }, false },
        { "pcm16k.wav", { false, false, false, false, 0 }, false },
        { "pcm44k.wav", { false, false, false, false, 0 }, false },
        { "py_mono.wav", { true, true, false, false, 3 }, true },
        { "py_stereo.wav", { false, false, false, true, 0 }, false },
        { "ff.wav", { true, true, false, false, 3 }, true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        if (std::string(r.file) == "ff.wav" && !have_ffmpeg)
            continue;
        std::string image = read_whole(r.file);
        ASSERT_FALSE(image.empty());
        check_result got = checks_of(image);
        EXPECT_EQ(got.playable, r.want.playable);
        EXPECT_EQ(got.pcm_mono, r.want.pcm_mono);
        EXPECT_EQ(got.ulaw_mono, r.want.ulaw_mono);
        EXPECT_EQ(got.pcm_stereo, r.want.pcm_stereo);
        EXPECT_EQ(got.duration, r.want.duration);
        if (r.decodes) {
            // Starts true so that the check below proves the call cleared it. The limit of 1 << 30
            // bytes is far above these files.
            bool truncated = true;
            str pcm = gsm_wav_to_pcm(from_std(image), 1 << 30, truncated);
            EXPECT_FALSE(truncated);
            // µ-law goes through a helper that also takes the stored codes; the other forms must
            // equal sox's output byte for byte.
            if (std::string(r.file) == "ulaw.wav") {
                int format = 0, channels = 0;
                str codes;
                wav_parse(from_std(image), format, channels, codes);
                EXPECT_TRUE(matches_sox_ulaw(to_std(pcm), sox_raw(r.file), to_std(codes)));
            } else {
                // Comparing inside EXPECT_TRUE keeps a failure from printing the whole audio.
                EXPECT_TRUE(to_std(pcm) == sox_raw(r.file)) << "differs from sox's decode";
            }
        }
    }

    // Resampled by group means: pairs at 16 kHz, fives at 44.1 kHz.
    static const struct { const char* file; int factor; } rates[] = { { "pcm16k.wav", 2 }, { "pcm44k.wav", 5 } };
    // Computes the expected means here from sox's decode of the file, so the converter is not
    // tested against its own output.
    for (const auto& r : rates) {
        SCOPED_TRACE(r.file);
        std::string input = sox_raw(r.file);
        std::string want;
        // Whole groups only, as in the converter: samples left over at the end have no place in
        // the result.
        size_t groups = input.size() / 2 / static_cast<size_t>(r.factor);
        for (size_t g = 0; g < groups; g++) {
            int64_t sum = 0;
            for (int i = 0; i < r.factor; i++) {
                size_t at = 2 * (g * static_cast<size_t>(r.factor) + static_cast<size_t>(i));
                // The casts to uint8_t matter: a low byte of 0x80 or more would otherwise be
                // sign-extended and overwrite the high byte.
                sum += static_cast<int16_t>(static_cast<uint8_t>(input[at]) | static_cast<uint8_t>(input[at + 1]) << 8);
            }
            int64_t mean = sum / r.factor;
            // The lower bound is -32767, not -32768, to match the converter.
            mean = mean > 32767 ? 32767 : mean < -32767 ? -32767 : mean;
            put_le(want, static_cast<uint32_t>(static_cast<int16_t>(mean)), 2);
        }
        str out = wav_to_8khz_mono(from_std(read_whole(r.file)));
        ASSERT_EQ(string_length(out), static_cast<int>(44 + want.size()));
        EXPECT_TRUE(is_pcm_mono_wav(out));
        // The template's zero sizes must have been replaced: the audio plus the 36 header bytes
        // after the RIFF size.
        EXPECT_EQ(wav_le32(out, 4), static_cast<uint32_t>(want.size() + 36));
        EXPECT_TRUE(to_std(substr_from(out, 44)) == want);
        // The result also goes back through sox, which must read the rate as 8000 and find the
        // same samples.
        write_whole("converted.wav", to_std(out));
        EXPECT_EQ(run("soxi -r converted.wav"), "8000\n");
        EXPECT_TRUE(sox_raw("converted.wav") == want);
    }
    // One refusal for each reason: a rate below 8000, two channels, and a tag other than 1.
    EXPECT_TRUE(string_is_empty(wav_to_8khz_mono(from_std(read_whole("pcm6k.wav")))));
    EXPECT_TRUE(string_is_empty(wav_to_8khz_mono(from_std(read_whole("stereo.wav")))));
    EXPECT_TRUE(string_is_empty(wav_to_8khz_mono(from_std(read_whole("ulaw.wav")))));
}

// At 16000 Hz the factor is 2. The 11 bytes hold five samples and one odd byte, which make two
// whole groups.
TEST(WavFile, ResamplingClampsAndDropsTheLastPartialGroup)
{
    std::string data;
    put_le(data, 0x8000, 2); // -32768 twice: the mean is clamped to -32767
    put_le(data, 0x8000, 2);
    put_le(data, 3, 2);
    put_le(data, static_cast<uint32_t>(-4), 2); // -0.5 truncates to 0
    put_le(data, 7, 2);                        // incomplete group
    data += 'x';                               // odd byte
    str out = wav_to_8khz_mono(from_std(wav(1, 1, 16000, data)));
    // The 44-byte header plus two samples of two bytes.
    ASSERT_EQ(string_length(out), 48);
    // 0x8001 is -32767 in 16 bits, the lower clamp.
    EXPECT_EQ(wav_le16(out, 44), 0x8001u);
    EXPECT_EQ(wav_le16(out, 46), 0u);
    EXPECT_EQ(wav_le32(out, 40), 4u);
}

TEST(WavFile, GsmToPcmHonoursTheLimit)
{
    // 1500 blocks decode to 1500 x 640 = 960000 bytes, the first limit in the table.
    std::string blocks(65 * 1500, '\0');
    // Any bytes will do as GSM data here, since only the lengths are compared.
    for (size_t i = 0; i < blocks.size(); i++)
        blocks[i] = static_cast<char>(i * 7);
    str image = from_std(riff(chunk("fmt ", fmt_body(49, 1, 8000, 0)) + chunk("data", blocks)));
    // A limit equal to the full length is no truncation. 640000 is exactly 1000 blocks, 1000 bytes
    // round down to one block of 640, and a negative limit counts as 0.
    static const struct { int limit, length; bool truncated; } rows[] = {
        { 960000, 960000, false }, { 640000, 640000, true }, { 1000, 640, true }, { 0, 0, true }, { -5, 0, true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.limit);
        // Starts as the opposite of the expected value, so a call that failed to set it would be
        // noticed.
        bool truncated = !r.truncated;
        EXPECT_EQ(string_length(gsm_wav_to_pcm(image, r.limit, truncated)), r.length);
        EXPECT_EQ(truncated, r.truncated);
    }
    bool truncated = false;
    str ulaw = from_std(wav(7, 1, 8000, std::string(100, '\xff'), 8));
    // 50 bytes have room for 25 of the 100 codes, two bytes each.
    EXPECT_EQ(string_length(gsm_wav_to_pcm(ulaw, 50, truncated)), 50);
    EXPECT_TRUE(truncated);
    str pcm = from_std(wav(1, 1, 8000, "abcdef"));
    // PCM is not decoded, so the limit simply cuts the stored bytes.
    EXPECT_EQ(to_std(gsm_wav_to_pcm(pcm, 4, truncated)), "abcd");
    EXPECT_TRUE(truncated);
    // Without a RIFF header there is no data, and the result is empty, not the input returned as
    // it came.
    EXPECT_TRUE(string_is_empty(gsm_wav_to_pcm(from_std("garbage"), 100, truncated)));
}

TEST(WavFile, ParseGivesTheFirstFmtAndDataClippedToTheImage)
{
    int format = 0, channels = 0;
    str data;
    // The "data" chunk declares 16 bytes but only three follow, so the body must end with the
    // image. The length 11 is given because the size field contains zero bytes. The LIST chunk in
    // front has to be stepped over.
    std::string image = riff(chunk("LIST", "info") + chunk("fmt ", fmt_body(7, 1, 8000, 8)) + std::string("data\x10\0\0\0abc", 11));
    wav_parse(from_std(image), format, channels, data);
    EXPECT_EQ(format, 7);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(to_std(data), "abc");
    // Stale values go in to show that format and data are cleared even when the header is refused.
    data = str_from_cstr("old");
    format = 9;
    wav_parse(from_std("RIFF1234WAVX"), format, channels, data);
    EXPECT_EQ(format, 0);
    EXPECT_TRUE(string_is_empty(data));
}

// Only a component of exactly two dots counts as a parent, so "..b" and "...wav" pass, while ".."
// is refused at the start, in the middle and at the end. An empty name is refused as well.
TEST(WavFile, PathCheckRefusesAbsoluteAndParentNames)
{
    static const struct { const char* path; bool safe; } rows[] = {
        { "../x.wav", false },       { "/x.wav", false },       { "a/../../b", false },
        { "a/..", false },           { "..", false },           { "", false },
        { "recordings/x.wav", true }, { "a/..b/c.wav", true },  { "...wav", true },
        { "a/./b.wav", true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(audio_path_is_safe(str_from_cstr(r.path)), r.safe);
    }
}

TEST(WavFile, AppendJoinsSameCodecFilesAndRefusesOthers)
{
    // Has to come before the appends, since the refusals are checked through the captured log.
    log_capture_all();
    // 10 and 2 whole GSM blocks: joined they are 780 bytes, 12 blocks and 3840 samples. Different
    // letters show the order of the two bodies.
    std::string a(650, 'a'), b(130, 'b');
    write_whole("g1.wav", riff(chunk("fmt ", fmt_body(49, 1, 8000, 0)) + chunk("data", a)));
    write_whole("g2.wav", riff(chunk("fmt ", fmt_body(49, 1, 8000, 0)) + chunk("data", b)));
    write_whole("p1.wav", wav(1, 1, 8000, "pppp"));
    write_whole("s1.wav", wav(1, 2, 8000, "ssssssss"));
    write_whole("s2.wav", wav(1, 2, 8000, "tttt"));

    // The directory "out" is not made by the test; the append has to create it.
    append_wav_file(str_from_cstr("out/joined.wav"), str_from_cstr("g1.wav"), str_from_cstr("g2.wav"));
    std::string joined = read_whole("out/joined.wav");
    ASSERT_EQ(joined.size(), 60u + 780u);
    str j = from_std(joined);
    EXPECT_EQ(wav_le32(j, 4), 780u + 52u);
    EXPECT_EQ(wav_le32(j, 48), 12u * 320u);
    EXPECT_EQ(wav_le32(j, 56), 780u);
    EXPECT_EQ(joined.substr(60), a + b);
    if (have_sox()) {
        // sox must count the same 12 x 320 samples as the "fact" chunk.
        EXPECT_EQ(run("soxi -s out/joined.wav"), "3840\n");
    }

    // Both sources have tag 1 and two channels, which takes the branch that builds the header from
    // the channel count.
    append_wav_file(str_from_cstr("stereo.wav"), str_from_cstr("s1.wav"), str_from_cstr("s2.wav"));
    str s = from_std(read_whole("stereo.wav"));
    EXPECT_TRUE(is_pcm_stereo_wav(s));
    EXPECT_EQ(to_std(substr_from(s, 44)), "sssssssstttt");

    // An existing target with known content shows that a codec mismatch stops before anything is
    // written.
    write_whole("target.wav", "untouched");
    append_wav_file(str_from_cstr("target.wav"), str_from_cstr("g1.wav"), str_from_cstr("p1.wav"));
    EXPECT_EQ(read_whole("target.wav"), "untouched");
    EXPECT_TRUE(was_logged("Media: Cannot append g1.wav to p1.wav: Different codec"));

    // A refused target must not appear outside the working directory.
    append_wav_file(str_from_cstr("../escaped.wav"), str_from_cstr("g1.wav"), str_from_cstr("g2.wav"));
    EXPECT_FALSE(file_exists(str_from_cstr("../escaped.wav")));
    // A refused source stops the append as well, before the target is created.
    append_wav_file(str_from_cstr("t2.wav"), str_from_cstr("/etc/passwd"), str_from_cstr("g2.wav"));
    EXPECT_FALSE(file_exists(str_from_cstr("t2.wav")));
    EXPECT_TRUE(was_logged("Media: Refusing file name ../escaped.wav for append"));
}

// A joined voicemail is as private as the recordings the worker writes: a
// new file and its new directories are not for other users of the host,
// while a message file that is already there keeps the mode it has.
TEST(WavFile, AppendMakesNewFilesPrivateAndKeepsAnExistingMode)
{
    // Fixes the umask so the expected modes do not depend on who runs the test: 022 takes nothing
    // from 0640 or 0750.
    mode_t old_umask = umask(022);
    write_whole("j1.wav", wav(7, 1, 8000, "abcd", 8));
    write_whole("j2.wav", wav(7, 1, 8000, "efgh", 8));
    write_whole("kept.wav", "old");
    // 0604 differs from the 0640 of a new file, so finding it afterwards shows that the old mode
    // was kept.
    ASSERT_EQ(chmod("kept.wav", 0604), 0);
    // The first target needs two new directories; the second already exists.
    static const struct { const char* target; unsigned mode; } rows[] = {
        { "box/inbox/new.wav", 0640 },
        { "kept.wav", 0604 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.target);
        append_wav_file(str_from_cstr(r.target), str_from_cstr("j1.wav"), str_from_cstr("j2.wav"));
        EXPECT_TRUE(is_ulaw_mono_wav(from_std(read_whole(r.target))));
        // The audio begins after the 44-byte header, and in kept.wav it has replaced the old
        // content.
        EXPECT_EQ(read_whole(r.target).substr(44), "abcdefgh");
        struct stat st;
        ASSERT_EQ(stat(r.target, &st), 0);
        // The mask leaves only the permission bits, without the file type.
        EXPECT_EQ(st.st_mode & 0777, r.mode);
    }
    // Both levels are checked, since each directory is created by its own call.
    for (const char* dir : { "box", "box/inbox" }) {
        SCOPED_TRACE(dir);
        struct stat st;
        ASSERT_EQ(stat(dir, &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0750u);
    }
    // The umask belongs to the whole process, so the old one is put back for the tests that
    // follow.
    umask(old_umask);
}

// Our WAV49 blocks are the ones sox makes from the same samples, so files
// we encode play wherever sox's do.
TEST(WavFile, Wav49EncodingEqualsSoxAndDecodesBack)
{
    if (!have_sox())
        GTEST_SKIP() << "sox missing";
    // 25 whole blocks, one second, so the encoder has no tail to drop.
    std::string samples = test_signal(320 * 25);
    write_whole("in.raw", samples);
    ASSERT_TRUE(run_ok("sox -t raw -r 8000 -e signed -b 16 -c 1 in.raw -e gsm-full-rate sox_gsm.wav"));
    int format = 0, channels = 0;
    str sox_data;
    wav_parse(from_std(read_whole("sox_gsm.wav")), format, channels, sox_data);
    // A null state is created by the first block. Encoder and decoder each have their own, because
    // the codec carries its history from frame to frame.
    gsm_state* encoder = nullptr;
    str ours = wav49_encode(encoder, from_std(samples));
    wav49_reset(encoder);
    ASSERT_EQ(string_length(ours), 25 * 65);
    // Only the first 25 blocks are compared, so anything sox adds after them does not matter.
    EXPECT_TRUE(to_std(ours) == to_std(str_left(sox_data, 25 * 65)));
    gsm_state* decoder = nullptr;
    str back = wav49_decode(decoder, ours);
    wav49_reset(decoder);
    // GSM is lossy, so the decoded audio is compared with sox's decode of its own file and not
    // with the original samples.
    EXPECT_TRUE(to_std(back) == sox_raw("sox_gsm.wav").substr(0, 25 * 640));
}
