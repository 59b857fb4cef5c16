// The threads of the process and their bodies.
#include "runtime/threads.h"

#include <pthread.h>
#include <sched.h>

#include "core/format.h"
#include "core/pool.h"
#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "runtime/inbox.h"
#include "runtime/log.h"
#include "runtime/log_thread.h"
#include "runtime/resource_usage.h"
#include "runtime/server_loops.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"

static void log_general(int level, const char* text)
{
    if (log_enabled(LOG_GENERAL, level))
        log_add_message_global(LOG_GENERAL, level, 0, str_from_cstr(text), empty_str);
}

static void log_general_int(int level, const char* format, int value)
{
    // Checked first so that a disabled level costs no formatting.
    if (!log_enabled(LOG_GENERAL, level))
        return;
    str line;
    str_format1(line, format, format_arg_int(value));
    log_add_message_global(LOG_GENERAL, level, 0, line, empty_str);
}

bool set_media_thread_priority()
{
    sched_param param = {};
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    // The first test catches a failed priority query, which returns -1. Setting the policy usually
    // needs a privilege, and the media thread ignores a false result and runs on with normal
    // scheduling.
    if (param.sched_priority < 0 || pthread_setschedparam(pthread_self(), SCHED_RR, &param) != 0) {
        log_general(1, "Could not set scheduling priority");
        return false;
    }
    log_general_int(5, "Set scheduling priority to %d", param.sched_priority);
    return true;
}

unsigned affinity_mask_from_setting(const str& value)
{
    str text = trim(value, blank_chars);
    int n = string_length(text);
    // Ten digits are enough for the largest 32-bit mask, 4294967295, and cannot overflow the
    // 64-bit sum.
    if (n == 0 || n > 10)
        return 1;
    const char* p = str_peek(text);
    uint64_t mask = 0;
    for (int i = 0; i < n; i++) {
        if (p[i] < '0' || p[i] > '9')
            return 1;
        mask = mask * 10 + static_cast<uint64_t>(p[i] - '0');
    }
    return static_cast<unsigned>(mask);
}

bool set_process_affinity()
{
    unsigned mask = affinity_mask_from_setting(srv_read_setting(SETTING_AFFINITY_MASK));
    cpu_set_t set;
    CPU_ZERO(&set);
    // Bit n stands for processor n: a mask of 5 picks processors 0 and 2. A mask of 0 leaves the
    // set empty, which the kernel refuses.
    for (int n = 0; n < 32; n++) {
        if (mask & (1u << n))
            CPU_SET(n, &set);
    }
    // Despite the function's name this binds the calling thread; threads already running keep
    // their own sets.
    if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0) {
        log_general_int(2, "Set process affinity to %d failed", static_cast<int>(mask));
        return false;
    }
    log_general_int(5, "Set process affinity to %d", static_cast<int>(mask));
    return true;
}

void* rtp_thread_main(void*)
{
    set_media_thread_priority();
    set_process_affinity();
    run_pbxsrv_rtp();
}

void sip_thread_main()
{
    open_resolver_sockets();
    run_pbxsrv_sip();
}

void sip_timer_thread_main() { run_pbxsrv_sip_timer(); }

namespace {

void cthread_before_round(timer_runner&) { pbxsrv_flush(); }

// The timer's call runs between begin and end, so what it uses is booked under the label.
void cthread_fire(timer_runner& r)
{
    static const str label = str_from_cstr("Cthread timeout");
    resource_usage scope;
    resource_usage_begin(scope, label);
    next(*r.queue);
    resource_usage_end(scope);
}

} // namespace

void cthread_pass(int& event_id)
{
    timer_runner r;
    r.queue = &ctrl_timer_queue;
    r.event_id = &event_id;
    r.side_lock = &ctrl_run_mutex;
    r.site = "cthread_func";
    // Numbers the lock sites of a round: the timer lock is 2, releasing ctrl_run_mutex for the
    // sleep is 3 and taking it again is 4. The first lock in cthread_func is 1.
    r.number = 2;
    r.before_round = cthread_before_round;
    r.fire = cthread_fire;
    run_timer_round(r);
}

void* cthread_func(void*)
{
    // 0 means no event yet; the first wait or signal creates one and stores its number here, so
    // the variable must outlive the passes.
    int event_id = 0;
    // Held from here on except while a round sleeps, so timer calls of this queue run under it.
    mutex_lock(ctrl_run_mutex, "cthread_func", 1);
    for (;;)
        cthread_pass(event_id);
}

void (*audio_file_thread_body)(void* argument) = nullptr;

namespace {

void* sip_thread_start(void*) { sip_thread_main(); }
void* sip_timer_thread_start(void*) { sip_timer_thread_main(); }
void* logging_thread_start(void*) { logging_thread_main(); }
void* audio_thread_start(void* argument)
{
    audio_file_thread_body(argument);
    return nullptr;
}

} // namespace

void start_threads()
{
    log_general(5, "Starting threads");
    mutex_set_debug(string_mutex, 0);
    mutex_set_name(ctrl_run_mutex, "ctrl_run_mutex");
    mutex_set_name(srv_run_mutex, "srv_run_mutex");
    parse_lock_timing(read_setting(SETTING_THREAD_LEVEL));
    // Must precede the first pthread_create: the timer lock picks its path by this flag both when
    // locking and when unlocking, so it may not change while another thread holds the lock.
    mutex_threads_started();

    // Named so that top -H, perf and the benches tell the threads apart.
    const struct {
        void* (*body)(void*);
        const char* name;
    } threads[] = {
        { rtp_thread_main, "media" },        { sip_thread_start, "sip" },
        { sip_timer_thread_start, "sip_timer" }, { cthread_func, "control_timer" },
        { logging_thread_start, "logging" }, { audio_thread_start, "audio" },
    };
    for (const auto& t : threads) {
        if (t.body == audio_thread_start && audio_file_thread_body == nullptr)
            continue;
        pthread_t thread;
        // A thread that cannot be created is skipped and the rest still start.
        if (pthread_create(&thread, nullptr, t.body, nullptr) == 0) {
            // Linux allows 15 characters; the longest name here has 13. Naming comes before the
            // detach, while the handle is sure to be valid even if the thread has already ended.
            pthread_setname_np(thread, t.name);
            pthread_detach(thread);
        }
    }
}
