// New call admission against the running daemon: SIPp INVITEs from the
// one-domain fixture's extensions over UDP on loopback, challenged with
// the extension's credentials, admitted without a digest from an allowed
// address, and kept out when the extension may not call. The copy's
// domain takes no calls ("max_calls" 0), so an admitted call ends in the
// routing's limit with 503 before anything rings.
#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <fstream>
#include <string>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "store/database_test_util.h"
#include "tests/daemon_util.h"

namespace {

bool have_sipp() { return system("command -v sipp >/dev/null 2>&1") == 0; }

// The users.csv line of an extension, as a one-line injection file, and
// its password (SIPp answers challenges with -au and -ap).
std::string injection_for(const std::string& dir, const std::string& extension,
                          std::string& password)
{
    std::string line = users_csv_line(dir, extension);
    if (line.empty())
        line = extension + ";localhost;wrong";
    password = line.substr(line.rfind(';') + 1);
    std::string path = dir + "/caller_" + extension + ".csv";
    std::ofstream(path) << "SEQUENTIAL\n" << line << "\n";
    return path;
}

// Adds a column to a row file.
void add_column(const std::string& path, const std::string& column, const std::string& value)
{
    ASSERT_TRUE(add_columns(path, "<" + column + ">" + value + "</" + column + ">"));
}

// Adds a column to the row file of an extension (account N - 99).
void set_extension_column(const std::string& dir, int extension, const std::string& column,
                          const std::string& value)
{
    add_column(dir + "/extensions/" + std::to_string(extension - 99) + ".xml", column, value);
}

class CallAdmission : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_sipp())
            GTEST_SKIP() << "sipp missing";
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        dir = database_test::copy_fixture("one-domain", "admission");
        udp_port = free_loopback_port(SOCK_DGRAM);
        database_test::put_setting(dir, "ip_sip_udp_port", "127.0.0.1:" + std::to_string(udp_port));
        set_extension_column(dir, 102, "auth_adr", "127.0.0.1");
        set_extension_column(dir, 103, "euse", "noreg");
        if (limit_calls())
            add_column(dir + "/domains/1.xml", "max_calls", "0");
        d = spawn_daemon({ "--no-daemon", "--dir", dir, "--log", "9" });
        ASSERT_GT(d.pid, 0);
        guard.pids.push_back(d.pid);
        guard.fds.push_back(d.err_fd);
        // The SIP socket opens once the threads run.
        ASSERT_TRUE(read_until(d.err_fd, err,
                               "Opening socket on 127.0.0.1:" + std::to_string(udp_port) + "\n", 1,
                               30000))
            << err;
    }
    void TearDown() override
    {
        EXPECT_EQ(stop_daemon(d, guard, err), "") << err;
    }
    virtual bool limit_calls() const { return true; }
    // Runs the scenario once as the extension; SIPp's exit status.
    int sipp(const std::string& scenario, const std::string& caller, const std::string& called)
    {
        std::string out = dir + "/" + scenario + "_" + caller + ".out";
        std::string password;
        std::string csv = injection_for(dir, caller, password);
        std::string cmd = "sipp -sf '" + source_path("tests/fixtures/sip/" + scenario) +
                          "' -inf " + csv + " -au " + caller + " -ap " + password + " -s " + called +
                          " -t u1 -i 127.0.0.1 -m 1 -trace_msg -message_file " + out +
                          ".msg -timeout 15s -timeout_error -nostdin 127.0.0.1:" +
                          std::to_string(udp_port) + " >" + out + " 2>&1";
        int rc = system(cmd.c_str());
        transcript = read_whole(out) + read_whole(out + ".msg");
        return rc;
    }
    const std::string& log_text()
    {
        read_until(d.err_fd, err, "\x01never\x01", 1, 500);
        return err;
    }

    std::string dir, err, transcript;
    int udp_port = 0;
    spawned d;
    process_guard guard;
};

// The domain without a call limit: admitted calls are dialled.
class CallDialling : public CallAdmission {
protected:
    bool limit_calls() const override { return false; }
};

} // namespace

// The realm is the caller's host in lower case, the challenge a 401 (never
// 407), and the CSV password answers it.
TEST_F(CallAdmission, ExtensionIsChallengedThenReachesRouting)
{
    EXPECT_EQ(sipp("invite_digest.xml", "100", "101"), 0) << transcript;
    const std::string& log = log_text();
    size_t incoming = log.find(": Incoming call in domain localhost on port ");
    ASSERT_NE(incoming, std::string::npos) << err;
    EXPECT_EQ(log.substr(log.find('\n', incoming) - 14, 14), " extension 100") << err;
    EXPECT_NE(log.find(": Reject call because of too many calls in domain"), std::string::npos)
        << err;
    EXPECT_NE(log.find("Domain localhost has already 0 calls, rejecting additional 1 calls "
                       "because of maximum 0"),
              std::string::npos)
        << err;
}

// Routing answers an INVITE that names nobody before any limit applies.
TEST_F(CallAdmission, InviteWithoutDestinationGets404)
{
    EXPECT_EQ(sipp("invite_no_user.xml", "102", "101"), 0) << transcript;
    EXPECT_NE(log_text().find(": No destination found for the call"), std::string::npos) << err;
    EXPECT_EQ(log_text().find("Reject call because of too many calls"), std::string::npos) << err;
}

TEST_F(CallAdmission, AllowedAddressPassesWithoutDigest)
{
    EXPECT_EQ(sipp("invite_no_digest.xml", "102", "101"), 0) << transcript;
}

TEST_F(CallAdmission, NoregExtensionAndStrangersNeverGetIn)
{
    EXPECT_EQ(sipp("invite_refused.xml", "103", "101"), 0) << transcript;
    // Nobody at all, to a "+" number: were any header taken for the loopback
    // trunk, this would pass unchallenged.
    EXPECT_EQ(sipp("invite_refused.xml", "999", "+4930123"), 0) << transcript;
    EXPECT_NE(log_text().find("User 103 is not allowed to place an outbound call"), std::string::npos)
        << err;
    EXPECT_EQ(log_text().find("Incoming call in domain"), std::string::npos) << err;
}

// A number that names no account of the domain goes to the trunk side,
// which no service takes yet: the call ends with 404 "Not Found".
TEST_F(CallDialling, UnknownNumberGets404NotFound)
{
    EXPECT_EQ(sipp("invite_unknown_number.xml", "102", "5555"), 0) << transcript;
    EXPECT_NE(log_text().find("Dial number 5555"), std::string::npos) << err;
    EXPECT_EQ(log_text().find("Reject call because of too many calls"), std::string::npos) << err;
}
