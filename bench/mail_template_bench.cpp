// The voicemail mail's template (about 3 KB of HTML with a style block,
// 25 variables, sections on two of them, a header for the subject and one
// for the SMS text) rendered by render_mail_template, against python's
// string.Template substituting the same text with ${name} placeholders
// (bench/mail_template_peer.py) in the same run. Counters of one
// iteration: renders_per_s, python_renders_per_s and ratio (ours /
// python).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/scratch_folder.h"
#include "config/config_install.h"
#include "config/settings.h"
#include "core/shell_test_util.h"
#include "core/test_util.h"
#include "features/email/mail_template.h"
#include "runtime/log.h"
#include "store/schema.h"

namespace {

// Used on both sides: as the length of the timed loop here and as the last argument of the python
// script.
constexpr int RENDERS = 20000;

// The position matters as well as the name: it decides whether the template's table row escapes
// the value, and it is part of the value that variables() makes.
const char* const names[25] = {
    "from", "from_name", "to", "to_name", "domain", "date", "time", "duration", "msg_id",
    "mailbox", "new_count", "old_count", "urgent", "caller_number", "caller_city",
    "caller_country", "language", "web_url", "play_url", "delete_url", "keep_url",
    "account_id", "extension", "system_name", "footer_note",
};

// The template in both forms: ours with directives, python's with ${name}
// where ours writes a variable.
struct template_pair {
    std::string ours, python;
};

// Builds both texts in step. What goes through both() or var() lands in each of them, while header
// and section directives are added to ours alone, so python's text always contains the sections'
// paragraphs.
template_pair voicemail_template()
{
    template_pair t;
    auto both = [&t](const std::string& text) {
        t.ours += text;
        t.python += text;
    };
    // var("from", false) adds "{ssi variable from}" to ours and "${from}" to python's; with true,
    // ours gets "{ssi htmvar from}" and python's is unchanged.
    auto var = [&t](const std::string& name, bool escaped) {
        t.ours += std::string("{ssi ") + (escaped ? "htmvar " : "variable ") + name + "}";
        t.python += "${" + name + "}";
    };
    t.ours += "{ssi header Subject}";
    both("New voicemail from ");
    var("from_name", false);
    t.ours += "{ssi header}{ssi header sms}";
    both("Voicemail from ");
    var("from", false);
    t.ours += "{ssi header}";
    // Shared text must not contain a dollar sign, which string.Template reads as the start of a
    // placeholder. The braces of the style block are plain text to it.
    both("<html><head><title>Voicemail</title><style>\n"
         "body {font-family: Arial, sans-serif; font-size: 12px; color: #333;}\n"
         "table {border-collapse: collapse; width: 100%;}\n"
         "td {padding: 4px 8px; border-bottom: 1px solid #ddd;}\n"
         ".label {font-weight: bold; width: 30%;}\n"
         ".banner {background: #f4f4f4; padding: 12px;}\n"
         "</style></head><body><div class=\"banner\"><h2>You have a new voicemail</h2></div>\n"
         "<table>\n");
    // Every third variable, starting with the first, is written plain and the others escaped: 9
    // plain and 16 escaped.
    for (int i = 0; i < 25; i++) {
        both("<tr><td class=\"label\">");
        both(names[i]);
        both("</td><td>");
        var(names[i], i % 3 != 0);
        both("</td></tr>\n");
    }
    t.ours += "{ssi start urgent true}";
    both("<p style=\"color: red\">This message is marked urgent.</p>\n");
    t.ours += "{ssi stop urgent true}{ssi start new_count 0}";
    both("<p>Messages waiting: ");
    var("new_count", false);
    both(" new, ");
    var("old_count", false);
    both(" heard.</p>\n");
    t.ours += "{ssi stop new_count 0}";
    both("<p><a href=\"");
    var("play_url", false);
    both("\">Play</a> | <a href=\"");
    var("delete_url", false);
    both("\">Delete</a> | <a href=\"");
    var("keep_url", false);
    both("\">Keep</a></p>\n<p class=\"footer\">");
    var("footer_note", true);
    both("</p></body></html>\n");
    return t;
}

// Each value names its position, such as "value 3 of to_name". Two are then replaced.
template_vars variables()
{
    template_vars v;
    for (int i = 0; i < 25; i++)
        v[from_std(names[i])] = from_std("value " + std::to_string(i) + " of " + names[i]);
    // Has to equal the word in the "start urgent true" directive, which the generated "value 12 of
    // urgent" would not.
    v[from_std("urgent")] = from_std("true");
    // Contains characters that HTML escaping changes. The template writes this variable once
    // plain, in the table, and once escaped, in the footer.
    v[from_std("footer_note")] = from_std("Sent by <the PBX> & friends");
    return v;
}

void BM_VoicemailTemplateAgainstStringTemplate(benchmark::State& state)
{
    // A value already in the environment is kept; otherwise the source folder known at build time
    // is used.
    if (getenv("TELSRVD_SOURCE") == nullptr)
        setenv("TELSRVD_SOURCE", TELSRVD_SOURCE_DIR, 1);
    // Static, so the folder is entered only once even if the library calls this function again.
    static bool ready = enter_scratch_folder("mail_template_bench");
    if (!ready) {
        state.SkipWithError("no scratch folder");
        return;
    }
    build_tables();
    init_setting_defaults();
    config_install();
    logging_active = 0;
    template_pair t = voicemail_template();
    template_vars v = variables();
    const str text = from_std(t.ours);
    const str name = from_std("email_voicemail.htm");
    size_t bytes = 0;
    double ours = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < RENDERS; i++) {
            // Each render gets a full set of variables and an empty header list, so nothing
            // carries over from the one before. The cost of the copy is part of our figure.
            template_vars copy = v;
            mail_header_list headers;
            str html = render_mail_template(text, 0, copy, name, headers);
            bytes = static_cast<size_t>(string_length(html));
            benchmark::DoNotOptimize(html);
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ours = RENDERS / seconds;
    }
    // The unnamed stream closes at the end of this statement, so the file is complete before
    // python starts. The named one below needs its close() for the same reason.
    std::ofstream("python.txt", std::ios::binary) << t.python;
    std::ofstream vars_file("variables.txt", std::ios::binary);
    // One line per variable with a tab between name and value, which works because no value here
    // contains a tab or a line break.
    for (const auto& [key, value] : v)
        vars_file << to_std(key) << "\t" << to_std(value) << "\n";
    vars_file.close();
    std::string out = run_checked("/usr/bin/python3 " + source_path("bench/mail_template_peer.py") +
                                  " python.txt variables.txt " + std::to_string(RENDERS));
    double peer = 0;
    // The script's output has to begin with "seconds " (8 characters) and a number: "seconds 0.5"
    // gives 20000 / 0.5 = 40,000 renders per second. With other output peer stays 0, and the ratio
    // below is reported as 0 and not divided by zero.
    if (out.rfind("seconds ", 0) == 0)
        peer = RENDERS / std::stod(out.substr(8));
    state.counters["renders_per_s"] = ours;
    state.counters["python_renders_per_s"] = peer;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["html_bytes"] = static_cast<double>(bytes);
}
// One iteration is enough, since it already contains all the renders, and the python script then
// runs once too.
BENCHMARK(BM_VoicemailTemplateAgainstStringTemplate)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
