// The hotel property-management link on the running daemon: the domain's
// `uhll_adr` points at a python3 socketserver peer (tests/tools/
// pms_peer.py) on loopback, one test per protocol, on a copy of the
// one-domain fixture (rooms are the extensions; 101 is account 2, 102
// account 3, with two stored voice messages of 101 in "messages").
// - UHLL: the check-in of 101 with its exact acknowledgement, the names and
//   flags in the row file and the check-sync NOTIFY at 101's SIPp phone;
//   the room move that carries 101's messages (rows and files) to 102;
//   do-not-disturb, credit, language; types 45/46 unanswered; a cut field,
//   an unknown type and 70 KiB without ETX survived; the star codes for
//   do-not-disturb and room status posting 19 and 17 with consecutive
//   transactions; the keep-alive of an idle link, and `uhll_adr` written
//   empty over REST, after which the link is gone.
// - Record protocol: LS and LA, GI, GC with RO, GO, RE, WR, two records in
//   one write; a call of 100 through the trunk to a SIPp carrier posts PS;
//   with `uhll_dnd` "false" the DND code posts nothing while the room
//   status code still does; the peer closing is logged.
#include "tests/sip_call_fixture.h"

#include <fcntl.h>
#include <poll.h>

#include <regex>

namespace {

std::string md5_hex(const std::string& text)
{
    return sip_call_fixture::run_output("printf '%s' '" + text + "' | md5sum").substr(0, 32);
}

std::string hex_of(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string uhll_frame(const std::string& message)
{
    unsigned char check = 0x03;
    for (unsigned char c : message)
        check ^= c;
    return "\x02" + message + "\x03" + std::string(1, static_cast<char>(check));
}

std::string field(int id, const std::string& value)
{
    char head[8];
    snprintf(head, sizeof head, "%03d%03zu", id, value.size());
    return head + value;
}

std::string header(int type, int transaction, int sequence)
{
    char text[32];
    snprintf(text, sizeof text, "%02dPMS00%04d%04d", type, transaction, sequence);
    return text;
}

// The python peer, driven through its standard input.
struct pms_peer {
    pid_t pid = -1;
    int in_fd = -1, out_fd = -1;
    std::string lines;  // its output so far
    size_t used = 0;    // of lines, read into bytes
    std::string bytes;  // what the exchange sent, in order
    size_t taken = 0;   // of bytes, handed out as frames

    bool start(const std::string& script, int port, process_guard& guard)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return false;
        fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            execlp("python3", "python3", script.c_str(), std::to_string(port).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        in_fd = in[1];
        out_fd = out[0];
        guard.pids.push_back(pid);
        guard.fds.push_back(out_fd);
        return pid > 0 && wait_line("ready", 20000);
    }
    void stop()
    {
        if (in_fd >= 0)
            close(in_fd);
        in_fd = -1;
    }
    bool wait_line(const std::string& text, int timeout_ms)
    {
        return read_until(out_fd, lines, text + "\n", 1, timeout_ms);
    }
    int count(const std::string& text) const
    {
        int n = 0;
        for (size_t at = lines.find(text); at != std::string::npos; at = lines.find(text, at + 1))
            n++;
        return n;
    }
    void send(const std::string& data)
    {
        std::string line = "send " + hex_of(data) + "\n";
        ASSERT_EQ(write(in_fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    void close_link()
    {
        ASSERT_EQ(write(in_fd, "close\n", 6), 6);
    }
    void take_lines()
    {
        for (size_t end = lines.find('\n', used); end != std::string::npos; end = lines.find('\n', used)) {
            std::string line = lines.substr(used, end - used);
            used = end + 1;
            if (line.rfind("recv ", 0) == 0)
                bytes += tunnel_test::unhex(line.substr(5));
        }
    }
    // The next frame the exchange sent (STX .. ETX, with the check byte on
    // UHLL links), keep-alives skipped; "" when none came in time.
    std::string next_frame(bool uhll, int timeout_ms = 30000)
    {
        for (int waited = 0; waited <= timeout_ms; waited += 100) {
            take_lines();
            for (;;) {
                size_t stx = bytes.find('\x02', taken);
                size_t etx = stx == std::string::npos ? stx : bytes.find('\x03', stx);
                size_t end = etx == std::string::npos ? etx : etx + (uhll ? 2 : 1);
                if (end == std::string::npos || end > bytes.size())
                    break;
                std::string frame = bytes.substr(stx, end - stx);
                taken = end;
                if (frame.substr(1, 2) != "\r\n")
                    return frame;
            }
            read_until(out_fd, lines, "\x01never", 1, 100);
        }
        return "";
    }
    // The message of a frame.
    static std::string message(const std::string& frame)
    {
        return frame.size() < 2 ? "" : frame.substr(1, frame.find('\x03') - 1);
    }
};

class HotelLink : public SipCallCarrier {
protected:
    void SetUp() override
    {
        if (!have("python3"))
            GTEST_SKIP() << "python3 missing";
        pms_port = free_loopback_port(SOCK_STREAM);
        http_port = free_loopback_port(SOCK_STREAM);
        std::string link = linked_by_rest ? "" : "<uhll_adr>127.0.0.1:" + std::to_string(pms_port) +
                                                     "</uhll_adr><uhll_dmm>abc</uhll_dmm><uhll_type>" + type + "</uhll_type>";
        row_additions.push_back({ "domains/1.xml", link + domain_columns +
                                                       "<code_dnde>*78</code_dnde><code_dndd>*79</code_dndd>"
                                                       "<code_roomcleaned>*57</code_roomcleaned>" });
        extra_settings = { { "ip_http_port", "127.0.0.1:" + std::to_string(http_port) },
                           { "pw_user", "admin" },
                           { "pw_pass", md5_hex("Super-Pass-1") } };
        log_level = "9";
        SipCallCarrier::SetUp();
        if (!HasFatalFailure() && !IsSkipped() && !linked_by_rest) {
            ASSERT_TRUE(peer.wait_line("connected", 30000)) << peer.lines << err;
        }
    }
    void prepare_copy() override
    {
        SipCallCarrier::prepare_copy();
        ASSERT_TRUE(run_ok("mkdir -p '" + dir + "/messages' '" + dir + "/recordings'"));
        for (int m : { 1, 2 }) {
            row("messages/" + std::to_string(m) + ".xml",
                "<user>2</user><dest>2</dest><from>100</from><new>true</new><filename>recordings/msg" +
                    std::to_string(m) + ".wav</filename>");
            ASSERT_TRUE(run_ok("sox -n -r 8000 -c 1 -b 16 '" + dir + "/recordings/msg" + std::to_string(m) +
                               ".wav' synth 1 sine 440"));
        }
        std::ofstream(dir + "/messages/index.txt") << "3";
        ASSERT_TRUE(peer.start(source_dir() + "/tests/tools/pms_peer.py", pms_port, guard)) << peer.lines;
    }
    void TearDown() override
    {
        peer.stop();
        SipCallCarrier::TearDown();
    }

    // The row file once it holds the text (each look waits up to 100 ms
    // on the daemon's output).
    std::string row_with(const std::string& file, const std::string& text)
    {
        std::string content;
        for (int i = 0; i < 300 && content.find(text) == std::string::npos; i++) {
            read_until(d.err_fd, err, "\x01never", 1, 100);
            content = read_file(dir + "/" + file);
        }
        return content;
    }
    bool logged(const std::string& line)
    {
        return err.find(line) != std::string::npos || read_until(d.err_fd, err, line, 1, 30000);
    }
    // 100 dials the code from a port of its own; the daemon's answer is
    // not waited for.
    void dial(const std::string& code)
    {
        pid_t p = sipp_background("code_caller_waits.xml", "caller.csv", caller, free_loopback_port(SOCK_DGRAM),
                                  "-m 1 -timeout 30s -key ext 100 -s '" + code + "'");
        dialled.push_back(p);
    }
    void end_dialling()
    {
        for (pid_t p : dialled) {
            kill(p, SIGTERM);
            int status = 0;
            wait_for_exit(p, status, 30000);
            guard.reaped(p);
        }
        dialled.clear();
    }
    int rest_post(const std::string& path, const std::string& body)
    {
        std::ofstream(dir + "/body.json", std::ios::binary) << body;
        std::string out = sip_call_fixture::run_output(
            "timeout 60 curl -s -o /dev/null -w '%{http_code}' -u 'admin:Super-Pass-1' -X POST -H "
            "'Content-Type: application/json' --data-binary @'" + dir + "/body.json' 'http://127.0.0.1:" +
            std::to_string(http_port) + path + "'");
        return atoi(out.c_str());
    }

    std::string type, domain_columns;
    bool linked_by_rest = false; // the domain's row names no link: a test sets it over REST
    int pms_port = 0, http_port = 0;
    pms_peer peer;
    std::vector<pid_t> dialled;
};

class HotelUhllLink : public HotelLink {
protected:
    HotelUhllLink() { type = "uhll"; }
};

class HotelRecordLink : public HotelLink {
protected:
    HotelRecordLink()
    {
        type = "gcpabx";
        domain_columns = "<uhll_dnd>false</uhll_dnd>";
    }
};

TEST_F(HotelUhllLink, GuestEventsPostingsAndTheLinksEnd)
{
    // 101's phone (registered at uas_port by the fixture) hears the check-sync.
    pid_t phone = sipp_background("pms_room_phone.xml", "called.csv", called, uas_port, "-m 1 -timeout 90s");
    peer.send(uhll_frame(header(14, 12, 34) + field(174, "101") + field(8, "John Paul Smith") + field(183, "1")));
    EXPECT_EQ(hex_of(peer.next_frame(true)), hex_of(uhll_frame("45abc0000120034")));
    // The access level is the handler's last write.
    std::string room = row_with("extensions/2.xml", "<access_level>1</access_level>");
    for (const char* want : { "<first_name>John Paul</first_name>", "<display_name>Smith</display_name>",
                              "<mb_enable>true</mb_enable>", "<checked_in>true</checked_in>",
                              "<access_level>1</access_level>" })
        EXPECT_NE(room.find(want), std::string::npos) << want << "\n" << room;
    int status = 0;
    // It ends 3 s after the last NOTIFY (SIPp counts that wait's end a
    // failed call, so its status tells nothing).
    ASSERT_TRUE(wait_for_exit(phone, status, 100000));
    guard.reaped(phone);
    std::string trace = read_file(dir + "/pms_room_phone.xml.msg");
    std::vector<std::string> notifies;
    for (const std::string& m : sipp_received_messages(trace))
        if (m.rfind("NOTIFY ", 0) == 0)
            notifies.push_back(m);
    ASSERT_FALSE(notifies.empty()) << trace;
    EXPECT_NE(sip_header(notifies[0], "Event").find("check-sync"), std::string::npos) << notifies[0];

    // The guest moves to 102: the messages go with the guest.
    peer.send(uhll_frame(header(18, 13, 1) + field(8, "John Paul Smith") + field(169, "102") + field(175, "101")));
    EXPECT_EQ(pms_peer::message(peer.next_frame(true)), "45abc0000130001");
    for (const char* m : { "1", "2" }) {
        std::string row = row_with(std::string("messages/") + m + ".xml", "<user>3</user>");
        EXPECT_NE(row.find("<user>3</user>"), std::string::npos) << row;
        EXPECT_EQ(access((dir + "/recordings/msg" + m + ".wav").c_str(), R_OK), 0);
    }
    EXPECT_EQ(sip_call_fixture::run_output("grep -l '<user>2</user>' '" + dir + "/messages/'*.xml"), "");
    EXPECT_NE(row_with("extensions/3.xml", "<checked_in>true</checked_in>").find("<checked_in>true</checked_in>"),
              std::string::npos);
    EXPECT_NE(row_with("extensions/2.xml", "<checked_in>false</checked_in>").find("<checked_in>false</checked_in>"),
              std::string::npos);

    // Do-not-disturb, credit and language of 102.
    peer.send(uhll_frame(header(19, 14, 1) + field(174, "102") + field(144, "1")));
    peer.send(uhll_frame(header(54, 15, 1) + field(174, "102") + field(89, "250") + field(177, "0")));
    peer.send(uhll_frame(header(63, 16, 1) + field(174, "102") + field(164, "2")));
    for (const char* t : { "0014", "0015", "0016" })
        EXPECT_EQ(pms_peer::message(peer.next_frame(true)), std::string("45abc00") + t + "0001");
    EXPECT_NE(row_with("extensions/3.xml", "<dnd>true</dnd>").find("<dnd>true</dnd>"), std::string::npos);
    EXPECT_NE(row_with("users/3.xml", "<credit>250</credit>").find("<credit>250</credit>"), std::string::npos);
    EXPECT_NE(row_with("extensions/3.xml", "<lang_audio>fr</lang_audio>").find("<lang_audio>fr</lang_audio>"),
              std::string::npos);
    peer.send(uhll_frame(header(63, 17, 1) + field(174, "102") + field(164, "4")));
    EXPECT_EQ(pms_peer::message(peer.next_frame(true)), "45abc0000170001");
    EXPECT_NE(row_with("extensions/3.xml", "<lang_audio>en</lang_audio>").find("<lang_audio>en</lang_audio>"),
              std::string::npos);
    EXPECT_TRUE(logged("PMS: station 102 is set to use language jp"));

    // 45 and 46 get no answer: the next acknowledgement is the 64's.
    peer.send(uhll_frame(header(45, 18, 1)));
    peer.send(uhll_frame(header(46, 19, 1)));
    peer.send(uhll_frame(header(64, 20, 1) + field(174, "102") + field(144, "1")));
    EXPECT_EQ(pms_peer::message(peer.next_frame(true)), "45abc0000200001");
    // A cut field, an unknown type, 70 KiB without ETX: all survived.
    peer.send(uhll_frame(header(64, 21, 1) + "174010102"));
    EXPECT_EQ(pms_peer::message(peer.next_frame(true)), "45abc0000210001");
    peer.send(uhll_frame(header(99, 22, 1)));
    EXPECT_EQ(pms_peer::message(peer.next_frame(true)), "45abc0000220001");
    peer.send("\x02" + std::string(70 * 1024, 'x'));
    peer.send(uhll_frame(header(64, 23, 1)));
    EXPECT_EQ(pms_peer::message(peer.next_frame(true)), "45abc0000230001");
    EXPECT_TRUE(logged("PMS: Unknown message type 99"));

    // The star codes of 100: do-not-disturb on (19), then room status (17),
    // with consecutive transactions.
    dial("*78");
    std::string dnd = pms_peer::message(peer.next_frame(true, 60000));
    ASSERT_EQ(dnd.substr(0, 7), "19abc00") << dnd << err;
    EXPECT_EQ(dnd.substr(11), "9999" + field(174, "100") + field(175, "100") + field(144, "1"));
    dial("*573");
    std::string status_posting = pms_peer::message(peer.next_frame(true, 60000));
    ASSERT_EQ(status_posting.substr(0, 7), "17abc00") << status_posting << err;
    EXPECT_EQ(status_posting.substr(11), "9999" + field(174, "100") + field(144, "3"));
    EXPECT_EQ(std::stoi(status_posting.substr(7, 4)), std::stoi(dnd.substr(7, 4)) + 1);
    end_dialling();

    // Idle, the link sends its keep-alive (every 30 s after the last send).
    size_t seen = peer.count("recv 020d0a0304");
    ASSERT_TRUE(read_until(peer.out_fd, peer.lines, "recv 020d0a0304\n", static_cast<int>(seen) + 1, 90000))
        << peer.lines;

    // uhll_adr written empty: the link goes and sends nothing more.
    EXPECT_EQ(rest_post("/rest/domain/localhost/settings", "{\"uhll_adr\":\"\"}"), 200);
    EXPECT_TRUE(peer.wait_line("closed", 30000)) << peer.lines;
    EXPECT_TRUE(logged("PMS: Disconnecting uhll connection from domain localhost"));
    dial("*79");
    EXPECT_NE(row_with("extensions/1.xml", "<dnd>false</dnd>").find("<dnd>false</dnd>"), std::string::npos);
    end_dialling();
    EXPECT_TRUE(peer.next_frame(true, 1000).empty());
    EXPECT_EQ(peer.count("connected"), 1);
}

class HotelLinkSetOverRest : public HotelLink {
protected:
    HotelLinkSetOverRest() { linked_by_rest = true; }
};

// The record protocol's type and the address in one settings request (the
// address sorts first): the link speaks the protocol asked for, and the
// hotel system's check-in reaches the room.
TEST_F(HotelLinkSetOverRest, TypeAndAddressInOneRequest)
{
    ASSERT_EQ(rest_post("/rest/domain/localhost/settings", "{\"uhll_type\":\"gcpabx\",\"uhll_adr\":\"127.0.0.1:" +
                                                              std::to_string(pms_port) + "\"}"),
              200);
    ASSERT_TRUE(peer.wait_line("connected", 30000)) << peer.lines << err;
    std::string ls = pms_peer::message(peer.next_frame(false));
    EXPECT_EQ(ls.substr(0, 3), "LS|") << ls;
    peer.send("\x02LS|DA210128|TI101500|\x03");
    EXPECT_EQ(pms_peer::message(peer.next_frame(false)).substr(0, 3), "LA|");
    peer.send("\x02GI|RN101|GFJane|GNDoe|\x03");
    // The row is written more than once on a check-in: each field is
    // waited for.
    EXPECT_NE(row_with("extensions/2.xml", "<display_name>Doe</display_name>").find("Doe"), std::string::npos);
    EXPECT_NE(row_with("extensions/2.xml", "<first_name>Jane</first_name>").find("Jane"), std::string::npos);
    EXPECT_NE(row_with("extensions/2.xml", "<checked_in>true</checked_in>").find("<checked_in>true"), std::string::npos);
}

TEST_F(HotelRecordLink, RecordsPostingsAndAClosingPeer)
{
    // The link start, then LS from the hotel system answered by LA.
    std::string ls = pms_peer::message(peer.next_frame(false));
    EXPECT_TRUE(std::regex_match(ls, std::regex("LS\\|DA\\d{6}\\|IFPB\\|TI\\d{6}\\|V#[^|]+\\|RL2000\\|"))) << ls;
    peer.send("\x02LS|DA210128|TI101500|\x03");
    std::string la = pms_peer::message(peer.next_frame(false));
    EXPECT_TRUE(std::regex_match(la, std::regex("LA\\|DA\\d{6}\\|TI\\d{6}\\|"))) << la;

    peer.send("\x02GI|RN101|GFJohn|GNSmith|\x03");
    std::string room = row_with("extensions/2.xml", "<display_name>Smith</display_name>");
    EXPECT_NE(room.find("<first_name>John</first_name>"), std::string::npos) << room;
    // A loaded machine can read the row between its writes.
    room = row_with("extensions/2.xml", "<checked_in>true</checked_in>");
    EXPECT_NE(room.find("<checked_in>true</checked_in>"), std::string::npos) << room;
    peer.send("\x02GC|RN102|RO101|GNSmith|\x03");
    EXPECT_NE(row_with("messages/1.xml", "<user>3</user>").find("<user>3</user>"), std::string::npos);
    EXPECT_NE(row_with("extensions/3.xml", "<checked_in>true</checked_in>").find("<checked_in>true</checked_in>"),
              std::string::npos);
    peer.send("\x02GO|RN102|\x03");
    EXPECT_NE(row_with("extensions/3.xml", "<checked_in>false</checked_in>").find("<checked_in>false</checked_in>"),
              std::string::npos);

    // Do-not-disturb: only "Y" switches it on; wake-up at hours and minutes.
    static const struct {
        const char* record;
        const char* want;
    } dnd_rows[] = {
        { "RE|RN103|DNY|", "<dnd>true</dnd>" }, { "RE|RN103|DNy|", "<dnd>false</dnd>" },
        { "RE|RN103|DNY|", "<dnd>true</dnd>" }, { "RE|RN103|DNN|", "<dnd>false</dnd>" },
        { "RE|RN103|DNY|", "<dnd>true</dnd>" }, { "RE|RN103|", "<dnd>false</dnd>" },
    };
    for (const auto& r : dnd_rows) {
        SCOPED_TRACE(r.record);
        peer.send(std::string("\x02") + r.record + "\x03");
        EXPECT_NE(row_with("extensions/4.xml", r.want).find(r.want), std::string::npos);
    }
    peer.send("\x02WR|RN103|DA210128|TI073015|\x03");
    EXPECT_NE(row_with("extensions/4.xml", "<wakeup>07:30</wakeup>").find("<wakeup>07:30</wakeup>"),
              std::string::npos);
    // Two records in one write are both read.
    peer.send("\x02WR|RN104|TI0615|\x03\x02RE|RN104|DNY|\x03");
    EXPECT_NE(row_with("extensions/5.xml", "<wakeup>06:15</wakeup>").find("<wakeup>06:15</wakeup>"), std::string::npos);
    EXPECT_NE(row_with("extensions/5.xml", "<dnd>true</dnd>").find("<dnd>true</dnd>"), std::string::npos);

    // uhll_dnd "false": the DND code posts nothing, the room status code
    // still does (a free room, code 1: RS 3).
    dial("*78");
    EXPECT_TRUE(logged("PMS: DND 1 message sent from domain localhost")) << err;
    dial("*57");
    std::string status_posting = pms_peer::message(peer.next_frame(false, 60000));
    EXPECT_EQ(status_posting, "RE|RN100|RS3|") << err;
    end_dialling();

    // 100 calls out through the trunk: the charge of the call is posted.
    if (access("/usr/share/sip-tester/g711a.pcap", R_OK) != 0)
        GTEST_SKIP() << "sip-tester's g711a.pcap missing";
    pid_t carrier = sipp_background("call_uas.xml", "called.csv", called, carrier_port,
                                    "-m 1 -timeout 60s -rtp_echo -mp " + std::to_string(carrier_media));
    EXPECT_EQ(sipp("carrier_call_uac.xml", "caller.csv", caller, uac_port,
                   "-m 1 -timeout 60s -s 0891234567 -mp " + std::to_string(free_loopback_port(SOCK_DGRAM))),
              0)
        << report("carrier_call_uac.xml");
    int status = 0;
    ASSERT_TRUE(wait_for_exit(carrier, status, 70000));
    guard.reaped(carrier);
    std::string charge = pms_peer::message(peer.next_frame(false, 60000));
    std::smatch m;
    ASSERT_TRUE(std::regex_match(charge, m, std::regex("PS\\|DA\\d{6}\\|DD([^|]*)\\|DU(\\d{6})\\|PC(L|LD|F)\\|PTC\\|"
                                                       "RN100\\|TA[^|]*\\|TI\\d{6}\\|")))
        << charge << err;
    EXPECT_NE(m[1].str().find("891234567"), std::string::npos) << charge;
    // The call talks for several seconds (the caller's sample).
    EXPECT_GT(m[2].str(), "000000") << charge;
    EXPECT_LT(m[2].str(), "000100") << charge;
    // Country 49: a +49 number outside area 030 is long distance.
    EXPECT_EQ(m[3].str(), "LD") << charge;

    // The peer closes: logged; the reconnect comes 60 s later.
    peer.close_link();
    EXPECT_TRUE(logged("PMS: Connection closed")) << err;
}

} // namespace
