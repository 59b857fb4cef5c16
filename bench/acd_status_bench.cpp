// acd_status_json for one domain with 20 agent groups, 200 agents (10 per
// group), 5,000 queue call records of the day ("cdri" row files) and two
// login events per agent: cold (the status cache cleared before every
// call, so every record is read again) and warm (the cached text). The
// peer in the same run is bench/acd_status_peer.py: python3 building the
// same document from the same row files; it must produce the same text.
// Counters: first_ms (the first build, every row file read), ours_ms (cold:
// later builds after a cache clear, the immutable records already read),
// warm_us, python_ms, first_ratio, cold_ratio and warm_ratio (python /
// ours), same (1 when both documents are equal).
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/scratch_folder.h"
#include "config/accounts.h"
#include "config/config_install.h"
#include "config/settings.h"
#include "core/resultset.h"
#include "core/shell_test_util.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "features/acd/acd_status.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "store/paged_index.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

// AGENTS has to be a multiple of GROUPS. The share of 10 agents per group is also written as a
// plain 10 in the "im" field and in the login events below, so those change with it.
constexpr int GROUPS = 20;
constexpr int AGENTS = 200;
constexpr int RECORDS = 5000;
// 2026-03-01 00:00 UTC and noon of that day.
constexpr uint64_t BEGIN_MS = 1772323200000ull;
constexpr uint64_t NOW_MS = BEGIN_MS + 12 * 3600000ull;

// A non-empty TELSRVD_SOURCE wins over the folder fixed at build time; an empty one counts as
// unset.
const char* source_dir()
{
    const char* s = getenv("TELSRVD_SOURCE");
    return s != nullptr && *s != 0 ? s : TELSRVD_SOURCE_DIR;
}

str text(const std::string& s) { return str_from_bytes(s.data(), static_cast<int64_t>(s.size())); }

int domain = 0;
resultset groups;
std::string peer_config;

// Builds the same day twice: as accounts and paged rows for acd_status_json, and as peer.json for
// the Python peer, which carries the ids handed out here. The folder names are relative, so the
// scratch folder must be entered first.
void setup()
{
    build_tables();
    init_setting_defaults();
    config_install();
    logging_active = 0;
    mkdir("cdri", 0755);
    mkdir("login", 0755);
    read_index(cdri, S("cdri"));
    read_index(login, S("login"));
    domain = create_row(domains, false);
    set(domains, domain, domains_name, S("pbx.example"), false, false);
    std::vector<int> agents;
    std::string agents_json, groups_json;
    for (int a = 0; a < AGENTS; a++) {
        std::string name = std::to_string(1000 + a);
        int id = to_int(create_user(domain, 0, { text(name) }, S("extensions"), 1, 1));
        set(users, id, users_id, str_from_int(create_row(extensions, false)), false, false);
        agents.push_back(id);
        agents_json += std::string(a ? "," : "") + "\"" + std::to_string(id) + "\":{\"name\":\"" + name +
                       "\",\"display\":" + "\"" + to_std(account_display_name(id)) + "\"}";
    }
    for (int g = 0; g < GROUPS; g++) {
        std::string name = std::to_string(700 + g);
        int id = to_int(create_user(domain, 0, { text(name) }, S("acds"), 1, 1));
        int row = create_row(acds, false);
        set(users, id, users_id, str_from_int(row), false, false);
        std::string members, ids;
        // Group g owns the ten agents from index g * 10: group 3 has 30 to 39, named 1030 to 1039.
        // The table lists them by name, the peer's JSON by id.
        for (int k = 0; k < AGENTS / GROUPS; k++) {
            int agent = agents[static_cast<size_t>(g * (AGENTS / GROUPS) + k)];
            if (k != 0)
                members += ' ';
            members += to_std(account_name(agent));
            ids += std::string(k ? "," : "") + std::to_string(agent);
        }
        set(acds, row, S("all_agents"), text(members), false, false);
        resultset_insert(groups, id);
        groups_json += std::string(g ? "," : "") + "{\"id\":" + std::to_string(id) + ",\"name\":\"" + name +
                       "\",\"agents\":[" + ids + "]}";
    }
    static const char* const reasons[] = { "", "", "", "rw", "rr", "hw", "hr", "user", "soap", "hc" };
    int group_ids[GROUPS];
    int n = 0;
    // The loops below treat group_ids[g] as the owner of agent slice g. That holds as long as the
    // set yields the ids in the order in which the groups were created.
    for (int id : groups)
        group_ids[n++] = id;
    for (int i = 0; i < RECORDS; i++) {
        // Each group gets 250 records, shared by its first seven agents. As 10 divides 20, the
        // reason depends on the group alone: groups 0 to 2 and 10 to 12 have only taken calls, the
        // others only calls with a reason. Record 42 goes to group 2, agent index 20, and is
        // taken.
        int g = i % GROUPS;
        int agent = agents[static_cast<size_t>(g * (AGENTS / GROUPS) + i % 7)];
        const char* reason = reasons[i % 10];
        bool taken = *reason == 0;
        int r = paged_create_row(cdri, false);
        std::string cid = "c";
        cid += std::to_string(i);
        cid += "@pbx";
        paged_set(cdri, r, cdri_cid.name, text(cid), false);
        paged_set(cdri, r, cdri_u.name, str_from_int(group_ids[g]), false);
        paged_set(cdri, r, cdri_ds.name, S("20260301"), false);
        // Starts run from 08:00 in steps of 5.003 s, so record 4999 begins near 14:57, still
        // within the day asked for.
        paged_set(cdri, r, cdri_s.name, format_sec_ms(BEGIN_MS + 28800000ull + static_cast<uint64_t>(i) * 5003), false);
        paged_set(cdri, r, cdri_f.name, text("\"Caller " + std::to_string(i) + "\" <sip:0301" + std::to_string(i) +
                                             "@pbx.example>"),
                  false);
        paged_set(cdri, r, cdri_t.name, S("<sip:700@pbx.example>"), false);
        paged_set(cdri, r, cdri_e.name, taken ? str_from_int(agent) : str(), false);
        paged_set(cdri, r, cdri_di.name, str_from_int(1000 + i % 60000), false);
        paged_set(cdri, r, cdri_dr.name, str_from_int(500 + i % 9000), false);
        paged_set(cdri, r, cdri_dt.name, taken ? str_from_int(30000 + i * 7 % 400000) : str(), false);
        paged_set(cdri, r, cdri_dh.name, str_from_int(i % 3 == 0 ? 4000 : 0), false);
        paged_set(cdri, r, cdri_dl.name, str_from_int(i % 5000), false);
        paged_set(cdri, r, cdri_r.name, S(reason), false);
        // The final argument is true only on the last field of a row, here and for the login
        // events; a further field belongs above this one.
        paged_set(cdri, r, cdri_im.name, i % 4 == 0 ? str_from_int(agents[static_cast<size_t>(g * 10 + 9)]) : str(),
                  true);
    }
    // Agent a gets a "false" event at 09:00 plus a minutes and a "true" one half an hour later:
    // agent 5 at 09:05 and 09:35.
    for (size_t a = 0; a < agents.size(); a++)
        for (int k = 0; k < 2; k++) {
            int r = paged_create_row(login, false);
            paged_set(login, r, login_e.name, str_from_int(agents[a]), false);
            paged_set(login, r, login_g.name, str_from_int(group_ids[a / 10]), false);
            paged_set(login, r, login_r.name, S("login"), false);
            paged_set(login, r, login_a.name, S(k ? "true" : "false"), false);
            paged_set(login, r, login_t.name,
                      format_sec_ms(BEGIN_MS + 32400000ull + a * 60000ull + static_cast<uint64_t>(k) * 1800000ull), true);
        }
    peer_config = "{\"date\":\"20260301\",\"now\":" + std::to_string(NOW_MS) + ",\"begin\":" +
                  std::to_string(BEGIN_MS) + ",\"end\":" + std::to_string(BEGIN_MS + 86400000ull) +
                  ",\"cdri\":\"cdri\",\"login\":\"login\",\"agents\":{" + agents_json + "},\"groups\":[" +
                  groups_json + "]}";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // Python opens it.
    std::ofstream("peer.json") << peer_config;
}

str status() { return acd_status_json(domain, groups, S("20260301"), NOW_MS, BEGIN_MS, BEGIN_MS + 86400000ull); }

void BM_StatusDocumentAgainstPython(benchmark::State& state)
{
    if (getenv("TELSRVD_SOURCE") == nullptr)
        setenv("TELSRVD_SOURCE", source_dir(), 1);
    static bool ready = enter_scratch_folder("acd_status_bench");
    if (!ready) {
        state.SkipWithError("no scratch folder");
        return;
    }
    // The comma expression runs setup once, even if the library calls this function again for
    // repetitions. It must stay below the check for the scratch folder.
    static bool built = (setup(), true);
    (void)built;
    // The first build reads every row file; later ones, after a cache
    // clear, find the records already read in memory.
    double first_ms = 0, cold_ms = 0;
    int rounds = 0;
    str doc;
    for (auto _ : state) {
        // Cleared before the clock starts, so the clearing itself is not counted in the build.
        acd_status_cache_clear(domain);
        auto start = std::chrono::steady_clock::now();
        doc = status();
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (rounds++ == 0)
            first_ms = ms;
        else
            cold_ms += ms;
    }
    // With 11 iterations this is the mean of the ten builds after the first. With a single round
    // there is no later build, and the first one stands in.
    cold_ms = rounds > 1 ? cold_ms / (rounds - 1) : first_ms;
    // Warm: the cached text, many times for a readable figure.
    const int warm_rounds = 10000;
    auto start = std::chrono::steady_clock::now();
    // The last cold round left its text in the cache and nothing clears it here, so these calls
    // measure the cached path.
    for (int i = 0; i < warm_rounds; i++)
        benchmark::DoNotOptimize(status());
    double warm_us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / warm_rounds;
    std::ofstream("ours.json", std::ios::binary) << to_std(doc);
    std::string out = run_checked(std::string("/usr/bin/python3 ") + source_dir() +
                                  "/bench/acd_status_peer.py peer.json peer_doc.json");
    // The peer's output must begin with "ms " and a number. Otherwise the time is 0, and so are
    // the three ratios.
    double python_ms = out.rfind("ms ", 0) == 0 ? std::stod(out.substr(3)) : 0;
    state.counters["first_ms"] = first_ms;
    state.counters["first_ratio"] = first_ms > 0 ? python_ms / first_ms : 0;
    state.counters["ours_ms"] = cold_ms;
    state.counters["warm_us"] = warm_us;
    state.counters["python_ms"] = python_ms;
    state.counters["cold_ratio"] = cold_ms > 0 ? python_ms / cold_ms : 0;
    state.counters["warm_ratio"] = warm_us > 0 ? python_ms * 1000 / warm_us : 0;
    // Compares the text of the last cold build byte for byte, so a mere change of key order or
    // spacing also gives 0.
    state.counters["same"] = read_whole("peer_doc.json") == to_std(doc) ? 1 : 0;
    if (getenv("ACD_STATUS_BENCH_KEEP") != nullptr)
        run_checked("cp ours.json peer_doc.json /tmp/");
}
// The count is fixed because the first round is a case of its own: one first build and ten later
// ones.
BENCHMARK(BM_StatusDocumentAgainstPython)->Iterations(11)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
