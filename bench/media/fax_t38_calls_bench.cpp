// CPU of parallel faxes over T.38, a bounded load run rather than a timed
// test: N fax calls in process (tests/media/media_harness.h), each a port
// that sends two short pages (WIRE_ADD_FAX_PAGE and WIRE_START_T38) to a port
// that receives them on a T.38 offer, over UDPTL on loopback, stepped by the
// media clock every 20 ms. A fax sends one packet per 20 ms whatever the
// machine, so what is measured is the process's CPU time while the calls run,
// as a share of one core and per call.
//
//   fax_t38_calls_bench [--calls 50]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "media/fax/t4_encode.h"
#include "runtime/wire_schema.h"
#include "tests/media/media_harness.h"

namespace {

double cpu_seconds()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double wall_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A page of 200 rows: a frame and a bar.
str short_page()
{
    const int width = 1728, height = 200, row = width / 8;
    std::string bitmap(static_cast<size_t>(row * height), '\0');
    for (int y = 0; y < height; y++) {
        bitmap[static_cast<size_t>(y * row)] |= static_cast<char>(0x80);
        bitmap[static_cast<size_t>(y * row + row - 1)] |= 0x01;
        if (y == 0 || y == height - 1 || (y > 90 && y < 110))
            for (int x = 0; x < row; x++)
                bitmap[static_cast<size_t>(y * row + x)] = static_cast<char>(0xFF);
    }
    t4_encoder e;
    t4_encoder_init(e, str_from_bytes(bitmap.data(), static_cast<int64_t>(bitmap.size())), width, height);
    return t4_encode_page(e);
}

// "S12": built piece by piece, since GCC 12 at -O3 warns (-Wrestrict, a
// false report) about "S" + std::to_string(12).
std::string name_of(char role, int call)
{
    std::string name(1, role);
    name += std::to_string(call);
    return name;
}

std::string line_of(const char* verb, const std::string& name, int port)
{
    std::string line = verb;
    line += ' ';
    line += name;
    line += ' ';
    line += std::to_string(port);
    return line;
}

int rtp_port_of(const std::vector<std::string>& out, const std::string& name)
{
    for (const std::string& line : out)
        if (line.rfind("port " + name + " = ", 0) == 0)
            return std::stoi(line.substr(line.rfind(' ') + 1));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int calls = 50;
    for (int i = 1; i + 1 < argc; i++)
        if (strcmp(argv[i], "--calls") == 0)
            calls = atoi(argv[++i]);
    media_harness::harness h;
    std::string page = to_std(short_page());
    std::vector<int> sender_ports, receiver_ports;
    for (int c = 0; c < calls; c++) {
        std::string s = name_of('S', c), r = name_of('R', c);
        std::vector<std::string> out = h.run({ std::string("port ") + s, std::string("port ") + r,
                                               std::string("start ") + s, std::string("start ") + r });
        sender_ports.push_back(rtp_port_of(out, s));
        receiver_ports.push_back(rtp_port_of(out, r));
        if (sender_ports.back() == 0 || receiver_ports.back() == 0) {
            fprintf(stderr, "no ports for call %d\n", c);
            return 1;
        }
    }
    double wall_start = wall_seconds(), cpu_start = cpu_seconds();
    for (int c = 0; c < calls; c++) {
        std::string s = name_of('S', c), r = name_of('R', c);
        int n = h.port_of(s);
        for (int k = 0; k < 2; k++)
            h.dispatch(srv_test::command(WIRE_ADD_FAX_PAGE, { { ADD_FAX_PAGE_PORT, std::to_string(n) },
                                                              { ADD_FAX_PAGE_PAGE, page },
                                                              { ADD_FAX_PAGE_COUNT, "2" } }));
        h.dispatch(srv_test::command(WIRE_START_T38, { { START_T38_LEG, std::to_string(n) },
                                                       { START_T38_FILE, "sent.pdf" },
                                                       { START_T38_T38, "true" } }));
        h.run({ line_of("t38offer", r, sender_ports[static_cast<size_t>(c)]),
                line_of("t38answer", s, receiver_ports[static_cast<size_t>(c)]) });
    }
    // Until every sender is done, 5 minutes at most.
    int done = 0;
    for (int round = 0; round < 3000 && done < calls; round++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        done = 0;
        for (int c = 0; c < calls; c++)
            done += h.read(name_of('S', c), [](call_port& p) { return p.t38.fax.state == T30_DONE; });
    }
    double wall = wall_seconds() - wall_start, cpu = cpu_seconds() - cpu_start;
    int pages = 0;
    for (int c = 0; c < calls; c++)
        pages += h.read(name_of('R', c), [](call_port& p) { return p.t38.fax.receiver.pdf_page_count; });
    printf("%d fax calls (%d pages received of %d) in %.1f s: CPU %.2f s, %.2f %% of one core, %.3f %% per call\n",
           calls, pages, 2 * calls, wall, cpu, 100 * cpu / wall, 100 * cpu / wall / calls);
    return done == calls && pages == 2 * calls ? 0 : 1;
}
