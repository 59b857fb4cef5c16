// The 3-second load sampler: the media thread's load into a ring of 120
// samples; every 120 samples (6 minutes) the peak and the mean go into the
// cpu_max and cpu_avg series and, with an account key set, a metrics
// report goes to the monitoring service. The same timer switches the
// profiler by the --profiling-threshold load and paces the public-address
// poll. Control side (ctrl_run_mutex) throughout.
#pragma once
#include <cstdint>
#include "core/str.h"

constexpr int CPU_LOAD_SAMPLES = 120;

struct cpu_load_samples {
    int32_t samples[CPU_LOAD_SAMPLES]; // percent
    int index;                         // the next free entry, 0..119
};
extern cpu_load_samples cpu_load_ring;

// Empties the ring and the baselines and arms the first sample 3 s on.
void start_cpu_sampling();
// The timer's run: one sample, the 6-minute figures when the ring wraps,
// the public-address pacing, and the next run on a fixed 3 s grid.
void cpu_sample_timer();
// Disarms the sampler (tests).
void stop_cpu_sampling();
// The load source (media_load_percent); tests hand their own, null puts
// the media thread's back.
void set_load_source(int (*source)());
// The sample written last (entry 119 just after a wrap).
int32_t cpu_last_sample();

// What a report counts over its period.
struct metrics_figures {
    int32_t duration_s, sum, count, max, min, sum_of_squares;
    int32_t sip_packets, http_requests;
};
// The component object, keys in their fixed order, no blanks.
str metrics_component_json(const str& name, const metrics_figures& f);
// The report's name: "reporting.xml"'s Name, else sys_name, else
// "System Name".
str metrics_report_name();
// Posts one report; nothing without relic_license_key or with a zero
// duration. The key goes out as a masked header; the answer is ignored.
void metrics_report_json(const metrics_figures& f);
