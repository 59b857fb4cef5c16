// Calls between the fixture's two extensions where one phone speaks only
// G.729: the daemon codes between G.729 and G.711 in both directions, and
// what the other phone hears is compared with libbcg729's own coding of the
// same espeak-ng speech.
#include "tests/sip_call_fixture.h"

#include <climits>
#include <cmath>

namespace {
std::string to_bytes(const std::vector<int16_t>& pcm)
{
    return std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2);
}

// 16-bit samples to G.711 mu-law bytes and back, by sox.
std::string to_mulaw(const std::vector<int16_t>& pcm, const std::string& dir)
{
    std::ofstream(dir + "/to_mulaw.raw", std::ios::binary) << to_bytes(pcm);
    if (!run_ok("sox -t raw -r 8000 -c 1 -b 16 -e signed-integer -L '" + dir + "/to_mulaw.raw' -t ul '" + dir +
                "/to_mulaw.ul'"))
        return {};
    return read_file(dir + "/to_mulaw.ul");
}

std::vector<int16_t> from_mulaw(const std::string& ulaw, const std::string& dir)
{
    std::ofstream(dir + "/from_mulaw.ul", std::ios::binary) << ulaw;
    if (!run_ok("sox -t ul -r 8000 -c 1 '" + dir + "/from_mulaw.ul' -t raw -b 16 -e signed-integer -L '" + dir +
                "/from_mulaw.raw'"))
        return {};
    return g729a_peer::read_pcm(dir + "/from_mulaw.raw");
}

// A codec of one side's SDP.
struct sdp_codec {
    int payload_type;
    std::string lines; // the a= lines that name it
};
const sdp_codec g729_codec = {18, "a=rtpmap:18 G729/8000\n      a=fmtp:18 annexb=no"};
const sdp_codec pcmu_codec = {0, "a=rtpmap:0 PCMU/8000"};

// Segmental SNR of heard against ref (the same rule as the peer tests:
// 80-sample frames, near-silent ones left out, each clamped to [-10, 80]
// dB), where heard runs behind or ahead of ref by a delay that may move by
// whole 10 ms frames when a round of the daemon's media clock comes late.
// A coded frame matches its input only roughly, so the delay is found per
// stretch of 20 frames, as the one that gives the stretch's loud frames
// the best sum: first anywhere, then within 6 frames of the stretch
// before. Returns -100 when too little is loud.
double slipping_segmental_snr(const std::vector<int16_t>& ref, const std::vector<int16_t>& heard, size_t* loud_out)
{
    auto frame_snr = [&](size_t j, long at) {
        if (at < 0 || size_t(at) + 80 > heard.size())
            return -10.0;
        double s = 0, e = 0;
        for (size_t i = 0; i < 80; i++) {
            double r = ref[j * 80 + i], d = r - heard[size_t(at) + i];
            s += r * r;
            e += d * d;
        }
        return e == 0 ? 80.0 : std::max(-10.0, std::min(80.0, 10 * std::log10(s / e)));
    };
    const size_t frames = ref.size() / 80, stretch = 20;
    std::vector<bool> loud(frames);
    size_t loud_count = 0;
    for (size_t j = 0; j < frames; j++) {
        double s = 0;
        for (size_t i = 0; i < 80; i++)
            s += double(ref[j * 80 + i]) * ref[j * 80 + i];
        loud[j] = s >= 80.0 * 100 * 100;
        loud_count += loud[j];
    }
    if (loud_count < 50)
        return -100;
    double total = 0;
    bool found = false;
    long delay = 0;
    for (size_t from = 0; from < frames; from += stretch) {
        const size_t to = std::min(frames, from + stretch);
        size_t count = 0;
        for (size_t j = from; j < to; j++)
            count += loud[j];
        if (count == 0)
            continue;
        const long low = found ? delay - 480 : -8000, high = found ? delay + 480 : 24000;
        double best = -1e9;
        for (long d = low; d <= high; d++) {
            double sum = 0;
            for (size_t j = from; j < to; j++)
                if (loud[j])
                    sum += frame_snr(j, long(j) * 80 + d);
            if (sum > best) {
                best = sum;
                delay = d;
            }
        }
        found = true;
        total += best;
    }
    *loud_out = loud_count;
    return total / double(loud_count);
}

class SipCallG729 : public SipCall {
protected:
    void SetUp() override
    {
        extra_settings = { { "codec_preference", "pcmu g729" } };
        SipCall::SetUp();
    }

    // One call of 100 to 101: the caller offers only `offer` and plays
    // `pcap` for play_ms, the called phone answers with `answer` alone.
    // Returns the RTP payloads of type answer.payload_type that reached the
    // called phone, in order, as bytes.
    std::string call_and_capture(const sdp_codec& offer, const std::string& pcap, int play_ms,
                                 const sdp_codec& answer)
    {
        // The audio test's two phones with other codecs.
        const std::string fixtures = source_dir() + "/tests/fixtures/sip/";
        std::string uac = read_file(fixtures + "call_audio_uac.xml");
        std::string uas = read_file(fixtures + "call_audio_uas.xml");
        EXPECT_NE(uac.find("a=rtpmap:8 PCMA/8000"), std::string::npos);
        EXPECT_NE(uac.find("<pause milliseconds=\"7600\"/>"), std::string::npos);
        EXPECT_NE(uas.find("RTP/AVP 8\n      a=rtpmap:8 PCMA/8000"), std::string::npos);
        std::ofstream(dir + "/caller.pcap", std::ios::binary) << pcap;
        const std::string offered = "RTP/AVP " + std::to_string(offer.payload_type);
        replace_all(uac, "RTP/AVP 8", offered);
        replace_all(uac, "a=rtpmap:8 PCMA/8000", offer.lines);
        replace_all(uac, "/usr/share/sip-tester/g711a.pcap", dir + "/caller.pcap");
        replace_all(uac, "<pause milliseconds=\"7600\"/>",
                    "<pause milliseconds=\"" + std::to_string(play_ms + 500) + "\"/>");
        replace_all(uas, "RTP/AVP 8\n      a=rtpmap:8 PCMA/8000",
                    "RTP/AVP " + std::to_string(answer.payload_type) + "\n      " + answer.lines);
        std::ofstream(dir + "/codec_uac.xml") << uac;
        std::ofstream(dir + "/codec_uas.xml") << uas;
        auto command = [&](const std::string& scenario, const std::string& users, const credentials& c, int port,
                           const std::string& options) {
            std::string cmd = sipp_command(scenario, users, c, port, options);
            replace_all(cmd, fixtures + scenario, dir + "/" + scenario);
            return cmd;
        };

        int caller_media = free_loopback_port(SOCK_DGRAM);
        int called_media = free_loopback_port(SOCK_DGRAM);
        std::string capture = dir + "/audio.pcap";
        pid_t tshark = 0;
        if (!start_capture("udp port " + std::to_string(called_media), capture, 120, tshark)) {
            ADD_FAILURE() << read_file(dir + "/tshark.err");
            return {};
        }
        pid_t callee = start_shell(command("codec_uas.xml", "called.csv", called, uas_port,
                                           "-m 1 -timeout 60s -mp " + std::to_string(called_media)),
                                   guard);
        int status = system(command("codec_uac.xml", "caller.csv", caller, uac_port,
                                    "-m 1 -timeout 60s -mp " + std::to_string(caller_media))
                                .c_str());
        EXPECT_EQ(status, 0) << report("codec_uac.xml");
        EXPECT_TRUE(wait_for_exit(callee, status, 70000));
        guard.reaped(callee);
        EXPECT_TRUE(exited_with(status, 0)) << report("codec_uas.xml");
        kill(tshark, SIGINT);
        EXPECT_TRUE(wait_for_exit(tshark, status, 60000));
        guard.reaped(tshark);

        std::string bytes;
        std::string lines = run_output("tshark -r '" + capture + "' -d udp.port==" + std::to_string(called_media) +
                                       ",rtp -Y 'rtp && udp.dstport == " + std::to_string(called_media) +
                                       " && rtp.p_type == " + std::to_string(answer.payload_type) +
                                       "' -T fields -e rtp.payload 2>/dev/null");
        std::string hex;
        for (char c : lines)
            if (std::isxdigit(static_cast<unsigned char>(c)))
                hex += c;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
        return bytes;
    }
};

} // namespace

// A caller that speaks only G.729 (payload type 18) calls a phone that
// answers PCMU: the daemon decodes the caller's frames (libbcg729's coding
// of espeak-ng speech) and codes them again in PCMU, and the called phone
// hears them as libbcg729's own decoder has them, through G.711.
TEST_F(SipCallG729, G729CallerIsHeardInPcmu)
{
    if (!have("tshark") || !have("sox") || g729a_peer::bcg729() == nullptr)
        GTEST_SKIP() << "tshark, sox or libbcg729 missing";
    std::vector<int16_t> speech = g729a_peer::make_signal("speech-en");
    if (speech.empty())
        GTEST_SKIP() << "espeak-ng missing";
    std::vector<uint8_t> frames = g729a_peer::peer_encode(speech);
    frames.resize(frames.size() / 20 * 20);
    std::string payload(frames.begin(), frames.end());
    std::string ulaw = call_and_capture(g729_codec, rtp_pcap(payload, 18, 20), int(frames.size() / 10 * 10),
                                        pcmu_codec);
    ASSERT_FALSE(HasFailure());

    // What the called phone heard, as 16-bit samples, against libbcg729's
    // decoding of the same frames through G.711.
    std::vector<int16_t> heard = from_mulaw(ulaw, dir);
    std::vector<int16_t> reference = from_mulaw(to_mulaw(g729a_peer::peer_decode(frames), dir), dir);
    ASSERT_FALSE(reference.empty());
    ASSERT_GE(heard.size() * 10, reference.size() * 9) << "the called phone heard too little";

    // The daemon sends whole decoded 10 ms frames on its own clock, so each
    // loud frame of the reference is found in what was heard near where
    // the one before it was (a late round may skip or repeat one), or
    // anywhere after a longer gap.
    auto frame_snr = [&](size_t j, size_t k) {
        double s = 0, e = 0;
        for (size_t i = 0; i < 80; i++) {
            double r = reference[j * 80 + i], d = r - heard[k * 80 + i];
            s += r * r;
            e += d * d;
        }
        return e == 0 ? 80.0 : std::max(-10.0, std::min(80.0, 10 * std::log10(s / e)));
    };
    size_t heard_frames = heard.size() / 80, loud = 0, found = 0, searched = 0;
    long offset = LONG_MIN;
    double sum = 0;
    for (size_t j = 0; j < reference.size() / 80; j++) {
        double energy = 0;
        for (size_t i = 0; i < 80; i++)
            energy += double(reference[j * 80 + i]) * reference[j * 80 + i];
        if (energy < 80.0 * 300 * 300)
            continue;
        loud++;
        auto search = [&](long from, long to, long& at) {
            double best = -10;
            for (long k = std::max(0L, from); k <= std::min(long(heard_frames) - 1, to); k++) {
                double snr = frame_snr(j, size_t(k));
                if (snr > best) {
                    best = snr;
                    at = k;
                }
            }
            return best;
        };
        long at = -1;
        double best = offset == LONG_MIN ? -10 : search(long(j) + offset - 3, long(j) + offset + 3, at);
        if (best < 10) { // lost (a longer gap): anywhere
            best = search(0, long(heard_frames) - 1, at);
            searched++;
        }
        sum += best;
        if (best >= 10) {
            found++;
            offset = at - long(j);
        }
    }
    ASSERT_GT(loud, 100u);
    printf("%zu of %zu loud frames heard (%zu searched for throughout), %.1f dB on average against libbcg729 "
           "through G.711\n",
           found, loud, searched, sum / loud);
    EXPECT_GE(found * 100, loud * 90) << found << " of " << loud;
    EXPECT_GE(sum / loud, 20.0);
}

// The other way: a PCMU caller plays espeak-ng speech to a phone that
// answers G.729 alone. The daemon codes the G.711 audio into G.729 frames,
// and libbcg729's decoding of what the called phone received is as close
// to the speech (as G.711 carried it) as libbcg729's own coding of it.
TEST_F(SipCallG729, PcmuCallerIsHeardInG729)
{
    if (!have("tshark") || !have("sox") || g729a_peer::bcg729() == nullptr)
        GTEST_SKIP() << "tshark, sox or libbcg729 missing";
    std::vector<int16_t> speech = g729a_peer::make_signal("speech-en");
    if (speech.empty())
        GTEST_SKIP() << "espeak-ng missing";
    std::string ulaw = to_mulaw(speech, dir);
    ulaw.resize(ulaw.size() / 160 * 160);
    ASSERT_FALSE(ulaw.empty());
    std::string received = call_and_capture(pcmu_codec, rtp_pcap(ulaw, 0, 160), int(ulaw.size() / 8), g729_codec);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(received.size() % 10, 0u);
    std::vector<uint8_t> frames(received.begin(), received.end());
    ASSERT_GE(frames.size() * 10 * 10, ulaw.size() * 9) << "the called phone received too little";

    std::vector<int16_t> sent = from_mulaw(ulaw, dir); // what the daemon was given
    std::vector<int16_t> heard = g729a_peer::peer_decode(frames);
    std::vector<int16_t> own = g729a_peer::peer_decode(g729a_peer::peer_encode(sent));
    size_t loud_heard = 0, loud_own = 0;
    double ours = slipping_segmental_snr(sent, heard, &loud_heard);
    double theirs = slipping_segmental_snr(sent, own, &loud_own);
    printf("against the speech: libbcg729's decoding of the daemon's frames %.2f dB, of its own coding %.2f dB "
           "(%zu loud frames)\n",
           ours, theirs, loud_heard);
    EXPECT_GT(loud_heard, 100u);
    EXPECT_GE(ours, theirs - 1.0);
}
