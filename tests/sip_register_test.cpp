// Phones register with the daemon on a copy of the one-domain fixture:
// SIPp with digest over UDP and TCP for the 100 extensions, a wrong
// password, an unknown account, and a TCP phone that goes away, through
// the registrar; the expiry bounds are set in the copy. The test build's
// TELSRVD_TEST_MWI=1 also sends two message-waiting NOTIFYs (WIRE_SEND_NOTIFY)
// to each binding the registrar grants. The rows are read back from the
// row files (save_registration "true").
//
// The copy raises blacklist_attempts and blacklist_conthres (a hundred
// phones on one address are no flood), and the daemon's standard error is
// read all the time: a full pipe stops the daemon.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/shell_test_util.h"
#include "runtime/socket_test_util.h"
#include "tests/daemon_util.h"

namespace {

class SipRegister : public ::testing::Test {
protected:
    virtual bool message_waiting() const { return false; }
    virtual const char* log_level() const { return "5"; }
    virtual std::vector<std::pair<std::string, std::string>> more_settings() const { return {}; }
    void SetUp() override
    {
        if (!have("sipp"))
            GTEST_SKIP() << "sipp missing";
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        dir = locked_fresh_dir(dir_lock, "sip_register");
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok("cp -r '" + source_dir() + "/tests/fixtures/one-domain/.' '" + dir + "'"));
        udp_port = free_loopback_port(SOCK_DGRAM);
        tcp_port = free_loopback_port(SOCK_STREAM);
        sipp_port = free_loopback_port(SOCK_DGRAM);
        std::string settings = read_file(dir + "/pbx.xml");
        auto set = [&](const std::string& name, const std::string& value) { set_setting(settings, name, value); };
        set("ip_sip_udp_port", "127.0.0.1:" + std::to_string(udp_port));
        set("ip_sip_tcp_port", "127.0.0.1:" + std::to_string(tcp_port));
        // The registrar's bounds: 3600 asked is granted 360.
        set("min_expires", "30");
        set("max_expires", "360");
        // TCP phones are not all taken as behind NAT (their expiry would be 60).
        set("nat_tcp2", "off");
        set("out_of_dialog_options", "true");
        // A hundred phones on one loopback address are no flood.
        set("blacklist_attempts", "100000");
        set("blacklist_conthres", "100000");
        // Rows are written to their files, which the tests read.
        set("save_registration", "true");
        for (const auto& [name, value] : more_settings())
            set(name, value);
        // The do-not-disturb code the SUBSCRIBE test watches.
        std::string domain_row = read_file(dir + "/domains/1.xml");
        size_t code = domain_row.find("<code_dndt>*606</code_dndt>");
        ASSERT_NE(code, std::string::npos);
        domain_row.replace(code, 27, "<code_dndt>*55</code_dndt>");
        FILE* row = fopen((dir + "/domains/1.xml").c_str(), "w");
        ASSERT_NE(row, nullptr);
        fputs(domain_row.c_str(), row);
        fclose(row);
        FILE* f = fopen((dir + "/pbx.xml").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(settings.c_str(), f);
        fclose(f);
        if (message_waiting())
            setenv("TELSRVD_TEST_MWI", "1", 1);
        d = spawn_daemon({ "--no-daemon", "--dir", dir, "--log", log_level() });
        unsetenv("TELSRVD_TEST_MWI");
        ASSERT_GT(d.pid, 0);
        guard.pids.push_back(d.pid);
        guard.fds.push_back(d.err_fd);
        ASSERT_TRUE(read_until(d.err_fd, err, "Starting up\n", 1, DAEMON_START_MS)) << err;
        // The log is read all the time: a full pipe would stop the daemon.
        drain = std::thread([this] { drain_log(d.err_fd, err, err_mutex, stop_drain); });
        // The SIP port opens once the threads run: ask until it answers.
        bool up = false;
        for (int i = 0; i < 60 && !up; i++)
            up = sipp("options.xml", "u1", "-m 1 -timeout 1s") == 0;
        ASSERT_TRUE(up) << read_file(dir + "/options.xml.out");
    }
    void TearDown() override
    {
        stop_drain = true;
        if (drain.joinable())
            drain.join();
        EXPECT_EQ(stop_daemon(d, guard, err), "") << err;
    }
    int sipp(const std::string& scenario, const std::string& transport, const std::string& options)
    {
        std::string cmd = "sipp -sf '" + source_dir() + "/tests/fixtures/sip/" + scenario + "' -t " +
                          transport + " -i 127.0.0.1 -p " + std::to_string(sipp_port) +
                          " -max_socket 1000 " + options +
                          " -timeout_error -nostdin -trace_err -error_file " + dir + "/" +
                          scenario + ".err 127.0.0.1:" +
                          std::to_string(transport == "t1" || transport == "tn" ? tcp_port : udp_port) +
                          " >" + dir + "/" + scenario + ".out 2>&1";
        return system(cmd.c_str());
    }
    std::string users() const { return "-inf '" + source_dir() + "/tests/fixtures/one-domain/users.csv'"; }
    // One call of a registrar scenario as extension 100 (the first line of
    // users.csv): its -key values and Call-ID; the lines it logged, "" when
    // SIPp failed.
    std::string step(const std::string& scenario, const std::string& call_id,
                     const std::vector<std::pair<std::string, std::string>>& keys,
                     const std::string& transport = "u1")
    {
        std::string log = dir + "/" + call_id + ".log";
        std::string options = users() + " -m 1 -timeout 10s -cid_str '" + call_id +
                              "' -trace_logs -log_file '" + log + "'";
        for (const auto& [k, v] : keys)
            options += " -key " + k + " '" + v + "'";
        if (sipp(scenario, transport, options) != 0)
            return "";
        std::string text = read_file(log);
        std::string lines;
        for (size_t at = text.find("answer "); at != std::string::npos; at = text.find("answer ", at + 1))
            lines += text.substr(at, text.find('\n', at) - at) + "\n";
        for (size_t at = text.find("contact "); at != std::string::npos; at = text.find("contact ", at + 1))
            lines += text.substr(at, text.find('\n', at) - at) + "\n";
        return lines.empty() ? "logged nothing\n" : lines;
    }
    // The row files of "registrations", by file name.
    std::vector<std::string> rows() const
    {
        std::vector<std::string> out;
        std::string listing = dir + "/rows.txt";
        std::string cmd = "ls '" + dir + "/registrations' 2>/dev/null | grep '\\.xml$' >'" + listing + "'";
        if (system(cmd.c_str()) < 0)
            return out;
        std::string text = read_file(listing);
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            out.push_back(read_file(dir + "/registrations/" + text.substr(at, end - at)));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    }
    int rows_with(const std::string& text) const
    {
        int n = 0;
        for (const std::string& r : rows())
            n += r.find(text) != std::string::npos;
        return n;
    }
    std::string log_tail()
    {
        std::string text = log_text();
        return text.substr(text.size() > 6000 ? text.size() - 6000 : 0);
    }
    std::string log_text()
    {
        std::lock_guard<std::mutex> hold(err_mutex);
        return err;
    }
    // Lines reach the test through the drain thread, after SIPp's answers.
    bool logged(const std::string& text)
    {
        return wait_until_true([&] { return log_text().find(text) != std::string::npos; }, 30000);
    }

    std::string dir, err;
    std::mutex err_mutex;
    std::thread drain;
    std::atomic<bool> stop_drain{ false };
    int udp_port = 0, tcp_port = 0, sipp_port = 0;
    folder_lock dir_lock; // let go after the daemon and peers stop
    spawned d;
    process_guard guard;
};

} // namespace

TEST_F(SipRegister, HundredPhonesRegisterWithDigestOverUdpAndTcp)
{
    struct transport_case {
        const char* mode;
    } cases[] = { { "u1" }, { "tn" } };
    for (const transport_case& c : cases) {
        SCOPED_TRACE(c.mode);
        // One socket per call over "tn": far below the open-file limit.
        int rc = sipp("register_digest.xml", c.mode, users() + " -m 100 -r 50 -timeout 60s");
        EXPECT_EQ(rc, 0) << read_file(dir + "/register_digest.xml.out")
                         << read_file(dir + "/register_digest.xml.err") << log_tail();
        // One row per extension (the TCP rows go with their connections).
        if (std::string(c.mode) == "u1") {
            EXPECT_EQ(rows().size(), 100u);
            for (int ext = 100; ext < 200; ext++)
                EXPECT_EQ(rows_with("<contact>&lt;sip:" + std::to_string(ext) + "@"), 1) << ext;
        } else {
            // Each TCP phone had its row, deleted when SIPp closed its
            // connection; the UDP rows stay.
            std::set<std::string> deleted;
            const std::string line = "Delete registration for account <sip:";
            wait_until_true(
                [&] {
                    std::string text = log_text();
                    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
                        deleted.insert(text.substr(at + line.size(), 3));
                    return deleted.size() >= 100;
                },
                30000, 100);
            EXPECT_EQ(deleted.size(), 100u) << log_tail();
            EXPECT_EQ(rows().size(), 100u);
        }
    }
}

TEST_F(SipRegister, RegistrarAnswers)
{
    using keys = std::vector<std::pair<std::string, std::string>>;
    auto contact = [](int port, const char* expires) {
        return keys{ { "to", "100" }, { "cport", std::to_string(port) }, { "exp", expires }, { "cparams", "" } };
    };
    // Another extension's contacts: refused although the digest is right.
    EXPECT_EQ(step("registrar_register.xml", "third@party", { { "to", "101" }, { "cport", "5999" }, { "exp", "3600" }, { "cparams", "" } }),
              "answer SIP/2.0 403 Forbidden\n");
    // Five contacts, then the sixth is one too many.
    for (int i = 1; i <= 5; i++)
        EXPECT_EQ(step("registrar_register.xml", "limit" + std::to_string(i), contact(6000 + i, "3600")),
                  "answer SIP/2.0 200\n") << i;
    EXPECT_EQ(step("registrar_register.xml", "limit6", contact(6006, "3600")),
              "answer SIP/2.0 403 Too Many Registrations\n");
    EXPECT_EQ(rows_with("<fuser>1</fuser>"), 5);
    // A removal frees a place.
    EXPECT_NE(step("registrar_again.xml", "limit1", { { "contact", "<sip:100@127.0.0.1:6001>" }, { "exp", "0" } }), "");
    EXPECT_EQ(rows_with("<fuser>1</fuser>"), 4);
    EXPECT_EQ(step("registrar_register.xml", "limit6b", contact(6006, "3600")), "answer SIP/2.0 200\n");
    // "*" with a lifetime removes nothing (the server side answers "*"
    // itself and never asks the registrar).
    EXPECT_EQ(step("registrar_again.xml", "limit2", { { "contact", "*" }, { "exp", "60" } }).find("contact "), 0u);
    EXPECT_EQ(rows_with("<fuser>1</fuser>"), 5);
    for (const char* call_id : { "limit2", "limit3", "limit4", "limit5", "limit6b" })
        EXPECT_NE(step("registrar_again.xml", call_id, { { "contact", "<sip:100@127.0.0.1:6000>" }, { "exp", "0" } }), "")
            << call_id;
    EXPECT_EQ(rows_with("<fuser>1</fuser>"), 0);
    // A phone that reboots: new Call-ID, same instance, one row.
    keys instance = contact(6100, "3600");
    instance[3].second = ";+sip.instance=\"<urn:uuid:00000000-0000-1000-8000-000000000001>\"";
    EXPECT_EQ(step("registrar_register.xml", "boot1", instance), "answer SIP/2.0 200\n");
    instance[1].second = "6101";
    EXPECT_EQ(step("registrar_register.xml", "boot2", instance), "answer SIP/2.0 200\n");
    EXPECT_EQ(rows_with("<fuser>1</fuser>"), 1);
    EXPECT_EQ(rows_with("<callid>boot2</callid>"), 1);
    // "*" with 0 clears every contact of the account, whatever its Call-ID.
    EXPECT_EQ(step("registrar_register.xml", "clear1", contact(6200, "3600")), "answer SIP/2.0 200\n");
    EXPECT_EQ(rows_with("<fuser>1</fuser>"), 2);
    EXPECT_NE(step("registrar_again.xml", "clear1", { { "contact", "*" }, { "exp", "0" } }), "");
    EXPECT_EQ(rows_with("<fuser>1</fuser>"), 0) << log_tail();
    // From a Call-ID the daemon has not seen: challenged first, then the same.
    EXPECT_EQ(step("registrar_register.xml", "clear2", contact(6201, "3600")), "answer SIP/2.0 200\n");
    EXPECT_EQ(step("registrar_register.xml", "clear3", contact(6202, "3600")), "answer SIP/2.0 200\n");
    EXPECT_EQ(rows_with("<fuser>1</fuser>"), 2);
    EXPECT_EQ(step("registrar_clear.xml", "clear-all", {}), "answer SIP/2.0 200 Ok\n");
    EXPECT_EQ(rows_with("<fuser>1</fuser>"), 0) << log_tail();
}

TEST_F(SipRegister, RegistrarSubscriptions)
{
    using keys = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(step("registrar_subscribe.xml", "sub-presence", keys{ { "to", "101" }, { "event", "presence" }, { "exp", "60" } }),
              "answer SIP/2.0 489\n");
    auto granted = [](const std::string& answer, int low, int high) {
        const std::string head = "answer SIP/2.0 200 expires ";
        if (answer.rfind(head, 0) != 0)
            return false;
        int e = atoi(answer.c_str() + head.size());
        return e >= low && e <= high;
    };
    std::string mwi = step("registrar_subscribe.xml", "sub-mwi", keys{ { "to", "100" }, { "event", "message-summary" }, { "exp", "60" } });
    EXPECT_TRUE(granted(mwi, 148, 152)) << mwi;
    std::string dialog = step("registrar_subscribe_notify.xml", "sub-dialog", keys{ { "to", "101" }, { "event", "dialog" }, { "exp", "60" } });
    EXPECT_TRUE(granted(dialog, 3598, 3602)) << dialog;
    std::string code = step("registrar_subscribe.xml", "sub-code", keys{ { "to", "*55" }, { "event", "dialog" }, { "exp", "60" } });
    EXPECT_TRUE(granted(code, 3598, 3602)) << code;
    EXPECT_EQ(rows_with("<tuser>*55</tuser>"), 1);
    EXPECT_EQ(rows_with("<event>message-summary</event>"), 1);
}

TEST_F(SipRegister, WrongPasswordAndUnknownAccount)
{
    EXPECT_EQ(sipp("register_wrong.xml", "u1", "-m 1 -timeout 10s"), 0)
        << read_file(dir + "/register_wrong.xml.out") << read_file(dir + "/register_wrong.xml.err");
    EXPECT_EQ(sipp("register_unknown.xml", "u1", "-m 1 -timeout 10s"), 0)
        << read_file(dir + "/register_unknown.xml.out");
}

TEST_F(SipRegister, ClosedTcpConnectionRemovesTheRegistration)
{
    ASSERT_EQ(sipp("register_digest.xml", "t1", users() + " -m 1 -timeout 10s"), 0)
        << read_file(dir + "/register_digest.xml.out");
    // SIPp ends and closes its connection: the registration goes with it.
    EXPECT_TRUE(logged("closed connection, removing it")) << log_tail();
    // The registrar heard of it (WIRE_REGISTRATION_REMOVED) and deleted the
    // row.
    EXPECT_TRUE(logged("Delete registration for account <sip:100@localhost>")) << log_tail();
    EXPECT_EQ(rows_with("<contact>&lt;sip:100@"), 0);
}

// Two baresip phones, one over UDP, one over TCP, asking 30 s: each stays
// registered through three refreshes, the TCP one on its one connection.
TEST_F(SipRegister, BaresipPhonesStayRegistered)
{
    if (!have("baresip"))
        GTEST_SKIP() << "baresip missing";
    struct phone {
        const char* name;
        std::string account;
    } phones[] = {
        { "udp", "<sip:100@127.0.0.1>;auth_pass=pw3f03a5d83c66;outbound=\"sip:127.0.0.1:" +
                     std::to_string(udp_port) + "\";regint=30" },
        { "tcp", "<sip:101@127.0.0.1;transport=tcp>;auth_pass=pw66c3a423346d;outbound=\"sip:127.0.0.1:" +
                     std::to_string(tcp_port) + ";transport=tcp\";regint=30" },
    };
    std::string run;
    for (const phone& p : phones) {
        std::string home = dir + "/baresip-" + p.name;
        ASSERT_TRUE(run_ok("mkdir -p '" + home + "'"));
        FILE* f = fopen((home + "/config").c_str(), "w");
        ASSERT_NE(f, nullptr);
        // net_interface: in a namespace of only loopback baresip finds no
        // local address of its own and refuses to register.
        fputs("sip_listen 127.0.0.1:0\nnet_interface 127.0.0.1\nmodule_path /usr/lib/baresip/modules\nmodule_app account.so\n"
              "audio_player aufile,/dev/null\naudio_source aufile,/dev/null\n", f);
        fclose(f);
        f = fopen((home + "/accounts").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs((p.account + "\n").c_str(), f);
        fclose(f);
        run += "timeout 120 baresip -f '" + home + "' -s -t 75 >'" + home + ".out' 2>&1 & ";
    }
    ASSERT_TRUE(run_ok(run + "wait"));
    for (const phone& p : phones) {
        SCOPED_TRACE(p.name);
        std::string out = read_file(dir + "/baresip-" + p.name + ".out");
        int ok = 0;
        for (size_t at = out.find("SIP/2.0 200 Ok"); at != std::string::npos; at = out.find("SIP/2.0 200 Ok", at + 1))
            ok++;
        EXPECT_GE(ok, 4) << out;
        EXPECT_EQ(out.find("SIP/2.0 403"), std::string::npos) << out;
    }
    // The TCP phone's REGISTERs all went over one connection, which the
    // daemon kept.
    std::string tcp = read_file(dir + "/baresip-tcp.out");
    std::set<std::string> vias;
    for (size_t at = tcp.find("Via: SIP/2.0/TCP "); at != std::string::npos; at = tcp.find("Via: SIP/2.0/TCP ", at + 1))
        vias.insert(tcp.substr(at, tcp.find(';', at) - at));
    EXPECT_EQ(vias.size(), 1u) << tcp;
    // A phone that quits may close its connection before its last REGISTER
    // (expires 0) is through, which removes the binding once; a close during
    // the run would show a second line (and a second Via above).
    std::string text = log_text();
    int closes = 0;
    for (size_t at = text.find("closed connection, removing it"); at != std::string::npos;
         at = text.find("closed connection, removing it", at + 1))
        closes++;
    EXPECT_LE(closes, 1) << log_tail();
}

namespace {

// Two message-waiting NOTIFYs to each new binding.
class SipRegisterNotify : public SipRegister {
protected:
    bool message_waiting() const override { return true; }
};

std::vector<std::string> lines_of_text(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

} // namespace

TEST_F(SipRegisterNotify, MessageWaitingNotifyToABinding)
{
    if (!have("python3"))
        GTEST_SKIP() << "python3 missing";
    std::string out = run("python3 '" + source_dir() + "/tests/tools/register_ua.py' " +
                          std::to_string(udp_port) + " 101 pw66c3a423346d 2");
    std::vector<std::string> lines = lines_of_text(out);
    ASSERT_EQ(lines.size(), 3u) << out << log_tail();
    EXPECT_EQ(lines[0].rfind("registered <sip:101@127.0.0.1:", 0), 0u) << out;
    int cseq[2] = { 0, 0 };
    for (int i = 0; i < 2; i++) {
        const std::string& l = lines[static_cast<size_t>(i) + 1];
        SCOPED_TRACE(l);
        std::string call_id = l.substr(0, l.find(" | "));
        // A new Call-ID of ten characters and "@pbx" for every NOTIFY.
        EXPECT_EQ(call_id.size(), 14u);
        EXPECT_EQ(call_id.substr(10), "@pbx");
        EXPECT_NE(l.find(" | <sip:101@localhost> | "), std::string::npos);
        EXPECT_EQ(l.find("tag="), std::string::npos);
        EXPECT_NE(l.find(" NOTIFY | terminated;reason=noresource | message-summary"),
                  std::string::npos);
        cseq[i] = std::stoi(l.substr(l.find(" | ", l.find(" | ") + 3) + 3));
    }
    EXPECT_EQ(cseq[1], cseq[0] + 1);
}

namespace {

// The daemon logging everything, SIP messages included.
class SipRegisterLoud : public SipRegister {
protected:
    const char* log_level() const override { return "9"; }
    std::vector<std::pair<std::string, std::string>> more_settings() const override
    {
        return { { "log_sip_register", "true" } };
    }
};

} // namespace

// Ten phones register with digest and refresh, and 100 tries a wrong
// password: the log at level 9 names none of their passwords.
TEST_F(SipRegisterLoud, NoPasswordInTheLog)
{
    EXPECT_EQ(sipp("register_digest.xml", "u1", users() + " -m 10 -r 10 -timeout 30s"), 0)
        << read_file(dir + "/register_digest.xml.out") << read_file(dir + "/register_digest.xml.err");
    EXPECT_EQ(sipp("register_wrong.xml", "u1", "-m 1 -timeout 10s"), 0) << read_file(dir + "/register_wrong.xml.out");
    ASSERT_TRUE(logged("REGISTER sip:")) << "the messages were not logged";
    std::string log = log_text();
    std::string csv = read_file(source_dir() + "/tests/fixtures/one-domain/users.csv");
    int checked = 0;
    for (size_t at = csv.find('\n'); at != std::string::npos && checked < 10; at = csv.find('\n', at + 1)) {
        std::string line = csv.substr(at + 1, csv.find('\n', at + 1) - at - 1);
        std::string password = line.substr(line.rfind(';') + 1);
        if (password.empty())
            continue;
        EXPECT_EQ(log.find(password), std::string::npos) << "logged: " << line;
        checked++;
    }
    EXPECT_EQ(checked, 10);
}
