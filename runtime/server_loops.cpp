// The server-side thread loops and the media thread's load measure.
#include "runtime/server_loops.h"

#include <atomic>
#include <cerrno>

#include "core/format.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "runtime/clock.h"
#include "runtime/inbox.h"
#include "runtime/log.h"
#include "runtime/profiler.h"
#include "runtime/startup_options.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"
#include "runtime/udp_socket.h"

server_loop_services server_loop_hooks;

// Never destroyed: other threads may still use them while static
// destructors run at exit.
udp_socket& resolver_socket_v4 = *new udp_socket();
udp_socket& resolver_socket_v6 = *new udp_socket();

void open_resolver_sockets()
{
    // The length is given because the address consists of NUL bytes, and a C string would end at
    // the first one.
    static const str v6_any = str_from_bytes("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16);
    if (ipv4_enabled)
        udp_open_socket(resolver_socket_v4, 0, empty_str, true);
    if (ipv6_enabled)
        udp_open_socket(resolver_socket_v6, 0, v6_any, true);
}

void udp_send_to_address(const str& address, const str& data)
{
    udp_socket& s = string_length(address) == 16 ? resolver_socket_v6 : resolver_socket_v4;
    socket_address to;
    to.address = address;
    to.port = 53;
    // The destination is kept in the shared socket, so setting it and sending must happen under
    // one hold of the lock; otherwise another caller's address could slip in between.
    udp_set_destination(s, to);
    udp_send(s, data);
}

// --- SIP thread ------------------------------------------------------------------

void sip_loop_count_idle(sip_loop_state& state)
{
    state.idle_count++;
    // Fires at 61, 121 and so on; the first condition keeps count 1 out, which also leaves
    // remainder 1. The text assumes rounds of 60 s, as run_pbxsrv_sip uses: 61 rounds are logged
    // as 3660 sec.
    if (state.idle_count > 60 && state.idle_count % 60 == 1 && log_enabled(LOG_GENERAL, 4)) {
        str line;
        str_format1(line, "SIP client waited for %d sec!", format_arg_int(state.idle_count * 60));
        log_add_message_global(LOG_GENERAL, 4, 0, line, empty_str);
    }
}

static void serve_resolver_socket(udp_socket& s, const pollset& set)
{
    if (s.fd < 0 || !pollset_readable(set, s.fd))
        return;
    str packet;
    socket_address source;
    // Receiving comes first in the condition, so a waiting packet is taken off the socket even
    // when no resolver hook is installed.
    if (udp_receive_packet(s, packet, source) && !string_is_empty(packet) &&
        server_loop_hooks.resolver_answer != nullptr)
        server_loop_hooks.resolver_answer(packet, source);
}

void run_pbxsrv_sip_round(sip_loop_state& state, int wait_ms)
{
    out_flush();
    pollset_clear(state.set);
    mutex_must_own(srv_run_mutex, "run_pbxsrv_sip", 2);
    pollset_add(state.set, resolver_socket_v4.fd, true, false);
    pollset_add(state.set, resolver_socket_v6.fd, true, false);

    // Everything that touches shared state is done before this point or after the lock is retaken;
    // during the wait only this thread's own poll set is used.
    mutex_unlock(srv_run_mutex, "run_pbxsrv_sip", 3);
    int result = pollset_wait(state.set, wait_ms);
    // Saved before the lock is taken, because that call may change errno.
    int error = errno;
    mutex_lock(srv_run_mutex, "run_pbxsrv_sip", 4);
    mutex_must_own(srv_run_mutex, "run_pbxsrv_sip", 5);

    if (result < 0) {
        // A signal, or a socket closed while the lock was released, is no reason to log: the next
        // round builds the poll set again from the current descriptors.
        if (error != EINTR && error != EBADF && log_enabled(LOG_GENERAL, 4)) {
            str line;
            str_format1(line, "select returns error %d (sip)", format_arg_int(error));
            log_add_message_global(LOG_GENERAL, 4, 0, line, empty_str);
        }
        return;
    }
    if (result == 0) {
        sip_loop_count_idle(state);
        return;
    }
    // Any ready socket ends the idle streak, while a failed poll leaves the count as it was.
    state.idle_count = 0;
    serve_resolver_socket(resolver_socket_v4, state.set);
    serve_resolver_socket(resolver_socket_v6, state.set);
}

void run_pbxsrv_sip()
{
    mutex_lock(srv_run_mutex, "run_pbxsrv_sip", 1);
    sip_loop_state state;
    for (;;)
        run_pbxsrv_sip_round(state, 60000);
}

// --- SIP timer thread ------------------------------------------------------------

static void sip_timer_before_round(timer_runner&) { out_flush(); }

void run_pbxsrv_sip_timer()
{
    // The runner keeps a pointer to this local, which stays valid because the loop below never
    // returns.
    int event_id = 0;
    mutex_lock(srv_run_mutex, "run_pbxsrv_sip_timer", 1);
    timer_runner r;
    r.queue = &srv_timer_queue;
    r.event_id = &event_id;
    r.side_lock = &srv_run_mutex;
    r.site = "run_pbxsrv_sip_timer";
    r.number = 2;
    r.before_round = sip_timer_before_round;
    out_post_spare_wakeups(true);
    for (;;)
        run_timer_round(r);
}

// --- media thread ------------------------------------------------------------------

namespace {

struct media_profile_points {
    int loop, select, select2, error, data;
};

const media_profile_points& media_points()
{
    // A function-local static, so the names are registered once, on the first round, and later
    // rounds reuse the ids.
    static const media_profile_points points = [] {
        media_profile_points p;
        profile_point_name(p.loop, "run_pbxsrv_rtp", "loop");
        profile_point_name(p.select, "run_pbxsrv_rtp", "select");
        profile_point_name(p.select2, "run_pbxsrv_rtp", "select2");
        profile_point_name(p.error, "run_pbxsrv_rtp", "error");
        profile_point_name(p.data, "run_pbxsrv_rtp", "data");
        return p;
    }();
    return points;
}

// Static storage starts as zeros, so a slot nobody has installed has null members and is skipped
// by both loops below.
media_source media_sources[MEDIA_SOURCE_COUNT];

void media_build_pollset(pollset& set)
{
    for (const media_source& source : media_sources)
        if (source.add != nullptr)
            source.add(set);
}

void media_serve_sockets(const pollset& set, int64_t now_ns)
{
    for (const media_source& source : media_sources)
        if (source.serve != nullptr)
            source.serve(set, now_ns);
}

} // namespace

void media_loop_set_source(int slot, const media_source& source)
{
    if (slot >= 0 && slot < MEDIA_SOURCE_COUNT)
        media_sources[slot] = source;
}

namespace {

// What the hooks of one media round share.
struct media_round {
    media_loop_state& state;
    const media_profile_points& points;
    int poll_result = 0; // of the poll this round, when it polled
    int poll_error = 0;
    bool serve = true;   // the sockets are served after the timers
    // A member rather than a local of media_after_wait, so the measurement begun there goes on
    // through the timers and the socket serving until the round object is destroyed.
    profile_scope data_scope; // the due timers and the sockets

    media_round(media_loop_state& s, const media_profile_points& p) : state(s), points(p) {}
};

media_round& round_of(timer_runner& r) { return *static_cast<media_round*>(r.context); }

void media_before_round(timer_runner& r)
{
    media_round& m = round_of(r);
    out_flush();
    pollset_clear(m.state.set);
    mutex_must_own(srv_run_mutex, "run_pbxsrv_rtp", 2);
    if (server_loop_hooks.fd_audio_prepare != nullptr)
        server_loop_hooks.fd_audio_prepare();
    media_build_pollset(m.state.set);
    // Without sockets the thread sleeps on its event, which a new first
    // media clock cuts short; with sockets it sleeps in poll.
    r.sleeps_on_event = pollset_is_empty(m.state.set);
}

int media_sleep(timer_runner& r, uint32_t ms)
{
    media_round& m = round_of(r);
    profile_scope select_scope;
    profile_enter(select_scope, m.points.select);
    if (!r.sleeps_on_event) {
        m.poll_result = pollset_wait(m.state.set, static_cast<int>(ms));
        // Read right after the poll, before any other call can overwrite errno; media_after_wait
        // looks at it only when poll_result is negative.
        m.poll_error = errno;
        if (m.poll_result < 0)
            return 0;
        return m.poll_result == 0 ? 1 : 3; // 3: sockets ready, no timer is due
    }
    // Wakes early by the scheduler's precision rather than late. With a precision of 500 us, a
    // wait of 10 ms becomes 9500 us, and the division below makes that 9.
    int64_t wait_us = static_cast<int64_t>(ms) * 1000 - scheduler_precision_us;
    // Without this floor a precision larger than the wait could give a negative number, which the
    // unsigned cast would turn into a huge timeout.
    if (wait_us <= 0)
        wait_us = 100;
    return event_wait_timeout(*r.event_id, static_cast<uint32_t>(wait_us / 1000));
}

bool media_after_wait(timer_runner& r, int wait_ms, int result)
{
    media_round& m = round_of(r);
    media_loop_state& state = m.state;
    // A wait of 0 means a timer is already due and the poll set has not been polled yet. This poll
    // fills in readiness so the sockets can be served after the timer. Its result is not stored,
    // so poll_result stays 0 and the error branch is not taken.
    if (wait_ms == 0 && !r.sleeps_on_event) {
        profile_scope select_scope;
        profile_enter(select_scope, m.points.select2);
        mutex_unlock(srv_run_mutex, "run_pbxsrv_rtp", 15);
        pollset_wait(state.set, 0); // readiness only; the due timer goes first
        mutex_lock(srv_run_mutex, "run_pbxsrv_rtp", 16);
    }
    state.t_wait_start = r.wait_start;
    // Taken with the lock held again, so time spent getting the lock back counts as idle, not as
    // load.
    state.t_now = clock_now_ns();
    performance_statistics(state.t_prev, state.t_wait_start, state.t_now);
    // Updated only after the call above, which needs the end of the previous wait to work out the
    // busy time.
    state.t_prev = state.t_now;
    if (wait_ms != 0 && r.sleeps_on_event && result == 2) {
        m.serve = false; // a new first timer: compute the wait again at once
        return false;
    }
    if (m.poll_result < 0) {
        // Readiness is not usable after a failed poll; clearing the flag makes
        // run_pbxsrv_rtp_round return before it serves the sockets.
        m.serve = false;
        profile_scope error_scope;
        profile_enter(error_scope, m.points.error);
        if (m.poll_error != EINTR && m.poll_error != EBADF && log_enabled(LOG_GENERAL, 4)) {
            str line;
            str_format1(line, "select returns error %d (rtp)", format_arg_int(m.poll_error));
            log_add_message_global(LOG_GENERAL, 4, 0, line, empty_str);
        }
        return false;
    }
    profile_enter(m.data_scope, m.points.data);
    return true;
}

// A round that finds many media clocks due at once (one per active call)
// would otherwise poll once per timer, and its cost grow with the square of
// the calls; the bound keeps the sockets served at least every 2 ms.
void media_fire(timer_runner& r)
{
    media_round& m = round_of(r);
    int64_t started = clock_now_ns();
    next(media_timer_queue);
    int run = 1;
    // The first timer has already run without any check. Both limits are tested between timers, so
    // a single slow timer can still take the round past 2 ms.
    while (run < MEDIA_DUE_TIMERS_MAX && clock_now_ns() - started < MEDIA_DUE_TIMERS_NS) {
        int64_t now = 0;
        uint32_t first = 0;
        // Nonzero means the next timer is not due yet, which ends the batch; the two output values
        // are not used.
        if (delay(media_timer_queue, now, first) != 0)
            break;
        next(media_timer_queue);
        run++;
    }
    m.state.timers_run = run;
}

} // namespace

void run_pbxsrv_rtp_round(media_loop_state& state)
{
    const media_profile_points& points = media_points();
    profile_scope loop_scope;
    profile_enter(loop_scope, points.loop);
    // Reset here because media_fire sets it only when a timer runs; otherwise a round without
    // timers would show the previous count.
    state.timers_run = 0;

    // The hooks are plain functions and reach this object through r.context, so it has to live
    // until the sockets have been served.
    media_round m(state, points);
    timer_runner r;
    r.queue = &media_timer_queue;
    r.event_id = &state.event_id;
    r.side_lock = &srv_run_mutex;
    r.site = "run_pbxsrv_rtp";
    r.number = 3;
    r.context = &m;
    r.before_round = media_before_round;
    r.sleep = media_sleep;
    r.after_wait = media_after_wait;
    r.fire = media_fire;
    // The sockets are served at least every 200 ms.
    r.wait_limit_ms = 300;
    r.wait_cut_ms = 200;
    run_timer_round(r);
    if (!m.serve)
        return;
    mutex_must_own(srv_run_mutex, "run_pbxsrv_rtp", 8);
    // t_now dates from the end of the wait, before the timers ran, so it can trail the clock by
    // the time they took.
    media_serve_sockets(state.set, state.t_now);
}

void run_pbxsrv_rtp()
{
    mutex_lock(srv_run_mutex, "run_pbxsrv_rtp", 1);
    // Lives across rounds because each busy time is measured from the t_prev that the round before
    // left in it.
    media_loop_state state;
    for (;;)
        run_pbxsrv_rtp_round(state);
}

// --- media load ----------------------------------------------------------------------

namespace {

// Atomic so that other threads can read the load without the lock; performance_statistics changes
// it and the totals below under srv_run_mutex.
std::atomic<int> media_load{ 0 }; // hundredths of a percent
int64_t busy_total_ns = 0;
int64_t idle_total_ns = 0;
int64_t last_overload_action = 0;

} // namespace

void media_load_reset()
{
    media_load = 0;
    busy_total_ns = 0;
    idle_total_ns = 0;
    last_overload_action = 0;
}

int media_load_hundredths() { return media_load.load(); }

// Adding 50 rounds to the nearest percent: 1249 gives 12 and 1250 gives 13.
int media_load_percent() { return (media_load.load() + 50) / 100; }

void performance_statistics(int64_t t_prev, int64_t t_wait_start, int64_t t_now)
{
    mutex_must_own(srv_run_mutex, "performance_statistics", 1);
    // On the first round t_prev is still 0, so there is no busy stretch to measure yet.
    if (t_prev == 0 || t_wait_start == 0 || t_now == 0)
        return;
    int64_t busy = t_wait_start - t_prev;
    int64_t idle = t_now - t_wait_start;
    if (busy < 0 || idle < 0 || busy + idle <= 0)
        return;
    busy_total_ns += busy;
    idle_total_ns += idle;
    // Short rounds are added up until they cover 200 ms, so a single burst does not count as a
    // sample of its own.
    if (busy_total_ns + idle_total_ns < ms_to_ns(200))
        return;

    // Multiplied before dividing to keep the fraction: 50 ms busy out of 200 ms gives 2500, that
    // is 25 percent.
    int64_t sample = busy_total_ns * 10000 / (busy_total_ns + idle_total_ns);
    // Seven parts old value, one part new sample, with 4 added for rounding. From 0, a sample of
    // 10000 gives 1250 and a second one 2344, so a short peak alone does not trigger the action
    // below.
    int load = static_cast<int>((media_load.load() * 7 + sample + 4) / 8);
    media_load = load;
    busy_total_ns = 0;
    idle_total_ns = 0;

    int limit_setting = to_int(srv_read_setting(SETTING_PERFORMANCE_LIMIT));
    // Moves the limit three quarters of the way to 100: a setting of 80 acts above 95 percent, 60
    // above 90. A setting of 100 never acts, because the load cannot exceed 10000.
    int limit = limit_setting + 3 * (100 - limit_setting) / 4;
    int active = server_loop_hooks.active_port_count != nullptr ? server_loop_hooks.active_port_count() : 0;
    if (active == 0 || load <= limit * 100)
        return;
    // More than 2 s must pass between two actions, which gives the smoothed load time to fall
    // before another call is ended. 0 means none has been taken yet.
    if (last_overload_action != 0 && ns_diff_ms(t_now, last_overload_action) <= 2000)
        return;
    int port = server_loop_hooks.first_sending_port != nullptr ? server_loop_hooks.first_sending_port() : -1;
    // Returns without setting last_overload_action, so finding no port does not start the 2 s
    // pause.
    if (port < 0 || server_loop_hooks.resource_hangup == nullptr)
        return;
    // Passes on the configured limit, not the raised one that the load was compared with.
    server_loop_hooks.resource_hangup(port, (load + 50) / 100, limit_setting, active);
    last_overload_action = t_now;
}
