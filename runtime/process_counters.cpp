#include "runtime/process_counters.h"

std::atomic<uint64_t> http_request_count{ 0 };
