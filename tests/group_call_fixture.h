// The hunt and agent group tests' copy of the one-domain fixture: the
// group 700 (account 104, row 1 of its table) and more groups after it,
// whose members are the extensions 201, 202 and 203 (accounts 101 to 103
// with the SIP passwords of 101 to 103), each a digest-registered SIPp
// phone on its own port; what the daemon sent them is read back from a
// tshark capture. The paging group tests take it too, with their own table,
// display name and numbers.
#pragma once
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/socket.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/socket_test_util.h"
#include "tests/capture_util.h"
#include "tests/daemon_util.h"

inline std::string xml_row(const std::vector<std::pair<std::string, std::string>>& columns)
{
    std::string row = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<row>";
    for (const auto& [name, value] : columns)
        row += "<" + name + ">" + value + "</" + name + ">";
    return row + "</row>";
}

class GroupCall : public ::testing::Test {
protected:
    // folder: the scratch folder's name; table: the groups' table ("hunts");
    // display and first: the group accounts' display name and the number
    // of the first group.
    GroupCall(const char* folder_name, const char* table_name, const char* display_name = "Sales",
              int first_number = 700)
        : folder(folder_name), table(table_name), display(display_name), first(first_number)
    {
    }
    using columns = std::vector<std::pair<std::string, std::string>>;
    // The group row's columns of group 700; each test sets them before
    // SetUp runs. More groups (701, 702 ...) follow in extra_groups.
    columns group;
    std::vector<columns> extra_groups;

    void SetUp() override
    {
        if (!have("sipp") || !have("tshark"))
            GTEST_SKIP() << "sipp or tshark missing";
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        dir = locked_fresh_dir(dir_lock, folder);
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(run_ok("cp -r '" + source_dir() + "/tests/fixtures/one-domain/.' '" + dir + "'"));
        add_rows();
        prepare_files();
        if (HasFatalFailure() || IsSkipped())
            return;
        sip_port = free_loopback_port(SOCK_DGRAM);
        caller_port = free_loopback_port(SOCK_DGRAM);
        std::string settings = read_file(dir + "/pbx.xml");
        set_setting(settings, "ip_sip_udp_port", "127.0.0.1:" + std::to_string(sip_port));
        set_setting(settings, "min_expires", "30");
        set_setting(settings, "max_expires", "3600");
        more_settings(settings);
        write_text(dir + "/pbx.xml", settings);
        ASSERT_TRUE(start_daemon_until_up(d, guard, { "--no-daemon", "--dir", dir, "--log", "7" }, err,
                                          DAEMON_START_MS))
            << err;
        for (const char* member : { "201", "202", "203" }) {
            int port = free_loopback_port(SOCK_DGRAM);
            member_port[member] = port;
            write_text(dir + "/" + member + ".csv", std::string("SEQUENTIAL\n") + member + ";localhost;" +
                                                        password_of[member] + "\n");
            // The SIP port opens once the threads run: the first
            // registration retries until it does.
            bool up = false;
            for (int i = 0; i < 40 && !up; i++)
                up = sipp("hunt_register.xml", std::string("reg") + member, port,
                          "-inf '" + dir + "/" + member + ".csv' -m 1 -timeout 3s") == 0;
            ASSERT_TRUE(up) << report(std::string("reg") + member) << err;
        }
    }
    void TearDown() override
    {
        // A test that stopped the daemon itself set its pid to 0.
        if (d.pid > 0) {
            EXPECT_EQ(stop_daemon(d, guard, err), "") << err;
        }
        if (HasFailure())
            write_text(dir + "/daemon.err", err);
    }

    // Accounts 101 to 103 are the extensions 201 to 203 (the rows and
    // passwords of 101 to 103), 104 the group 700 with row 1 of the
    // group table, 105 the group 701 with row 2, and so on.
    virtual void add_rows()
    {
        const char* names[] = { "201", "202", "203" };
        for (int i = 0; i < 3; i++) {
            int account = 101 + i;
            std::string id = std::to_string(account);
            write_text(dir + "/users/" + id + ".xml",
                       xml_row({ { "alias", id }, { "domain", "1" }, { "id", id }, { "type", "extensions" } }));
            ASSERT_TRUE(run_ok("cp '" + dir + "/extensions/" + std::to_string(i + 2) + ".xml' '" + dir +
                               "/extensions/" + id + ".xml'"));
            write_text(dir + "/user_alias/" + id + ".xml",
                       xml_row({ { "display", names[i] }, { "domain", "1" }, { "name", names[i] },
                                 { "type", "acc" }, { "user", id } }));
            std::string line = users_csv_line(dir, std::to_string(101 + i));
            password_of[names[i]] = line.substr(line.rfind(';') + 1);
        }
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/" + table + "'"));
        std::vector<columns> all{ group };
        all.insert(all.end(), extra_groups.begin(), extra_groups.end());
        for (size_t g = 0; g < all.size(); g++) {
            std::string account = std::to_string(104 + g), row = std::to_string(1 + g);
            write_text(dir + "/users/" + account + ".xml",
                       xml_row({ { "alias", account }, { "domain", "1" }, { "id", row }, { "type", table } }));
            write_text(dir + "/user_alias/" + account + ".xml",
                       xml_row({ { "display", display }, { "domain", "1" }, { "name", std::to_string(first + g) },
                                 { "type", "acc" }, { "user", account } }));
            write_text(dir + "/" + table + "/" + row + ".xml", xml_row(all[g]));
        }
        write_text(dir + "/" + table + "/index.txt", std::to_string(all.size() + 1));
        write_text(dir + "/users/index.txt", std::to_string(104 + all.size()));
        write_text(dir + "/user_alias/index.txt", std::to_string(104 + all.size()));
        write_text(dir + "/extensions/index.txt", "104");
    }

    std::string sipp_command(const std::string& scenario, const std::string& tag, int local_port,
                             const std::string& options)
    {
        // SIPp reads fields from its first injection file: a member's own
        // file replaces the fixture's.
        std::string users = options.find("-inf ") == std::string::npos ? "-inf '" + dir + "/users.csv' " : "";
        std::string in_dir = sipp_in_dir ? "cd '" + dir + "' && " : "";
        return in_dir + "sipp -sf '" + source_dir() + "/tests/fixtures/sip/" + scenario + "' " + users +
               "-i 127.0.0.1 -mi 127.0.0.1 -p " + std::to_string(local_port) + " " + options +
               " -timeout_error -nostdin -trace_err -error_file " + dir + "/" + tag + ".err -trace_msg -message_file " +
               dir + "/" + tag + ".msg 127.0.0.1:" + std::to_string(sip_port) + " >" + dir + "/" + tag + ".out 2>&1";
    }
    int sipp(const std::string& scenario, const std::string& tag, int local_port, const std::string& options)
    {
        return system(sipp_command(scenario, tag, local_port, options).c_str());
    }
    pid_t sipp_background(const std::string& scenario, const std::string& tag, int local_port,
                          const std::string& options)
    {
        return start_shell(sipp_command(scenario, tag, local_port, options), guard);
    }
    int finish(pid_t pid, int timeout_ms) { return exit_code_within(pid, timeout_ms, guard); }
    // Ends a background SIPp that waits for calls that will not come.
    void stop_peer(pid_t pid)
    {
        kill(pid, SIGKILL);
        finish(pid, 10000);
    }
    std::string report(const std::string& tag)
    {
        return read_file(dir + "/" + tag + ".out") + read_file(dir + "/" + tag + ".err");
    }

    bool start_capture(const std::string& pcap)
    {
        return start_loopback_capture("udp port " + std::to_string(sip_port), pcap, dir + "/tshark.err", 120, guard,
                                      tshark);
    }
    // What the daemon sent so far (tshark reads the file it is writing).
    std::vector<sip_packet> sent_packets(const std::string& pcap)
    {
        std::vector<int> ports = { sip_port, caller_port };
        for (const auto& [member, port] : member_port)
            ports.push_back(port);
        return sip_sent_from(pcap, sip_port, ports);
    }
    // New INVITE dialogs towards the member ports, in order.
    std::vector<std::string> invited(const std::vector<sip_packet>& list)
    {
        std::map<int, std::string> member_at;
        for (const auto& [m, port] : member_port)
            member_at[port] = m;
        std::vector<std::string> out;
        std::set<std::string> dialogs; // a retransmission is no new ring
        for (const sip_packet& p : list)
            if (p.method == "INVITE" && member_at.count(p.dst_port) != 0 && dialogs.insert(p.call_id).second)
                out.push_back(member_at[p.dst_port]);
        return out;
    }
    // The capture ends once it holds the member INVITEs the test expects
    // (the kernel hands packets to tshark in its own time).
    std::vector<sip_packet> stop_capture(const std::string& pcap, size_t invites)
    {
        for (int i = 0; i < 300 && invited(sent_packets(pcap)).size() < invites; i++)
            usleep(100000);
        return end_capture(pcap);
    }
    // The same, once it holds count requests of the method.
    std::vector<sip_packet> stop_capture(const std::string& pcap, const std::string& method, size_t count)
    {
        for (int i = 0; i < 300; i++) {
            size_t n = 0;
            for (const sip_packet& p : sent_packets(pcap))
                n += p.method == method;
            if (n >= count)
                break;
            usleep(100000);
        }
        return end_capture(pcap);
    }
    // Stops tshark and reads what it kept.
    std::vector<sip_packet> end_capture(const std::string& pcap)
    {
        kill(tshark, SIGINT);
        int status = 0;
        if (wait_for_exit(tshark, status, 60000))
            guard.reaped(tshark);
        return sent_packets(pcap);
    }
    // The first request of the method to the member's port; time -1 when none.
    sip_packet first_to(const std::vector<sip_packet>& list, const std::string& member, const std::string& method)
    {
        for (const sip_packet& p : list)
            if (p.dst_port == member_port[member] && p.method == method)
                return p;
        sip_packet none;
        none.time = -1;
        return none;
    }
    // More settings of the copy's pbx.xml, before the daemon starts.
    virtual void more_settings(std::string& settings) { (void)settings; }
    // More files of the copy (prompts, tones), before the daemon starts.
    virtual void prepare_files() {}

    const std::string folder, table, display;
    const int first;
    // SIPp runs in the copy's folder (for scenarios that name files there).
    bool sipp_in_dir = false;
    std::string dir, err;
    int sip_port = 0, caller_port = 0;
    std::map<std::string, int> member_port;
    std::map<std::string, std::string> password_of;
    spawned d;
    process_guard guard;
    pid_t tshark = 0;
    folder_lock dir_lock;
};
