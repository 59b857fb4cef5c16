// 1,000 mails through the queue to an aiosmtpd sink on loopback: mails per
// second from the first schedule_email to the last accepted mail (each
// stored as a row, delivered over a connection of its own as the queue
// does, then deleted), against python's smtplib sending the same mails to
// the same sink over one connection. The sink is
// features/email/testdata/smtp_peer.py; the figures are counters of one
// iteration: mails_per_s, smtplib_mails_per_s and ratio (ours / smtplib).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "bench/scratch_folder.h"
#include "config/config_install.h"
#include "config/settings.h"
#include "features/email/mail_queue.h"
#include "net/tunnel_test_util.h"
#include "runtime/log.h"
#include "runtime/pollset.h"
#include "runtime/process_counters.h"
#include "runtime/socket_test_util.h"
#include "store/schema.h"

namespace {

constexpr int MAILS = 1000;
constexpr int BODY_BYTES = 2048;

email_message bench_mail(int n)
{
    email_message m;
    std::string to = "<bench" + std::to_string(n) + "@example.com>";
    m.envelope.push_back({ str_from_cstr("From"), str_from_cstr("<pbx@example.com>") });
    m.envelope.push_back({ str_from_cstr("To"), str_from_cstr(to.c_str()) });
    m.to.push_back(str_from_cstr(to.c_str()));
    m.headers.push_back({ str_from_cstr("Subject"), str_from_cstr("bench") });
    // Base64 lines as the mail bodies have them (RFC 5321 4.5.3.1.6 limits a
    // line to 1000 bytes).
    std::string body;
    while (body.size() + 74 <= BODY_BYTES)
        body += std::string(72, 'x') + "\r\n";
    m.body = str_from_bytes(body.data(), static_cast<int64_t>(body.size()));
    return m;
}

void BM_QueueToSinkAgainstSmtplib(benchmark::State& state)
{
    // The scripts are found through the checkout; the scratch folder moves
    // the working directory away from it.
    if (getenv("TELSRVD_SOURCE") == nullptr)
        setenv("TELSRVD_SOURCE", TELSRVD_SOURCE_DIR, 1);
    static bool ready = enter_scratch_folder("email_queue_bench");
    if (!ready || system("/usr/bin/python3 -c 'import aiosmtpd' >/dev/null 2>&1") != 0) {
        state.SkipWithError("no scratch folder or no python3-aiosmtpd");
        return;
    }
    build_tables();
    init_setting_defaults();
    config_install();
    // EMAIL_BENCH_LOG=1 shows the mail lines on standard error.
    logging_active = getenv("EMAIL_BENCH_LOG") != nullptr ? 1 : 0;
    set_log_echo(logging_active == 1);
    set_log_level(LOG_EMAIL, str_from_cstr("9"));
    tunnel_test::peer_process sink;
    sink.interpreter = "/usr/bin/python3";
    sink.script = "features/email/testdata/smtp_peer.py";
    int port = free_loopback_port(SOCK_STREAM);
    if (!sink.start({ "sink", "127.0.0.1", std::to_string(port), "--quiet" }) ||
        sink.wait_line("ready").empty()) {
        state.SkipWithError("the sink did not start");
        return;
    }
    const str server = str_from_cstr(("127.0.0.1:" + std::to_string(port)).c_str());
    double ours = 0;
    for (auto _ : state) {
        emails_sent.store(0);
        auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < MAILS; n++)
            schedule_email(smtp_connection_for(server), bench_mail(n));
        while (counter_value(emails_sent) < MAILS) {
            pollset set;
            pollset_init(set);
            smtp_clients_poll_add(set);
            pollset_wait(set, 100);
            smtp_clients_poll_serve(set, 0);
            sink.read_available(0);
            sink.lines.clear();
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ours = MAILS / seconds;
    }
    std::string out = run_checked("/usr/bin/python3 " + source_path("features/email/testdata/smtp_peer.py") +
                                  " smtplib 127.0.0.1 " + std::to_string(port) + " " +
                                  std::to_string(MAILS) + " " + std::to_string(BODY_BYTES));
    double peer = 0;
    if (out.rfind("seconds ", 0) == 0)
        peer = MAILS / std::stod(out.substr(8));
    state.counters["mails_per_s"] = ours;
    state.counters["smtplib_mails_per_s"] = peer;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    smtp_connections_clear();
}
BENCHMARK(BM_QueueToSinkAgainstSmtplib)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
