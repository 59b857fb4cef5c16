// libFuzzer target for the dial plan: the input, up to 4 KiB of any bytes,
// is the dialled number of a caller whose plan holds 50 entries, simple
// patterns (with digit sets, area code groups and alternatives) and
// regular expressions, of every kind (forbid, extension, loopback, three
// trunks, one of them disabled and one registering), with service flags.
// Each input is evaluated afresh, then failed over from the entry that
// took it, up to three times (bound to a CO line when its length is odd),
// and its entry code is looked up. Nothing may crash, read out of bounds or run away;
// ASan, UBSan and libFuzzer's time-out catch them.
//
// Build with `make fuzz` (clang, ASan and UBSan); run with
// build/fuzz/dial_plan_fuzz -max_len=4096 -len_control=0 -max_total_time=600 -timeout=10 scratch/
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "calls/presence/presence_hooks.h"
#include "calls/trunks/agent_dial_plans.h"
#include "calls/trunks/area_codes.h"
#include "calls/trunks/dial_plan.h"
#include "config/accounts.h"
#include "config/config_install.h"
#include "config/settings.h"
#include "core/str_literal.h"
#include "runtime/log.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {


int row(table& t, std::initializer_list<std::pair<const table_column*, const char*>> cells)
{
    int id = create_row(t, false);
    for (const auto& [column, value] : cells)
        set(t, id, *column, S(value), false, false);
    return id;
}

const char* const patterns[] = {
    "0*", "00*", "0900*", "1[0-9][0-9]", "[2-8]xxxxxx", "*", "112|110", "+*", "[city]*",
    "0[city]xxxx|00[cc]*", "9*", "x", "xx|xxx", "[0-9]*", "1|2|3|4", "*6*", "0[1-9]*", "011*",
    "[mobile]xxxxxxx", "#*", "", "01[5-7]x*", "[city][city]", "0xxxxxxxxxx", "x*",
    "(040[0-9]+)", "^(00[0-9]+)@", "^\\+?([0-9]+)@.*", "([0-9]*)", "(.*)", "^(1[0-9]{2})@",
    "((a|b)*)*c", "(x+x+)+y", "^([^@]*)@(.*)$", "[[:digit:]]+", "(0)(1)(2)(3)(4)(5)(6)(7)(8)(9)",
    "\\", "(", "[", "a{2,}", "^$", "(.*)(.*)(.*)@", "^0([1-9][0-9]*)@pbx", "(?i)ABC", "([0-9]+)\\1",
    ".{0,4000}", "^(\\*[0-9]+)@", "(\\d+)", "$^", "((((((((((x))))))))))",
};
const char* const replacements[] = {
    "", "*", "+49*", "0*", "sip:\\1@\\r;user=phone", "\\1", "sip:\\1@\\r;line=\\c", "\\d\\x\\y\\z",
    "\\9\\8\\0", "sip:\\2@\\1", "+*", "tel:\\1", "sip:*@\\r", "\\", "\\\\", "\\c\\c\\c",
};
const char* const kinds[] = { "-", "+", "*", "7", "8", "9", "7", "9", "x", "" };

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The tables load from and write to the current folder: they are made
    // in a scratch folder of their own, so that rows an earlier run left
    // never move the ids below. libFuzzer reads its corpus relative to the
    // folder it started in, so that one comes back.
    char here[4096];
    if (getcwd(here, sizeof here) == nullptr)
        abort();
    static std::string scratch;
    scratch = "/tmp/dial_plan_fuzz." + std::to_string(getpid());
    mkdir(scratch.c_str(), 0700);
    if (chdir(scratch.c_str()) != 0)
        abort();
    atexit([] { std::filesystem::remove_all(scratch); });
    build_tables();
    init_setting_defaults();
    config_install();
    logging_active = 1;
    for (int c = 0; c < LOG_CATEGORY_COUNT; c++)
        set_log_level(c, S("9"));
    set_log_length(64);
    set_log_echo(false);
    load_area_codes(S("<codes><area name=\"city\" description=\"c\">1234 30 40 89</area>"
                      "<area name=\"cc\" description=\"c\">49 44 1</area>"
                      "<area name=\"mobile\" description=\"m\">015 016 0171</area></codes>"));

    int domain = row(domains, { { &domains_name, "pbx.example" }, { &domains_country_code, "49" },
                                { &domains_area_code, "030" } });
    row(domain_alias, { { &domain_alias_domain, "1" }, { &domain_alias_name, "pbx.example" } });
    int caller = to_int(create_user(domain, 0, { S("100") }, S("extensions"), 1, 1));
    set(users, caller, users_param1, S("p\\1"), false, false);
    create_user(domain, 0, { S("101") }, S("extensions"), 1, 1);
    create_user(domain, 0, { S("+4930555") }, S("extensions"), 1, 1);
    for (int t = 1; t <= 9; t++)
        row(trunks, { { &trunks_domain, "1" }, { &trunks_name, "Trunk" } });
    set(trunks, 7, trunks_reg_registrar, S("a.example"), false, false);
    set(trunks, 8, trunks_dis, S("true"), false, false);
    set(trunks, 9, trunks_type, S("register"), false, false);
    set(trunks, 9, trunks_status, S("200"), false, false);
    set(trunks, 9, trunks_outbound_proxy, S("b.example"), false, false);
    set(trunks, 7, trunks_send_email, S("true"), false, false);
    for (int trunk : { 7, 7, 9 }) {
        int line = row(colines, {});
        set(colines, line, colines_trunk, str_from_int(trunk), false, false);
        int account = to_int(create_user(domain, 0, { str_from_int(900 + line) }, S("colines"), 1, 1));
        set(users, account, users_id, str_from_int(line), false, false);
    }
    int plan = row(dial_plan, { { &dial_plan_name, "Fuzz" }, { &dial_plan_domain, "1" } });
    set(domains, domain, domains_default_dialplan, str_from_int(plan), false, false);
    const int pattern_count = sizeof patterns / sizeof patterns[0];
    const int replacement_count = sizeof replacements / sizeof replacements[0];
    const int kind_count = sizeof kinds / sizeof kinds[0];
    for (int i = 0; i < 50; i++) {
        int entry = row(dial_plan_entry, {});
        set(dial_plan_entry, entry, dial_plan_entry_id, str_from_int(plan), false, false);
        set(dial_plan_entry, entry, dial_plan_entry_preference, str_from_int(i / 2 * 10 - 100), false,
            false);
        set(dial_plan_entry, entry, dial_plan_entry_trunk, S(kinds[i % kind_count]), false, false);
        set(dial_plan_entry, entry, dial_plan_entry_pattern, S(patterns[i % pattern_count]), false,
            false);
        set(dial_plan_entry, entry, dial_plan_entry_replacement,
            S(replacements[(i * 7) % replacement_count]), false, false);
        set(dial_plan_entry, entry, dial_plan_entry_cmc, S(i % 3 == 0 ? "p" : ""), false, false);
        if (i % 11 == 5)
            set(dial_plan_entry, entry, dial_plan_entry_sf, S(i % 2 ? "3" : "1"), false, false);
    }
    presence_hooks.service_flag_state = [](int account) { return S(account == 3 ? "true" : "false"); };
    if (chdir(here) != 0)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    str number = str_from_bytes(data, static_cast<int64_t>(size));
    // Odd lengths call bound to the line of trunk 7.
    int coline = static_cast<int>(size & 1);
    {
        int start = INT_MIN;
        for (int round = 0; round < 4; round++) {
            int trunk = 0, preference = 0;
            bool loopback = false;
            str destination, line, cmc;
            int result = evaluate_dial_plan(1, 1, 1, number, coline, trunk, destination, preference,
                                            start, loopback, line, &cmc);
            if (result != DIAL_PLAN_TRUNK)
                break;
            // A failover only ever moves on.
            if (preference <= start)
                __builtin_trap();
            start = preference;
        }
        dial_plan_cmc(1, number, coline);
    }
    return 0;
}
