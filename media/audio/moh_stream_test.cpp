/*
 * Feeds hand-built RTP packets into a stream and checks the header parsing, the choice of sender,
 * the ring arithmetic and the codec names. The packet tests call audio_stream_on_rtp directly with
 * an invented clock, so minutes of silence cost no time. Sample values are mostly ramps, which
 * lets a value read back tell its position in the stream. The last test goes through real sockets
 * instead: ffmpeg sends to a port, the poll functions drain it, and the audio heard is correlated
 * with the source.
 */
#include "media/audio/moh_stream.h"

#include <gtest/gtest.h>

#include "media/audio/audio_source.h"
#include "media/audio/audio_test_util.h"
#include "media/audio/wav_file.h"
#include "media/codec/g711.h"
#include "media/codec/payload_type_map.h"
#include "runtime/pollset.h"
#include "runtime/socket_test_util.h"

using namespace audio_test;

namespace {

constexpr int64_t MS = 1000000;

socket_address from(const char* raw4)
{
    socket_address a;
    // Takes the four raw address bytes with an explicit length, since they may contain NUL.
    a.address = str_from_bytes(raw4, 4);
    a.port = 40000;
    return a;
}

const socket_address sender_a = from("\x7f\x00\x00\x01");
const socket_address sender_b = from("\x7f\x00\x00\x02");

// An RTP packet of big-endian 16-bit samples (l16b), first byte b0.
str rtp(const std::vector<int16_t>& samples, uint32_t ssrc, uint8_t b0 = 0x80, const std::string& extra = "")
{
    std::string p;
    p += static_cast<char>(b0);
    // The payload type is arbitrary: the stream decodes by its configured codec and does not look
    // at this byte.
    p += static_cast<char>(96);
    // Sequence number and timestamp, which the receiver does not read either; they only bring the
    // header to 12 bytes.
    p += std::string(6, '\0');
    for (int i = 3; i >= 0; i--)
        p += static_cast<char>(ssrc >> (8 * i));
    // Goes between the fixed header and the samples, where CSRC entries and a header extension
    // belong; b0 has to announce it.
    p += extra;
    for (int16_t v : samples) {
        p += static_cast<char>(static_cast<uint16_t>(v) >> 8);
        p += static_cast<char>(v & 0xFF);
    }
    return from_std(p);
}

std::vector<int16_t> ramp(int n, int from_value)
{
    std::vector<int16_t> v;
    for (int i = 0; i < n; i++)
        v.push_back(static_cast<int16_t>(from_value + i));
    return v;
}

int16_t sample(const str& s, int i) { return static_cast<int16_t>(wav_le16(s, 2 * i)); }

struct stream_fixture : ::testing::Test {
    moh_rtp_stream stream;
    void SetUp() override
    {
        moh_rtp_stream_init(stream);
        set_moh_rtp_codec(stream, str_from_cstr("l16b"));
    }
};

} // namespace

using MohStream = stream_fixture;

TEST_F(MohStream, PacketHeadersAndSsrcChanges)
{
    // Two CSRC entries of 4 bytes, matching the count of 2 in first byte 0x82.
    std::string csrc(8, '\0');
    // A 4-byte extension header with length 1, then that one word: 8 bytes to skip. The explicit
    // length keeps the embedded NUL.
    std::string extension = std::string("\xbe\xde\x00\x01", 4) + "abcd";
    static const struct {
        const char* name;
        uint8_t b0;
        std::string extra;
        int written;
    } rows[] = {
        { "plain", 0x80, "", 4 },
        { "two CSRCs", 0x82, csrc, 4 },
        { "extension", 0x90, extension, 4 },
        { "version 1", 0x40, "", 0 },
        { "first byte 0", 0x00, "", 0 },
        { "first byte 1", 0x01, "", 0 },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row needs a fresh stream, or the counter, sender and SSRC of the previous row would
        // carry over.
        moh_rtp_stream_init(stream);
        set_moh_rtp_codec(stream, str_from_cstr("l16b"));
        audio_stream_on_rtp(stream, rtp(ramp(4, 100), 1, r.b0, r.extra), sender_a, 1000 * MS);
        EXPECT_EQ(stream.write_counter, r.written);
        if (r.written > 0) {
            // Sample 100 in slot 0 shows that exactly the header was skipped; a wrong offset would
            // put header bytes or a later sample there.
            EXPECT_EQ(stream.ring[0], 100);
        }
    }
    moh_rtp_stream_init(stream);
    set_moh_rtp_codec(stream, str_from_cstr("l16b"));
    // One byte short of the fixed header.
    audio_stream_on_rtp(stream, from_std(std::string(11, '\x80')), sender_a, 0);
    // Announces an extension in a packet of 12 bytes, so the payload is empty. It still latches
    // sender_a and SSRC 1 at time 0; the next packet's SSRC 7 comes 1000 ms later and is therefore
    // accepted.
    audio_stream_on_rtp(stream, rtp({}, 1, 0x90), sender_a, 0); // extension past the end
    EXPECT_EQ(stream.write_counter, 0);

    // A new SSRC within 100 ms of the last packet is dropped; later it is taken.
    audio_stream_on_rtp(stream, rtp(ramp(2, 1), 7, 0x80), sender_a, 1000 * MS);
    audio_stream_on_rtp(stream, rtp(ramp(2, 1), 8, 0x80), sender_a, 1050 * MS);
    EXPECT_EQ(stream.write_counter, 2);
    audio_stream_on_rtp(stream, rtp(ramp(2, 1), 8, 0x80), sender_a, 1101 * MS);
    EXPECT_EQ(stream.write_counter, 4);
}

// Music-on-hold ports bind the any-address: the first sender is followed
// and nobody else plays into the held calls.
TEST_F(MohStream, FollowsOneSender)
{
    audio_stream_on_rtp(stream, rtp(ramp(4, 10), 1), sender_a, 1000 * MS);
    // Refused for its address before the SSRC is compared, so the gap of a full second does not
    // help it.
    audio_stream_on_rtp(stream, rtp(ramp(4, 90), 2), sender_b, 2000 * MS);
    EXPECT_EQ(stream.write_counter, 4);
    EXPECT_EQ(stream.refused_packets, 1u);
    // A minute of silence from the first sender frees the stream.
    audio_stream_on_rtp(stream, rtp(ramp(4, 90), 2), sender_b, 1000 * MS + MOH_SENDER_IDLE_NS + MS);
    // The packet came 1 ms past the minute, counted from sender_a's packet at 1000 ms; the refused
    // one at 2000 ms did not restart the wait.
    EXPECT_EQ(stream.write_counter, 8);

    // A named sender is the only one, however long it is quiet.
    moh_rtp_stream_init(stream);
    set_moh_rtp_sender(stream, str_from_cstr("127.0.0.2"));
    audio_stream_on_rtp(stream, rtp(ramp(4, 10), 1), sender_a, 1000 * MS);
    EXPECT_EQ(stream.write_counter, 0);
    audio_stream_on_rtp(stream, rtp(ramp(4, 10), 1), sender_b, 3000 * MS);
    // Two idle periods later the other address is still refused, so the count stays at the 4
    // samples from sender_b.
    audio_stream_on_rtp(stream, rtp(ramp(4, 10), 1), sender_a, 3000 * MS + 2 * MOH_SENDER_IDLE_NS);
    EXPECT_EQ(stream.write_counter, 4);

    // An IPv4 sender seen on the IPv6 socket is the same sender.
    socket_address mapped;
    mapped.address = str_from_bytes("\0\0\0\0\0\0\0\0\0\0\xff\xff\x7f\0\0\x02", 16);
    audio_stream_on_rtp(stream, rtp(ramp(4, 10), 1), mapped, 3001 * MS);
    EXPECT_EQ(stream.write_counter, 8);
}

TEST_F(MohStream, ReadersStayWithinTheRing)
{
    // Writer 2000 samples ahead: the reader jumps to 1024 behind.
    for (int i = 0; i < 2000; i += 100)
        audio_stream_on_rtp(stream, rtp(ramp(100, i), 1), sender_a, 1000 * MS);
    // Lags by 2000. The first read is served from there, then the lag of 1990 is cut to 1024.
    int16_t reader = 0;
    str out = get_samples(stream, reader, false, 10);
    EXPECT_EQ(string_length(out), 20);
    EXPECT_EQ(static_cast<int16_t>(stream.write_counter - reader), 1024);
    // Values equal positions in this ramp, so the reader now stands at 976.
    EXPECT_EQ(sample(get_samples(stream, reader, false, 1), 0), 2000 - 1024);

    // A resync starts half a ring and half the request behind the writer.
    str fresh = get_samples(stream, reader, true, 160);
    // 1408 is 592 behind the writer; after 160 samples the reader is still 432 behind.
    EXPECT_EQ(sample(fresh, 0), 2000 - 512 - 80);

    // The writer stopped: the last sample is repeated.
    get_samples(stream, reader, false, 600);
    // The request for 600 used up the 432 new samples and then repeated the last one, leaving the
    // reader 1 behind.
    str tail = get_samples(stream, reader, false, 50);
    for (int i = 0; i < 50; i++)
        EXPECT_EQ(sample(tail, i), 1999);
    EXPECT_TRUE(string_is_empty(get_samples(stream, reader, false, 0)));

    // Counters wrap at 16 bits.
    for (int i = 0; i < 70000; i += 1000)
        audio_stream_on_rtp(stream, rtp(ramp(1000, 0), 1), sender_a, 1000 * MS);
    // The writer has passed 72000 samples, which is 6464 modulo 65536. Each packet is a ramp from
    // 0 to 999, so 513 behind the end reads 487.
    str late = get_samples(stream, reader, true, 2);
    EXPECT_EQ(sample(late, 0), 1000 - 512 - 1);
}

TEST_F(MohStream, UlawPacketsFillTheRingInOrder)
{
    set_moh_rtp_codec(stream, str_from_cstr("pcmu"));
    // Every packet reuses this header with the same sequence number and timestamp. The SSRC has to
    // stay the same, since packets come 20 ms apart and a change would be dropped.
    std::string header = std::string("\x80\x00\x00\x01\x00\x00\x00\xa0\x11\x22\x33\x44", 12);
    for (int p = 0; p < 3; p++) {
        std::string packet = header;
        // The cast wraps at 256, so the 480 bytes run through every mu-law code at least once.
        for (int i = 0; i < 160; i++)
            packet += static_cast<char>(p * 160 + i);
        audio_stream_on_rtp(stream, from_std(packet), sender_a, (1000 + 20 * p) * MS);
    }
    // Below 1024, so nothing is overwritten and the slot number equals the sample position.
    ASSERT_EQ(stream.write_counter, 480);
    for (int i = 0; i < 480; i++)
        ASSERT_EQ(stream.ring[i], ulaw_expand[static_cast<uint8_t>(i)]) << i;
}

TEST_F(MohStream, CodecNames)
{
    static const struct { const char* name; int* codec; } rows[] = {
        { "l16l", &codec_l16l }, { "l16b", &codec_l16b }, { "pcmu", &codec_pcmu },
        { "pcma", &codec_pcma }, { "", &codec_l16b },     { "PCMU", &codec_l16b },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        set_moh_rtp_codec(stream, str_from_cstr(r.name));
        EXPECT_EQ(stream.codec, static_cast<uint32_t>(*r.codec));
    }
}

// ffmpeg streams a tone as µ-law RTP into a music-on-hold port; a held
// call hears it, the last sample after the end, and nothing of a second
// sender.
TEST(MohStreamPeer, PlaysWhatFfmpegSends)
{
    if (!run_ok("ffmpeg -version") || !have_sox())
        GTEST_SKIP() << "ffmpeg or sox missing";
    // Streams live in a global map; clearing it makes the count of 1 below depend on this item
    // alone.
    moh_streams_reset();
    int port = free_loopback_port(SOCK_DGRAM);
    // A sweep rather than a steady tone, so that only one alignment fits in the correlation below.
    ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -b 16 tone.wav synth 1.5 sine 300-900"));
    play_item item;
    play_item_init(item);
    std::string spec = "rtp:" + std::to_string(port) + ":pcmu";
    set_play_item(item, 1, from_std(spec), str_from_cstr("false"));
    ASSERT_EQ(moh_rtp_stream_count(), 1);
    moh_rtp_stream& stream = moh_rtp_streams[port];
    ASSERT_TRUE(moh_rtp_stream_is_open(stream));

    // One 20 ms frame at a time, as a music server paces its packets (a
    // whole file block at once would overrun the 128 ms ring).
    ASSERT_TRUE(run_ok("ffmpeg -v error -re -f lavfi -i amovie=tone.wav,asetnsamples=n=160 -c:a pcm_mulaw -ar 8000 -ac 1 -f rtp -pkt_size 172 rtp://127.0.0.1:" +
                       std::to_string(port) + " >/dev/null 2>&1 & echo $! > ffmpeg.pid"));
    std::string heard;
    int16_t reader = stream.write_counter;
    int quiet_rounds = 0;
    bool started = false;
    pollset set;
    for (int round = 0; round < 1000 && quiet_rounds < 25; round++) {
        pollset_clear(set);
        moh_streams_add(set);
        int ready = pollset_wait(set, 20);
        // An invented clock of 20 ms a round; the stream only compares differences.
        moh_streams_serve(set, static_cast<int64_t>(round) * 20 * MS);
        started = started || ready > 0;
        // Empty rounds count only after the first packet, so a slow start of ffmpeg does not end
        // the loop; 25 in a row then do.
        quiet_rounds = started && ready == 0 ? quiet_rounds + 1 : 0;
        // Leaves one sample unread. Reading up to the writer would set the reader back by one, and
        // that sample would be heard twice.
        int available = static_cast<int16_t>(stream.write_counter - reader) - 1;
        if (available > 0)
            heard += to_std(get_samples(stream, reader, false, available));
    }
    run("kill $(cat ffmpeg.pid) 2>/dev/null");
    // More than one second of the 1.5 must have arrived.
    ASSERT_GT(heard.size(), 8000u * 2);
    write_whole("heard.raw", heard);
    run("sox tone.wav -t raw -e signed -b 16 tone.raw");
    // Finds the offset k where the first 4000 source samples fit best, then compares the common
    // length from there, so a lead-in or a short tail does not matter.
    std::string corr = run("/usr/bin/python3 -c \"import numpy as n\na=n.fromfile('heard.raw',dtype='<i2').astype(float)\n"
                           "b=n.fromfile('tone.raw',dtype='<i2').astype(float)\n"
                           "k=int(n.argmax(n.correlate(a,b[:4000],'valid')))\nm=min(len(a)-k,len(b))\n"
                           "print(round(n.corrcoef(a[k:k+m],b[:m])[0,1],3))\"");
    if (corr.empty())
        GTEST_SKIP() << "numpy missing";
    // Mu-law is lossy, so an exact match cannot be expected.
    EXPECT_GE(std::stod(corr), 0.9);

    str after = get_samples(stream, reader, false, 80);
    for (int i = 1; i < 80; i++)
        EXPECT_EQ(sample(after, i), sample(after, 0));

    // A second sender, from another loopback address, is not played.
    int16_t written = stream.write_counter;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(0x7f000002);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    str intruder = rtp(ramp(160, 5000), 99);
    sendto(fd, str_peek(intruder), static_cast<size_t>(string_length(intruder)), 0,
           reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    close(fd);
    pollset_clear(set);
    moh_streams_add(set);
    ASSERT_GT(pollset_wait(set, 1000), 0);
    // Only 1 ms after the last accepted packet, so the idle release cannot let the second sender
    // in.
    moh_streams_serve(set, stream.last_packet + MS);
    EXPECT_EQ(stream.write_counter, written);
    EXPECT_EQ(stream.refused_packets, 1u);
    moh_streams_reset();
}
