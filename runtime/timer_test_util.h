// Virtual time for the tests of code on a timer queue: the queue's clock
// reads now_ns, and advancing stops at every deadline on the way.
#pragma once
#include <cstdint>
#include "runtime/timer.h"

namespace timer_test {

// Moves now_ns to target, stopping at each deadline of queue that falls
// in between (in deadline order) and calling run_due() there; what fires
// may arm further timers, which are taken as they come.
template <class F> void advance_to(timer_queue& queue, int64_t& now_ns, int64_t target, F run_due)
{
    for (;;) {
        int64_t now;
        uint32_t sequence;
        if (delay(queue, now, sequence) < 0)
            break;
        int64_t first = queue.entries.begin()->first;
        if (first > target)
            break;
        if (first > now_ns)
            now_ns = first;
        run_due();
    }
    now_ns = target;
}

} // namespace timer_test
