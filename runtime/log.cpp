// Log categories and levels, the global and per-domain in-memory logs with
// their folding of repeats, the echo to standard error and the queue that
// feeds the logging thread.
//
// Locks: callers often hold a side lock when they log, so the log mutex
// comes after it. While the log mutex is held only the string mutex (string
// operations) and the wake-up event's own lock are taken.
//
// Thresholds are read without the lock (one relaxed load of an aligned
// int); every change of a store's entries or folding state is made under
// the log mutex.
#include "runtime/log.h"

#include <atomic>
#include <ctime>
#include <map>
#include <unistd.h>

#include "core/lists.h"
#include "runtime/clock.h"
#include "runtime/syslog.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"

volatile uint8_t logging_active = 0;

trace_mutex log_mutex;
int log_wakeup_event = 0;

static log_store global_store;
// Created on first use by an operation that names the domain, always under
// the log mutex: the map is never changed unlocked.
static std::map<int, log_store> domain_stores;
// Per category, the highest threshold of any domain store and at least the
// default 0 of a domain without one. A level above it is refused without
// looking at the map, so the common "no" stays lock-free.
static std::atomic<int> domain_level_ceiling[LOG_CATEGORY_COUNT];

static std::atomic<bool> echo_on{ false };
static str file_name;
static log_entry_list pending = { nullptr, nullptr, 0 };
static int pending_dropped = 0;

static int load_int(const int& slot)
{
    return std::atomic_ref<const int>(slot).load(std::memory_order_relaxed);
}

static void store_int(int& slot, int value)
{
    std::atomic_ref<int>(slot).store(value, std::memory_order_relaxed);
}

static bool category_is_valid(int category)
{
    return category >= 0 && category < LOG_CATEGORY_COUNT;
}

// --- log_entry and the entry list ------------------------------------------------

void log_entry_init(log_entry& e)
{
    e.level = 0;
    e.category = 0;
    e.domain = 0;
    e.time = 0;
    str_clear(e.text);
    str_clear(e.attachment);
}

void log_entry_copy(log_entry& dst, const log_entry& src)
{
    dst.level = src.level;
    dst.category = src.category;
    dst.domain = src.domain;
    dst.time = src.time;
    dst.text = src.text;
    dst.attachment = src.attachment;
}

log_entry& log_entry_assign(log_entry& dst, const log_entry& src)
{
    if (&dst != &src)
        log_entry_copy(dst, src);
    return dst;
}

void log_entry_destroy(log_entry& e)
{
    str_clear(e.attachment);
    str_clear(e.text);
}

static void list_push_back(log_entry_list& list, const log_entry& e)
{
    log_node* n = new log_node();
    log_entry_copy(n->entry, e);
    n->prev = list.tail;
    n->next = nullptr;
    if (list.tail != nullptr)
        list.tail->next = n;
    else
        list.head = n;
    list.tail = n;
    list.size++;
}

static void list_pop_front(log_entry_list& list)
{
    log_node* n = list.head;
    if (n == nullptr)
        return;
    list.head = n->next;
    if (list.head != nullptr)
        list.head->prev = nullptr;
    else
        list.tail = nullptr;
    list.size--;
    delete n;
}

static void list_clear(log_entry_list& list)
{
    while (list.head != nullptr)
        list_pop_front(list);
}

log_store::~log_store() { list_clear(entries); }

// --- helpers under the log mutex ---------------------------------------------------

static log_store& domain_store_nolock(int domain_id)
{
    return domain_stores.try_emplace(domain_id).first->second;
}

static void recompute_ceiling_nolock(int category)
{
    int highest = 0;
    for (const auto& [id, store] : domain_stores) {
        int v = load_int(store.levels[category]);
        if (v > highest)
            highest = v;
    }
    domain_level_ceiling[category].store(highest, std::memory_order_relaxed);
}

static int threshold_from_text(const str& value)
{
    if (is_number(value))
        return to_int(value);
    if (equals_nocase_cstr(value, "true"))
        return 5;
    return 0;
}

static void append_entry(log_store& store, int level, int category, int domain_id,
                         const str& text, const str& attachment, log_entry& stored)
{
    stored.level = level;
    stored.category = category;
    stored.domain = domain_id;
    stored.time = time_now();
    stored.text = text;
    stored.attachment = attachment;
    list_push_back(store.entries, stored);
    int cap = load_int(store.max_entries);
    while (cap >= 0 && store.entries.size > cap)
        list_pop_front(store.entries);
}

static void echo_entry(const log_entry& e)
{
    time_t seconds = static_cast<time_t>(e.time / 1000);
    struct tm local;
    if (localtime_r(&seconds, &local) == nullptr)
        return;
    str line = format_log_line(e.level, e.text, e.attachment, local);
    append_char(line, '\n');
    const char* p = str_peek(line);
    int left = string_length(line);
    while (left > 0) {
        ssize_t n = write(STDERR_FILENO, p, static_cast<size_t>(left));
        if (n <= 0)
            return; // nowhere to report a broken standard error
        p += n;
        left -= static_cast<int>(n);
    }
}

// One signal per entry: a signal is kept when nobody waits, so the thread
// takes every entry even when it was busy writing.
static void wake_logging_thread() { event_signal(log_wakeup_event); }

// The logging thread may fall behind a burst (a full disk, a slow syslog
// path); the queue stays bounded and the gap is reported once it drains.
static void queue_for_thread(const log_entry& e)
{
    int needed = pending_dropped > 0 ? 2 : 1;
    if (pending.size + needed > LOG_PENDING_MAX) {
        pending_dropped++;
        return;
    }
    if (pending_dropped > 0) {
        log_entry note;
        note.level = 1;
        note.category = LOG_GENERAL;
        note.domain = 0;
        note.time = e.time;
        note.text = str_from_cstr("Log queue full, ");
        append(note.text, str_from_int(pending_dropped));
        append_cstr(note.text, " lines dropped");
        list_push_back(pending, note);
        pending_dropped = 0;
        wake_logging_thread();
    }
    list_push_back(pending, e);
    wake_logging_thread();
}

using entry_writer = void (*)(int level, int category, int domain_id, const str& text,
                              const str& attachment);

static void fold_or_write_nolock(log_store& store, int category, int level, int domain_id,
                                 const str& text, const str& attachment, entry_writer write)
{
    if (equals(text, store.last_text) && equals(attachment, store.last_attachment) &&
        domain_id == store.last_domain && category == store.last_category &&
        level == store.last_level) {
        store.repeat_count++;
        return;
    }
    if (store.repeat_count > 0) {
        // Counts every occurrence, the first included.
        str note = str_from_cstr("Last message repeated ");
        append(note, str_from_int(store.repeat_count + 1));
        append_cstr(note, " times");
        write(store.last_level, store.last_category, store.last_domain, note, empty_str);
        store.repeat_count = 0;
    }
    store.last_text = text;
    store.last_attachment = attachment;
    store.last_level = level;
    store.last_category = category;
    store.last_domain = domain_id;
    write(level, category, domain_id, text, attachment);
}

// --- the call-site API ---------------------------------------------------------------

bool log_enabled(int category, int level)
{
    if (logging_active != 1 || !category_is_valid(category))
        return false;
    return load_int(global_store.levels[category]) >= level;
}

bool log_wanted(int category, int level, int domain_id)
{
    return log_enabled(category, level) || (domain_id > 0 && log_enabled_domain(category, level, domain_id));
}

void log_add_message_both(int category, int level, int domain_id, const str& text)
{
    if (log_enabled(category, level))
        log_add_message_global(category, level, domain_id, text, empty_str);
    if (domain_id > 0 && log_enabled_domain(category, level, domain_id))
        log_add_message_domain(category, level, domain_id, text, empty_str);
}

bool log_enabled_domain(int category, int level, int domain_id)
{
    if (logging_active != 1 || !category_is_valid(category))
        return false;
    if (level > domain_level_ceiling[category].load(std::memory_order_relaxed))
        return false;
    mutex_lock(log_mutex, "log_enabled_domain", 1);
    auto it = domain_stores.find(domain_id);
    int threshold = it != domain_stores.end() ? load_int(it->second.levels[category]) : 0;
    mutex_unlock(log_mutex, "log_enabled_domain", 2);
    return threshold >= level;
}

void log_add_message_global(int category, int level, int domain_id, const str& text,
                            const str& attachment)
{
    mutex_lock(log_mutex, "log_add_message_global", 1);
    fold_or_write_nolock(global_store, category, level, domain_id, text, attachment,
                         write_log_global);
    mutex_unlock(log_mutex, "log_add_message_global", 2);
}

void log_add_message_domain(int category, int level, int domain_id, const str& text,
                            const str& attachment)
{
    mutex_lock(log_mutex, "log_add_message_domain", 1);
    fold_or_write_nolock(domain_store_nolock(domain_id), category, level, domain_id, text,
                         attachment, write_log_domain);
    mutex_unlock(log_mutex, "log_add_message_domain", 2);
}

void write_log_global(int level, int category, int domain_id, const str& text,
                      const str& attachment)
{
    mutex_must_own(log_mutex, "write_log_global", 1);
    log_entry e;
    append_entry(global_store, level, category, domain_id, text, attachment, e);
    if (echo_on.load(std::memory_order_relaxed))
        echo_entry(e);
    if (!string_is_empty(file_name) || syslog_is_configured(global_syslog))
        queue_for_thread(e);
}

void write_log_domain(int level, int category, int domain_id, const str& text,
                      const str& attachment)
{
    mutex_must_own(log_mutex, "write_log_domain", 1);
    log_entry e;
    append_entry(domain_store_nolock(domain_id), level, category, domain_id, text, attachment,
                 e);
}

// --- configuration -------------------------------------------------------------------

void set_log_level(int category, const str& value)
{
    if (!category_is_valid(category))
        return;
    store_int(global_store.levels[category], threshold_from_text(value));
}

void set_domain_log_level(int domain_id, int category, const str& value)
{
    if (!category_is_valid(category))
        return;
    int threshold = threshold_from_text(value);
    mutex_lock(log_mutex, "set_domain_log_level", 1);
    log_store& store = domain_store_nolock(domain_id);
    int old = load_int(store.levels[category]);
    store_int(store.levels[category], threshold);
    if (threshold > domain_level_ceiling[category].load(std::memory_order_relaxed))
        domain_level_ceiling[category].store(threshold, std::memory_order_relaxed);
    else if (old > threshold)
        recompute_ceiling_nolock(category);
    mutex_unlock(log_mutex, "set_domain_log_level", 2);
}

int log_level(int category)
{
    if (!category_is_valid(category))
        return 0;
    return load_int(global_store.levels[category]);
}

void set_log_length(int max_entries) { store_int(global_store.max_entries, max_entries); }

void set_domain_log_length(int domain_id, int max_entries)
{
    mutex_lock(log_mutex, "set_domain_log_length", 1);
    store_int(domain_store_nolock(domain_id).max_entries, max_entries);
    mutex_unlock(log_mutex, "set_domain_log_length", 2);
}

void set_log_echo(bool on) { echo_on.store(on, std::memory_order_relaxed); }

void set_log_file(const str& name)
{
    mutex_must_not_own(log_mutex, "set_log_file", 1);
    mutex_lock(log_mutex, "set_log_file", 2);
    file_name = name;
    mutex_unlock(log_mutex, "set_log_file", 3);
}

// Not under the log mutex: the client logs its outcome.
void log_configure_syslog(const str& destination)
{
    syslog_configure(global_syslog, destination);
}

// --- the stores ----------------------------------------------------------------------

void clear_log()
{
    mutex_lock(log_mutex, "clear_log", 1);
    list_clear(global_store.entries);
    mutex_unlock(log_mutex, "clear_log", 2);
}

void clear_log_domain(int domain_id)
{
    mutex_lock(log_mutex, "clear_log_domain", 1);
    list_clear(domain_store_nolock(domain_id).entries);
    mutex_unlock(log_mutex, "clear_log_domain", 2);
}

void log_delete_domain(int domain_id)
{
    mutex_lock(log_mutex, "log_delete_domain", 1);
    if (domain_stores.erase(domain_id) > 0) {
        for (int c = 0; c < LOG_CATEGORY_COUNT; c++)
            recompute_ceiling_nolock(c);
    }
    mutex_unlock(log_mutex, "log_delete_domain", 2);
}

log_store& global_log() { return global_store; }

log_store& domain_log(int domain_id)
{
    mutex_lock(log_mutex, "domain_log", 1);
    log_store& store = domain_store_nolock(domain_id);
    mutex_unlock(log_mutex, "domain_log", 2);
    return store;
}

int log_entries_size()
{
    mutex_must_own(log_mutex, "log_entries_size", 1);
    return global_store.entries.size;
}

str log_category_name(int category)
{
    static const char* const texts[LOG_CATEGORY_COUNT] = {
        "GENERAL", "SIP", "MEDIA", "APP", "EMAIL", "WEBSERVER", "REGISTER", "SNMP",
        "TRUNK", "SOAP", "PROV", "WEBCLIENT", "PSTN", "TLS", "LDAP", "PACKETS",
        "CONFIG", "ACME", "DNS", "BILL", "SCRIPT", "CSTA", "CRM", "",
    };
    struct name_table {
        str names[LOG_CATEGORY_COUNT];
        name_table()
        {
            for (int i = 0; i < LOG_CATEGORY_COUNT; i++)
                names[i] = str_from_cstr(texts[i]);
        }
    };
    static const name_table table;
    return table.names[category_is_valid(category) ? category : LOG_GENERAL];
}

// --- line format -------------------------------------------------------------------

str format_log_line(int level, const str& text, const str& attachment, const struct tm& local)
{
    str line;
    append_char(line, '[');
    append(line, str_from_int(level));
    append_cstr(line, "] ");
    append(line, str_from_int(local.tm_year + 1900, 4));
    append(line, str_from_int(local.tm_mon + 1, 2));
    append(line, str_from_int(local.tm_mday, 2));
    append(line, str_from_int(local.tm_hour, 2));
    append(line, str_from_int(local.tm_min, 2));
    append(line, str_from_int(local.tm_sec, 2));
    append_cstr(line, ": ");
    append(line, text);
    if (!string_is_empty(attachment)) {
        append_char(line, '\n');
        append(line, attachment);
    }
    return line;
}

// --- REFER progress NOTIFY ------------------------------------------------------------

str refer_notify_sipfrag(const str& message, bool tls)
{
    if (!tls || string_length(message) < 7 || !equals_bytes(str_left(message, 7), "NOTIFY ", 7))
        return message;
    if (find(message, str_from_cstr("Event: refer")) <= 0)
        return message;
    str out;
    for (const str& raw : split(message, '\n')) {
        str line = trim_right_char(raw, '\r');
        if (string_is_empty(line)) {
            // The body shown is the fixed sipfrag below: 16 bytes.
            append_cstr(out, "\r\nSIP/2.0 200 Ok\r\n");
            return out;
        }
        int colon = find_char(line, ':');
        if (colon > 0) {
            str name = str_left(line, colon);
            str lower = to_lower(name);
            if (equals_cstr(lower, "content-length") || equals_cstr(lower, "l")) {
                append(out, name);
                append_cstr(out, ": 16\r\n");
                continue;
            }
        }
        append(out, line);
        append(out, crlf_str);
    }
    return message;
}

// --- for the logging thread ------------------------------------------------------------

bool log_pending_take(log_entry& out)
{
    mutex_must_own(log_mutex, "log_pending_take", 1);
    if (pending.head == nullptr)
        return false;
    log_entry_copy(out, pending.head->entry);
    list_pop_front(pending);
    return true;
}

int log_pending_size()
{
    mutex_must_own(log_mutex, "log_pending_size", 1);
    return pending.size;
}

str log_file_name()
{
    mutex_must_own(log_mutex, "log_file_name", 1);
    return file_name;
}

bool log_syslog_configured() { return syslog_is_configured(global_syslog); }
