#include "web/pages/instant_messages.h"

#include <deque>

#include "calls/messaging/sip_action_commands.h"
#include "calls/presence/registration_contacts.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"
#include "runtime/timer.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

// Oldest first in both.
std::deque<instant_message>& window()
{
    static std::deque<instant_message> list;
    return list;
}
std::deque<instant_message>& pending()
{
    static std::deque<instant_message> list;
    return list;
}
timeout& drain_timer()
{
    static timeout t;
    return t;
}

int64_t rounded_ms(int64_t ns) { return (ns + 500000) / 1000000; }

// Entries made more than the window span before now no longer count.
void age_window(int64_t now_ns)
{
    std::deque<instant_message>& w = window();
    while (!w.empty() && rounded_ms(now_ns - w.front().queue_time_ns) > IM_WINDOW_MS) {
        instant_message_destroy(w.front());
        w.pop_front();
    }
}

void send_now(const instant_message& m)
{
    window().push_back(m);
    post_send_message(m);
}

void drain_due();

// While messages wait, wake up once the oldest window entry has aged out;
// without this, MESSAGEs that never get an answer would hold the queue.
// An armed timer stays as it is.
void arm_drain(int64_t now_ns)
{
    if (pending().empty()) {
        clear(drain_timer());
        return;
    }
    if (timer_is_armed(drain_timer()))
        return;
    int64_t delay_ns = 1000000;
    if (!window().empty()) {
        int64_t due_ns = window().front().queue_time_ns + (IM_WINDOW_MS + 1) * int64_t(1000000);
        if (due_ns - now_ns > delay_ns)
            delay_ns = due_ns - now_ns;
    }
    callback(drain_timer(), ctrl_timer_queue, delay_ns, callback_argument_void(drain_due));
}

// Sends what fits and comes back a window span later while messages are
// left: queued messages keep the time they were made, so once sent they
// age out at once, and the timer alone holds the drain to 5 a second.
void drain_due()
{
    mutex_must_own(ctrl_run_mutex, "instant_messages", 1);
    int64_t now_ns = ctrl_timer_queue.clock();
    age_window(now_ns);
    while (!pending().empty() && static_cast<int>(window().size()) < IM_WINDOW_LIMIT) {
        send_now(pending().front());
        instant_message_destroy(pending().front());
        pending().pop_front();
    }
    if (!pending().empty())
        callback(drain_timer(), ctrl_timer_queue, IM_WINDOW_MS * int64_t(1000000),
                 callback_argument_void(drain_due));
}

void log_sending(const instant_message& m, int destinations)
{
    int domain = account_domain(m.from_account);
    if (!log_wanted(LOG_SIP, 8, domain))
        return;
    str line;
    str_format3(line, "Sending IM from %s to %s (%d destinations)", format_arg_string(m.from),
                format_arg_string(m.to), format_arg_int(destinations));
    log_add_message_both(LOG_SIP, 8, domain, line);
}

void log_dropped(const instant_message& m)
{
    int domain = account_domain(m.from_account);
    if (!log_wanted(LOG_SIP, 3, domain))
        return;
    str line;
    str_format3(line, "IM from %s to %s dropped: %d messages are queued already", format_arg_string(m.from),
                format_arg_string(m.to), format_arg_int(IM_QUEUE_LIMIT));
    log_add_message_both(LOG_SIP, 3, domain, line);
}

} // namespace

int send_instant_message(int from_account, int to_account, int registration, const str& body,
                         const str& content_type, const str& subject, int replace_key)
{
    mutex_must_own(ctrl_run_mutex, "send_instant_message", 1);
    instant_message m;
    instant_message_init(m);
    m.from_account = from_account;
    m.to_account = to_account;
    m.registration = registration;
    m.replace_key = replace_key;
    m.queue_time_ns = ctrl_timer_queue.clock();
    m.from = account_name_addr(from_account, str());
    m.to = account_name_addr(to_account, str());
    m.call_id = random_alnum(8);
    append(m.call_id, S("@pbx"));
    m.content_type = content_type;
    m.body = body;
    if (!string_is_empty(subject))
        m.headers[S("Subject")] = subject;

    // Two rows with one Call-ID count twice, although the set keeps one.
    int count = 0;
    if (registration != 0) {
        if (row_exists(registrations, registration)) {
            m.destinations.insert(get(registrations, registration, registrations_callid));
            count = 1;
        }
    } else {
        contact_sets contacts = account_contacts(to_account);
        for (int row : contacts.sip) {
            m.destinations.insert(get(registrations, row, registrations_callid));
            count++;
        }
    }

    age_window(m.queue_time_ns);
    log_sending(m, static_cast<int>(m.destinations.size()));
    if (static_cast<int>(window().size()) < IM_WINDOW_LIMIT) {
        send_now(m);
        instant_message_destroy(m);
        return count;
    }
    std::deque<instant_message>& q = pending();
    if (replace_key != 0) {
        for (auto it = q.begin(); it != q.end(); ++it) {
            if (it->replace_key == replace_key && it->from_account == from_account &&
                it->to_account == to_account && it->registration == registration) {
                instant_message_destroy(*it);
                q.erase(it);
                break;
            }
        }
    }
    if (static_cast<int>(q.size()) >= IM_QUEUE_LIMIT) {
        log_dropped(m);
        instant_message_destroy(m);
        return 0;
    }
    q.push_back(m);
    instant_message_destroy(m);
    arm_drain(ctrl_timer_queue.clock());
    return count;
}

void send_queued_messages(const str& call_id)
{
    mutex_must_own(ctrl_run_mutex, "send_queued_messages", 1);
    std::deque<instant_message>& w = window();
    for (auto it = w.begin(); it != w.end(); ++it) {
        if (equals(it->call_id, call_id)) {
            instant_message_destroy(*it);
            w.erase(it);
            break;
        }
    }
    int64_t now_ns = ctrl_timer_queue.clock();
    age_window(now_ns);
    if (pending().empty() || static_cast<int>(w.size()) >= IM_WINDOW_LIMIT)
        return;
    send_now(pending().front());
    instant_message_destroy(pending().front());
    pending().pop_front();
    arm_drain(now_ns);
}

int instant_window_size() { return static_cast<int>(window().size()); }
int instant_queue_size() { return static_cast<int>(pending().size()); }

void instant_messages_reset()
{
    clear(drain_timer());
    window().clear();
    pending().clear();
}
