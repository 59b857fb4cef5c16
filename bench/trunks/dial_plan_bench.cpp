// Dial plan evaluations per second: a plan of 50 entries on one trunk,
// 25 simple patterns ("0<nnn>*") and 25 regular expressions
// ("^(9<nnn>[0-9]*)@"), every one with the trunk's default destination
// (the number, or the first group, at the registrar). The numbers: one
// that only the last entry takes (every entry tried), one that the 31st
// takes (a simple entry) and one that the 34th takes (an expression).
// With the trunk log at its default level (5: each evaluation writes its
// "Match" line) and off.
//
// The peer is Kamailio's dialplan module on the same rules, in the same
// run: bench/trunks/dial-plan-peer.sh starts it, runs this binary and
// prints the ratio. `dial_plan_bench --kamailio-table` writes the rules as
// its db_text "dialplan" table; `--translate NUMBER` prints what the plan
// makes of the number, for the script's check that both sides agree.
#include <benchmark/benchmark.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/scratch_folder.h"
#include "bench/steady_state_main.h"
#include "calls/trunks/dial_plan.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/str_literal.h"
#include "runtime/log.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

constexpr int ENTRIES = 50;


// Entry i (0-based, preference 10 * i): the last one "0*"; the others
// alternately a simple prefix "0<100+i>*" and an expression for
// "9<100+i>" and digits.
struct rule {
    bool simple;
    std::string prefix; // what the number starts with
};

rule rule_of(int i)
{
    if (i == ENTRIES - 1)
        return { true, "0" };
    std::string prefix(1, i % 2 == 0 ? '0' : '9');
    prefix += std::to_string(100 + i);
    return { i % 2 == 0, prefix };
}

std::string our_pattern(const rule& r)
{
    return r.simple ? r.prefix + "*" : "^(" + r.prefix + "[0-9]*)@";
}

int plan = 0;
int caller = 0;

void setup()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    if (!enter_scratch_folder("telsrvd_dial_plan_bench"))
        return;
    build_tables();
    init_setting_defaults();
    int domain = create_row(domains, false);
    set(domains, domain, domains_name, S("pbx.example"), false, false);
    set(domains, domain, domains_country_code, S("49"), false, false);
    set(domains, domain, domains_area_code, S("030"), false, false);
    caller = to_int(create_user(domain, 0, { S("100") }, S("extensions"), 1, 1));
    int trunk = create_row(trunks, false);
    set(trunks, trunk, trunks_domain, str_from_int(domain), false, false);
    set(trunks, trunk, trunks_name, S("Carrier"), false, false);
    set(trunks, trunk, trunks_type, S("gateway"), false, false);
    set(trunks, trunk, trunks_reg_registrar, S("a.example"), false, false);
    plan = create_row(dial_plan, false);
    set(dial_plan, plan, dial_plan_name, S("Bench"), false, false);
    set(dial_plan, plan, dial_plan_domain, str_from_int(domain), false, false);
    for (int i = 0; i < ENTRIES; i++) {
        int entry = create_row(dial_plan_entry, false);
        set(dial_plan_entry, entry, dial_plan_entry_id, str_from_int(plan), false, false);
        set(dial_plan_entry, entry, dial_plan_entry_preference, str_from_int(10 * i), false, false);
        set(dial_plan_entry, entry, dial_plan_entry_trunk, str_from_int(trunk), false, false);
        set(dial_plan_entry, entry, dial_plan_entry_pattern, S(our_pattern(rule_of(i)).c_str()), false,
            false);
    }
    logging_active = 1;
    set_log_length(1000);
    set_log_echo(false);
}

std::string translate(const char* number)
{
    int trunk = 0, preference = 0;
    bool loopback = false;
    str destination, line;
    if (evaluate_dial_plan(plan, 1, caller, S(number), 0, trunk, destination, preference, INT_MIN,
                           loopback, line) != DIAL_PLAN_TRUNK)
        return "";
    return std::string(str_peek(destination), static_cast<size_t>(string_length(destination)));
}

const char* const numbers[] = { "0891234567", "0130555123", "91331234" };

void BM_Evaluate(benchmark::State& state)
{
    setup();
    const char* number = numbers[state.range(0)];
    set_log_level(LOG_TRUNK, S(state.range(1) ? "5" : "0"));
    str subject = S(number);
    for (auto _ : state) {
        int trunk = 0, preference = 0;
        bool loopback = false;
        str destination, line;
        int result = evaluate_dial_plan(plan, 1, caller, subject, 0, trunk, destination, preference,
                                        INT_MIN, loopback, line);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::string(number) + (state.range(1) ? " log 5" : " log off"));
}
BENCHMARK(BM_Evaluate)->ArgsProduct({ { 0, 1, 2 }, { 1, 0 } });

// db_text escapes ':' and '\' in values.
std::string db_text(const std::string& value)
{
    std::string out;
    for (char c : value) {
        if (c == ':' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// Kamailio's dialplan rows: match_op 1 (an expression) on the whole number,
// the destination the trunk entry builds from what the number's tail or
// group holds.
void print_kamailio_table()
{
    printf("id(int,auto) dpid(int) pr(int) match_op(int) match_exp(string) match_len(int) "
           "subst_exp(string) repl_exp(string) attrs(string)\n");
    for (int i = 0; i < ENTRIES; i++) {
        rule r = rule_of(i);
        std::string match = r.simple ? "^" + r.prefix + "(.*)$" : "^(" + r.prefix + "[0-9]*)$";
        printf("%d:1:%d:1:%s:0:%s:%s:bench\n", i + 1, 10 * i, db_text(match).c_str(), db_text(match).c_str(),
               db_text("sip:\\1@a.example;user=phone").c_str());
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "--kamailio-table") == 0) {
        print_kamailio_table();
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "--translate") == 0) {
        setup();
        set_log_level(LOG_TRUNK, S("0"));
        printf("%s\n", translate(argv[2]).c_str());
        return 0;
    }
    return run_benchmarks_in_steady_state(argc, argv);
}
