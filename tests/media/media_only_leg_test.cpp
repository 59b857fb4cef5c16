// WIRE_START_DIALOG_SET with an "ip:" target starts a leg without SIP that
// sends RTP to a fixed address through the multicast sockets; python3 on ::1
// is the receiver.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>

#include "core/shell_test_util.h"
#include "media/rtp/rtp_send.h"
#include "runtime/socket_test_util.h"
#include "tests/media/media_harness.h"

namespace {

// The shell's exit status is the answer: "command -v" succeeds only if the tool is found, and its
// printed path is dropped.
bool have(const char* tool) { return system(("command -v " + std::string(tool) + " >/dev/null").c_str()) == 0; }

// Receives on [::1]:port for the seconds; prints "ready", then one line
// per packet: payload type, payload length, whether every payload byte is
// mu-law silence.
const char* receiver =
    "import socket,sys,time\n"
    "s=socket.socket(socket.AF_INET6,socket.SOCK_DGRAM)\n"
    "s.bind(('::1',int(sys.argv[1])))\n"
    "s.settimeout(0.05)\n"
    "print('ready',flush=True)\n"
    "end=time.monotonic()+float(sys.argv[2])\n"
    "while time.monotonic()<end:\n"
    "    try:\n"
    "        d,a=s.recvfrom(2048)\n"
    "    except socket.timeout:\n"
    "        continue\n"
    "    print(d[1]&127,len(d)-12,int(all(b==0xff for b in d[12:])),flush=True)\n";

} // namespace

TEST(MediaOnlyLeg, IpTargetSendsPcmuToTheBracketedIpv6HostWithoutSip)
{
    // Binding port 0 on ::1 tries the IPv6 loopback itself, so a host with python3 but no such
    // address skips instead of failing.
    if (!have("python3") ||
        !run_ok("python3 -c 'import socket; socket.socket(socket.AF_INET6, socket.SOCK_DGRAM).bind((\"::1\", 0))'"))
        GTEST_SKIP() << "needs python3 and the IPv6 loopback";
    int target = free_loopback_port(SOCK_DGRAM);
    FILE* f = fopen("media_only_receiver.py", "w");
    ASSERT_NE(f, nullptr);
    fputs(receiver, f);
    fclose(f);
    // The 6 s run from the receiver's start, so they must also cover the harness setup and the
    // wait below.
    FILE* peer = popen(("python3 media_only_receiver.py " + std::to_string(target) + " 6").c_str(), "r");
    ASSERT_NE(peer, nullptr);
    char line[128] = {};
    // Blocks until the receiver has bound its port; a leg started earlier could send packets that
    // nobody receives.
    ASSERT_NE(fgets(line, sizeof line, peer), nullptr);
    ASSERT_EQ(std::string(line), "ready\n");

    media_harness::harness h;
    mutex_lock(srv_run_mutex, "media only test", 1);
    setup_multicast_ports();
    mutex_unlock(srv_run_mutex, "media only test", 2);
    // The brackets keep the address's own colons apart from the port's: port 5004 would give
    // "ip:[::1]:5004:0".
    std::vector<std::string> out =
        h.run({ "command 78 19=page-1 43=0 72=ip:[::1]:" + std::to_string(target) + ":0 144=PA", "wait 2000" });
    int packets = 0;
    // Lines printed during the run wait in the pipe; the loop ends at end of file, when the
    // receiver's time is up and it exits.
    while (fgets(line, sizeof line, peer) != nullptr) {
        int pt = -1, length = -1, silent = -1;
        ASSERT_EQ(sscanf(line, "%d %d %d", &pt, &length, &silent), 3) << line;
        EXPECT_EQ(pt, 0) << "PCMU";
        // 20 ms at 8000 one-byte samples a second; the receiver has already taken off the 12-byte
        // RTP header, so a 172-byte datagram prints 160.
        EXPECT_EQ(length, 160);
        // An empty payload would also print 1, so this check relies on the length check above.
        EXPECT_EQ(silent, 1) << "nothing plays: mu-law silence";
        packets++;
    }
    pclose(peer);
    EXPECT_GE(packets, 5) << "the stream flows; its rate is the media clock's own tests' matter";
    bool leg_reported = false;
    for (const std::string& m : out) {
        // Without a colon the prefix also matches longer numbers such as 580, while the one for 83
        // matches that message alone.
        EXPECT_EQ(m.rfind("message 58", 0), std::string::npos) << "no SIP: " << m;
        if (m.rfind("message 83:", 0) == 0)
            leg_reported = true;
    }
    EXPECT_TRUE(leg_reported);
}
