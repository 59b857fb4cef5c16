// Traffic counts of the network layer for the statistics series, which the
// system services keep (above this layer) and install at start.
#pragma once
#include <cstdint>
#include "core/str.h"

struct stats_series;

struct traffic_count_services {
    stats_series* (*find)(const str& name) = nullptr; // the series of that name
    void (*add)(stats_series* series, int count, int64_t now_ns) = nullptr;
};
extern traffic_count_services traffic_counts;

// One named series, found on its first count after the services are in;
// until then counts go nowhere.
class traffic_series {
public:
    explicit constexpr traffic_series(const char* name) : name_(name) {}
    void add(int count, int64_t now_ns);

private:
    const char* name_;
    stats_series* series_ = nullptr;
};
