// The log call. Ask log_enabled first and build the text only when wanted:
//   if (log_enabled(LOG_GENERAL, 3)) { str line; str_format1(...);
//       log_add_message_global(LOG_GENERAL, 3, 0, line, empty_str); }
// With a domain, ask log_enabled_domain too and make a second call,
// log_add_message_domain, with the same arguments.
#pragma once
#include <cstdint>
#include "core/str.h"

struct tm;
struct trace_mutex;

enum log_category {
    LOG_GENERAL = 0, LOG_SIP = 1, LOG_MEDIA = 2, LOG_APP = 3, LOG_EMAIL = 4,
    LOG_WEBSERVER = 5, LOG_REGISTER = 6, LOG_SNMP = 7, LOG_TRUNK = 8, LOG_SOAP = 9,
    LOG_PROV = 10, LOG_WEBCLIENT = 11, LOG_PSTN = 12, LOG_TLS = 13, LOG_LDAP = 14,
    LOG_PACKETS = 15, LOG_CONFIG = 16, LOG_ACME = 17, LOG_DNS = 18, LOG_BILL = 19,
    LOG_SCRIPT = 20, LOG_CSTA = 21, LOG_CRM = 22, LOG_RPS = 23,
};
constexpr int LOG_CATEGORY_COUNT = 24;

// Entries waiting for the logging thread; past this the newest are dropped
// and one line later says how many.
constexpr int LOG_PENDING_MAX = 10000;

// Set by start-up; nothing is logged unless it is exactly 1.
extern volatile uint8_t logging_active;

// Guards every store, the log file name and the pending queue. While it is
// held only the string mutex and a wake-up event's own lock are taken.
extern trace_mutex log_mutex;

// One kept message.
struct log_entry {
    int level;
    int category;   // 0..23
    int domain;     // 0 or negative: none
    uint64_t time;  // wall-clock ms since 1970, taken when stored
    str text;
    str attachment; // often empty, e.g. a whole SIP packet
};

void log_entry_init(log_entry& e);
void log_entry_copy(log_entry& dst, const log_entry& src);
log_entry& log_entry_assign(log_entry& dst, const log_entry& src);
void log_entry_destroy(log_entry& e);

struct log_node {
    log_entry entry;
    log_node* prev;
    log_node* next;
};

// Doubly linked, oldest first. Walk with
//   for (const log_node* n = list.head; n != nullptr; n = n->next)
struct log_entry_list {
    log_node* head;
    log_node* tail;
    int size;
};

// One in-memory log: the global one, or one per domain.
struct log_store {
    log_entry_list entries;
    int levels[LOG_CATEGORY_COUNT]; // threshold per category: passes when >= level
    int max_entries;                // 0 keeps none, negative keeps all
    str last_text;                  // the last message accepted for folding
    str last_attachment;
    int repeat_count;               // times it came again since it was written
    int last_level;
    int last_category;
    int last_domain;

    constexpr log_store()
        : entries{ nullptr, nullptr, 0 }, levels{}, max_entries(0), repeat_count(0),
          last_level(0), last_category(0), last_domain(0)
    {
    }
    ~log_store();
    log_store(const log_store&) = delete;
    log_store& operator=(const log_store&) = delete;
};

// --- the call-site API -------------------------------------------------------

// True when logging is active, the category is 0..23 and its global
// threshold >= level. Takes no lock.
bool log_enabled(int category, int level);
// The same against the domain's own thresholds; a domain without a store
// has the default thresholds (all 0). May take the log mutex briefly.
bool log_enabled_domain(int category, int level, int domain_id);
// Whether the global log or, for a domain above 0, the domain's wants a
// line of the category at level.
bool log_wanted(int category, int level, int domain_id);
// The line (no attachment) in each of those two logs that wants it.
void log_add_message_both(int category, int level, int domain_id, const str& text);
// Folds a repeat of the last message or stores it in the global store
// (echo, pending queue). Locks the log mutex.
void log_add_message_global(int category, int level, int domain_id, const str& text,
                            const str& attachment);
// The same for the domain's store (no echo, no queue); creates the store.
void log_add_message_domain(int category, int level, int domain_id, const str& text,
                            const str& attachment);

// --- configuration -------------------------------------------------------------

// Threshold from text: a decimal integer (blanks around allowed), "true" in
// any case for 5, anything else 0. Categories outside 0..23 are ignored.
void set_log_level(int category, const str& value);
void set_domain_log_level(int domain_id, int category, const str& value);
// The global threshold; 0 outside 0..23.
int log_level(int category);
// Cap of the global store; applied at the next message.
void set_log_length(int max_entries);
void set_domain_log_length(int domain_id, int max_entries);
// When on, every line of the global store is also printed on standard error.
void set_log_echo(bool on);
// Caller must not hold the log mutex.
void set_log_file(const str& file_name);
// An empty destination switches forwarding off.
void log_configure_syslog(const str& destination);

// --- the stores --------------------------------------------------------------------

// Remove the entries; thresholds, cap and folding state stay.
void clear_log();
void clear_log_domain(int domain_id);
// Removes the domain's store with its thresholds and cap.
void log_delete_domain(int domain_id);
// For readers that walk the entries: hold the log mutex while walking.
log_store& global_log();
// Created when absent.
log_store& domain_log(int domain_id);
// Entries of the global store; caller holds the log mutex.
int log_entries_size();
// Both store one entry; the caller holds the log mutex.
void write_log_global(int level, int category, int domain_id, const str& text,
                      const str& attachment);
void write_log_domain(int level, int category, int domain_id, const str& text,
                      const str& attachment);

// Name of a category for the log views; "GENERAL" outside 0..23, empty for 23.
str log_category_name(int category);

// "[level] YYYYMMDDhhmmss: text", then a line feed and the attachment when
// there is one; no line end.
str format_log_line(int level, const str& text, const str& attachment, const struct tm& local);

// The copy of an outgoing SIP message that goes into the "Tx" log line: a
// REFER progress NOTIFY over TLS shows its sipfrag as "SIP/2.0 200 Ok".
str refer_notify_sipfrag(const str& message, bool tls);

// --- for the logging thread ----------------------------------------------------

// Takes the oldest pending entry; false when none. Caller holds the log mutex.
bool log_pending_take(log_entry& out);
// Pending entries; caller holds the log mutex.
int log_pending_size();
// Copy of the log file name; caller holds the log mutex.
str log_file_name();
// True while a syslog destination is set.
bool log_syslog_configured();
// Event id of the logging thread's wake-up event (0 until first used);
// signalled once per queued entry.
extern int log_wakeup_event;
