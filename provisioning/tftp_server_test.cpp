// The TFTP server in process: a loopback main socket and a client socket of
// the test, the session sockets served by hand, timers fired by calling
// their callbacks.
#include "provisioning/tftp_server.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/ip_address.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "provisioning/pnp_records.h"
#include "runtime/log_test_util.h"
#include "store/schema.h"

namespace {

// The address as four raw bytes, 127.0.0.1. The explicit length is needed because the bytes
// include NULs.
const str loopback = from_std(std::string("\x7f\x00\x00\x01", 4));

// Waits up to five seconds, so a missing packet fails the test instead of hanging it.
bool readable(int fd)
{
    pollfd p = { fd, POLLIN, 0 };
    return poll(&p, 1, 5000) > 0;
}

// A two-byte opcode, the name, a NUL, the mode "octet" and a NUL. The length 7 keeps both NULs of
// the literal.
std::string request(int opcode, const std::string& name)
{
    std::string r(1, '\0');
    r += static_cast<char>(opcode);
    return r + name + std::string("\0octet\0", 7);
}

// Each test runs in an emptied scratch directory, because the server opens "tftp/" relative to the
// working directory. The client socket plays the phone, and its address is passed in by hand as
// the sender.
class Tftp : public ::testing::Test {
protected:
    udp_socket main_socket, client;
    socket_address client_address;
    void SetUp() override
    {
        namespace fs = std::filesystem;
        fs::remove_all("tftp_scratch");
        fs::create_directories("tftp_scratch/tftp");
        fs::current_path("tftp_scratch");
        build_tables();
        init_setting_defaults();
        log_capture_all();
        ASSERT_TRUE(udp_open_socket(main_socket, 0, loopback, false));
        ASSERT_TRUE(udp_open_socket(client, 0, loopback, false));
        client_address.address = loopback;
        client_address.port = static_cast<uint16_t>(udp_local_port(client));
    }
    void TearDown() override
    {
        // The session list is global, so sessions left running would leak into the next test.
        // Destroying them first releases their files, sockets and timers.
        for (tftp_session& s : tftp_sessions)
            tftp_session_destroy(s);
        tftp_sessions.clear();
        // SetUp removes and creates the scratch directory relative to its parent, so the working
        // directory has to go back there.
        std::filesystem::current_path("..");
    }
    // What the client gets next, with the sender's port.
    std::string receive(int* from_port = nullptr)
    {
        if (!readable(client.fd))
            return "(nothing)";
        str packet;
        socket_address from;
        udp_receive_packet(client, packet, from);
        if (from_port != nullptr)
            *from_port = from.port;
        return to_std(packet);
    }
    // Does not wait: it only tells whether something has already arrived, so call it after the
    // code that might have sent has returned.
    bool nothing_waiting()
    {
        pollfd p = { client.fd, POLLIN, 0 };
        return poll(&p, 1, 0) == 0;
    }
    // Delivers to the oldest session without using its socket, so the sender can be chosen freely.
    // Tests using it keep a single session open.
    void to_session(const std::string& bytes, const socket_address& from)
    {
        ASSERT_FALSE(tftp_sessions.empty());
        tftp_on_packet(tftp_sessions.front(), from_std(bytes), from);
    }
    // Four bytes with the block number high byte first: ack(258) ends in 1 and 2.
    static std::string ack(int block) { return std::string{ 0, 4, char(block >> 8), char(block & 255) }; }
    static std::string data(int block, const std::string& bytes)
    {
        return std::string{ 0, 3, char(block >> 8), char(block & 255) } + bytes;
    }
};

TEST_F(Tftp, FolderFileOfOneBlockGoesAsAFullAndAnEmptyBlock)
{
    std::string content(512, 'x');
    // Exactly 512 bytes, the edge case: block 1 is full and so cannot be the last.
    std::ofstream("tftp/a.cfg", std::ios::binary) << content;
    // Leading slashes and then backslashes are not part of the name.
    tftp_on_receive(main_socket, from_std(request(1, "//\\\\a.cfg")), client_address);
    int port = 0;
    EXPECT_EQ(receive(&port), data(1, content));
    // The reply has to come from the session's own port, since that is where the phone sends its
    // ACKs.
    EXPECT_NE(port, udp_local_port(main_socket));
    EXPECT_TRUE(was_logged("TFTP: a.cfg found in the TFTP folder"));
    // The same request again while it runs is dropped.
    tftp_on_receive(main_socket, from_std(request(1, "a.cfg")), client_address);
    EXPECT_TRUE(was_logged("TFTP: Message repetition, dropping read request for a.cfg"));
    EXPECT_EQ(tftp_sessions.size(), 1u);
    // An older block number changes nothing.
    to_session(ack(0), client_address);
    EXPECT_TRUE(nothing_waiting());
    // The ACK of the full block brings the empty block 2, and only the ACK of that one ends the
    // session.
    to_session(ack(1), client_address);
    EXPECT_EQ(receive(), data(2, ""));
    to_session(ack(2), client_address);
    EXPECT_TRUE(tftp_sessions.empty());
}

TEST_F(Tftp, NamesThatLeaveTheFolderAreNeverOpened)
{
    std::filesystem::create_directories("tftp/.hidden");
    std::ofstream("secret") << "secret";
    std::ofstream("tftp/.hidden") << "hidden";
    // Every name must give the same answer, whether it is refused or just missing, so the reply
    // does not reveal which files exist.
    for (const char* name : { "../secret", ".hidden", "missing.cfg", "" }) {
        SCOPED_TRACE(name);
        tftp_on_receive(main_socket, from_std(request(1, name)), client_address);
        // 19 bytes: four of header with code 1, fourteen of text and the closing NUL.
        EXPECT_EQ(receive(), std::string("\0\5\0\1File Not Found\0", 19));
        EXPECT_TRUE(tftp_sessions.empty());
    }
}

TEST_F(Tftp, UnansweredDataGoesOutFourTimesThenTheSessionEnds)
{
    std::ofstream("tftp/b.cfg") << "short";
    tftp_on_receive(main_socket, from_std(request(1, "b.cfg")), client_address);
    ASSERT_EQ(tftp_sessions.size(), 1u);
    int port = udp_local_port(tftp_sessions.front().socket);
    // The request itself made the first send, so three timer runs bring the count to four.
    for (int i = 0; i < 3; i++)
        tftp_retransmit_timer(port);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(receive(), data(1, "short"));
    }
    EXPECT_TRUE(nothing_waiting());
    // The fifth run raises retries to 5, above the limit of 4, and ends the session without
    // sending.
    tftp_retransmit_timer(port);
    EXPECT_TRUE(tftp_sessions.empty());
    EXPECT_TRUE(was_logged("TFTP: Retransmit timeout on 127.0.0.1:" + std::to_string(client_address.port)));
    // A late timer of the ended session does nothing.
    tftp_retransmit_timer(port);
    tftp_port_close_timer(port);
    EXPECT_TRUE(nothing_waiting());
}

TEST_F(Tftp, ErrorsAndStrangersOnASession)
{
    // Each row sends one packet to a running session. An empty logged text means the log is not
    // checked.
    static const struct {
        std::string packet;
        bool from_peer;
        bool ends;
        const char* logged;
    } rows[] = {
        { std::string("\0\5\0\0done\0", 9), true, true, "TFTP: Received error 0: done" },
        { std::string("\0\5\0\2denied", 10), true, true, "TFTP: Received error 2: denied" },
        { std::string("\0\5\0\2denied", 10), false, false, "" },
        { std::string("\0\4\0", 3), true, false, "" },
        { std::string("\1\4\0\1", 4), true, false, "" },
        { std::string("\0\7\0\1", 4), true, false, "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.packet.size());
        std::ofstream("tftp/c.cfg") << "c";
        tftp_on_receive(main_socket, from_std(request(1, "c.cfg")), client_address);
        // Takes DATA 1 off the client socket, so it is not left waiting there.
        receive();
        socket_address from = client_address;
        if (!r.from_peer)
            from.port = static_cast<uint16_t>(from.port + 1);
        to_session(r.packet, from);
        EXPECT_EQ(tftp_sessions.empty(), r.ends);
        if (*r.logged != 0) {
            EXPECT_TRUE(was_logged(r.logged));
        }
        // Rows that leave their session running would make the next request for c.cfg look like a
        // repetition and be dropped, so each row starts afresh.
        TearDown();
        SetUp();
    }
}

TEST_F(Tftp, UploadsAppendEachBlockOnceAndAreStoredOnlyWhenAllowed)
{
    std::string first(512, 'a');
    // The same two-block upload with storing off, with storing on, and with a limit that the
    // second block exceeds.
    static const struct {
        const char* write;
        const char* max;
        bool stored;
    } rows[] = {
        { "false", "4194304", false },
        { "true", "4194304", true },
        { "true", "600", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.write) + " " + r.max);
        // Removes the file of an earlier row, so that the check for its existence speaks only for
        // this one.
        std::filesystem::remove("tftp/up.bin");
        ctrl_write_setting(SETTING_TFTP_WRITE, S(r.write));
        ctrl_write_setting(SETTING_TFTP_UPLOAD_MAX, S(r.max));
        tftp_on_receive(main_socket, from_std(request(2, "up.bin")), client_address);
        int port = 0;
        EXPECT_EQ(receive(&port), ack(0));
        socket_address from = client_address;
        to_session(data(1, first), from);
        EXPECT_EQ(receive(), ack(1));
        // The phone missed our ACK and sends block 1 again.
        to_session(data(1, first), from);
        EXPECT_EQ(receive(), ack(1));
        if (std::string(r.max) == "600") {
            // 512 + 100 = 612 bytes is over the limit of 600, so the answer is ERROR 3 in place of
            // ACK 2 and nothing is stored.
            to_session(data(2, std::string(100, 'b')), from);
            EXPECT_EQ(receive().substr(0, 4), std::string("\0\5\0\3", 4));
            EXPECT_TRUE(tftp_sessions.empty());
        } else {
            to_session(data(2, "end"), from);
            // The final ACK comes in both remaining rows, also where storing is off; only the file
            // on disk tells them apart.
            EXPECT_EQ(receive(), ack(2));
            EXPECT_TRUE(was_logged("TFTP: Receive up.bin:"));
        }
        EXPECT_EQ(std::filesystem::exists("tftp/up.bin"), r.stored);
        if (r.stored) {
            std::ifstream in("tftp/up.bin", std::ios::binary);
            std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The exact content also shows that the repeated block 1 was appended once: 515 bytes,
            // not 1027.
            EXPECT_EQ(got, first + "end");
        }
        // A finished upload keeps its session until the close timer. Left in the list, it would be
        // the front one and receive the next row's blocks.
        for (tftp_session& s : tftp_sessions)
            tftp_session_destroy(s);
        tftp_sessions.clear();
    }
}

TEST_F(Tftp, SessionsAreCapped)
{
    std::ofstream("tftp/d.cfg") << "d";
    socket_address from = client_address;
    // One request more than the limit. Each uses a port of its own, as the same peer asking for
    // the same name would be dropped as a repetition and the limit not reached.
    for (int i = 0; i < TFTP_SESSIONS_MAX + 1; i++) {
        from.port = static_cast<uint16_t>(20000 + i);
        tftp_on_receive(main_socket, from_std(request(1, "d.cfg")), from);
    }
    EXPECT_EQ(static_cast<int>(tftp_sessions.size()), TFTP_SESSIONS_MAX);
}

TEST(TftpText, BeforeNulAndMessageWaitingPatterns)
{
    EXPECT_EQ(to_std(text_before_nul(from_std(std::string("ab\0cd", 5)))), "ab");
    // Without a NUL the result is empty, not the whole text.
    EXPECT_EQ(to_std(text_before_nul(S("abcd"))), "");
    pnp_mwi_notify_patterns.clear();
    // With no set for domain 3 and none for domain 0, nothing matches.
    EXPECT_FALSE(user_agent_pattern_match(3, S("Desk/1")));
    pnp_mwi_notify_patterns[0].insert(S("^Desk/"));
    pnp_mwi_notify_patterns[5].insert(S("^Wall/"));
    static const struct {
        int domain;
        const char* agent;
        bool match;
    } rows[] = {
        { 3, "Desk/1", true },   // no set of its own: the system's
        { 5, "Desk/1", false },  // its own set, no fallback
        { 5, "Wall/2", true },
        { 0, "Other", false },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.agent);
        EXPECT_EQ(user_agent_pattern_match(r.domain, S(r.agent)), r.match);
    }
    // The pattern map is global, so the entries made here must not reach other tests.
    pnp_mwi_notify_patterns.clear();
}

} // namespace
