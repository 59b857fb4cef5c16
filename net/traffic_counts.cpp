#include "net/traffic_counts.h"

traffic_count_services traffic_counts;

void traffic_series::add(int count, int64_t now_ns)
{
    if (traffic_counts.add == nullptr || traffic_counts.find == nullptr)
        return;
    if (series_ == nullptr)
        series_ = traffic_counts.find(str_from_cstr(name_));
    if (series_ != nullptr)
        traffic_counts.add(series_, count, now_ns);
}
