// The server inbox (control to server) and the control inbox (server to
// control). States of one inbox:
//   idle --post--> holding (queued, pending) --flush--> scheduled (drain
//   armed) --drain--> idle
// out_post schedules at once; pbxsrv_post waits for the next flush of a
// control loop. Arming a drain that is already armed only moves it, so at
// most one drain per inbox is ever scheduled.
#include "runtime/inbox.h"

#include <deque>

#include "runtime/timer.h"
#include "runtime/trace_mutex.h"

namespace {

struct inbox {
    std::deque<str> queue; // oldest first
    bool pending = false;  // set by a post, cleared by a flush
    trace_mutex lock;      // guards queue and pending only
};

} // namespace

static inbox srv_inbox;
static inbox ctrl_inbox;
static timeout srv_drain_timer;
// Set on the SIP timer thread: its posts arm the control drain only when
// the inbox was empty, so a busy control side is not woken per message.
static thread_local bool ctrl_wakeups_spared = false;
// While the server drain has more commands waiting, such a post holds the
// wake-up for up to this many commands, so that a burst of answers wakes
// the control side once; the drain arms it when it ends at the latest.
constexpr int HELD_WAKEUP_COMMANDS = 8;
static thread_local bool srv_commands_waiting = false; // during a dispatch
static thread_local bool ctrl_wakeup_held = false;
static timeout ctrl_drain_timer;

static inbox_dispatcher srv_installed = nullptr;
static inbox_dispatcher ctrl_installed = nullptr;
static inbox_dispatcher srv_dispatcher = nullptr;
static inbox_dispatcher ctrl_dispatcher = nullptr;

void inbox_install_dispatchers(inbox_dispatcher server, inbox_dispatcher control)
{
    if (server != nullptr)
        srv_installed = srv_dispatcher = server;
    if (control != nullptr)
        ctrl_installed = ctrl_dispatcher = control;
}

void inbox_set_dispatchers(inbox_dispatcher server, inbox_dispatcher control)
{
    srv_dispatcher = server != nullptr ? server : srv_installed;
    ctrl_dispatcher = control != nullptr ? control : ctrl_installed;
}

// Only ever called after the inbox lock is released.
static void arm_srv_drain()
{
    callback(srv_drain_timer, srv_timer_queue, 0, callback_argument_void(pbxsrv_soap));
}

static void arm_ctrl_drain()
{
    callback(ctrl_drain_timer, ctrl_timer_queue, 0, callback_argument_void(telsrvd_soap));
}

// --- control side to server side ----------------------------------------------

void pbxsrv_post(const str& message)
{
    mutex_lock(srv_inbox.lock, "pbxsrv_post", 1);
    srv_inbox.queue.push_back(message);
    srv_inbox.pending = true;
    mutex_unlock(srv_inbox.lock, "pbxsrv_post", 2);
}

void pbxsrv_flush()
{
    mutex_lock(srv_inbox.lock, "pbxsrv_flush", 1);
    bool was_pending = srv_inbox.pending;
    srv_inbox.pending = false;
    mutex_unlock(srv_inbox.lock, "pbxsrv_flush", 2);
    if (was_pending)
        arm_srv_drain();
}

// Messages posted while the drain runs, by its own handlers too, are
// handled by this same drain.
void pbxsrv_soap()
{
    mutex_must_own(srv_run_mutex, "pbxsrv_soap", 1);
    mutex_lock(srv_inbox.lock, "pbxsrv_soap", 2);
    int held_for = 0;
    while (!srv_inbox.queue.empty()) {
        str message = std::move(srv_inbox.queue.front());
        srv_inbox.queue.pop_front();
        bool more = !srv_inbox.queue.empty();
        mutex_unlock(srv_inbox.lock, "pbxsrv_soap", 3);
        srv_commands_waiting = more;
        if (srv_dispatcher != nullptr)
            srv_dispatcher(message);
        srv_commands_waiting = false;
        if (ctrl_wakeup_held && (!more || ++held_for >= HELD_WAKEUP_COMMANDS)) {
            ctrl_wakeup_held = false;
            held_for = 0;
            arm_ctrl_drain();
        }
        mutex_lock(srv_inbox.lock, "pbxsrv_soap", 6);
    }
    mutex_unlock(srv_inbox.lock, "pbxsrv_soap", 7);
    if (ctrl_wakeup_held) {
        ctrl_wakeup_held = false;
        arm_ctrl_drain();
    }
}

// --- server side to control side ------------------------------------------------

void out_post(const str& message)
{
    mutex_lock(ctrl_inbox.lock, "out_post", 90);
    // A drain runs until it finds the inbox empty under this lock, so one
    // is armed or running whenever a message waits.
    bool was_empty = ctrl_inbox.queue.empty();
    ctrl_inbox.queue.push_back(message);
    ctrl_inbox.pending = true;
    mutex_unlock(ctrl_inbox.lock, "out_post", 93);
    if (!ctrl_wakeups_spared) {
        arm_ctrl_drain();
    } else if (was_empty) {
        if (srv_commands_waiting)
            ctrl_wakeup_held = true;
        else
            arm_ctrl_drain();
    }
}

void out_post_spare_wakeups(bool on) { ctrl_wakeups_spared = on; }

void out_flush()
{
    mutex_lock(ctrl_inbox.lock, "out_flush", 102);
    bool was_pending = ctrl_inbox.pending;
    ctrl_inbox.pending = false;
    mutex_unlock(ctrl_inbox.lock, "out_flush", 105);
    if (was_pending)
        arm_ctrl_drain();
}

void telsrvd_soap()
{
    mutex_lock(ctrl_inbox.lock, "telsrvd_soap", 1);
    while (!ctrl_inbox.queue.empty()) {
        str message = std::move(ctrl_inbox.queue.front());
        ctrl_inbox.queue.pop_front();
        mutex_unlock(ctrl_inbox.lock, "telsrvd_soap", 2);
        if (ctrl_dispatcher != nullptr)
            ctrl_dispatcher(message);
        mutex_lock(ctrl_inbox.lock, "telsrvd_soap", 3);
    }
    mutex_unlock(ctrl_inbox.lock, "telsrvd_soap", 4);
}

// --- lengths -------------------------------------------------------------------------

int srv_inbox_length()
{
    mutex_lock(srv_inbox.lock, "srv_inbox_length", 1);
    int n = static_cast<int>(srv_inbox.queue.size());
    mutex_unlock(srv_inbox.lock, "srv_inbox_length", 2);
    return n;
}

int ctrl_inbox_length()
{
    mutex_lock(ctrl_inbox.lock, "ctrl_inbox_length", 1);
    int n = static_cast<int>(ctrl_inbox.queue.size());
    mutex_unlock(ctrl_inbox.lock, "ctrl_inbox_length", 2);
    return n;
}
