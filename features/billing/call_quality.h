// The voice quality of the calls of the last 24 hours, for the system,
// each trunk, each account and each domain: call minutes counted per MOS
// value in slots of 360 s, drawn as a small greyscale chart whose opacity
// shows the minutes. In memory only; a restart starts empty. Control side,
// under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include <map>
#include "core/str.h"

constexpr int MOS_COUNTERS = 41;        // MOS 1.0 .. 5.0 in steps of 0.1
constexpr uint32_t MOS_SLOT_SECONDS = 360;
constexpr uint32_t MOS_DAY_SECONDS = 86400;

struct mos_histogram {
    uint64_t start = 0;                  // s since 1970, a multiple of 360
    uint16_t counts[MOS_COUNTERS] = {};  // counter i: minutes of MOS (i + 10) / 10; saturates
};

// Slot start -> slot.
using mos_series = std::map<uint64_t, mos_histogram>;

extern mos_series system_quality;
extern std::map<int, mos_series> trunk_quality;
extern std::map<int, mos_series> account_quality;
extern std::map<int, mos_series> domain_quality;

// The slot that holds the time, made with zero counters when missing.
mos_histogram& mos_slot(mos_series& series, uint64_t time);
// Drops every slot that starts more than a day before the time.
void mos_expire(mos_series& series, uint64_t time);
// Expires, then adds one count per started minute of the leg to counter
// mos10 - 10 of the slot where that minute began; a MOS outside 1.0 to
// 5.0 counts nothing.
void record_call_quality(mos_series& series, int mos10, uint32_t start, uint32_t end);
uint16_t mos_histogram_peak(const mos_histogram& h);
// 0 for an empty series.
uint16_t mos_series_peak(const mos_series& series);
// The PNG chart of the last 24 hours: 240 x 41 (compact) or 241 x 102
// with its grid (detailed), grey with alpha.
str quality_chart(const mos_series& series, bool detailed);
str quality_chart_system(bool detailed);
str quality_chart_trunk(int trunk, bool detailed);
str quality_chart_account(int account, bool detailed);
str quality_chart_domain(int domain, bool detailed);
// Empties every store (tests).
void call_quality_clear();
