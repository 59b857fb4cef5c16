#include "media/fax/udptl.h"

#include <gtest/gtest.h>
#include "media/fax/fax_t38_test_util.h"
#include "runtime/log_test_util.h"

using namespace fax_t38_test;

namespace {

class Udptl : public fax_fixture {
protected:
    // One octet x as an hdlc-data IFP: what it adds to hdlc_rx shows the
    // order in which IFPs are handled.
    static std::string octet_ifp(int x) { return bytes({ 0xC0, 0x01, 0x80, 0x00, 0x00, x }); }
    // A UDPTL packet of number seq whose primary is octet_ifp(seq) and whose
    // secondaries are those of the numbers before it.
    static std::string packet(int seq, int secondaries, int recovery = 0x00)
    {
        std::string p = bytes({ seq >> 8 & 0xFF, seq & 0xFF, 6 }) + octet_ifp(seq & 0xFF);
        p += bytes({ recovery, secondaries });
        for (int i = 1; i <= secondaries; i++)
            p += bytes({ 6 }) + octet_ifp((seq - i) & 0xFF);
        return p;
    }
    std::string received() { return hex(to_std(f.hdlc_rx)); }
};

} // namespace

TEST_F(Udptl, PacketsCarryTheThreeIfpsSentBefore)
{
    // Five indicators 0..4: each packet numbered from 0, its primary and the
    // earlier ones, the previous first, three at most.
    std::string want[] = {
        "0000" "0100" "0000",
        "0001" "0102" "0001" "0100",
        "0002" "0104" "0002" "0102" "0100",
        "0003" "0106" "0003" "0104" "0102" "0100",
        "0004" "0108" "0003" "0106" "0104" "0102",
    };
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        t38_send_indicator(f, i);
        EXPECT_EQ(hex(to_std(f.out_packet)), want[i]);
    }
    EXPECT_EQ(f.tx_seq, 5);
    EXPECT_EQ(f.sent_ifps.size(), 4u) << "cut to three before the next packet";
}

TEST_F(Udptl, IfpEncodings)
{
    static const struct {
        const char* name;
        void (*send)(fax_state&);
        const char* ifp;
    } rows[] = {
        { "no-signal", [](fax_state& s) { t38_send_no_signal(s); }, "00" },
        { "V.21 preamble", [](fax_state& s) { t38_send_v21_preamble(s); }, "06" },
        { "V.29 training", [](fax_state& s) { t38_send_preamble_indicator(s); }, "0e" },
        { "HDLC octet", [](fax_state& s) { t38_send_v21_data(s, from_std(bytes({ 0x80, 0, 0, 0xFF }))); },
          "c0018000" "00ff" },
        { "frame end", [](fax_state& s) { t38_send_v21_data(s, from_std(bytes({ 0x20 }))); }, "c00120" },
        { "last frame end", [](fax_state& s) { t38_send_v21_data(s, from_std(bytes({ 0x40 }))); }, "c00140" },
        { "image data", [](fax_state& s) { t38_send_v29_data(s, from_std(bytes({ 1, 2, 3 })), 6); },
          "c801e00002010203" },
        { "last image data", [](fax_state& s) { t38_send_v29_data(s, from_std(bytes({ 9 })), 7); },
          "c801f00000" "09" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        r.send(f);
        EXPECT_EQ(primary_ifp(f.out_packet), r.ifp);
    }
}

TEST_F(Udptl, IfpsAreHandledInNumberOrderOnly)
{
    log_capture_all();
    static const struct {
        const char* name;
        int rx_seq;
        std::string datagram;
        const char* handled; // octets added to hdlc_rx, in order
        int rx_after;
        bool logged;         // the wrong-number line
    } rows[] = {
        { "in order", 4, packet(4, 0), "04", 5, false },
        { "4 lost, its copy in 5", 4, packet(5, 1), "0405", 6, true },
        { "6 to 8 lost", 6, packet(9, 3), "06070809", 10, true },
        { "a duplicate", 4, packet(3, 0), "", 4, false },
        { "an old one with copies", 4, packet(5, 3), "0405", 6, true },
        { "across the wrap", 65535, packet(0, 1), "ff00", 1, true },
        // A gap that no later packet can fill: skipped from its oldest copy.
        { "8 lost for good", 8, packet(12, 3), "090a0b0c", 13, true },
        { "forward error correction", 4, packet(4, 3, 0x80), "04", 5, false },
        { "more than seven copies", 4, packet(4, 8), "", 4, false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        clear_log();
        str_clear(f.hdlc_rx);
        f.rx_seq = r.rx_seq;
        EXPECT_TRUE(udptl_receive(f, from_std(r.datagram)));
        EXPECT_EQ(received(), r.handled);
        EXPECT_EQ(f.rx_seq, r.rx_after);
        int sequence = static_cast<unsigned char>(r.datagram[0]) << 8 | static_cast<unsigned char>(r.datagram[1]);
        EXPECT_EQ(was_logged("Port 7: Received packet with wrong sequence number (" + std::to_string(sequence) +
                             " != " + std::to_string(r.rx_seq) + ")"),
                  r.logged);
    }
    clear_log();
    f.rx_seq = 8;
    udptl_receive(f, from_std(packet(12, 3)));
    EXPECT_TRUE(was_logged("Port 7: UDPTL packets from 8 to 8 lost, continuing"));
}

TEST_F(Udptl, RtpIsNotTakenEarlyAndShortDatagramsReadAsZeros)
{
    std::string rtp = bytes({ 0x80, 0x00, 0x00, 0x01 }) + std::string(16, '\0');
    EXPECT_FALSE(udptl_receive(f, from_std(rtp)));
    f.rx_seq = 32512;
    EXPECT_TRUE(udptl_receive(f, from_std(rtp))) << "after 32512 IFPs it is UDPTL";
    f.rx_seq = 0;
    // Cut short: the primary ends with the datagram, no secondaries.
    EXPECT_TRUE(udptl_receive(f, from_std(bytes({ 0x00, 0x00, 0x06, 0xC0, 0x01, 0x80, 0x00 }))));
    EXPECT_EQ(f.rx_seq, 1);
    EXPECT_TRUE(udptl_receive(f, from_std(bytes({ 0x00 }))));
}

TEST_F(Udptl, DataFieldsBecomeTheProcedureEvents)
{
    log_capture_all();
    // C0 01 20: an empty hdlc-fcs-OK, the end of the frame so far.
    f.state = T30_RECEIVE_NEXT;
    t38_receive_ifp(f, from_std(bytes({ 0xC0, 0x01, 0x80, 0x00, 0x02, 0xFF, 0xC8, 0xF2 })));
    EXPECT_EQ(received(), "ffc8f2");
    t38_receive_ifp(f, from_std(bytes({ 0xC0, 0x01, 0x20 })));
    EXPECT_EQ(received(), "");
    EXPECT_EQ(f.state, T30_SEND_MCF);
    EXPECT_TRUE(was_logged("Port 7: HDLC ffc8f2"));

    // Indicators change nothing; other types are logged.
    t38_receive_ifp(f, from_std(bytes({ 0x06 })));
    t38_receive_ifp(f, from_std(bytes({ 0x80 })));
    EXPECT_TRUE(was_logged("Port 7: Received ITP type 128"));

    // Image data ends the training check: CFR follows.
    f.state = T30_RECEIVE_TRAINING;
    t38_receive_ifp(f, from_std(bytes({ 0xC8, 0x02, 0xE0, 0x00, 0x00, 0x00, 0x70 })));
    EXPECT_EQ(f.state, T30_SEND_CFR);
}
