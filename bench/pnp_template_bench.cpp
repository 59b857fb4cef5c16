// A vendor-style provisioning file (about 4 KB of XML, 150 placeholders:
// request values, a loop over the phone's 4 accounts, conditions, no
// address book) expanded by pnp_expand_template, against jinja2 rendering
// the same file from its own compiled template (bench/pnp_template_peer.py)
// in the same run; both results must be the same bytes. Counters of one
// iteration: files_per_s, jinja2_files_per_s, ratio (ours / jinja2),
// template_bytes, placeholders.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/scratch_folder.h"
#include "config/accounts.h"
#include "config/config_install.h"
#include "config/settings.h"
#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "provisioning/pnp_records.h"
#include "runtime/log.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

// Expansions in one timed pass. The same number goes to the peer script as its third argument, so
// both rates divide an equal amount of work by their seconds.
constexpr int FILES = 20000;
// Number of plain p0 to p127 values. Both the template and the request loop over it, so the two
// stay in step.
constexpr int VALUES = 128;

// jinja2 names cannot hold '-'.
std::string jinja_name(std::string name)
{
    // The argument is a copy, so the caller keeps "user-agent" while the jinja2 side gets
    // "user_agent". Tags and JSON keys must both pass through here, or jinja2 would look up a name
    // that was never defined.
    for (char& c : name)
        if (c == '-')
            c = '_';
    return name;
}

// One template written in both syntaxes, with the number of tags as they stand in the text; a tag
// inside the loop counts once, not once per account.
struct template_pair {
    std::string ours, jinja;
    int placeholders = 0;
};

// Builds both texts side by side: literal XML goes through "both", so it cannot drift apart, and
// only the tags differ. The final byte comparison depends on this.
template_pair phone_template()
{
    template_pair t;
    auto both = [&t](const std::string& text) {
        t.ours += text;
        t.jinja += text;
    };
    // One placeholder in each syntax.
    auto tag = [&t](const std::string& ours, const std::string& jinja) {
        t.ours += ours;
        t.jinja += jinja;
        // Control tags count too: 128 values, 4 for the condition, 5 for the loop and 13 status
        // fields make 150.
        t.placeholders++;
    };
    both("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<settings>\n <phone-settings>\n");
    for (int i = 0; i < VALUES; i++) {
        std::string n = std::to_string(i);
        both("  <p" + n + ">");
        tag("{get p" + n + "}", "{{ p" + n + " }}");
        both("</p" + n + ">\n");
    }
    // The request sets model to "D3", so the first test fails and the elif branch supplies the 6
    // keys. No tag of the condition or the loop is followed directly by a line end, so the bytes
    // do not hang on how an engine trims one.
    tag("{if model == \"D7\"}", "{% if model == \"D7\" %}");
    both("  <keys>12</keys>\n");
    tag("{elif model == \"D3\"}", "{% elif model == \"D3\" %}");
    both("  <keys>6</keys>\n");
    tag("{else}", "{% else %}");
    both("  <keys>0</keys>\n");
    tag("{fi}", "{% endif %}");
    both(" </phone-settings>\n <lines>\n");
    // These bounds stand against a jinja2 loop over the 4 accounts. A different number of accounts
    // needs different bounds here, or the two outputs no longer match.
    tag("{loop-start 1 5}", "{% for a in accounts %}");
    both("  <line idx=\"");
    // loop.index counts from 1 in jinja2, so the lines are numbered 1 to 4.
    tag("{lc}", "{{ loop.index }}");
    both("\" name=\"");
    tag("{get display_name}", "{{ a.display_name }}");
    both("\" user=\"");
    tag("{get first_name}", "{{ a.first_name }}");
    both("\"/>\n");
    tag("{loop-end}", "{% endfor %}");
    both(" </lines>\n <status>\n");
    // Each name here needs a value in the benchmark below, where "model" is added apart from the
    // rest.
    for (const char* name : { "mac", "model", "version", "host", "http_host", "user-agent", "vendor", "mac_text",
                              "tz", "lang", "lines_count", "ntp", "dst" }) {
        both("  <s n=\"" + std::string(name) + "\">");
        tag("{get " + std::string(name) + "}", "{{ " + jinja_name(name) + " }}");
        both("</s>\n");
    }
    both(" </status>\n</settings>\n");
    return t;
}

// Only the double quote is escaped: a"b becomes "a\"b". Strings passed in must hold no backslash
// or control character; those built below hold none.
std::string json_text(const std::string& s)
{
    std::string out = "\"";
    for (char c : s)
        out += c == '"' ? std::string("\\\"") : std::string(1, c);
    return out + "\"";
}

void BM_PhoneTemplateAgainstJinja2(benchmark::State& state)
{
    // A value already in the environment wins; the compiled-in directory is the fallback.
    if (getenv("TELSRVD_SOURCE") == nullptr)
        setenv("TELSRVD_SOURCE", TELSRVD_SOURCE_DIR, 1);
    // Being static, the change of folder happens once per process. The relative file names used
    // further down all land in that folder.
    static bool ready = enter_scratch_folder("pnp_template_bench");
    if (!ready) {
        state.SkipWithError("no scratch folder");
        return;
    }
    build_tables();
    init_setting_defaults();
    config_install();
    logging_active = 0;
    int domain = create_row(domains, false);
    set(domains, domain, domains_name, from_std("pbx.example"), true, false);
    std::vector<int> accounts;
    std::string jinja_accounts = "[";
    for (int i = 0; i < 4; i++) {
        std::string name = std::to_string(40 + i);
        int account = to_int(create_user(domain, 0, { from_std(name) }, from_std("extensions"), 1, 1));
        set(users, account, users_id, str_from_int(create_row(extensions, false)), true, false);
        set_account_setting(account, from_std("display_name"), from_std("Line " + name));
        set_account_setting(account, from_std("first_name"), from_std("Desk" + name));
        accounts.push_back(account);
        jinja_accounts += std::string(i ? "," : "") + "{\"display_name\":\"Line " + name + "\",\"first_name\":\"Desk" +
                          name + "\"}";
    }
    jinja_accounts += "]";

    pnp_request_parameters request;
    std::string jinja_vars = "{\"accounts\":" + jinja_accounts;
    // Gives one value to both sides, changing only the key for jinja2. The leading comma is right
    // because "accounts" already stands first in the object.
    auto add = [&](const std::string& name, const std::string& value) {
        request[from_std(name)] = from_std(value);
        jinja_vars += "," + json_text(jinja_name(name)) + ":" + json_text(value);
    };
    // The values run from "value-0" to "value-889", all different, so a value put in the wrong
    // place shows up in the comparison.
    for (int i = 0; i < VALUES; i++)
        add("p" + std::to_string(i), "value-" + std::to_string(i * 7));
    for (const char* name : { "mac", "version", "host", "http_host", "user-agent", "vendor", "mac_text", "tz", "lang",
                              "lines_count", "ntp", "dst" })
        add(name, std::string("text of ") + name);
    add("model", "D3");
    jinja_vars += "}";

    template_pair t = phone_template();
    // Converted once, ahead of the clock, so the loop does not pay for it.
    const str text = from_std(t.ours);
    const str file = from_std("phone.xml");
    const str encoding = from_std("xml");
    std::string result;
    double ours = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < FILES; i++) {
            // The request's parameters are the HTTP entry's; the body
            // only reads them, as jinja2 reads its dict.
            pnp_secret_ranges secrets;
            str out = pnp_expand_template(domain, text, file, encoding, accounts, request, 1, secrets);
            benchmark::DoNotOptimize(out);
            // One result is enough for the comparison; copying each of them would add to the
            // measured time.
            if (i == 0)
                result = to_std(out);
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Assigned, not summed: 20000 files in 2 seconds give 10000 per second.
        ours = FILES / seconds;
    }
    // The unnamed streams close at the end of their statements, so both files are complete before
    // Python opens them.
    std::ofstream("jinja.txt", std::ios::binary) << t.jinja;
    std::ofstream("variables.json", std::ios::binary) << jinja_vars;
    std::string out = run_checked("/usr/bin/python3 " + source_path("bench/pnp_template_peer.py") +
                                  " jinja.txt variables.json " + std::to_string(FILES) + " jinja_out.txt");
    double peer = 0;
    // A prefix test: "seconds 0.5" gives 40000 files per second. Other output leaves the peer at
    // 0, and the ratio is then reported as 0 instead of dividing by it.
    if (out.rfind("seconds ", 0) == 0)
        peer = FILES / std::stod(out.substr(8));
    std::ifstream in("jinja_out.txt", std::ios::binary);
    std::stringstream theirs;
    theirs << in.rdbuf();
    // The counters are set only after this test, so no rate is reported for outputs that differ.
    if (theirs.str() != result) {
        state.SkipWithError("the two files differ");
        std::ofstream("ours_out.txt", std::ios::binary) << result;
        return;
    }
    state.counters["files_per_s"] = ours;
    state.counters["jinja2_files_per_s"] = peer;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["template_bytes"] = static_cast<double>(t.ours.size());
    state.counters["placeholders"] = t.placeholders;
    state.counters["file_bytes"] = static_cast<double>(result.size());
}
// One iteration already covers all the files. Without the fixed count the library could call the
// function again with larger counts, repeating the setup and the Python run.
BENCHMARK(BM_PhoneTemplateAgainstJinja2)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
