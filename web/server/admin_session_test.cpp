// The end of an administrator login and the streamed file reply, on
// loopback connections in the real table.
#include "web/server/admin_session.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "web/server/http_reply.h"
#include "web/server/web_test_util.h"

namespace {

using web_test::WebTest;

str S(const std::string& text) { return from_std(text); }

class AdminSession : public WebTest {};

// Runs three logins that differ in row and requested language, then moves the clock across the end
// of the access-list entry's lifetime.
TEST_F(AdminSession, LevelTrustAndLanguage)
{
    int row = create_row(admins, false);
    set(admins, row, admins_name, S("carol"), false, false);
    // The list's first language, en, differs from the web language set next, fr, so the steps can
    // tell the fallback for an empty request from the one for an unlisted language.
    ctrl_write_setting(SETTING_LANGUAGES_WEB, S("en de fr"));
    ctrl_write_setting(SETTING_LANGUAGE_WEB, S("fr"));
    ctrl_write_setting(SETTING_SESSION_TIMEOUT, S("900"));
    struct step {
        int admin_row;
        const char* language;
        int level;
        const char* comment;
        const char* lang;
    };
    const step steps[] = {
        { 0, "de", SESSION_ADMINISTRATOR, "HTTP admin", "de" },
        { row, "", SESSION_ADMIN, "HTTP carol", "fr" },      // the system's web language
        { row, "xx", SESSION_ADMIN, "HTTP carol", "en" },    // not in the list: its first
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.comment + std::string(" ") + s.language);
        // Without this an entry left by the previous step, made for the same client address, could
        // satisfy the lookups below.
        acl_clear();
        int fd = -1;
        connection& c = connect_pair(false, &fd);
        http_session session;
        session.variables[S("reg_link")] = S("reg_index.htm");
        EXPECT_EQ(to_std(start_admin_session(c, session, S(s.language), s.admin_row)), "reg_index.htm");
        EXPECT_EQ(session.level, s.level);
        EXPECT_EQ(session.admin_id, static_cast<uint32_t>(s.admin_row));
        EXPECT_EQ(to_std(session_variable(session, S("lang"))), s.lang);
        socket_address peer = tcp_peer_address(c.tcp);
        EXPECT_EQ(acl_lookup(peer, ACL_TRANSPORT_HTTP), 1);
        peer.port = static_cast<uint16_t>(peer.port + 1);
        EXPECT_EQ(acl_lookup(peer, ACL_TRANSPORT_HTTP), 1) << "the address on every port";
        std::string entries = to_std(acl_entries_json());
        EXPECT_NE(entries.find(s.comment), std::string::npos) << entries;
    }
    // A session without "reg_link" must give an empty page. This is also the last login before the
    // clock moves, so its entry is the one timed below.
    http_session bare;
    int fd = -1;
    EXPECT_EQ(to_std(start_admin_session(connect_pair(false, &fd), bare, S("en"), 0)), "") << "no reg_link";
    // The entry lasts the session's lifetime.
    advance_s(899);
    int probe = -1;
    // This connection never logged in; it is matched because the entry belongs to the address, not
    // to the connection that made it.
    connection& c = connect_pair(false, &probe);
    EXPECT_EQ(acl_lookup(tcp_peer_address(c.tcp), ACL_TRANSPORT_HTTP), 1);
    // 899 + 2 = 901 seconds, just past the 900 set as the session timeout.
    advance_s(2);
    EXPECT_NE(acl_lookup(tcp_peer_address(c.tcp), ACL_TRANSPORT_HTTP), 1);
}

TEST_F(AdminSession, StreamedReplyAnnouncesA64BitLength)
{
    // A sparse file past 4 GiB: only the header is read back.
    int file = open("huge.bin", O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(file, 0);
    // 5000000000 is above 2^32 = 4294967296; a length cut to 32 bits would be announced as
    // 705032704.
    ASSERT_EQ(ftruncate(file, 5000000000LL), 0);
    close(file);
    int fd = -1;
    connection& c = connect_pair(false, &fd);
    // The failing call comes first, so the same connection also shows that a refused file leaves
    // it ready for the next reply.
    EXPECT_FALSE(stream_file_reply(c, S("missing.bin"), S("application/octet-stream")));
    EXPECT_EQ(drain_client(fd), "") << "nothing sent for a file that does not open";
    EXPECT_EQ(c.file_fd, -1);
    ASSERT_TRUE(stream_file_reply(c, S("huge.bin"), S("application/octet-stream")));
    EXPECT_GE(c.file_fd, 0);
    std::string head;
    char buffer[4096];
    // The header may arrive in several pieces, so each round flushes and reads until the blank
    // line is there. The last read may also bring body bytes.
    while (head.find("\r\n\r\n") == std::string::npos) {
        connection_flush(c);
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0);
        head.append(buffer, static_cast<size_t>(n));
    }
    // Cuts off body bytes read along with the header. The 4 keeps the blank line itself, which the
    // Content-Type check matches.
    head.resize(head.find("\r\n\r\n") + 4);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(head.rfind("HTTP/1.1 200 Ok\r\nDate: ", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nContent-Length: 5000000000\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nContent-Type: application/octet-stream\r\n\r\n"), std::string::npos) << head;
    EXPECT_TRUE(was_logged("HTTP Request huge.bin"));
    // The test stops after the header, so the attached file is dropped here instead of streaming
    // the rest.
    close_attached_file(c);
}

} // namespace
