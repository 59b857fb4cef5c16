/*
 * Runs the T.30 procedure of one fax record without any sockets. A test plays the media clock by
 * calling t38_next_packet step after step, and the peer by handing in HDLC frames or image data.
 * The outcome is read from the record's state, the packets it returns, the log and the requests
 * left in audio_request_queue. Waits are run out by moving virtual_now, not by sleeping. Several
 * tests set the state by hand to begin in the middle of a call, so only the fields they fill
 * themselves can be relied on there.
 */
#include "media/fax/t30.h"

#include <gtest/gtest.h>
#include "media/audio/audio_worker.h"
#include "media/fax/fax_pdf.h"
#include "media/fax/fax_t38_test_util.h"
#include "runtime/clock.h"
#include "runtime/log_test_util.h"

using namespace fax_t38_test;

namespace {

// The document tests count the entries of audio_request_queue, so it is emptied before and after
// each test; a leftover request would change those counts.
class T30 : public fax_fixture {
protected:
    void SetUp() override
    {
        fax_fixture::SetUp();
        audio_request_queue.clear();
    }
    void TearDown() override
    {
        audio_request_queue.clear();
        fax_fixture::TearDown();
    }
    // Steps until the schedule is sent, collecting the HDLC octets and
    // markers of the V.21 data IFPs (C0 01 ...) in order.
    std::string sent_hdlc(int limit = 3000)
    {
        std::string out;
        int last = -1;
        // The loop ends as soon as the state differs from the one at entry. Call it while the
        // sending state is current, or it collects the frames of another phase. The limit of 3000
        // steps stands for 60 s of media time.
        uint32_t start = f.state;
        for (int i = 0; i < limit && f.state == start; i++) {
            str packet = t38_next_packet(f);
            // A step that builds nothing returns the previous packet again. Without the comparison
            // of packet numbers its octet would be collected twice.
            if (packet_number(packet) == last || string_is_empty(packet))
                continue;
            last = packet_number(packet);
            std::string ifp = primary_ifp(packet);
            // A data IFP carries one octet here: after c00180 come four hex digits of length, so
            // the octet's two digits start at position 10. A marker has no data, and its last two
            // digits are kept between bars: 20 after a frame that another one follows, 40 after
            // the last.
            if (ifp.rfind("c00180", 0) == 0)
                out += ifp.substr(10, 2);
            else if (ifp == "c00120" || ifp == "c00140")
                out += "|" + ifp.substr(4) + "|";
        }
        return out;
    }
};

} // namespace

TEST_F(T30, ReceiverSendsNoSignalThenCsiAndDisAtTheirSteps)
{
    log_capture_all();
    int no_signal = 0, dis_call = 0, preamble = 0, first_octet = 0;
    int last = -1;
    // Calls are counted from 1, and every packet is looked at once by its number, so each counter
    // holds the step at which its packet first appeared. At 20 ms a step, 11 steps are 220 ms and
    // 52 steps are 1040 ms.
    for (int call = 1; call <= 200 && first_octet == 0; call++) {
        str packet = t38_next_packet(f);
        if (dis_call == 0 && f.state == T30_SEND_DIS)
            dis_call = call;
        if (string_is_empty(packet) || packet_number(packet) == last)
            continue;
        last = packet_number(packet);
        std::string ifp = primary_ifp(packet);
        if (ifp == "00" && no_signal == 0)
            no_signal = call;
        if (ifp == "06")
            preamble = call;
        if (ifp.rfind("c00180", 0) == 0)
            first_octet = call;
    }
    EXPECT_EQ(no_signal, 21);
    EXPECT_EQ(dis_call, 30);
    EXPECT_TRUE(was_logged("Port 7: Going from idle to send_dis"));
    EXPECT_EQ(preamble - dis_call, 11) << "the preamble indicator 11 steps after send_dis";
    EXPECT_EQ(first_octet - preamble, 52) << "the first CSI octet 52 steps after the preamble";
}

TEST_F(T30, CsiCarriesTheIdReversedAndBitReversed)
{
    // The id is padded to 20 characters with spaces and sent backwards. A space (20) reversed bit
    // by bit is 04, which gives 17 octets of 04; then '3' (33) becomes CC, '2' (32) becomes 4C and
    // '1' (31) becomes 8C.
    EXPECT_EQ(hex(to_std(t30_csi_frame(str_from_cstr("123")))),
              "ffc002" "0404040404040404040404040404040404" "cc4c8c");
    f.state = T30_IDLE;
    // With 29 steps already counted, the next call is the 30th, the one that enters send_dis.
    f.step = 29;
    t38_next_packet(f);
    ASSERT_EQ(f.state, T30_SEND_DIS);
    EXPECT_EQ(sent_hdlc(), "ffc002" "0404040404040404040404040404040404" "cc4c8c|20|" "ffc80100761e|40|");
    EXPECT_EQ(f.state, T30_RECEIVE_DCS);
}

TEST_F(T30, TheFourthDcsWaitFailsTheCall)
{
    log_capture_all();
    t30_set_state(f, T30_SEND_DIS);
    for (int round = 1; round <= 4; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(step_until(T30_RECEIVE_DCS));
        // The wait for the DCS lies between 4.9 s and 5.1 s: after the first jump the state must
        // hold, after a further 200 ms it must be left. Three expiries send the DIS again, the
        // fourth ends the call.
        virtual_now() += 4900000000LL;
        t38_next_packet(f);
        ASSERT_EQ(f.state, T30_RECEIVE_DCS) << "4.9 s are within the wait";
        virtual_now() += 200000000;
        str packet = t38_next_packet(f);
        if (round < 4) {
            EXPECT_EQ(f.state, T30_SEND_DIS);
        } else {
            EXPECT_EQ(f.state, T30_FAILED);
            EXPECT_TRUE(string_is_empty(packet));
            EXPECT_TRUE(fax_call_over(f));
        }
    }
    EXPECT_EQ(count_logged("Port 7: Receiving FAX failed"), 1);

    // A DCS within the wait ends it.
    fax_state_reset(f);
    // The reset clears the station id along with the rest, so the second half has to set it again.
    f.local_id = str_from_cstr("123");
    t30_set_state(f, T30_SEND_DIS);
    ASSERT_TRUE(step_until(T30_RECEIVE_DCS));
    frame_in(bytes({ 0xFF, 0xC8, 0xC1, 0x00, 0x60, 0x1F }));
    EXPECT_EQ(f.state, T30_RECEIVE_TRAINING);
    // A deadline of 0 means that no wait is running; a value left here could end the training that
    // has just begun.
    EXPECT_EQ(f.deadline, 0);
    EXPECT_EQ(f.receiver.page_width, 1728);
}

TEST_F(T30, ASenderWaitsForTheDisFromStepEleven)
{
    fax_add_page(f, str_from_cstr("page"), 1);
    std::string ifps;
    for (int call = 1; call <= 12; call++)
        ifps += step() + ",";
    // Each step adds its IFP and a comma. Ten bare commas are ten steps without a packet, then the
    // no-signal indicator 00 comes at step 11, and step 12 adds nothing new.
    EXPECT_EQ(ifps, ",,,,,,,,,,00,,");
    EXPECT_EQ(f.state, T30_RECEIVE_DIS);
    // One hour passes on the clock, far beyond the limit that a receiver has for its DCS.
    virtual_now() += 3600000000000LL;
    steps(100);
    EXPECT_EQ(f.state, T30_RECEIVE_DIS) << "no time limit";
}

TEST_F(T30, FramesAreHandledOncePerFrameEnd)
{
    log_capture_all();
    static const struct {
        const char* name;
        std::string frame;
        uint32_t state_before;
        uint32_t state_after;
    } rows[] = {
        // A leading 00 is dropped (logged), the DCS handled.
        { "00 before a DCS", bytes({ 0x00, 0xFF, 0xC8, 0x41, 0x00, 0x60, 0x1F }), T30_RECEIVE_DCS, T30_RECEIVE_TRAINING },
        // An NSF whose data holds FF C8 F4 is no EOP.
        { "NSF with an EOP inside", bytes({ 0xFF, 0xC0, 0x04, 0x00, 0xFF, 0xC8, 0xF4, 0x11 }), T30_RECEIVE_FAX, T30_RECEIVE_FAX },
        { "MPS", bytes({ 0xFF, 0xC8, 0xF2 }), T30_RECEIVE_NEXT, T30_SEND_MCF },
        { "DTC is not a DIS", bytes({ 0xFF, 0xC8, 0x81, 0x00, 0x76 }), T30_RECEIVE_DIS, T30_RECEIVE_DIS },
        { "DIS", bytes({ 0xFF, 0xC8, 0x01, 0x00, 0x76, 0x1E }), T30_RECEIVE_DIS, T30_SEND_DCS },
        { "too short", bytes({ 0xFF, 0xC8 }), T30_RECEIVE_DCS, T30_RECEIVE_DCS },
        { "DCN", bytes({ 0xFF, 0xC8, 0xDF }), T30_RECEIVE_FAX, T30_DONE },
    };
    // The record is not reset between the rows, only its state is set. Each row therefore depends
    // on the previous frame having been removed from hdlc_rx, or its octets would stand in front
    // of the next one.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        f.state = r.state_before;
        frame_in(r.frame);
        EXPECT_EQ(f.state, r.state_after);
        EXPECT_TRUE(string_is_empty(f.hdlc_rx)) << "the frame is used up";
    }
    // The logged text is the whole input with the leading 00, taken before the cut.
    EXPECT_TRUE(was_logged("Port 7: Dropping first HDLC bytes 00ffc84100601f"));
    EXPECT_TRUE(was_logged("Port 7: HDLC ffc8f2"));
}

TEST_F(T30, AFrameIsCutAtItsCapAndABadFcsIsLogged)
{
    log_capture_all();
    f.state = T30_RECEIVE_NEXT;
    t38_receive_hdlc(f, from_std(bytes({ 0xFF, 0xC8, 0xF2 })), false, false);
    // Three octets are there already, so 253 of these 1000 fit under the cap of 256. The next 1000
    // are dropped as well, yet the line about it may appear only once per frame. The FCF is in the
    // first three octets, so the cut frame still counts as an MPS.
    t38_receive_hdlc(f, str_fill_byte(0x55, 1000), false, false);
    EXPECT_EQ(string_length(f.hdlc_rx), FAX_HDLC_FRAME_MAX);
    t38_receive_hdlc(f, str_fill_byte(0x55, 1000), true, true);
    EXPECT_EQ(f.state, T30_SEND_MCF) << "a bad FCS is handled like a good one";
    EXPECT_EQ(count_logged("Port 7: HDLC frame longer than 256 octets, the rest dropped"), 1);
    EXPECT_TRUE(was_logged("Port 7: HDLC frame with a bad FCS, handled"));
}

TEST_F(T30, DisTextNamesEachCapability)
{
    log_capture_all();
    f.state = T30_RECEIVE_DIS;
    frame_in(bytes({ 0xFF, 0xC8, 0x01, 0x00, 0x76, 0x1E }));
    // The decoded fields are in the entry's attachment and not in its text, so the entry itself
    // has to be found first.
    const log_node* n = global_log().entries.head;
    for (; n != nullptr; n = n->next)
        if (to_std(n->entry.text) == "Port 7: Receive DIS 00761e")
            break;
    ASSERT_NE(n, nullptr);
    // Bits count from the most significant one of each octet. 76 is 0 1 1101 1 0: no polling,
    // receiver operation, rate 1101 = 13, high resolution, no two-dimensional coding. 1E is 00 01
    // 111 0: width 0, length 1, scan line time 7, and a last bit of 0 for no further octet.
    EXPECT_EQ(to_std(n->entry.attachment),
              "storeAndForward = false\nrealTimeInternetFax = false\nthirdGenerationMobileNetwork = false\n"
              "v8Capabilities = false\noctetsPreferred = false\npolling = false\nreceiverFaxOperation = true\n"
              "dataSignallingRate = 13\nhighResolution = true\ntwoDimensionalCodingCapability = false\n"
              "recordingWidth = 0\nrecordingLengthCapability = 1\nminimumScanLineTime = 7\n");
    // DIS again while the DCS goes out: a second DCS, the state stays.
    size_t scheduled = f.hdlc_schedule.size();
    frame_in(bytes({ 0xFF, 0xC8, 0x01, 0x00, 0x76, 0x1E }));
    EXPECT_EQ(f.state, T30_SEND_DCS);
    EXPECT_EQ(count_logged("Port 7: Going from receive_dis to send_dcs"), 1);
    // Not strictly greater, because an entry due at a time already taken stays; the second DCS
    // need not lengthen the schedule.
    EXPECT_GE(f.hdlc_schedule.size(), scheduled);
}

// A received page, then EOP: the document goes to its file once, in pieces
// of 128 KiB, tagged with the page count; an EOP again after a lost MCF
// gets an MCF but no second document.
TEST_F(T30, TheDocumentIsWrittenOncePerFaxCall)
{
    log_capture_all();
    f.file_name = str_from_cstr("fax-9.pdf");
    f.state = T30_RECEIVE_DCS;
    // The TSI has the layout of the CSI: 17 padding octets, then 2C, 4C and 8C, which are '4', '2'
    // and '1' with their bits reversed. Read backwards they give "124".
    frame_in(bytes({ 0xFF, 0xC8, 0x42 }) + std::string(17, '\x04') + bytes({ 0x2C, 0x4C, 0x8C }));
    EXPECT_EQ(to_std(f.remote_id), "124");
    frame_in(bytes({ 0xFF, 0xC8, 0xC1, 0x00, 0x60, 0x1F }));
    // The training data is all zeros, and its end closes the check; the CFR shows that it passed.
    t38_receive_t4_end(f, str_fill_byte(0, 100));
    ASSERT_EQ(f.state, T30_SEND_CFR);
    ASSERT_TRUE(step_until(T30_RECEIVE_FAX));
    // Two white lines of 1728 pixels (EOL, make-up 1728, terminating 0).
    std::string bits = "000000000001" "010011011" "00110101" "000000000001" "010011011" "00110101" "000000000001";
    // The codes make 70 bits (three EOLs of 12, two lines of 9 + 8), so two zeros fill the ninth
    // octet. The loop below packs them with the first bit as the most significant.
    while (bits.size() % 8)
        bits += '0';
    std::string data;
    for (size_t i = 0; i < bits.size(); i += 8)
        data += static_cast<char>(std::stoi(bits.substr(i, 8), nullptr, 2));
    t38_receive_t4_end(f, from_std(data));
    EXPECT_EQ(f.state, T30_RECEIVE_NEXT);
    EXPECT_TRUE(was_logged("Port 7: Received page 1"));

    frame_in(bytes({ 0xFF, 0xC8, 0xF4 }));
    EXPECT_EQ(f.state, T30_SEND_MCF);
    EXPECT_TRUE(was_logged("Port 7: Successfully received 1 FAX pages from 124 (write to fax-9.pdf)"));
    // The document fits into one piece, so the same request is the first (create) and the last
    // (flag).
    ASSERT_EQ(audio_request_queue.size(), 1u);
    const audio_file_request& r = audio_request_queue.front();
    EXPECT_EQ(to_std(r.tag), "1");
    EXPECT_EQ(to_std(r.name), "fax-9.pdf");
    EXPECT_EQ(r.create, 1);
    EXPECT_EQ(r.flag, 1);
    EXPECT_EQ(r.format_code, 0u);
    EXPECT_EQ(to_std(r.data).substr(0, 8), "%PDF-1.3");

    frame_in(bytes({ 0xFF, 0xC8, 0xF4 }));
    EXPECT_EQ(audio_request_queue.size(), 1u) << "an EOP while the MCF goes out is ignored";
    // Once the MCF is out, the receiver is back in receive_fax, where a repeated EOP is accepted
    // again. That is the case of a peer that did not get the MCF.
    ASSERT_TRUE(step_until(T30_RECEIVE_FAX));
    frame_in(bytes({ 0xFF, 0xC8, 0xF4 }));
    EXPECT_EQ(f.state, T30_SEND_MCF) << "answered again";
    EXPECT_EQ(audio_request_queue.size(), 1u) << "but written once";
}

TEST_F(T30, LargeDocumentsGoInPiecesOf128KiB)
{
    f.file_name = str_from_cstr("big.pdf");
    fax_page_setup(f.receiver, 7, 0, 0, 1728);
    // The page's coded data is put in directly, past the line decoder. Two pieces of 131072 octets
    // hold 262144, so 300000 octets need a third one for the rest.
    f.receiver.page_bits.output = str_fill_byte(0x55, 300000);
    f.receiver.page_lines = 10;
    ASSERT_TRUE(pdf_write_page(f.receiver));
    f.state = T30_RECEIVE_NEXT;
    frame_in(bytes({ 0xFF, 0xC8, 0xF4 }));
    ASSERT_EQ(audio_request_queue.size(), 3u);
    int total = 0;
    for (size_t i = 0; i < 3; i++) {
        const audio_file_request& r = audio_request_queue[i];
        EXPECT_EQ(r.create, i == 0 ? 1 : 0);
        EXPECT_EQ(r.flag, i == 2 ? 1 : 0);
        if (i < 2) {
            EXPECT_EQ(string_length(r.data), 131072);
        }
        total += string_length(r.data);
    }
    // The pieces together must have the length the PDF writer has counted, so nothing is lost or
    // repeated at the borders.
    EXPECT_EQ(total, f.receiver.pdf_offset);
}

// Two pages: training, page 1, MPS, MCF, page 2 without a new training,
// EOP, MCF, then DCN and the end of the call.
TEST_F(T30, ASenderSendsEveryPageAndEndsWithDcn)
{
    log_capture_all();
    fax_add_page(f, str_fill_byte(0xAA, 30), 2);
    fax_add_page(f, str_fill_byte(0xBB, 50), 2);
    EXPECT_TRUE(was_logged("Port 7: Preparing to send 2 pages"));
    // Pages are numbered from 0 in this line, so page 1 is the second one with its 50 octets.
    EXPECT_TRUE(was_logged("Port 7: Page 1 with 50 bytes"));
    ASSERT_TRUE(step_until(T30_RECEIVE_DIS));
    frame_in(bytes({ 0xFF, 0xC8, 0x01, 0x00, 0x76, 0x1E }));
    // The last bit of an octet in this field says whether another one follows: 1F and each 01 have
    // it set, and the closing 00 ends the frame.
    EXPECT_EQ(sent_hdlc(), "ffc8c10060" "1f010101010101" "00|40|");
    ASSERT_EQ(f.state, T30_SEND_TRAINING);
    // Training: no-signal, the training indicator at step 5, then 1944
    // octets in pieces of 24.
    std::string ifps;
    int pieces = 0;
    int last = -1;
    while (f.state == T30_SEND_TRAINING) {
        str packet = t38_next_packet(f);
        if (string_is_empty(packet) || packet_number(packet) == last)
            continue;
        last = packet_number(packet);
        std::string ifp = primary_ifp(packet);
        // Image data goes to the count of pieces and everything else to the list of indicators;
        // 1944 / 24 gives the 81 pieces expected below.
        if (ifp.rfind("c801e0", 0) == 0 || ifp.rfind("c801f0", 0) == 0)
            pieces++;
        else
            ifps += ifp + ",";
    }
    EXPECT_EQ(ifps, "00,0e,00,");
    EXPECT_EQ(pieces, 81);
    ASSERT_EQ(f.state, T30_RECEIVE_CFR);
    frame_in(bytes({ 0xFF, 0xC8, 0x21 }));
    ASSERT_EQ(f.state, T30_SEND_PAGE);
    // The page lies behind 256 + 16 octets and is followed by 16 more, so 30 octets of page make
    // 318. This is also why the page's own octets are looked for at offset 272.
    EXPECT_EQ(string_length(f.tx_data), 256 + 16 + 30 + 16);
    // An MPS follows a page when another one is left, an EOP the last. The MCF after it leads to
    // the next page or to the DCN accordingly.
    ASSERT_TRUE(step_until(T30_SEND_MPS));
    ASSERT_TRUE(step_until(T30_RECV_MCF));
    frame_in(bytes({ 0xFF, 0xC8, 0x31 }));
    ASSERT_EQ(f.state, T30_SEND_PAGE) << "the next page without training";
    EXPECT_EQ(string_length(f.tx_data), 256 + 16 + 50 + 16);
    EXPECT_EQ(to_std(f.tx_data).substr(272, 50), std::string(50, '\xBB'));
    ASSERT_TRUE(step_until(T30_SEND_EOP));
    ASSERT_TRUE(step_until(T30_RECV_MCF));
    frame_in(bytes({ 0xFF, 0xC8, 0x31 }));
    ASSERT_EQ(f.state, T30_SEND_DCN);
    EXPECT_EQ(sent_hdlc(), "ffc8df|40|");
    EXPECT_EQ(f.state, T30_DONE);
    // The step in the done state returns an empty packet, not the previous one again.
    EXPECT_TRUE(string_is_empty(t38_next_packet(f)));
    EXPECT_TRUE(fax_call_over(f));
}

TEST_F(T30, FailedTrainingAndRejectedPagesAreRetried)
{
    log_capture_all();
    fax_add_page(f, str_fill_byte(0xAA, 30), 1);
    f.state = T30_RECEIVE_CFR;
    // Three FTTs each lead to a new DCS and a new training; the fourth one ends in a DCN.
    for (int attempt = 1; attempt <= 3; attempt++) {
        SCOPED_TRACE(attempt);
        frame_in(bytes({ 0xFF, 0xC8, 0x22 }));
        ASSERT_EQ(f.state, T30_SEND_DCS);
        ASSERT_TRUE(step_until(T30_RECEIVE_CFR));
    }
    frame_in(bytes({ 0xFF, 0xC8, 0x22 }));
    EXPECT_EQ(f.state, T30_SEND_DCN) << "the fourth FTT gives up";
    EXPECT_TRUE(was_logged("Port 7: Sending FAX failed"));

    // RTN after the page: train again and send the same page.
    fax_state_reset(f);
    f.local_id = str_from_cstr("123");
    fax_add_page(f, str_fill_byte(0xAA, 30), 1);
    f.state = T30_RECEIVE_CFR;
    frame_in(bytes({ 0xFF, 0xC8, 0x21 }));
    ASSERT_TRUE(step_until(T30_RECV_MCF));
    // The index moves on once the page has been sent, before the peer has confirmed it. An RTN
    // therefore has to take it back from 1 to 0, or the rejected page would be skipped.
    EXPECT_EQ(f.page_index, 1);
    frame_in(bytes({ 0xFF, 0xC8, 0x32 }));
    EXPECT_EQ(f.state, T30_SEND_DCS);
    EXPECT_EQ(f.page_index, 0);
    ASSERT_TRUE(step_until(T30_RECEIVE_CFR));
    frame_in(bytes({ 0xFF, 0xC8, 0x21 }));
    EXPECT_EQ(to_std(f.tx_data).substr(272, 30), std::string(30, '\xAA'));
}

TEST_F(T30, ResetEndsTheCallButKeepsPortAndFile)
{
    fax_add_page(f, str_from_cstr("page"), 1);
    f.file_name = str_from_cstr("fax/1.pdf");
    // Twenty steps take the sender past step 11, so the reset finds a procedure that is already
    // waiting for the DIS.
    steps(20);
    fax_state_reset(f);
    EXPECT_TRUE(fax_is_inactive(f));
    EXPECT_TRUE(f.pages.empty());
    EXPECT_EQ(f.state, T30_IDLE);
    EXPECT_EQ(f.port, 7);
    EXPECT_EQ(to_std(f.file_name), "fax/1.pdf");
    EXPECT_EQ(f.redundancy, 3u);
    // 17 lies between named states but has no name of its own, so like 99 it reads "failed".
    static const struct { uint32_t state; const char* name; } names[] = {
        { 0, "idle" }, { 8, "receive_dcn" }, { 16, "recv_mcf" }, { 17, "failed" }, { 18, "send_dcn" },
        { 19, "done" }, { 99, "failed" },
    };
    for (const auto& n : names)
        EXPECT_STREQ(t30_state_name(n.state), n.name);
}
