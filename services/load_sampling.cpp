// The load sampler on its fixed 3-second grid, its 6-minute figures and
// the metrics report they feed.
#include "services/load_sampling.h"

#include <unistd.h>

#include "calls/control/teardown.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/resultset.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "formats/xml.h"
#include "net/header_list.h"
#include "net/web_client.h"
#include "runtime/clock.h"
#include "runtime/process_counters.h"
#include "runtime/profiler.h"
#include "runtime/server_loops.h"
#include "runtime/startup_options.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"
#include "runtime/version.h"
#include "services/public_address.h"
#include "services/stats_series.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "store/table_search.h"

cpu_load_samples cpu_load_ring;

namespace {

constexpr int SAMPLE_PERIOD_S = 3;
constexpr int REPORT_PERIOD_S = CPU_LOAD_SAMPLES * SAMPLE_PERIOD_S;

timeout& sample_timer = *new timeout;
int64_t next_deadline_ns = 0; // monotonic; 0 = unset
int64_t sip_baseline = 0;
int64_t http_baseline = 0;
int (*load_source)() = media_load_percent;

void append_key_number(str& out, const char* key, int64_t value)
{
    append_char(out, '"');
    append_cstr(out, key);
    append_cstr(out, "\":");
    append(out, str_from_long(value));
}

int registrations_proper() { return static_cast<int>(resultset_size(find_rows(registrations, registrations_event.name, empty_str))); }

// The machine's name; a fixed text when it cannot be read.
str host_name()
{
    char buffer[256];
    if (gethostname(buffer, sizeof buffer) != 0)
        return S("localhost");
    buffer[sizeof buffer - 1] = '\0';
    return str_from_cstr(buffer);
}

void ignore_reply(const str&, const str&, const str&, int, const str&, const header_list&) {}

void report_window()
{
    const int32_t* s = cpu_load_ring.samples;
    // Signed 32-bit sums, as the report's consumers expect them.
    int32_t sum = 0, max = s[0], min = s[0], squares = 0;
    for (int i = 0; i < CPU_LOAD_SAMPLES; i++) {
        sum += s[i];
        squares += s[i] * s[i];
        if (s[i] > max)
            max = s[i];
        if (s[i] < min)
            min = s[i];
    }
    int32_t mean = (sum + CPU_LOAD_SAMPLES / 2) / CPU_LOAD_SAMPLES;
    add_sample(stats_series_by_name(S("cpu_max")), max);
    add_sample(stats_series_by_name(S("cpu_avg")), mean);
    int64_t sip_now = counter_value(sip_receive);
    int64_t http_now = counter_value(http_request_count);
    metrics_figures f;
    f.duration_s = REPORT_PERIOD_S;
    f.sum = sum;
    f.count = CPU_LOAD_SAMPLES;
    f.max = max;
    f.min = min;
    f.sum_of_squares = squares;
    f.sip_packets = static_cast<int32_t>(static_cast<uint32_t>(sip_now - sip_baseline));
    f.http_requests = static_cast<int32_t>(static_cast<uint32_t>(http_now - http_baseline));
    metrics_report_json(f);
    sip_baseline = sip_now;
    http_baseline = http_now;
}

} // namespace

void set_load_source(int (*source)()) { load_source = source != nullptr ? source : media_load_percent; }

void start_cpu_sampling()
{
    for (int32_t& s : cpu_load_ring.samples)
        s = 0;
    cpu_load_ring.index = 0;
    next_deadline_ns = 0;
    sip_baseline = 0;
    http_baseline = 0;
    callback(sample_timer, ctrl_timer_queue, seconds_to_ns(SAMPLE_PERIOD_S), callback_argument_void(cpu_sample_timer));
}

void stop_cpu_sampling() { clear(sample_timer); }

void cpu_sample_timer()
{
    mutex_must_own(ctrl_run_mutex, "cpu_sample_timer", 1);
    int load = load_source();
    if (load > 0 && load <= 100 && load > profiling_threshold)
        start_profiling();
    else
        profiling_stats();
    cpu_load_ring.samples[cpu_load_ring.index] = load;
    if (++cpu_load_ring.index >= CPU_LOAD_SAMPLES) {
        cpu_load_ring.index = 0;
        report_window();
    }
    public_ip_pacing_step();
    // An absolute deadline, so the grid does not drift by the run time.
    if (next_deadline_ns == 0)
        next_deadline_ns = ctrl_timer_queue.clock();
    next_deadline_ns += seconds_to_ns(SAMPLE_PERIOD_S);
    callback_at(sample_timer, ctrl_timer_queue, next_deadline_ns, callback_argument_void(cpu_sample_timer));
}

int32_t cpu_last_sample()
{
    int i = cpu_load_ring.index == 0 ? CPU_LOAD_SAMPLES - 1 : cpu_load_ring.index - 1;
    return cpu_load_ring.samples[i];
}

str metrics_report_name()
{
    str path = server_dir; // the working directory when empty
    append_cstr(path, "reporting.xml");
    str text = read_file(path, true);
    str name;
    if (!string_is_empty(text)) {
        xml_node root;
        xml_parse(root, text, XML_DOCUMENT);
        xml_child_text1(root, S("Name"), name);
        name = xml_unescape(name);
    }
    if (string_is_empty(name))
        name = ctrl_read_registry(SETTING_SYS_NAME);
    if (string_is_empty(name))
        name = S("System Name");
    return name;
}

str metrics_component_json(const str& name, const metrics_figures& f)
{
    int64_t uptime = start_monotonic_time == 0 ? 0 : ns_diff_seconds(ctrl_timer_queue.clock(), start_monotonic_time);
    int all_registrations = row_count(registrations);
    int proper = registrations_proper();
    str out;
    append_cstr(out, "{\"name\":\"");
    append(out, json_escape(name));
    append_cstr(out, "\",\"guid\":\"com.orvik.pbx\",");
    append_key_number(out, "duration", f.duration_s);
    append_cstr(out, ",\"metrics\":{");
    append_key_number(out, "Component/Traffic/SIP[packets/sec]", static_cast<int64_t>(f.sip_packets) * 60 / f.duration_s);
    append_char(out, ',');
    append_key_number(out, "Component/Traffic/HTTP[packets/sec]", static_cast<int64_t>(f.http_requests) * 60 / f.duration_s);
    append_cstr(out, ",\"Component/Load/Media[usage]\":[");
    const int32_t usage[] = { f.sum, f.count, f.min, f.max, f.sum_of_squares };
    for (int i = 0; i < 5; i++) {
        if (i > 0)
            append_char(out, ',');
        append(out, str_from_int(usage[i]));
    }
    append_cstr(out, "],");
    append_key_number(out, "Component/PBX/CDR[units]", paged_table_size(cdri));
    append_char(out, ',');
    append_key_number(out, "Component/PBX/Emails[units]", counter_value(emails_sent));
    append_char(out, ',');
    append_key_number(out, "Component/PBX/Uptime[sec]", uptime);
    append_char(out, ',');
    append_key_number(out, "Component/PBX/Minutes[units]", static_cast<int32_t>(talk_seconds) / 60);
    append_char(out, ',');
    append_key_number(out, "Component/PBX/Registrations[units]", proper);
    append_char(out, ',');
    append_key_number(out, "Component/PBX/Subscriptions[units]", all_registrations - proper);
    append_char(out, ',');
    append_key_number(out, "Component/PBX/Calls[units]", row_count(cobjs));
    append_cstr(out, "}}");
    return out;
}

void metrics_report_json(const metrics_figures& f)
{
    str key = ctrl_read_registry(SETTING_RELIC_LICENSE_KEY);
    if (string_is_empty(key) || f.duration_s == 0)
        return;
    str body;
    append_cstr(body, "{\"agent\":{\"host\":\"");
    append(body, json_escape(host_name()));
    append_cstr(body, "\",\"pid\":\"telsrvd\",\"version\":\"");
    append(body, json_escape(str_from_cstr(telsrvd_version)));
    append_cstr(body, "\"},\"components\":[");
    append(body, metrics_component_json(metrics_report_name(), f));
    append_cstr(body, "]}");
    header_list headers;
    header_list_init(headers);
    header_list_add(headers, S("X-License-Key"), key, 1);
    header_list_add(headers, S("Content-Type"), S("application/json"), 0);
    header_list_add(headers, S("Accept"), S("application/json"), 0);
    str scheme = S("https"), host, path;
    parse_url(ctrl_read_registry(SETTING_RELIC_METRICS_URL), scheme, host, path);
    http_client_request(0, str(), scheme, host, S("/platform/v1/metrics"), S("POST"), body, headers, ignore_reply, 1);
}
