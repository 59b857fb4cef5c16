// Round trips per second of a script's MySQLQuery ("SELECT 1" on one
// pooled connection, completion to the next query) against python3-pymysql
// doing the same on the same private mariadbd (loopback TCP, its data in a
// scratch folder). The ratio is ours over pymysql's.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/scratch_folder.h"
#include "core/shell_test_util.h"
#include "duktape.h"
#include "runtime/control_loop.h"
#include "runtime/log.h"
#include "runtime/socket_test_util.h"
#include "script/engine.h"
#include "script/mariadb/mariadb_client.h"

namespace {

// Starts a private MariaDB server, times pymysql against it once, then times the script engine's
// query function one round trip at a time. The steps depend on each other: start_server() sets the
// port that setup_ours() writes into the script and measure_pymysql() connects to. The benchmark
// calls the script function q() and turns the control loop until the script's callback has raised
// a counter. If the server could not be started, the benchmark still runs but reports itself as
// skipped.
pid_t server = -1;
int port = 0;
std::string sock, failure;
double pymysql_rate = 0;

// The check matters because kill with a pid of -1 would signal every process this user may signal.
// Waiting afterwards lets the server finish its shutdown before this process ends.
void stop_server()
{
    if (server > 0) {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    }
}

bool start_server()
{
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return false;
    std::string here = cwd, data = here + "/mariadb";
    sock = here + "/mariadb.sock";
    // Normal authentication gives root an empty password, which lets the command line client below
    // log in without one.
    if (system(("mariadb-install-db --no-defaults --auth-root-authentication-method=normal --skip-test-db"
                " --user=root --datadir='" + data + "' >install.log 2>&1").c_str()) != 0) {
        failure = "mariadb-install-db failed (mariadb-server missing?)";
        return false;
    }
    port = free_loopback_port(SOCK_STREAM);
    server = fork();
    if (server == 0) {
        // Covers an end of the benchmark that skips the atexit handler, such as a SIGKILL.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (freopen("mariadbd.log", "w", stderr) == nullptr)
            _exit(126);
        execlp("mariadbd", "mariadbd", "--no-defaults", ("--datadir=" + data).c_str(), ("--socket=" + sock).c_str(),
               ("--port=" + std::to_string(port)).c_str(), "--bind-address=127.0.0.1", "--skip-name-resolve",
               "--user=root", "--innodb-buffer-pool-size=16M", static_cast<char*>(nullptr));
        // Reached when exec fails. _exit leaves out the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    // Registered before the wait, so a server that never becomes ready is stopped as well.
    atexit(stop_server);
    // -N and -B drop the column names and the table frame, so the answer to SELECT 1 is exactly
    // "1" and a newline.
    std::string cli = "mariadb --no-defaults -uroot -N -B --socket='" + sock + "' -e ";
    // Up to 600 tries with a 100 ms sleep between them, so at least a minute for the server to
    // come up.
    for (int i = 0; i < 600 && run(cli + "'SELECT 1' 2>/dev/null") != "1\n"; i++)
        poll(nullptr, 0, 100);
    run(cli + "\"CREATE USER 'bench'@'127.0.0.1' IDENTIFIED BY 'pw'\" 2>&1");
    // One check for two things: the server answers, and the user was created.
    if (run(cli + "\"SELECT COUNT(*) FROM mysql.user WHERE user = 'bench'\"") != "1\n") {
        failure = "mariadbd did not come up";
        return false;
    }
    return true;
}

// pymysql's own figure, timed inside the Python process.
double measure_pymysql(int n)
{
    // The clock starts after the connection is made. Error text is captured too and does not start
    // with a number, so atof turns a failed run into a rate of 0.
    std::string out = run("/usr/bin/python3 -c \"import pymysql, time\n"
                            "db = pymysql.connect(host='127.0.0.1', port=" + std::to_string(port) +
                            ", user='bench', password='pw')\n"
                            "c = db.cursor()\n"
                            "t = time.perf_counter()\n"
                            "for i in range(" + std::to_string(n) + "):\n"
                            "    c.execute('SELECT 1'); c.fetchall()\n"
                            "print(" + std::to_string(n) + " / (time.perf_counter() - t))\" 2>&1");
    return atof(out.c_str());
}

duk_context* ctx = nullptr;
control_loop_state loop;

void setup_ours()
{
    logging_active = 0;
    ctx = js_create_heap();
    js_register_globals(ctx);
    duk_push_global_stash(ctx);
    for (const char* kind : { "webclient", "timeout", "mysql", "cgiclient" }) {
        // Puts an empty object into the global stash under each name. duk_put_prop_string pops the
        // object, and the pop after the loop removes the stash, leaving the stack balanced.
        duk_push_object(ctx);
        duk_put_prop_string(ctx, -2, kind);
    }
    duk_pop(ctx);
    js_global_context = ctx;
    js_time_limit_ms = 0;
    mariadb_install_source();
    // q() sends one query. Its callback counts failed for an error or a first cell other than the
    // string '1', and then done, so the waiting loop also ends after a failed query.
    std::string script = "var done = 0; var failed = 0; function q() { system.MySQLQuery({ address: '127.0.0.1:" +
                         std::to_string(port) +
                         "', username: 'bench', password: 'pw', query: 'SELECT 1',"
                         " callback: function (e, c, r) { if (e != 0 || r[0][0] !== '1') failed++; done++; } }); }";
    duk_peval_string_noresult(ctx, script.c_str());
}

int done_count()
{
    duk_get_global_string(ctx, "done");
    int n = duk_get_int(ctx, -1);
    duk_pop(ctx);
    return n;
}

void BM_MySQLQueryRoundTrip(benchmark::State& state)
{
    if (server <= 0 || !failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    for (auto _ : state) {
        // The count is taken before the call, so any completion after it ends the wait; one query
        // is in flight at a time.
        int before = done_count();
        duk_get_global_string(ctx, "q");
        duk_pcall(ctx, 0);
        // duk_pcall leaves one value, the result or the error, so a single pop fits both.
        duk_pop(ctx);
        while (done_count() == before)
            run_server_pass(loop, 1000);
    }
    // The counter lives in the script and is not reset, so a failure in an earlier run of this
    // function marks the later ones too.
    duk_get_global_string(ctx, "failed");
    int failed = duk_get_int(ctx, -1);
    duk_pop(ctx);
    if (failed != 0)
        state.SkipWithError("queries failed");
    state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                             benchmark::Counter::kIsRate);
    state.counters["pymysql_per_s"] = pymysql_rate;
    state.SetLabel("SELECT 1, one pooled connection");
}
// Most of a round trip may be spent waiting for the server, which CPU time would miss, so the rate
// uses wall-clock time.
BENCHMARK(BM_MySQLQueryRoundTrip)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!enter_scratch_folder("mysql_query_bench") || !start_server()) {
        fprintf(stderr, "no peer: %s\n", failure.c_str());
    } else {
        setup_ours();
        // Runs before the benchmarks, so the two clients do not compete for the server.
        pymysql_rate = measure_pymysql(20000);
        fprintf(stderr, "pymysql: %.0f round trips/s\n", pymysql_rate);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
