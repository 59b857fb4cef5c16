// The load sampler on the control queue's fake clock: the ring, the
// 6-minute figures, the profiler switch, and what the metrics report and
// the public-address poll send to a python3 sink on the loopback.
#include "services/load_sampling.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/files.h"
#include "core/ip_address.h"
#include "core/setting_names.h"
#include "core/shell_test_util.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "net/interfaces.h"
#include "net/web_client.h"
#include "net/web_client_table.h"
#include "runtime/log_test_util.h"
#include "runtime/pollset.h"
#include "runtime/process_counters.h"
#include "runtime/profiler.h"
#include "runtime/socket_test_util.h"
#include "runtime/startup_options.h"
#include "runtime/timer.h"
#include "runtime/timer_test_util.h"
#include "runtime/trace_mutex.h"
#include "services/public_address.h"
#include "services/stats_series.h"
#include "store/schema.h"

namespace {

int64_t now_ns = 1000000000;
int64_t fake_clock() { return now_ns; }

std::vector<int> loads;
size_t load_at = 0;
int next_load() { return load_at < loads.size() ? loads[load_at++] : loads.back(); }

// The python3 sink: one JSON line per request it got.
struct http_sink {
    pid_t pid = -1;
    int out = -1;
    int port = 0;
    std::string pending;

    bool start(const std::string& answer)
    {
        port = free_loopback_port(SOCK_STREAM);
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            return false;
        std::string script = source_path("services/http_sink_test.py");
        std::string port_text = std::to_string(port);
        fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            dup2(p[1], 1);
            execlp("python3", "python3", script.c_str(), port_text.c_str(), answer.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(p[1]);
        out = p[0];
        return read_line(120000) == "ready";
    }
    // The next line, "" when none came within the bound.
    std::string read_line(int timeout_ms)
    {
        for (;;) {
            size_t nl = pending.find('\n');
            if (nl != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return line;
            }
            pollfd f = { out, POLLIN, 0 };
            if (poll(&f, 1, timeout_ms) <= 0)
                return "";
            char buffer[4096];
            ssize_t n = read(out, buffer, sizeof buffer);
            if (n <= 0)
                return "";
            pending.append(buffer, static_cast<size_t>(n));
        }
    }
    bool has_line(int wait_ms)
    {
        if (pending.find('\n') != std::string::npos)
            return true;
        pollfd f = { out, POLLIN, 0 };
        return poll(&f, 1, wait_ms) > 0;
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
    ~http_sink()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0)
            close(out);
    }
};

// Runs the HTTP client until the sink has a line and the answer came back
// (done() true), or the generous bound runs out.
template <class F> void pump_until(http_sink& sink, F done)
{
    pollset set;
    for (int i = 0; i < 2400 && !(sink.has_line(0) && done()); i++) {
        pollset_clear(set);
        web_clients_poll_add(set);
        pollset_wait(set, 50);
        web_clients_poll_serve(set, 0);
    }
}

class LoadSampling : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        fs::remove_all("load_sampling_scratch");
        fs::create_directories("load_sampling_scratch");
        fs::current_path("load_sampling_scratch");
        log_capture_all();
        build_tables();
        init_setting_defaults();
        mutex_lock(ctrl_run_mutex, "LoadSampling", 1);
        ctrl_timer_queue.clock = fake_clock;
        set_load_source(next_load);
        loads = { 0 };
        load_at = 0;
        web_clients_clear();
        public_ip_reset();
        series_clear(stats_series_by_name(S("cpu_max")));
        series_clear(stats_series_by_name(S("cpu_avg")));
        profiling_threshold = 1000;
    }
    void TearDown() override
    {
        web_clients_clear();
        set_load_source(nullptr);
        profiling_stats();
        profiling_threshold = 1000;
        stop_cpu_sampling();
        ctrl_timer_queue.clock = clock_now_ns;
        for (int s : { SETTING_RELIC_LICENSE_KEY, SETTING_RELIC_METRICS_URL, SETTING_IP_PUBLIC_IP_SERVICE_URL,
                       SETTING_IP_PUBLIC_IP_INTERVAL, SETTING_SYS_NAME })
            ctrl_write_registry(s, setting_default(s), false);
        mutex_unlock(ctrl_run_mutex, "LoadSampling", 2);
        std::filesystem::current_path("..");
    }
    static str setting_default(int index)
    {
        if (index == SETTING_RELIC_METRICS_URL)
            return S("https://platform-api.newrelic.com");
        if (index == SETTING_IP_PUBLIC_IP_INTERVAL)
            return S("300");
        return str();
    }
    // Moves the fake clock on, running every control timer due.
    static void advance_s(int seconds)
    {
        timer_test::advance_to(ctrl_timer_queue, now_ns, now_ns + seconds * 1000000000LL, [] {
            int64_t at;
            uint32_t sequence;
            while (delay(ctrl_timer_queue, at, sequence) == 0)
                next(ctrl_timer_queue);
        });
    }
    // Requests the HTTP client was given for the sink so far.
    static int requested(const http_sink& sink)
    {
        std::string counts = to_std(web_requests_size());
        std::string key = " 127.0.0.1:" + std::to_string(sink.port) + ":";
        size_t at = counts.find(key);
        return at == std::string::npos ? 0 : std::stoi(counts.substr(at + key.size()));
    }
    static int32_t last(const char* series)
    {
        stats_series& s = stats_series_by_name(S(series));
        return s.write_index == 0 ? -1 : s.values[(s.write_index - 1) % STATS_SLOTS];
    }
};

} // namespace

TEST_F(LoadSampling, SixMinuteFiguresOnAFixedGrid)
{
    loads = { 10, 20 };
    for (int i = 0; i < 118; i++)
        loads.push_back(30);
    loads.push_back(7);
    start_cpu_sampling();
    advance_s(2);
    EXPECT_EQ(load_at, 0u) << "the first sample comes 3 s after the start";
    advance_s(1);
    EXPECT_EQ(load_at, 1u);
    EXPECT_EQ(cpu_last_sample(), 10);
    advance_s(3 * 118);
    EXPECT_EQ(last("cpu_max"), -1) << "nothing before the 120th sample";
    advance_s(3);
    EXPECT_EQ(load_at, 120u);
    EXPECT_EQ(cpu_load_ring.index, 0);
    EXPECT_EQ(cpu_last_sample(), 30) << "entry 119 just after the wrap";
    EXPECT_EQ(last("cpu_max"), 30);
    EXPECT_EQ(last("cpu_avg"), 30) << "(3570 + 60) / 120";
    advance_s(3);
    EXPECT_EQ(load_at, 121u);
    EXPECT_EQ(cpu_load_ring.index, 1);
}

TEST_F(LoadSampling, ProfilerFollowsTheThreshold)
{
    static const struct {
        int threshold, load;
        bool running;
    } rows[] = {
        { 50, 60, true }, { 50, 50, false }, { 50, 0, false }, { -1, 0, false }, { 50, 101, false }, { 1000, 99, false },
    };
    start_cpu_sampling();
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.threshold) + "/" + std::to_string(r.load));
        profiling_threshold = r.threshold;
        loads = { r.load };
        load_at = 0;
        advance_s(3);
        EXPECT_EQ(profiling_running(), r.running);
    }
}

TEST_F(LoadSampling, ComponentJsonKeysInOrder)
{
    metrics_figures f = { 360, 3570, 120, 30, 10, 100000, 3600, 720 };
    std::string json = to_std(metrics_component_json(S("Lab \"A\""), f));
    EXPECT_EQ(json.rfind("{\"name\":\"Lab \\\"A\\\"\",\"guid\":\"com.orvik.pbx\",\"duration\":360,\"metrics\":{"
                         "\"Component/Traffic/SIP[packets/sec]\":600,\"Component/Traffic/HTTP[packets/sec]\":120,"
                         "\"Component/Load/Media[usage]\":[3570,120,10,30,100000],\"Component/PBX/CDR[units]\":",
                         0),
              0u)
        << json;
    const char* order[] = { "CDR", "Emails", "Uptime", "Minutes", "Registrations", "Subscriptions", "Calls" };
    size_t at = 0;
    for (const char* key : order) {
        size_t found = json.find(std::string("\"Component/PBX/") + key + "[", at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found;
    }
    EXPECT_EQ(json.find(' '), 4u + 8u) << "the only blank is the name's own";
}

TEST_F(LoadSampling, ReportNameFallsBack)
{
    static const struct {
        const char* file;
        const char* sys_name;
        const char* want;
    } rows[] = {
        { "<Reporting><Name>North &amp; South</Name></Reporting>", "sys", "North & South" },
        { "<Reporting><Other>x</Other></Reporting>", "sys", "sys" },
        { "", "", "System Name" },
        { nullptr, "lab", "lab" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.want);
        std::filesystem::remove("reporting.xml");
        if (r.file != nullptr)
            write_file(S(r.file), S("reporting.xml"));
        ctrl_write_registry(SETTING_SYS_NAME, S(r.sys_name), false);
        EXPECT_EQ(to_std(metrics_report_name()), r.want);
    }
    std::filesystem::remove("reporting.xml");
}

TEST_F(LoadSampling, ReportGoesOutAfter120SamplesWithTheKeyMasked)
{
    http_sink sink;
    ASSERT_TRUE(sink.start("ok"));
    ctrl_write_registry(SETTING_RELIC_METRICS_URL, from_std(sink.url()), false);
    ctrl_write_registry(SETTING_SYS_NAME, S("lab"), false);
    start_cpu_sampling();
    // Without a key: no request, the series still fill.
    loads = { 40 };
    advance_s(360);
    EXPECT_EQ(last("cpu_max"), 40);
    EXPECT_EQ(requested(sink), 0);
    sip_receive.fetch_add(3600);
    ctrl_write_registry(SETTING_RELIC_LICENSE_KEY, S("key-0123456789"), false);
    clear_log();
    advance_s(357);
    EXPECT_EQ(requested(sink), 0) << "nothing goes out before the 120th sample";
    advance_s(3);
    pump_until(sink, [] { return true; });
    std::string line = sink.read_line(1000);
    ASSERT_FALSE(line.empty()) << "no report reached the sink";
    EXPECT_NE(line.find("\"method\": \"POST\", \"path\": \"/platform/v1/metrics\""), std::string::npos) << line;
    size_t key = line.find("[\"X-License-Key\", \"key-0123456789\"]");
    size_t type = line.find("[\"Content-Type\", \"application/json\"]");
    size_t accept = line.find("[\"Accept\", \"application/json\"]");
    EXPECT_NE(key, std::string::npos) << line;
    EXPECT_LT(key, type);
    EXPECT_LT(type, accept);
    EXPECT_NE(line.find("\\\"pid\\\":\\\"telsrvd\\\""), std::string::npos) << line;
    EXPECT_NE(line.find("\\\"Component/Traffic/SIP[packets/sec]\\\":600,"), std::string::npos) << line;
    EXPECT_NE(line.find("\\\"Component/Load/Media[usage]\\\":[4800,120,40,40,192000]"), std::string::npos) << line;
    std::string log;
    for (const std::string& l : logged_lines())
        log += l + "\n";
    EXPECT_EQ(log.find("key-0123456789"), std::string::npos) << "the key shows in the log";
    sip_receive.fetch_sub(3600);
}

TEST_F(LoadSampling, PublicAddressPacing)
{
    http_sink sink;
    ASSERT_TRUE(sink.start("203.0.113.7\n"));
    start_cpu_sampling();
    ctrl_write_registry(SETTING_IP_PUBLIC_IP_SERVICE_URL, from_std(sink.url() + "/ip"), false);
    ctrl_write_registry(SETTING_IP_PUBLIC_IP_INTERVAL, S("5"), false);
    advance_s(30);
    EXPECT_EQ(requested(sink), 0) << "an interval of 5 s or less polls nothing";

    ctrl_write_registry(SETTING_IP_PUBLIC_IP_INTERVAL, S("300"), false);
    advance_s(3);
    pump_until(sink, [] { return read_whole("publicip.txt") == "203.0.113.7"; });
    EXPECT_NE(sink.read_line(1000).find("\"path\": \"/ip\""), std::string::npos);
    EXPECT_EQ(read_whole("publicip.txt"), "203.0.113.7");
    EXPECT_TRUE(was_logged("Use public IP 203.0.113.7"));
    // The second poll follows 297 s after the first.
    advance_s(294);
    EXPECT_EQ(requested(sink), 1);
    clear_log();
    advance_s(3);
    EXPECT_EQ(requested(sink), 2);
    pump_until(sink, [] { return true; });
    EXPECT_FALSE(sink.read_line(1000).empty());
    EXPECT_FALSE(was_logged("Use public IP 203.0.113.7")) << "no change, no line";

    // A service that answers something else leaves the address alone.
    http_sink junk;
    ASSERT_TRUE(junk.start("junk"));
    ctrl_write_registry(SETTING_IP_PUBLIC_IP_SERVICE_URL, from_std(junk.url() + "/ip"), false);
    advance_s(300);
    const char* line = "Public IP service answered no usable address (junk), keeping the old one";
    pump_until(junk, [line] { return was_logged(line); });
    EXPECT_TRUE(was_logged(line));
    EXPECT_EQ(read_whole("publicip.txt"), "203.0.113.7");
}

TEST(PublicAddress, AnswerBodies)
{
    static const struct {
        const char* body;
        const char* want; // text of the address, "" for none
    } rows[] = {
        { "203.0.113.7", "203.0.113.7" },
        { " 203.0.113.7\r\n", "203.0.113.7" },
        { "{\"ip\":\"203.0.113.7\"}", "203.0.113.7" },
        { "{\"ip\": \"2001:db8::7\"}", "[2001:db8::7]" },
        { "[2001:db8::8]", "[2001:db8::8]" },
        { "junk", "" },
        { "0.0.0.0", "" },
        { "::", "" },
        { "{\"addr\":\"203.0.113.7\"}", "" },
        { "203.0.113", "" },
        { "203.0.113.7 198.51.100.1", "" },
        { "example.com", "" },
        { "", "" },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.body);
        str raw = public_ip_from_body(S(r.body));
        EXPECT_EQ(string_is_empty(raw) ? "" : to_std(format_ip_address(raw, true)), r.want);
    }
}
