// A trunk's registration measurements: the registrar's answer delay and
// how answers end, reported per answer for long registrations and summed
// per period for short ones (and while registrations fail).
#pragma once
#include <cstdint>
#include "core/str.h"

struct registration_metrics {
    int32_t report_interval = 300; // seconds
    int64_t request_sent_at = 0;   // monotonic ns; 0: none outstanding
    int64_t report_started_at = 0; // monotonic ns; 0: no period yet
    str registrar_name;
    int32_t last_delay_ms = 0;
    int32_t last_status = 0;
    int32_t delay_total_ms = 0;
    int32_t delay_count = 0;
    int32_t success_count = 0;
    int32_t failure_count = 0;
    int32_t timeout_count = 0;
    int32_t auth_failure_count = 0;
    int32_t rdu_value = 0;
};

void registration_metrics_init(registration_metrics& m);
void metrics_request_sent(registration_metrics& m, const str& registrar_name);
// The report text due with this final response; empty when none is.
str metrics_response_seen(registration_metrics& m, int status, int granted_seconds);
str registration_metrics_headers(const registration_metrics& m, bool per_answer);
