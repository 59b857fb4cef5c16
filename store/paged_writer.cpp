#include "store/paged_writer.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/files.h"
#include "runtime/trace_mutex.h"
#include "store/paged_table.h"

namespace {

enum op_kind { OP_ROW, OP_REMOVE_ROW, OP_APPEND, OP_REPLACE, OP_REMOVE, OP_REMOVE_QUIET };

// Owned bytes: the program's strings stay with the thread that made them.
struct op {
    op_kind kind;
    uint64_t serial;
    std::string path;
    std::string content; // the directory of an OP_REPLACE comes first, then a NUL
};

// The last queued state of a row file; dropped once its operation is done.
struct queued_row {
    uint64_t serial;
    bool present;
    std::string text;
};

// A slow disk must not grow the queue without bound: past this many
// operations the changing thread waits for the writer.
constexpr size_t QUEUE_LIMIT = 8192;

struct writer_state {
    std::mutex lock;
    std::condition_variable wake;    // the writer: work arrived
    std::condition_variable settled; // waiters: the queue shrank or emptied
    std::deque<op> queue;
    std::unordered_map<std::string, queued_row> rows;
    uint64_t next_serial = 1;
    std::atomic<bool> running{ false };
    bool busy = false; // the writer holds an operation taken off the queue
    bool idle = false; // the writer waits on `wake`
    bool held = false; // paged_writer_hold
    bool made = false; // the thread exists
};

// Never destroyed: the thread outlives static destructors at exit.
writer_state& state = *new writer_state;

str text_of(const std::string& s) { return str_from_bytes(s.data(), static_cast<int64_t>(s.size())); }
std::string bytes_of(const str& s) { return std::string(str_peek(s), static_cast<size_t>(string_length(s))); }

void perform(const op& o)
{
    str path = text_of(o.path);
    switch (o.kind) {
    case OP_ROW:
        write_new_file_synced(text_of(o.content), path, FILE_SYNC_NONE);
        break;
    case OP_REMOVE_ROW:
    case OP_REMOVE:
        remove_file(path, false);
        break;
    case OP_REMOVE_QUIET:
        remove_file(path, true);
        break;
    case OP_APPEND:
        append_file(text_of(o.content), path);
        break;
    case OP_REPLACE: {
        size_t nul = o.content.find('\0');
        str dir = text_of(o.content.substr(0, nul));
        str content = text_of(o.content.substr(nul + 1));
        write_file_via(content, path, dir, FILE_SYNC_NONE);
        break;
    }
    }
}

void* writer_main(void*)
{
    std::unique_lock<std::mutex> held(state.lock);
    for (;;) {
        if (state.queue.empty() || state.held) {
            state.idle = true;
            state.wake.wait(held);
            state.idle = false;
            continue;
        }
        op o = std::move(state.queue.front());
        state.queue.pop_front();
        state.busy = true;
        held.unlock();
        perform(o);
        held.lock();
        state.busy = false;
        if (o.kind == OP_ROW || o.kind == OP_REMOVE_ROW) {
            auto it = state.rows.find(o.path);
            if (it != state.rows.end() && it->second.serial == o.serial)
                state.rows.erase(it);
        }
        if (state.queue.empty() || state.queue.size() == QUEUE_LIMIT - 1)
            state.settled.notify_all();
    }
    return nullptr;
}

bool queued(const paged_table& t) { return t.write_behind && paged_writer_running(); }

bool queue_idle() { return state.queue.empty() && !state.busy; }

void stop_drain() { paged_writer_drain(10000); }

// The thread comes with the first write it takes, so that a daemon that
// has written no call record yet runs no thread for it. False: it could
// not be made, and the caller writes at once.
bool writer_made()
{
    if (state.made)
        return true;
    // Before the server's threads start the locks (the string pool's too)
    // do nothing: no thread of ours may run yet.
    if (mutex_startup_flag != 0)
        return false;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, writer_main, nullptr) != 0)
        return false;
    pthread_setname_np(thread, "row_writer");
    pthread_detach(thread);
    state.made = true;
    return true;
}

bool enqueue(op_kind kind, const str& path, std::string content)
{
    std::unique_lock<std::mutex> held(state.lock);
    if (!writer_made())
        return false;
    while (state.queue.size() >= QUEUE_LIMIT)
        state.settled.wait(held);
    op o{ kind, state.next_serial++, bytes_of(path), std::move(content) };
    if (kind == OP_ROW)
        state.rows[o.path] = queued_row{ o.serial, true, o.content };
    else if (kind == OP_REMOVE_ROW)
        state.rows[o.path] = queued_row{ o.serial, false, std::string() };
    state.queue.push_back(std::move(o));
    // A wake-up costs a system call: only a sleeping writer needs one.
    if (state.idle)
        state.wake.notify_one();
    return true;
}

} // namespace

void paged_writer_start()
{
    std::lock_guard<std::mutex> held(state.lock);
    if (state.running)
        return;
    state.running.store(true, std::memory_order_release);
    atexit(stop_drain);
}

void paged_writer_hold(bool held)
{
    std::lock_guard<std::mutex> guard(state.lock);
    state.held = held;
    if (!held)
        state.wake.notify_one();
}

bool paged_writer_running() { return state.running.load(std::memory_order_acquire); }

bool paged_writer_drain(int limit_ms)
{
    std::unique_lock<std::mutex> held(state.lock);
    if (limit_ms < 0) {
        state.settled.wait(held, [] { return queue_idle(); });
        return true;
    }
    return state.settled.wait_for(held, std::chrono::milliseconds(limit_ms), [] { return queue_idle(); });
}

void paged_writer_row(const paged_table& t, const str& path, const str& content)
{
    if (!queued(t)) {
        write_new_file_synced(content, path, FILE_SYNC_NONE);
        return;
    }
    if (!enqueue(OP_ROW, path, bytes_of(content)))
        write_new_file_synced(content, path, FILE_SYNC_NONE);
}

void paged_writer_remove_row(const paged_table& t, const str& path)
{
    if (!queued(t)) {
        remove_file(path, false);
        return;
    }
    if (!enqueue(OP_REMOVE_ROW, path, std::string()))
        remove_file(path, false);
}

void paged_writer_append(const paged_table& t, const str& path, const str& content)
{
    if (!queued(t)) {
        append_file(content, path);
        return;
    }
    if (!enqueue(OP_APPEND, path, bytes_of(content)))
        append_file(content, path);
}

void paged_writer_replace(const paged_table& t, const str& path, const str& dir, const str& content)
{
    if (!queued(t)) {
        write_file_via(content, path, dir, FILE_SYNC_NONE);
        return;
    }
    std::string both = bytes_of(dir);
    both.push_back('\0');
    both += bytes_of(content);
    if (!enqueue(OP_REPLACE, path, std::move(both)))
        write_file_via(content, path, dir, FILE_SYNC_NONE);
}

void paged_writer_remove(const paged_table& t, const str& path, bool quiet)
{
    if (!queued(t)) {
        remove_file(path, quiet);
        return;
    }
    if (!enqueue(quiet ? OP_REMOVE_QUIET : OP_REMOVE, path, std::string()))
        remove_file(path, quiet);
}

int paged_writer_read(const str& path, str& text)
{
    std::lock_guard<std::mutex> held(state.lock);
    if (state.rows.empty())
        return -1;
    auto it = state.rows.find(bytes_of(path));
    if (it == state.rows.end())
        return -1;
    if (!it->second.present) {
        text = str();
        return 0;
    }
    text = text_of(it->second.text);
    return 1;
}
