// One stage's choice of agents over a 200-agent group: the group's agents
// (acd_agent_list), each checked for its "loggedout" and with
// acd_agent_available (DND,
// wrap-up, residential, legs, line limit, contacts), then the "idle" order
// of acd_select_agents with a speed limit of 5. The peer in the same run
// is the same choice as one SQL query against a private mariadbd (a local
// socket, the table cached in memory): the agents' state flattened into
// one row each, the checks in WHERE, the idle order in ORDER BY, LIMIT 5.
#include <benchmark/benchmark.h>

#include <mysql.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/scratch_folder.h"
#include "calls/control/call_clock.h"
#include "config/accounts.h"
#include "config/config_install.h"
#include "config/settings.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "features/acd/acd_availability.h"
#include "features/acd/acd_group.h"
#include "features/acd/acd_leg.h"
#include "features/acd/acd_members.h"
#include "features/acd/acd_selection.h"
#include "runtime/clock.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

constexpr int AGENTS = 200;
// The one instant both sides measure from: bench_monotonic returns it and the SQL gets it as a
// parameter. With a clock that stands still, an agent's wrap-up age is the same in each iteration
// and in both answers.
constexpr int64_t NOW_NS = 1000000000000LL;

int64_t bench_monotonic() { return NOW_NS; }
uint64_t bench_wall() { return 1772366400000ull; }

// An agent's state kept beside the store. setup_ours writes the same facts into tables and
// settings, and setup_peer turns each entry into one SQL row, so a new state has to go to both
// sides. The resident flag stays false for all agents here, so the SQL test on it excludes nobody.
struct agent_state {
    int id = 0;
    bool logged_in = true, dnd = false, resident = false, registered = true;
    int64_t avail_ns = 0; // 0: none
    int legs = 0;
    int usage_pos = -1; // -1: never connected
};

int the_domain = 0, the_group = 0, the_row = 0, the_call = 0;
std::vector<agent_state> states;

// Every seventh agent is on DND, every ninth in wrap-up, every eleventh on
// a call, every thirteenth logged out, every seventeenth unregistered;
// the even ones were connected before, in a shuffled order.
void setup_ours()
{
    static bool done = false;
    if (done)
        return;
    // Set before the work, so later calls from the benchmark and setup_peer return at once, even
    // when the scratch folder could not be entered.
    done = true;
    if (!enter_scratch_folder("telsrvd_acd_selection_bench"))
        return;
    build_tables();
    init_setting_defaults();
    config_install();
    set_call_clocks(bench_wall, bench_monotonic);
    the_domain = create_row(domains, false);
    set(domains, the_domain, domains_name, S("pbx.example"), false, false);
    the_group = to_int(create_user(the_domain, 0, { S("queue") }, S("acds"), 1, 1));
    the_row = create_row(acds, false);
    set(users, the_group, users_id, str_from_int(the_row), false, false);
    std::string all, usage;
    // The busy agents' legs refer to this call and not to the_call, so they stand for a
    // conversation apart from the one being distributed.
    int busy_call = create_row(cobjs, false);
    for (int i = 0; i < AGENTS; i++) {
        std::string name = std::to_string(1000 + i);
        agent_state a;
        a.id = to_int(create_user(the_domain, 0, { S(name.c_str()) }, S("extensions"), 1, 1));
        set(users, a.id, users_id, str_from_int(create_row(extensions, false)), false, false);
        if (i != 0)
            all += ' ';
        all += name;
        a.dnd = i % 7 == 3;
        // The ninth test wins over the fifth: agent 40 has 40 % 9 == 4 and gets a stamp 2 s old,
        // though 40 is also a multiple of five. Agent 45 gets one 60 s old, which is past the 5 s
        // the SQL asks for, and agent 1 gets none.
        a.avail_ns = i % 9 == 4 ? NOW_NS - 2000000000LL : (i % 5 == 0 ? NOW_NS - 60000000000LL : 0);
        a.legs = i % 11 == 5 ? 1 : 0;
        a.logged_in = i % 13 != 6;
        a.registered = i % 17 != 8;
        if (a.dnd)
            set_account_setting(a.id, S("dnd"), S("true"));
        if (a.avail_ns != 0)
            set_account_setting(a.id, S("avail"), u64_to_hex(static_cast<uint64_t>(a.avail_ns)));
        // The value is the group's id, not a plain flag; choose asks about the logout for this
        // same group.
        if (!a.logged_in)
            set_account_setting(a.id, S("loggedout"), str_from_int(the_group));
        if (a.legs != 0) {
            int leg = create_row(legs, false);
            set(legs, leg, legs_ext, str_from_int(a.id), false, false);
            set(legs, leg, legs_ref, str_from_int(busy_call), false, false);
        }
        if (a.registered) {
            int reg = create_row(registrations, false);
            set(registrations, reg, registrations_tuser, str_from_int(a.id), false, false);
            set(registrations, reg, registrations_contact, S("<sip:a@127.0.0.1:5062>"), false, false);
        }
        states.push_back(a);
    }
    int pos = 0;
    for (int i = AGENTS - 2; i >= 0; i -= 2) {
        // The modulo binds before the mask. 37 shares no factor with 200, so the even values of i
        // reach each even index once: i = 198 gives 7326 % 200 = 126, which gets position 0, and i
        // = 196 gives 52, which gets position 1. Another AGENTS or factor could break this; the
        // test below then keeps an agent from being listed twice.
        int j = (i * 37) % AGENTS & ~1;
        if (states[j].usage_pos < 0) {
            states[j].usage_pos = pos++;
            if (!usage.empty())
                usage += ' ';
            usage += std::to_string(states[j].id);
        }
    }
    set(acds, the_row, acds_all_agents, S(all.c_str()), false, false);
    set(acds, the_row, acds_algorithm, S("idle"), false, false);
    set(acds, the_row, acds_speed_limit, S("5"), false, false);
    set(acds, the_row, acds_usage, S(usage.c_str()), false, false);
    the_call = create_row(cobjs, false);
    set(cobjs, the_call, cobjs_iu, str_from_int(the_group), false, false);
    set(cobjs, the_call, cobjs_from, S("<sip:200@pbx.example>"), false, false);
}

// Builds the set of agents that pass the checks, then lets acd_select_agents cut it down to the
// stage's choice. The logout check comes first, so acd_agent_available is not run for agents who
// have left the group. Nothing is kept between calls, so each iteration does the full work.
resultset choose()
{
    acd_leg record;
    record.call = static_cast<uint32_t>(the_call);
    record.account = static_cast<uint32_t>(the_group);
    record.domain = the_domain;
    resultset available;
    for (int agent : acd_agent_list(the_domain, the_group))
        if (!acd_agent_has_logged_out(agent, the_group) &&
            acd_agent_available(the_call, the_row, account_name(agent), agent, 5))
            resultset_insert(available, agent);
    return acd_select_agents(record, the_row, available);
}

void BM_AcdStageSelection(benchmark::State& state)
{
    setup_ours();
    for (auto _ : state) {
        resultset picked = choose();
        benchmark::DoNotOptimize(resultset_size(picked));
    }
    state.SetLabel("200 agents, 5 picked");
}
BENCHMARK(BM_AcdStageSelection);

// --- the peer: a private mariadbd on a socket of the scratch folder ---
pid_t server = -1;
MYSQL* db = nullptr;
MYSQL_STMT* stmt = nullptr;
std::string db_error;

// Both placeholders take the current time. Never connected agents sort first, highest id first,
// then the others by usage position. If ids rise in creation order, the walk starts at index 199
// and drops 199 (DND), 195 (unregistered), 193 (wrap-up) and 185 (DND), which leaves 197, 191,
// 189, 187 and 183. main holds a second copy of this text with the numbers written in; change both
// together.
const char* const QUERY =
    "SELECT id FROM agents WHERE logged_in = 1 AND dnd = 0 AND resident = 0"
    " AND (avail_ns = 0 OR avail_ns > ? OR ROUND((? - avail_ns) / 1000000000) >= 5)"
    " AND legs = 0 AND registered = 1"
    " ORDER BY usage_pos IS NOT NULL, IF(usage_pos IS NULL, -id, usage_pos) LIMIT 5";

// For statements without a result set; rows left unread would block the next command on this
// connection. On failure the server's message stays in db_error for the caller to report.
bool sql(const std::string& text)
{
    if (mysql_query(db, text.c_str()) == 0)
        return true;
    db_error = mysql_error(db);
    return false;
}

// Runs at exit and has to cope with a setup that stopped at any point, hence the test on each
// handle. The statement is closed before its connection, and the server is stopped last and waited
// for, so that it does not outlive the benchmark.
void stop_server()
{
    if (stmt != nullptr)
        mysql_stmt_close(stmt);
    if (db != nullptr)
        mysql_close(db);
    // The value is -1 before the fork and after a failed one, and kill with -1 would signal every
    // process the user may signal.
    if (server > 0) {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    }
}

bool setup_peer()
{
    // 0 means not tried, -1 failed and 1 ready. It goes to -1 before the first step, so each early
    // return is remembered as a failure and a later call does not start a second server.
    static int done = 0;
    if (done != 0)
        return done > 0;
    done = -1;
    // Needed first for two reasons: it fills the states that become rows, and it enters the
    // scratch folder from which the paths below are made.
    setup_ours();
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return false;
    std::string here = cwd, data = here + "/mariadb", sock = here + "/mariadb.sock";
    std::string install = "mariadb-install-db --no-defaults --auth-root-authentication-method=normal "
                          "--skip-test-db --user=root --datadir='" + data + "' >mariadb-install.log 2>&1";
    if (system(install.c_str()) != 0) {
        db_error = "mariadb-install-db failed (mariadb-server missing?)";
        return false;
    }
    server = fork();
    if (server == 0) {
        freopen("mariadbd.log", "w", stderr);
        execlp("mariadbd", "mariadbd", "--no-defaults", ("--datadir=" + data).c_str(),
               ("--socket=" + sock).c_str(), "--skip-networking", "--skip-grant-tables", "--user=root",
               ("--pid-file=" + here + "/mariadbd.pid").c_str(), "--innodb-buffer-pool-size=64M",
               static_cast<char*>(nullptr));
        // Reached only when execlp fails. _exit leaves the parent's copied stdio buffers unflushed
        // in the child; the parent notices the failure only through the connection attempts below.
        _exit(127);
    }
    atexit(stop_server);
    db = mysql_init(nullptr);
    bool up = false;
    // Up to 600 tries with a 50 ms pause, so about 30 s for the server to open its socket.
    for (int i = 0; i < 600 && !up; i++) {
        up = mysql_real_connect(db, nullptr, "root", nullptr, nullptr, 0, sock.c_str(), 0) != nullptr;
        if (!up)
            poll(nullptr, 0, 50);
    }
    if (!up) {
        db_error = "mariadbd did not come up";
        return false;
    }
    if (!sql("CREATE DATABASE pbx") || !sql("USE pbx") ||
        !sql("CREATE TABLE agents (id INT PRIMARY KEY, logged_in TINYINT, dnd TINYINT, resident TINYINT,"
             " avail_ns BIGINT, legs INT, registered TINYINT, usage_pos INT NULL)"))
        return false;
    std::string insert = "INSERT INTO agents VALUES ";
    for (size_t i = 0; i < states.size(); i++) {
        const agent_state& a = states[i];
        if (i != 0)
            insert += ',';
        // Column order must follow CREATE TABLE, as the INSERT names no columns. Agent 3, on DND
        // and never connected, becomes (id,1,1,0,0,0,1,NULL).
        insert += "(" + std::to_string(a.id) + "," + (a.logged_in ? "1" : "0") + "," +
                  (a.dnd ? "1" : "0") + "," + (a.resident ? "1" : "0") + "," + std::to_string(a.avail_ns) + "," +
                  std::to_string(a.legs) + "," + (a.registered ? "1" : "0") + "," +
                  (a.usage_pos < 0 ? std::string("NULL") : std::to_string(a.usage_pos)) + ")";
    }
    if (!sql(insert))
        return false;
    stmt = mysql_stmt_init(db);
    if (mysql_stmt_prepare(stmt, QUERY, static_cast<unsigned long>(strlen(QUERY))) != 0) {
        db_error = mysql_stmt_error(stmt);
        return false;
    }
    done = 1;
    return true;
}

void BM_MariadbStageSelection(benchmark::State& state)
{
    if (!setup_peer()) {
        state.SkipWithError(db_error.c_str());
        return;
    }
    // MySQL reads the bound buffers at each execute and writes them at each fetch, so now and id
    // must live as long as the loop, with widths that fit their types: 8 bytes for LONGLONG, 4 for
    // LONG.
    long long now = NOW_NS;
    MYSQL_BIND params[2] = {};
    for (MYSQL_BIND& p : params) {
        p.buffer_type = MYSQL_TYPE_LONGLONG;
        p.buffer = &now;
    }
    int id = 0;
    MYSQL_BIND result = {};
    result.buffer_type = MYSQL_TYPE_LONG;
    result.buffer = &id;
    mysql_stmt_bind_param(stmt, params);
    mysql_stmt_bind_result(stmt, &result);
    for (auto _ : state) {
        mysql_stmt_execute(stmt);
        int rows = 0;
        // Reads until no row is left. This is part of the measured work and also required, since
        // the statement cannot be executed again while rows are pending.
        while (mysql_stmt_fetch(stmt) == 0)
            rows++;
        benchmark::DoNotOptimize(rows);
    }
    state.SetLabel("200 rows, 5 picked");
}
BENCHMARK(BM_MariadbStageSelection);

} // namespace

// Both answers must agree before the figures mean anything.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    setup_ours();
    std::string ours;
    for (int id : choose())
        ours += std::to_string(id) + " ";
    fprintf(stderr, "ours: %s\n", ours.c_str());
    if (setup_peer()) {
        std::string theirs;
        mysql_query(db, (std::string("SELECT id FROM agents WHERE logged_in = 1 AND dnd = 0 AND resident = 0"
                                     " AND (avail_ns = 0 OR avail_ns > ") +
                         std::to_string(NOW_NS) + " OR ROUND((" + std::to_string(NOW_NS) +
                         " - avail_ns) / 1000000000) >= 5) AND legs = 0 AND registered = 1"
                         " ORDER BY usage_pos IS NOT NULL, IF(usage_pos IS NULL, -id, usage_pos) LIMIT 5")
                            .c_str());
        MYSQL_RES* res = mysql_store_result(db);
        std::vector<int> ids;
        for (MYSQL_ROW r; res != nullptr && (r = mysql_fetch_row(res)) != nullptr;)
            ids.push_back(atoi(r[0]));
        if (res != nullptr)
            mysql_free_result(res);
        // The SQL rows come in idle order while ours come in the order the resultset yields them.
        // Sorting makes this a comparison of the chosen agents, not of their rank, and it relies
        // on the resultset yielding ascending ids.
        std::sort(ids.begin(), ids.end());
        for (int id : ids)
            theirs += std::to_string(id) + " ";
        fprintf(stderr, "mariadb: %s\n", theirs.c_str());
        // A difference is only reported; the benchmarks still run and the exit code stays 0.
        if (theirs != ours)
            fprintf(stderr, "the two choices differ\n");
    } else {
        fprintf(stderr, "no peer: %s\n", db_error.c_str());
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
