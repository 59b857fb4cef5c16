// Offers a standard phone may make that the daemon cannot carry: a
// G.729-only offer while G.729 is not in codec_preference, and SDES-keyed
// SRTP over plain UDP. SIPp as 100 calls 101 (registered at the fixture's
// UAS port, where this test listens itself): each call gets 488 at once,
// the SRTP one with a Warning naming the reason, and 101 is never sent an
// INVITE, so no callee rings for a call without audio.
#include <arpa/inet.h>
#include <poll.h>

#include <cstdio>

#include "tests/sip_call_fixture.h"

namespace {

using namespace sip_call_fixture;

class PhoneOffer : public SipCall {};

// A UDP socket on 127.0.0.1 at port; -1 when it cannot bind.
int bind_loopback_udp(int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// Every datagram that has arrived at the socket so far.
std::string drain_socket(int fd)
{
    std::string all;
    char buf[65536];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0)
            return all;
        all.append(buf, static_cast<size_t>(n));
    }
}

TEST_F(PhoneOffer, OffersWithoutAudioPathAreRefused488WithoutRingingTheCallee)
{
    // The registered 101's address: whatever the daemon sends it lands here.
    int callee = bind_loopback_udp(uas_port);
    ASSERT_GE(callee, 0);
    static const struct {
        const char* name;
        const char* profile;
        const char* formats;
        const char* attribute;
        const char* warning; // in the 488's Warning; empty: none asked for
    } rows[] = {
        { "g729 only", "RTP/AVP", "18", "a=rtpmap:18 G729/8000", "" },
        { "sdes over udp", "RTP/SAVP", "0",
          "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz", "TLS only" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        {
            std::ofstream out(dir + "/offer.csv");
            out << "SEQUENTIAL\n"
                << caller.user << ";" << caller.domain << ";" << caller.password << ";" << r.profile << ";"
                << r.formats << ";" << r.attribute << "\n";
        }
        std::remove((dir + "/offer_refused_uac.xml.msg").c_str());
        pid_t uac = sipp_background("offer_refused_uac.xml", "offer.csv", caller, uac_port, "-m 1 -timeout 30s");
        ASSERT_GT(uac, 0);
        EXPECT_EQ(wait_peer(uac), 0) << report("offer_refused_uac.xml");
        std::string refusal;
        for (const std::string& m : sipp_received_messages(read_file(dir + "/offer_refused_uac.xml.msg")))
            if (m.rfind("SIP/2.0 488", 0) == 0)
                refusal = m;
        ASSERT_FALSE(refusal.empty()) << report("offer_refused_uac.xml");
        if (*r.warning != 0) {
            EXPECT_NE(refusal.find(std::string("Warning: 302 ")), std::string::npos) << refusal;
        }
        if (*r.warning != 0) {
            EXPECT_NE(refusal.find(r.warning), std::string::npos) << refusal;
        }
        // The 488 went out before any routing: an INVITE to 101 would
        // already be here.
        EXPECT_EQ(drain_socket(callee).find("INVITE sip:"), std::string::npos);
    }
    // Said once, at the default log level.
    const std::string line = "Offer refused with 488: SRTP keys (SDES) are taken over TLS only";
    EXPECT_TRUE(err.find(line) != std::string::npos || read_until(d.err_fd, err, line, 1, 20000)) << err;
    close(callee);
}

} // namespace
