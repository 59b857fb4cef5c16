// The records a call between two extensions leaves (SIPp 100 calling 101 on
// the one-domain copy), read back by their receivers: the extension rows
// of cdre/ (TLVB row files), the CDR file through python's csv.reader, the
// format-string line at a python TCP listener and the JSON call-data-record
// at a python http.server (tests/tools/cdr_collector.py), and the trunk CDR
// mails at an aiosmtpd sink, read by python's email parser. The caller's
// display name holds the file's separator, so its field must come quoted.
#include "tests/sip_call_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

namespace {

using row = std::map<std::string, std::string>;

// A TLVB row file: "TLVB", then per value a 2-byte name length (top bit:
// encrypted), the name, a 4-byte value length and the value.
row read_row(const std::string& data)
{
    row out;
    if (data.compare(0, 4, "TLVB") != 0)
        return out;
    size_t at = 4;
    auto byte = [&](size_t i) { return static_cast<unsigned char>(data[i]); };
    while (at + 2 <= data.size()) {
        size_t name_len = ((byte(at) << 8) | byte(at + 1)) & 0x7fff;
        at += 2;
        if (at + name_len + 4 > data.size())
            break;
        std::string name = data.substr(at, name_len);
        at += name_len;
        size_t value_len = (size_t(byte(at)) << 24) | (byte(at + 1) << 16) | (byte(at + 2) << 8) | byte(at + 3);
        at += 4;
        out[name] = data.substr(at, value_len);
        at += value_len;
    }
    return out;
}

std::map<int, row> table_rows(const std::string& folder)
{
    std::map<int, row> out;
    DIR* d = opendir(folder.c_str());
    if (d == nullptr)
        return out;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() < 5 || name.compare(name.size() - 4, 4, ".xml") != 0 ||
            name.find_first_not_of("0123456789") != name.size() - 4)
            continue;
        out[atoi(name.c_str())] = read_row(read_file(folder + "/" + name));
    }
    closedir(d);
    return out;
}

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::string unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string utc_date(long seconds)
{
    time_t t = seconds;
    tm parts;
    gmtime_r(&t, &parts);
    char text[16];
    strftime(text, sizeof text, "%Y%m%d", &parts);
    return text;
}

// Whole lines of the collector that begin with prefix.
int complete_lines(const std::string& text, const std::string& prefix)
{
    int n = 0;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        n += text.compare(start, prefix.size(), prefix) == 0;
    return n;
}

bool wait_for_lines(int fd, std::string& text, const std::string& prefix, int count, int timeout_ms)
{
    while (complete_lines(text, prefix) < count) {
        pollfd p = { fd, POLLIN, 0 };
        int ready = poll(&p, 1, timeout_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        text.append(buf, static_cast<size_t>(n));
    }
    return true;
}

const char* const JSON_ORDER =
    "action,System,PrimaryCallID,CallID,From,To,Direction,RemoteParty,LocalParty,TrunkName,"
    "TrunkID,Cost,CMC,Domain,TimeStart,TimeConnected,TimeEnd,LocalTime,DurationHHMMSS,Duration,"
    "RecordLocation,RecordIds,RecordUsers,Type,Extension,ExtensionName,IdleDuration,RingDuration,"
    "HoldDuration,IvrDuration,AccountNumber,IPAdr,Quality";

} // namespace

class CallRecords : public SipCall {
protected:
    void SetUp() override
    {
        tcp_port = free_loopback_port(SOCK_STREAM);
        http_port = free_loopback_port(SOCK_STREAM);
        smtp_port = free_loopback_port(SOCK_STREAM);
        extra_settings = { { "email_smtp", "127.0.0.1:" + std::to_string(smtp_port) },
                           { "email_from", "PBX &lt;pbx@example.com&gt;" } };
        row_additions = {
            { "domains/1.xml", "<cdr_adr>file:calls.csv cdr://127.0.0.1:" + std::to_string(tcp_port) +
                                   ":$w$5g json:127.0.0.1:" + std::to_string(http_port) + "/cdr mailto:ops@example.com</cdr_adr>" },
        };
        SipCall::SetUp();
    }
    // The caller's name holds a comma.
    void prepare_copy() override
    {
        std::string path = dir + "/extensions/1.xml";
        std::string text = read_file(path);
        size_t at = text.find("Extension 100");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, 13, "Smith, J");
        // The whole display name: no first name before it.
        size_t first = text.find("<first_name>Phone</first_name>");
        ASSERT_NE(first, std::string::npos);
        std::ofstream(path) << text.erase(first, 30);
    }
    int tcp_port = 0, http_port = 0, smtp_port = 0;
};

TEST_F(CallRecords, CallBetweenExtensionsLeavesItsRecords)
{
    spawned collector = spawn_shell_capturing("/usr/bin/python3 '" + source_dir() +
                                              "/tests/tools/cdr_collector.py' " + std::to_string(tcp_port) +
                                              " " + std::to_string(http_port) + " 300");
    ASSERT_GT(collector.pid, 0);
    guard.pids.push_back(collector.pid);
    guard.fds.push_back(collector.out_fd);
    std::string heard;
    ASSERT_TRUE(read_until(collector.out_fd, heard, "ready\n", 1, 20000)) << heard;
    // The sink runs while its standard input stays open: a FIFO this test
    // holds.
    const std::string fifo = dir + "/smtp.in";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int hold = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(hold, 0);
    guard.fds.push_back(hold);
    spawned smtp = spawn_shell_capturing("/usr/bin/python3 '" + source_dir() +
                                         "/features/email/testdata/smtp_peer.py' sink 127.0.0.1 " +
                                         std::to_string(smtp_port) + " < '" + fifo + "'");
    ASSERT_GT(smtp.pid, 0);
    guard.pids.push_back(smtp.pid);
    guard.fds.push_back(smtp.out_fd);
    std::string mails;
    ASSERT_TRUE(read_until(smtp.out_fd, mails, "ready\n", 1, 20000)) << mails;

    // The caller names itself with a comma.
    std::string scenario = read_file(source_dir() + "/tests/fixtures/sip/call_uac.xml");
    for (size_t at; (at = scenario.find("From: <sip:")) != std::string::npos;)
        scenario.replace(at, 11, "From: \"Smith, J\" <sip:");
    std::ofstream(dir + "/call_uac_named.xml") << scenario;
    std::string uac = sipp_command("call_uac.xml", "caller.csv", caller, uac_port, "-m 1 -timeout 60s");
    uac.replace(uac.find(source_dir() + "/tests/fixtures/sip/call_uac.xml"),
                (source_dir() + "/tests/fixtures/sip/call_uac.xml").size(), dir + "/call_uac_named.xml");

    pid_t uas = sipp_background("call_uas.xml", "called.csv", called, uas_port, "-m 1 -timeout 60s");
    ASSERT_EQ(system(uac.c_str()), 0) << report("call_uac.xml") << err;
    int status = 0;
    ASSERT_TRUE(wait_for_exit(uas, status, 70000));
    guard.reaped(uas);

    // Two legs: two lines at each collector, then the rows are on disk
    // (written before the outputs leave).
    ASSERT_TRUE(wait_for_lines(collector.out_fd, heard, "line ", 2, 30000)) << heard << err;
    ASSERT_TRUE(wait_for_lines(collector.out_fd, heard, "json ", 2, 30000)) << heard << err;

    // The trunk CDR mails, one per leg, as python's email parser reads them:
    // the record and the (empty) report, base64 in lines of 72.
    ASSERT_TRUE(wait_for_lines(smtp.out_fd, mails, "data ", 2, 60000)) << mails << err;
    int mail_count = 0;
    for (const std::string& line : split_lines(mails)) {
        if (line.rfind("data ", 0) != 0)
            continue;
        std::string path = dir + "/mail" + std::to_string(++mail_count) + ".eml";
        std::ofstream(path, std::ios::binary) << unhex(line.substr(5));
        std::vector<std::string> parsed = split_lines(run_output(
            "/usr/bin/python3 '" + source_dir() + "/features/email/testdata/mail_check.py' message '" + path + "'"));
        int parts = 0;
        for (const std::string& p : parsed) {
            if (p.rfind("subject ", 0) == 0) {
                EXPECT_EQ(unhex(p.substr(8)).rfind("Trunk CDR for call with", 0), 0u) << unhex(p.substr(8));
            }
            if (p.rfind("part text/plain ", 0) == 0 && ++parts == 1) {
                EXPECT_EQ(unhex(p.substr(p.rfind(' ') + 1)).rfind("From: ", 0), 0u);
            }
        }
        EXPECT_EQ(parts, 2) << run_output("cat '" + path + "'");
        std::string longest = run_output("/usr/bin/python3 '" + source_dir() +
                                         "/features/callrecords/testdata/document_check.py' lines '" + path + "'");
        EXPECT_LE(std::stoi(longest), 72);
    }

    // The record files are written behind the call's end: wait for both
    // rows, whole.
    std::map<int, row> rows;
    for (int waited = 0; waited < 20000; waited += 50) {
        rows = table_rows(dir + "/cdre");
        bool whole = rows.size() == 2;
        for (const auto& [id, r] : rows)
            whole = whole && r.count("u") != 0 && r.count("c") != 0;
        if (whole)
            break;
        usleep(50000);
    }
    ASSERT_EQ(rows.size(), 2u) << err;
    std::map<std::string, row> by_account;
    for (const auto& [id, r] : rows)
        by_account[r.at("u")] = r;
    ASSERT_EQ(by_account.size(), 2u);
    for (const auto& [account, r] : by_account) {
        EXPECT_EQ(r.count("dl"), 0u) << account << ": both legs were answered, both stay visible";
        EXPECT_FALSE(r.at("c").empty()) << account;
        EXPECT_EQ(r.at("sd"), utc_date(std::stol(r.at("s")))) << account;
        EXPECT_EQ(r.at("cid"), rows.begin()->second.at("cid"));
    }
    // 100 dialled (its leg came in), 101 received.
    EXPECT_EQ(by_account.at("1").at("ct"), "d");
    EXPECT_EQ(by_account.at("1").at("o"), "I");
    EXPECT_EQ(by_account.at("2").at("ct"), "r");
    EXPECT_EQ(by_account.at("2").at("o"), "O");

    // The file: a header of 19 names, one line per leg.
    std::vector<std::string> csv = split_lines(run_output(
        "/usr/bin/python3 '" + source_dir() + "/tests/tools/cdr_csv_check.py' '" + dir + "/calls.csv' ,"));
    std::vector<std::vector<std::string>> records;
    for (const std::string& line : csv) {
        if (line.rfind("row ", 0) == 0)
            records.emplace_back();
        else if (line.rfind("field ", 0) == 0 && !records.empty())
            records.back().push_back(unhex(line.substr(6)));
    }
    ASSERT_EQ(records.size(), 3u) << read_file(dir + "/calls.csv");
    EXPECT_EQ(records[0], (std::vector<std::string>{ "domain", "primary_cid", "call_id", "from", "to", "dir",
                                                     "type", "start", "connect", "end", "trunk", "local",
                                                     "remote", "recloc", "cmc", "ipadr", "cqdr", "ivr_ext",
                                                     "ivr_user" }));
    for (size_t i = 1; i < records.size(); i++) {
        ASSERT_EQ(records[i].size(), 19u) << read_file(dir + "/calls.csv");
        EXPECT_EQ(records[i][0], "localhost");
        EXPECT_EQ(records[i][1], rows.begin()->second.at("cid"));
        EXPECT_EQ(records[i][3].find("Smith, J"), 0u) << records[i][3];
        EXPECT_EQ(records[i][7].size(), 14u);
    }
    EXPECT_NE(read_file(dir + "/calls.csv").find(",\"Smith, J"), std::string::npos);

    // The collector's lines: 14 digits of the call's start and the
    // charged account right-aligned in 5 (100 for the caller's leg).
    std::set<std::string> charged;
    for (size_t j = heard.find("\nline "); j != std::string::npos; j = heard.find("\nline ", j + 1)) {
        std::string line = unhex(heard.substr(j + 6, heard.find('\n', j + 1) - j - 6));
        EXPECT_EQ(line.size(), 19u) << line;
        EXPECT_EQ(line.find_first_not_of("0123456789"), 14u) << line;
        charged.insert(line.substr(14));
    }
    EXPECT_TRUE(charged.count("  100")) << heard;

    // The JSON records: every member in order, all strings but RecordIds.
    std::string types;
    for (int i = 0; i < 33; i++)
        types += std::string(i ? "," : "") + (i == 21 ? "list" : "str");
    for (size_t j = heard.find("\njson "); j != std::string::npos; j = heard.find("\njson ", j + 1)) {
        std::string entry = heard.substr(j + 6, heard.find('\n', j + 1) - j - 6);
        EXPECT_EQ(entry, std::string(JSON_ORDER) + " " + types);
    }
}
