// Call record inserts through the document-database client against
// tests/tools/mongodb_responder.py on the loopback, and the peer in the
// same run: bench/mongodb_stop_and_wait.py, a Python client on the same
// kind of socket pair sending the same message and waiting for each reply
// (1/RTT). The client keeps one request on the wire (replies are matched
// to the queue's front), so the ratio is bounded by 1; the counters are
// records/s of each and their ratio. MONGODB_BENCH_RECORDS gives another
// count per round.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/encoding.h"
#include "core/str_literal.h"
#include "features/callrecords/bson.h"
#include "features/callrecords/mongodb_client.h"
#include "runtime/control_loop.h"

namespace {

const int RECORDS = [] {
    const char* n = getenv("MONGODB_BENCH_RECORDS");
    return n != nullptr && atoi(n) > 0 ? atoi(n) : 2000;
}();

std::string source_dir()
{
    const char* s = getenv("TELSRVD_SOURCE");
    return s != nullptr ? s : TELSRVD_SOURCE_DIR;
}

// A call record's size: some 1.5 kB of strings and datetimes.
str record_command()
{
    str record;
    for (int i = 0; i < 30; i++) {
        append(record, bson_string(str_from_int(i), S("<sip:5551234@pbx.example>;tag=abcdef0123456789")));
        append(record, bson_datetime(S("t") + str_from_int(i), 1700000000000LL + i));
    }
    str command = bson_string(S("insert"), S("cdr"));
    append(command, bson_subdocument(S("documents"), bson_subdocument(S("0"), record, false), true));
    return command;
}

struct responder {
    pid_t pid = -1;
    int port = 0;
    bool start()
    {
        int out[2], in[2];
        if (pipe(out) != 0 || pipe(in) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            dup2(in[0], 0);
            close(out[0]);
            close(in[1]);
            std::string script = source_dir() + "/tests/tools/mongodb_responder.py";
            // Quiet: a line per message would be a second pipe to keep empty.
            execl("/usr/bin/python3", "python3", script.c_str(), "0", "quiet", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        close(in[0]);
        keep_stdin = in[1];
        std::string line;
        char c;
        pollfd p = { out[0], POLLIN, 0 };
        while (poll(&p, 1, 60000) > 0 && read(out[0], &c, 1) == 1) {
            if (c == '\n') {
                if (line.rfind("port ", 0) == 0) {
                    port = atoi(line.c_str() + 5);
                    break;
                }
                line.clear();
            } else {
                line += c;
            }
        }
        close(out[0]);
        return port > 0;
    }
    ~responder()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    int keep_stdin = -1; // held open: the responder serves while it reads commands
};

responder& peer()
{
    static responder r;
    static bool started = false;
    if (!started) {
        started = true;
        r.start();
        mongodb_install_source();
    }
    return r;
}

void BM_ClientInserts(benchmark::State& state)
{
    responder& r = peer();
    if (r.port == 0) {
        state.SkipWithError("responder did not start (python3-bson?)");
        return;
    }
    str command = record_command();
    control_loop_state loop;
    mongodb_connection& c = mongodb_connection_for(S("127.0.0.1"), r.port);
    double seconds = 0;
    int64_t done = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        mongodb_connect(c, S("127.0.0.1"), r.port);
        for (int i = 0; i < RECORDS; i++)
            mongodb_query(c, S("pbx"), command);
        while (!c.queue.empty())
            run_server_pass(loop, 100);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        done += RECORDS;
    }
    state.counters["records_per_s"] = done / seconds;
    state.SetItemsProcessed(done);

    // The peer: the same message, stop and wait, from Python.
    str body;
    bson_append_int32(body, 0);
    append_char(body, 0);
    str elements = command;
    append(elements, bson_string(S("$db"), S("pbx")));
    append(body, bson_document(elements));
    str h = hex_encode(mongodb_message(1, MONGODB_OP_MSG, body), false);
    std::string hex(reinterpret_cast<const char*>(str_data(h)), static_cast<size_t>(string_length(h)));
    std::string cmd = "/usr/bin/python3 '" + source_dir() + "/bench/mongodb_stop_and_wait.py' " +
                      std::to_string(r.port) + " " + std::to_string(RECORDS) + " " + hex;
    FILE* p = popen(cmd.c_str(), "r");
    double peer_rate = 0;
    if (p != nullptr) {
        char line[128];
        while (fgets(line, sizeof line, p) != nullptr) {
            if (std::string(line).rfind("rate ", 0) == 0)
                peer_rate = atof(line + 5);
        }
        pclose(p);
    }
    state.counters["python_stop_and_wait_per_s"] = peer_rate;
    state.counters["ratio"] = peer_rate > 0 ? (done / seconds) / peer_rate : 0;
}

} // namespace

BENCHMARK(BM_ClientInserts)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
