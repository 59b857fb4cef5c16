// The FTP dialog in process: a control connection over a loopback socket
// whose client end the test reads, the model script replaced by a recorder.
#include "provisioning/ftp_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "calls/provisioning_services.h"
#include "config/settings.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "net/connection.h"
#include "net/listen_ports.h"
#include "runtime/log_test_util.h"
#include "runtime/tcp_listen.h"
#include "store/schema.h"

namespace {

std::vector<std::string> built; // file names the model hook was asked for

// Connection 1 is the server end of a real loopback socket, and client is the other end. ftp_input
// is called directly, without the main loop.
class Ftp : public ::testing::Test {
protected:
    tcp_listen_socket* control_listener = nullptr;
    int client = -1;
    void SetUp() override
    {
        build_tables();
        init_setting_defaults();
        log_capture_all();
        built.clear();
        provisioning_hooks.js_model_tftp = [](const str& name, const str&, str& vendor, str& model, str& version,
                                              str& mac, str& response, str& encoding, bool& show) {
            built.push_back(to_std(name));
            vendor = S("Examplephone");
            model = version = encoding = str();
            show = false;
            // Other paths leave mac and response empty, which ftp_build_file turns into no file
            // and the dialog into a 450.
            if (to_std(name).find("a.xml") == std::string::npos)
                return true;
            mac = S("000413AABB07");
            // Rendered this is "mac=" (4), the twelve-digit address and a newline: the 17 bytes
            // that SIZE reports.
            response = S("mac={mac}\n");
            return true;
        };
        control_listener = tcp_listen_socket_create();
        // The address is four raw bytes, and two are zero, so the length has to be given
        // explicitly.
        ASSERT_TRUE(tcp_open_listen_socket(control_listener, 0, 0, from_std(std::string("\x7f\0\0\1", 4))));
        client = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(control_listener->port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel completes the handshake from the listen backlog, so connecting before the
        // accept does not block this single thread.
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        // Indexing creates the entry. The id has to equal the key, because the server finds the
        // connection again by its id.
        connection& c = connection_map[1];
        c.id = 1;
        c.protocol = CONNECTION_FTP;
        setup_accepted_connection(c, control_listener);
        ASSERT_GE(tcp_socket(c.tcp), 0);
    }
    void TearDown() override
    {
        delete_connection(1);
        if (client >= 0)
            close(client);
        tcp_listen_socket_destroy(control_listener);
        // The hook is global, so it is cleared for whatever test runs next.
        provisioning_hooks.js_model_tftp = nullptr;
    }
    connection& control() { return connection_map[1]; }
    // Feeds the bytes as one segment and reads the replies it gave.
    std::string say(const std::string& bytes)
    {
        // Appended, not assigned, so a command split over two calls is joined as it would be from
        // the network.
        append(control().input, from_std(bytes));
        ftp_input(control());
        std::string got;
        char buffer[4096];
        for (;;) {
            // A zero timeout takes only what has already arrived; it counts on the replies being
            // written by the time ftp_input returns.
            pollfd p = { client, POLLIN, 0 };
            if (poll(&p, 1, 0) <= 0)
                break;
            ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
    static int data_listeners()
    {
        int n = 0;
        // 4 is the value of LISTENER_FTP_DATA, which is local to the server's source file.
        for (const listener& l : listeners)
            n += l.type == 4 ? 1 : 0;
        return n;
    }
};

TEST_F(Ftp, CommandsGetTheirReplies)
{
    // All rows share one session, so their order matters. PWD after "CWD cfg" resets the
    // directory, which is why the later 450 names "nothing.cfg" without "cfg/". The last two rows
    // carry one PASS command cut in half.
    static const struct {
        const char* line;
        const char* reply;
    } rows[] = {
        { "user phone\r\n", "450 File not found.\r\n" },
        { "USER\r\n", "450 File not found.\r\n" },
        { "USER phone\r\n", "331 Password required.\r\n" },
        { "PASS hidden-word\r\n", "230 Logged in.\r\n" },
        { "CWD\r\n", "450 File not found.\r\n" },
        { "CWD cfg\r\n", "250 Command successful.\r\n" },
        { "PWD\r\n", "257 \"/\"\r\n" },
        { "PORT 127,0,0,1,4,1\r\n", "200 PORT command successful.\r\n" },
        { "TYPE I\r\n", "200 TYPE command successful.\r\n" },
        { "\r\n", "450 File not found.\r\n" },
        { "SIZE\n", "450 File not found.\r\n" },
        { "SIZE nothing.cfg\r\n", "450 File nothing.cfg not found.\r\n" },
        { "RETR nothing.cfg\r\n", "450 File nothing.cfg not found.\r\n" },
        { "NOOP\r\nQUIT\r\n", "450 File not found.\r\n221 Goodbye.\r\n" },
        { "USER a\r\nPA", "331 Password required.\r\n" },
        { "SS b\r\n", "230 Logged in.\r\n" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(say(r.line), r.reply);
    }
    EXPECT_TRUE(was_logged("FTP: < PASS"));
    EXPECT_FALSE(was_logged("FTP: < PASS hidden-word"));
    EXPECT_TRUE(was_logged("FTP: > 331 Password required."));
}

TEST_F(Ftp, SizeAndRetrBuildThePathOnceFromTheDirectory)
{
    say("USER phone\r\nCWD cfg\r\n");
    EXPECT_EQ(say("SIZE a.xml\r\n"), "213 17\r\n");
    EXPECT_EQ(built, std::vector<std::string>{ "cfg/a.xml" });
    // No data connection: nothing to send on, and the client is told.
    EXPECT_EQ(say("RETR a.xml\r\n"), "425 Can't open data connection.\r\n");
    // Still one build: RETR reused the content kept by SIZE, even though the transfer itself ended
    // in 425 for want of a PASV.
    EXPECT_EQ(built.size(), 1u);
    EXPECT_TRUE(was_logged("TFTP: Generated cfg/a.xml for 000413AABB07"));
}

TEST_F(Ftp, PassiveModeNamesTheLocalAddressAndReplacesItsListener)
{
    std::string first = say("PASV\r\n");
    // rfind with position 0 tests only the start of the reply; the port digits vary and are
    // checked separately.
    ASSERT_EQ(first.rfind("227 Entering Passive Mode (127,0,0,1,", 0), 0u) << first;
    int port = to_int(control().variables[S("socket")]);
    EXPECT_NE(first.find("," + std::to_string(port / 256) + "," + std::to_string(port % 256) + ")."),
              std::string::npos);
    EXPECT_EQ(data_listeners(), 1);
    say("PASV\r\n");
    // The second PASV replaced the first listener instead of adding one, and the next check shows
    // the session remembers the new port.
    EXPECT_EQ(data_listeners(), 1);
    EXPECT_NE(to_int(control().variables[S("socket")]), port);
    say("QUIT\r\n");
    EXPECT_EQ(data_listeners(), 0);
    // Port 0 stands for no listener, so this call must return without touching the list.
    ftp_close_data_listener(0);
}

} // namespace
