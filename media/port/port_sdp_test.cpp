// The audio media description a call port writes into its own SDP.
#include "media/port/port_sdp.h"

#include <gtest/gtest.h>

#include "media/codec/payload_type_map.h"
#include "media/port/call_port.h"
#include "media/srv/srv_settings.h"
#include "media/srv/srv_test_util.h"

namespace {

// Checks the exact lines that write_sdp_media and write_sdp_crypto put into port 7. The fixture
// gives the port one audio and one video description; each test changes fields of the port,
// rebuilds and compares the whole list or a line by its index, so the order of lines is tested
// too. Several tests rebuild repeatedly on the same port, which also shows that old lines do not
// pile up.
str s(const char* text) { return str_from_cstr(text); }

// Only this one name has ICE, so a test switches ICE on or off through p->route.trunk and needs no
// trunk table.
bool ice_trunk(const str& trunk) { return equals_cstr(trunk, "ice-trunk"); }

struct PortSdp : ::testing::Test {
    call_port* p = nullptr;
    void SetUp() override
    {
        init_codec_names();
        srv_settings_reset();
        // The ports are reset before p is taken, so that descriptions and keys from an earlier
        // test do not leak into the expected lists.
        srv_test::reset_ports();
        sdp_trunk_has_ice = ice_trunk;
        p = &call_port_at(7);
        sdp_media audio;
        sdp_media_init(audio);
        audio.media_type = s("audio");
        audio.port = s("{x-pre-lport}");
        audio.protocol = s("RTP/AVP");
        p->sdp.local_sdp.media.push_back(audio);
        sdp_media video;
        sdp_media_init(video);
        video.media_type = s("video");
        // A marker line: it would vanish if the rebuild cleared descriptions that are not audio.
        video.attributes.push_back(s("a=keep"));
        p->sdp.local_sdp.media.push_back(video);
        // Off by default here, so the expected lists of the other tests need no rtcp-xr line.
        p->rtcp.rtcp_xr_enabled = 0;
    }
    void TearDown() override { srv_test::reset_ports(); }

    // Returns copies of the lines of media[0], the audio description, so a list taken before a
    // rebuild can be compared with one taken after it.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        for (const str& a : p->sdp.local_sdp.media[0].attributes)
            out.push_back(to_std(a));
        return out;
    }
    std::vector<std::string> formats() const
    {
        std::vector<std::string> out;
        for (const str& f : p->sdp.local_sdp.media[0].formats)
            out.push_back(to_std(f));
        return out;
    }
};

using texts = std::vector<std::string>;

} // namespace

TEST_F(PortSdp, CodecLinesFromDefaultPayloadTypes)
{
    // codec_l16 has neither a mapped nor a default payload type, so four codecs give three formats
    // and no line for the fourth.
    p->codecs.available_codecs = {codec_pcmu, codec_g729, codec_telephone_event, codec_l16};
    write_sdp_media(7);
    EXPECT_EQ(formats(), (texts{"0", "18", "101"}));
    EXPECT_EQ(lines(), (texts{"a=rtpmap:0 PCMU/8000", "a=rtpmap:18 G729/8000", "a=fmtp:18 annexb=no",
                              "a=rtpmap:101 telephone-event/8000", "a=fmtp:101 0-15", "a=sendrecv"}));
    // Other media keep their lines.
    EXPECT_EQ(to_std(p->sdp.local_sdp.media[1].attributes[0]), "a=keep");
}

TEST_F(PortSdp, MappedPayloadTypesAndOpus)
{
    p->codecs.available_codecs = {codec_opus, codec_g722, codec_telephone_event};
    // Mapped numbers beat defaults: telephone-event moves from 101 to 100, in its fmtp line as
    // well, while G722 has no entry and falls back to 9.
    codec_map_add(p->codecs.pt_map, 111, codec_opus);
    codec_map_add(p->codecs.pt_map, 100, codec_telephone_event);
    write_sdp_media(7);
    EXPECT_EQ(formats(), (texts{"111", "9", "100"}));
    EXPECT_EQ(lines(), (texts{"a=rtpmap:111 opus/48000/2",
                              "a=fmtp:111 maxplaybackrate=16000;sprop-maxcapturerate=16000;"
                              "maxaveragebitrate=64000;stereo=0;sprop-stereo=0;usedtx=0",
                              "a=rtpmap:9 G722/8000", "a=rtpmap:100 telephone-event/8000",
                              "a=fmtp:100 0-15", "a=sendrecv"}));
    // An empty list gives no formats and only the direction.
    p->codecs.available_codecs.clear();
    write_sdp_media(7);
    EXPECT_TRUE(formats().empty());
    EXPECT_EQ(lines(), (texts{"a=sendrecv"}));
}

TEST_F(PortSdp, CryptoLine)
{
    p->codecs.available_codecs = {codec_pcma};
    // Three bytes of 0xAB split into the 6-bit values 42, 58, 46 and 43, which are q, 6, u and r
    // in base64; 30 bytes repeat that group ten times without padding.
    p->srtp.srtp_tx_key = str_fill_byte(0xAB, 30);
    p->srtp.crypto_suite = s("AES_CM_128_HMAC_SHA1_80");
    p->srtp.crypto_tag = 2;
    p->srtp.media_profile = s("RTP/SAVP");
    write_sdp_media(7);
    ASSERT_FALSE(lines().empty());
    EXPECT_EQ(lines()[0], "a=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:q6urq6urq6urq6urq6urq6urq6urq6urq6urq6ur");
    EXPECT_EQ(to_std(p->sdp.local_sdp.media[0].protocol), "RTP/SAVP");

    // A new send key replaces the line in place.
    p->srtp.srtp_tx_key = str_fill_byte(0, 30);
    write_sdp_crypto(7);
    EXPECT_EQ(lines()[0], "a=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    // The codec line still follows at index 1, so the crypto line was overwritten and not added a
    // second time.
    EXPECT_EQ(lines()[1], "a=rtpmap:8 PCMA/8000");

    // The trunk says no SRTP: no line, the profile stays.
    p->sdp.local_sdp.media[0].protocol = s("RTP/AVP");
    // The send key is still set, so this shows that the trunk option overrides it. The protocol
    // was put back by hand because a rebuild writes it only together with a crypto line.
    p->srtp.trunk_srtp_option = s("false");
    write_sdp_media(7);
    EXPECT_EQ(lines(), (texts{"a=rtpmap:8 PCMA/8000", "a=sendrecv"}));
    EXPECT_EQ(to_std(p->sdp.local_sdp.media[0].protocol), "RTP/AVP");
}

TEST_F(PortSdp, PtimeRtcpXrAndDirection)
{
    p->codecs.available_codecs = {codec_pcmu};
    // A packet size alone does not cause a ptime line; always_send_ptime has to be on too.
    srv_test::set_setting("packet_size", "20");
    write_sdp_media(7);
    EXPECT_EQ(lines(), (texts{"a=rtpmap:0 PCMU/8000", "a=sendrecv"}));
    srv_test::set_setting("always_send_ptime", "true");
    write_sdp_media(7);
    EXPECT_EQ(lines()[1], "a=ptime:20");
    // Both settings are still in force, so 30 instead of 20 proves that the port's own value comes
    // first.
    p->rtp_tx.ptime_text = s("30");
    write_sdp_media(7);
    EXPECT_EQ(lines()[1], "a=ptime:30");
    // Without clearing both ptime sources, a ptime line would take index 1, where the rtcp-xr line
    // is expected below.
    p->rtp_tx.ptime_text = str();
    srv_settings_reset();

    p->rtcp.rtcp_xr_enabled = 1;
    // Enabled with no option chosen must give no line at all, not a bare "a=rtcp-xr:".
    for (uint8_t& flag : p->rtcp.rtcp_xr_options)
        flag = 0;
    write_sdp_media(7);
    EXPECT_EQ(lines(), (texts{"a=rtpmap:0 PCMU/8000", "a=sendrecv"}));
    p->rtcp.rtcp_xr_options[0] = 1;
    write_sdp_media(7);
    EXPECT_EQ(lines()[1], "a=rtcp-xr:pkt-loss-rle");
    for (uint8_t& flag : p->rtcp.rtcp_xr_options)
        flag = 1;
    write_sdp_media(7);
    EXPECT_EQ(lines()[1], "a=rtcp-xr:pkt-loss-rle pkt-dup-rle pkt-rcpt-times rcvr-rtt=all "
                          "stat-summary=loss,dup,jitt voip-metrics");
    p->rtcp.rtcp_xr_enabled = 0;

    static const struct {
        const char* remote;
        const char* ours;
    } rows[] = {{"a=sendonly", "a=recvonly"}, {"a=recvonly", "a=sendonly"},
                {"a=inactive", "a=inactive"}, {"a=sendrecv", "a=sendrecv"}, {"", "a=sendrecv"}};
    // The remote list is emptied for each row, since a description left from an earlier row, such
    // as the inactive one, would still affect the result.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.remote);
        p->sdp.remote_sdp.media.clear();
        sdp_media remote;
        sdp_media_init(remote);
        remote.media_type = s("audio");
        remote.direction = s(r.remote);
        p->sdp.remote_sdp.media.push_back(remote);
        write_sdp_media(7);
        // The direction is the last line only because this test sets no ICE trunk; the ICE lines
        // would come after it.
        EXPECT_EQ(lines().back(), r.ours);
    }
}

TEST_F(PortSdp, IceCredentialsAreDrawnOncePerCall)
{
    p->codecs.available_codecs = {codec_pcmu};
    p->route.trunk = s("plain-trunk");
    write_sdp_media(7);
    // One rtpmap line and the direction: a trunk without ICE adds nothing.
    EXPECT_EQ(lines().size(), 2u);
    p->route.trunk = s("ice-trunk");
    write_sdp_media(7);
    texts first = lines();
    // The two lines from before plus ufrag, pwd and two candidates.
    ASSERT_EQ(first.size(), 6u);
    EXPECT_EQ(first[2].substr(0, 12), "a=ice-ufrag:");
    // The prefix has 12 characters and the drawn value 16; for the password it is 10 and 24.
    EXPECT_EQ(first[2].size(), 12u + 16u);
    EXPECT_EQ(first[3].size(), 10u + 24u);
    EXPECT_EQ(first[4], "a=candidate:1 1 UDP 1 {x-pre-adrs} {x-pre-lport} typ host");
    EXPECT_EQ(first[5], "a=candidate:1 2 UDP 2 {x-pre-adrs} {x-pre-cport} typ host");
    EXPECT_EQ("a=ice-pwd:" + to_std(p->sdp.ice_local_pwd), first[3]);
    // The rebuild clears all attributes first, so equal lists mean that the credentials came from
    // the port and were not drawn again.
    write_sdp_media(7);
    EXPECT_EQ(lines(), first);
}
