// Faxes over T.38 between the media engine (in process, on real sockets) and
// spandsp's T.38 terminal (tests/tools/t38_peer, a test peer only): two pages
// sent on WIRE_ADD_FAX_PAGE and WIRE_START_T38, two pages received on the
// peer's offer and written as a document, and our packets as tshark reads
// them.
#include "tests/media/media_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

#include "core/shell_test_util.h"
#include "media/fax/t4_encode.h"
#include "runtime/wire_schema.h"

namespace {

std::string peer_binary()
{
    const char* daemon = getenv("TELSRVD_BINARY");
    std::string d = daemon != nullptr ? daemon : "./";
    return d.substr(0, d.rfind('/') + 1) + "t38_peer";
}

std::string fax_peer(const std::string& arguments)
{
    return "/usr/bin/python3 " + source_path("media/fax/testdata/fax_peer.py") + " " + arguments;
}

bool have_peers()
{
    return run_ok("test -x '" + peer_binary() + "'") && run_ok("/usr/bin/python3 -c 'import PIL'");
}

// spandsp's terminal in the background: its port, then its result line.
struct t38_terminal {
    FILE* pipe = nullptr;
    int port = 0;
    std::string output;
    explicit t38_terminal(const std::string& arguments)
    {
        pipe = popen((peer_binary() + " " + arguments + " 2>t38_peer.err").c_str(), "r");
        char line[128];
        if (pipe != nullptr && fgets(line, sizeof line, pipe) != nullptr)
            sscanf(line, "port %d", &port);
    }
    // Waits for the terminal to end (its own time-out bounds it).
    int finish()
    {
        if (pipe == nullptr)
            return -1;
        char buf[256];
        while (fgets(buf, sizeof buf, pipe) != nullptr)
            output += buf;
        int rc = pclose(pipe);
        pipe = nullptr;
        return rc;
    }
    ~t38_terminal() { finish(); }
};

// Waits until the port's fax line reads as wanted (the state word first).
bool fax_reaches(media_harness::harness& h, const std::string& name, const std::string& state)
{
    for (int i = 0; i < 500; i++) {
        std::vector<std::string> out = h.run({ "fax " + name });
        if (!out.empty() && out.front().find(": " + state + " ") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Two short pages: quick to send at 9600 bit/s.
bool make_pages()
{
    return run_ok(fax_peer("short 300 'Page one over T.38' one.raw")) &&
           run_ok(fax_peer("short 300 'Page two over T.38' two.raw"));
}

std::string page_port_line(const std::vector<std::string>& out, const std::string& name)
{
    for (const std::string& line : out)
        if (line.rfind("port " + name + " = ", 0) == 0)
            return line;
    return "";
}

} // namespace

// WIRE_ADD_FAX_PAGE (two pages coded by our T.4 coder) and 79, the peer's
// answer: the receiving terminal gets both pages as sent, the call ends
// with DCN and a hang-up, and tshark reads every packet we sent as T.38,
// numbered from 0, with three secondary IFPs from the fourth on.
TEST(FaxT38, PagesGoToSpandspAndEndWithDcn)
{
    if (!have_peers())
        GTEST_SKIP() << "tests/tools/t38_peer (libspandsp-dev) or python3-pil missing";
    ASSERT_TRUE(make_pages());
    t38_terminal receiver("receive 0 received.tif --pcap ours.pcap --timeout 150");
    ASSERT_GT(receiver.port, 0);

    media_harness::harness h;
    std::vector<std::string> out = h.run({ "port A", "start A" });
    ASSERT_NE(page_port_line(out, "A"), "") << out.front();
    int n = h.port_of("A");
    for (const char* name : { "one.raw", "two.raw" }) {
        t4_encoder e;
        t4_encoder_init(e, from_std(read_whole(name)), 1728, 300);
        str page = t4_encode_page(e);
        h.dispatch(srv_test::command(WIRE_ADD_FAX_PAGE, { { ADD_FAX_PAGE_PORT, std::to_string(n) },
                                                          { ADD_FAX_PAGE_PAGE, to_std(page) },
                                                          { ADD_FAX_PAGE_COUNT, "2" } }));
    }
    h.dispatch(srv_test::command(WIRE_START_T38, { { START_T38_LEG, std::to_string(n) },
                                                   { START_T38_FILE, "unused.pdf" },
                                                   { START_T38_T38, "true" } }));
    h.run({ "t38answer A " + std::to_string(receiver.port) });
    EXPECT_EQ(receiver.finish(), 0) << receiver.output << read_whole("t38_peer.err");
    EXPECT_NE(receiver.output.find("result 0 OK pages 2"), std::string::npos) << receiver.output;
    EXPECT_TRUE(fax_reaches(h, "A", "done")) << h.run({ "fax A" }).front();
    EXPECT_EQ(h.run({ "fax A" }).front(), "fax A: done pages 2 received 0 file unused.pdf hangup bye");

    EXPECT_EQ(run(fax_peer("pages received.tif")), "2\n");
    for (int page = 0; page < 2; page++) {
        SCOPED_TRACE(page);
        std::string back = "received" + std::to_string(page) + ".raw";
        EXPECT_EQ(run(fax_peer("raw received.tif " + back + " " + std::to_string(page))), "1728 300\n");
        EXPECT_EQ(run(fax_peer(std::string("diff ") + (page == 0 ? "one.raw " : "two.raw ") + back)), "0\n");
    }

    if (!run_ok("command -v tshark"))
        return;
    std::string fields = run("tshark -r ours.pcap -d udp.port==" + std::to_string(receiver.port) +
                             ",t38 -T fields -E separator=';' -e t38.seq_number -e t38.secondary_ifp_packets "
                             "-e t38.type_of_msg -e _ws.malformed -e t38.t30_indicator -e t38.t30_data 2>/dev/null");
    std::istringstream lines(fields);
    std::string line;
    // A step that builds no IFP sends the packet before it again, with its
    // number: numbers go up by one or repeat.
    int packets = 0, last = -1, bad = 0;
    std::set<std::string> types, indicators, data_types;
    auto add_all = [](std::set<std::string>& to, const std::string& cell) {
        std::stringstream items(cell);
        for (std::string item; std::getline(items, item, ',');)
            to.insert(item);
    };
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::stringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ';');)
            f.push_back(cell);
        f.resize(6);
        int seq = std::stoi(f[0]);
        if ((seq != last && seq != last + 1) || !f[3].empty())
            bad++;
        last = seq;
        if (seq >= 3 && f[1] != "3")
            bad++;
        types.insert(f[2].substr(0, f[2].find(',')));
        add_all(indicators, f[4]);
        add_all(data_types, f[5]);
        packets++;
    }
    EXPECT_GT(last, 100) << fields.substr(0, 2000);
    EXPECT_GT(packets, last);
    EXPECT_EQ(bad, 0) << fields.substr(0, 4000);
    EXPECT_EQ(types.size(), 2u) << "indicators and data" << fields.substr(0, 2000);
    // no-signal, V.21 preamble, V.29 9600 training; V.21 and V.29 9600 data.
    EXPECT_EQ(indicators, (std::set<std::string>{ "0", "3", "7" }));
    EXPECT_EQ(data_types, (std::set<std::string>{ "0", "4" }));
}

// The peer's T.38 offer makes the port a receiver: two pages from the sending
// terminal, the document written once (WIRE_RECORDING_FILE with the page
// count and "fax-<n>.pdf"), readers accept it, and its pages match the TIFF.
// The terminal's DCN ends the call.
TEST(FaxT38, APeersFaxBecomesADocument)
{
    if (!have_peers())
        GTEST_SKIP() << "tests/tools/t38_peer (libspandsp-dev) or python3-pil missing";
    ASSERT_TRUE(make_pages());
    ASSERT_TRUE(run_ok(fax_peer("tiff one.raw 1728 sent.tif 2")));
    media_harness::harness h;
    std::vector<std::string> out = h.run({ "port B", "start B" });
    std::string line = page_port_line(out, "B");
    ASSERT_NE(line, "");
    int our_port = std::stoi(line.substr(line.rfind(' ') + 1));
    t38_terminal sender("send 0 sent.tif --peer " + std::to_string(our_port) + " --timeout 150");
    ASSERT_GT(sender.port, 0);
    h.run({ "t38offer B " + std::to_string(sender.port) });
    EXPECT_EQ(sender.finish(), 0) << sender.output << read_whole("t38_peer.err");
    EXPECT_NE(sender.output.find("result 0 OK pages 2"), std::string::npos) << sender.output;
    ASSERT_TRUE(fax_reaches(h, "B", "done")) << h.run({ "fax B" }).front();
    std::string fax_line = h.run({ "fax B" }).front();
    size_t at = fax_line.find(" file ");
    ASSERT_NE(at, std::string::npos);
    std::string file = fax_line.substr(at + 6, fax_line.find(' ', at + 6) - at - 6);
    EXPECT_EQ(file.substr(0, 4), "fax-");
    std::vector<std::string> written = h.run({ "files" });
    EXPECT_EQ(written, std::vector<std::string>{ "message 30: 73=2 53=" + file });

    std::string check = run("qpdf --check " + file + " 2>&1");
    EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos) << check;
    if (!run_ok("command -v pdftoppm"))
        return;
    ASSERT_TRUE(run_ok("pdftoppm -mono -r 204 " + file + " received"));
    for (int page = 1; page <= 2; page++) {
        SCOPED_TRACE(page);
        std::string counts = run(fax_peer("render received-" + std::to_string(page) + ".pbm one.raw 1728 204"));
        int seen = 0, source = 0, meant = 0, rendered = 0;
        ASSERT_EQ(sscanf(counts.c_str(), "black %d %d %d %d", &seen, &source, &meant, &rendered), 4) << counts;
        EXPECT_GE(seen, source * 0.99) << counts;
        EXPECT_GE(meant, rendered * 0.99) << counts;
    }
}
