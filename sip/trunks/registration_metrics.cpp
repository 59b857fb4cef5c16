/*
 * Measures how long a registrar takes to answer a trunk's request and turns the result into header
 * text. metrics_request_sent stamps the request; the final response uses up that stamp in
 * metrics_response_seen, which updates the counters and decides whether a per-answer or a
 * per-period text is due. The caller owns the record, and calls on it must come in that order.
 */
#include "sip/trunks/registration_metrics.h"

#include "core/format.h"
#include "runtime/timer.h"

namespace {

int64_t now_ns() { return srv_timer_queue.clock(); }

// Rounded to the nearest unit, halves up.
int64_t rounded(int64_t ns, int64_t unit) { return (ns + unit / 2) / unit; }

} // namespace

void registration_metrics_init(registration_metrics& m) { m = registration_metrics(); }

void metrics_request_sent(registration_metrics& m, const str& registrar_name)
{
    m.request_sent_at = now_ns();
    m.registrar_name = registrar_name;
}

str metrics_response_seen(registration_metrics& m, int status, int granted_seconds)
{
    if (m.request_sent_at == 0 || status < 200)
        return str();
    int64_t now = now_ns();
    m.last_delay_ms = static_cast<int32_t>(rounded(now - m.request_sent_at, 1000000));
    // With the stamp cleared, a repeated final response returns early, so one request is counted
    // once.
    m.request_sent_at = 0;
    m.last_status = status;
    if (status >= 300) {
        m.failure_count++;
        if (status == 408)
            m.timeout_count++;
        if (status == 401 || status == 407)
            m.auth_failure_count++;
    } else {
        // Failures add no delay here, so the mean covers successful answers alone.
        m.delay_total_ms += m.last_delay_ms;
        m.delay_count++;
        m.success_count++;
    }
    str text;
    if (granted_seconds >= m.report_interval) {
        text = registration_metrics_headers(m, true);
    } else if (m.report_started_at == 0) {
        // The first short grant or failure just opens the period; its counts are already in and go
        // out with the report once 300 s, by default, have passed.
        m.report_started_at = now;
    } else if (rounded(now - m.report_started_at, 1000000000) >= m.report_interval) {
        text = registration_metrics_headers(m, false);
    }
    // An empty text, as with no registrar name, keeps the counters and the period start for a
    // later report.
    if (!string_is_empty(text)) {
        m.report_started_at = now;
        m.delay_total_ms = 0;
        m.delay_count = 0;
        m.success_count = 0;
        m.failure_count = 0;
        m.timeout_count = 0;
        m.auth_failure_count = 0;
    }
    return text;
}

str registration_metrics_headers(const registration_metrics& m, bool per_answer)
{
    if (string_is_empty(m.registrar_name))
        return str();
    str out = str_from_cstr("x-RegData: RPN=");
    append(out, m.registrar_name);
    append_cstr(out, "\r\n");
    str line;
    if (per_answer) {
        str_format2(line, "x-RegMetrics: RRD=%d RRS=%d\r\n", format_arg_int(m.last_delay_ms),
                    format_arg_int(m.last_status));
        append(out, line);
        return out;
    }
    // Adding half the count rounds the mean: 45 ms over 2 answers gives (45 + 1) / 2 = 23.
    int mean = m.delay_count == 0 ? 0 : (m.delay_total_ms + m.delay_count / 2) / m.delay_count;
    str_format2(line, "x-RegIntMetrics: RMD=%d RSC=%d", format_arg_int(mean),
                format_arg_int(m.success_count));
    append(out, line);
    auto add = [&](const char* format, int value) {
        if (value <= 0)
            return;
        str part;
        str_format1(part, format, format_arg_int(value));
        append(out, part);
    };
    add(" RFC=%d", m.failure_count);
    add(" RFT=%d", m.timeout_count);
    add(" RFU=%d", m.auth_failure_count);
    str tail;
    str_format1(tail, " RDU=%d\r\n", format_arg_int(m.rdu_value));
    append(out, tail);
    return out;
}
