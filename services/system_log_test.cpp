// Notices reach a datagram socket standing in for the system logger, as
// RFC 3164 records of the daemon facility at priority notice.
#include "services/system_log.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "core/str_literal.h"
#include "core/test_util.h"

namespace {

TEST(SystemLog, NoticesArriveUnformatted)
{
    const std::string path = "system_log_test.sock";
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    system_log_path = "system_log_test.sock";
    open_system_log();

    const char* texts[] = { "Starting up", "100%s done %d %n", "Restore config (12 bytes, session=***)" };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        syslog_message(str_from_cstr(text));
        pollfd p = { fd, POLLIN, 0 };
        ASSERT_EQ(poll(&p, 1, 30000), 1);
        char buf[2048];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        ASSERT_GT(n, 0);
        const std::string record(buf, static_cast<size_t>(n));
        const std::string head = "<29>";
        EXPECT_EQ(record.substr(0, 4), head);
        const std::string tail = " PBX[" + std::to_string(getpid()) + "]: PBX: " + text;
        ASSERT_GE(record.size(), tail.size());
        EXPECT_EQ(record.substr(record.size() - tail.size()), tail);
        // "Mmm dd hh:mm:ss" between the priority and the identity.
        EXPECT_EQ(record.size() - tail.size(), 4u + 15u) << record;
    }
    // A logger that is gone loses the record without harm.
    close(fd);
    unlink(path.c_str());
    syslog_message(S("nobody listens"));
    system_log_path = "/dev/log";
    open_system_log();
}

TEST(SystemLog, RecordForm)
{
    // 2021-01-02 03:04:05 UTC in the host's zone; only the shape is fixed.
    const std::string record = to_std(system_log_record(S("x"), 1609556645, 42));
    EXPECT_EQ(record.substr(0, 4), "<29>");
    EXPECT_EQ(record.substr(4 + 15), " PBX[42]: PBX: x");
    EXPECT_EQ(record[4 + 6], ' ');
}

} // namespace
