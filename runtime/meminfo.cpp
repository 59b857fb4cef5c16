#include "runtime/meminfo.h"

#include "core/format.h"
#include "core/store_hooks.h"
#include "runtime/inbox.h"
#include "runtime/log.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"

static const char* const meminfo_names[MEMINFO_ITEM_COUNT] = {
    "call_port_index", "ip_adr_cache", "reg_ins", "ipadr2regs", "confmixs", "srvtrunks",
    "log_entries", "srv_queue", "publishers", "moh_rtps", "tls_sessions", "ringtone_entries",
    "pnp_entries", "pnp_user_agent", "ctrl_queue", "sessions", "web_requests",
    "current_ajax_acd_agents", "current_ajax_acd_calls", "authentication_failures",
    "authentication_list", "sip_thread_queue", "rtp_thread_queue", "http_thread_queue",
    "callback_objects", "timeout_objects",
};

static const int server_side_items = MEMINFO_SRVTRUNKS + 1;

static int (*meminfo_counters[MEMINFO_ITEM_COUNT])();

void meminfo_set_counter(int item, int (*count)())
{
    if (item >= 0 && item < MEMINFO_ITEM_COUNT)
        meminfo_counters[item] = count;
}

static void meminfo_line(str& out, const char* name, const str& value)
{
    append_cstr(out, name);
    append_cstr(out, ": ");
    append(out, value);
    append_cstr(out, "\r\n");
}

void get_meminfo(str& out)
{
    int counts[MEMINFO_ITEM_COUNT] = {};
    // The one nesting allowed: the control side takes the server side's
    // lock, once, around every count it guards.
    mutex_lock(srv_run_mutex, "get_meminfo", 1);
    for (int i = 0; i < server_side_items; i++)
        counts[i] = meminfo_counters[i] != nullptr ? meminfo_counters[i]() : 0;
    mutex_unlock(srv_run_mutex, "get_meminfo", 2);

    mutex_lock(log_mutex, "get_meminfo", 3);
    counts[MEMINFO_LOG_ENTRIES] = log_entries_size();
    mutex_unlock(log_mutex, "get_meminfo", 4);

    counts[MEMINFO_SRV_QUEUE] = srv_inbox_length();
    counts[MEMINFO_CTRL_QUEUE] = ctrl_inbox_length();
    counts[MEMINFO_SIP_THREAD_QUEUE] = timer_queue_size(srv_timer_queue);
    counts[MEMINFO_RTP_THREAD_QUEUE] = timer_queue_size(media_timer_queue);
    counts[MEMINFO_HTTP_THREAD_QUEUE] = timer_queue_size(ctrl_timer_queue);
    counts[MEMINFO_CALLBACK_OBJECTS] = callback_argument_live_count();
    counts[MEMINFO_TIMEOUT_OBJECTS] = timeout_live_count();
    for (int i = server_side_items; i < MEMINFO_ITEM_COUNT; i++)
        if (meminfo_counters[i] != nullptr)
            counts[i] = meminfo_counters[i]();

    for (int i = 0; i < MEMINFO_ITEM_COUNT; i++)
        meminfo_line(out, meminfo_names[i], str_from_int(counts[i]));

    // Labels of the report and the tables behind them; the CSTA sessions
    // are no table of the catalogue.
    static const struct {
        const char* label;
        const char* table;
        bool paged;
    } tables[] = {
        { "domains", "domains", false },           { "domain_alias", "domain_alias", false },
        { "users", "users", false },               { "user_alias", "user_alias", false },
        { "extensions", "extensions", false },     { "attendants", "attendants", false },
        { "auto_callbacks", "autocallback", false }, { "callingcards", "callingcards", false },
        { "hunts", "hunts", false },               { "hoots", "hoots", false },
        { "srvflags", "srvflags", false },         { "ivrnodes", "ivrnodes", false },
        { "acds", "acds", false },                 { "conferences", "conferences", false },
        { "schedules", "schedules", false },       { "wipers", "wipers", false },
        { "registrations", "registrations", false }, { "regidx", "regidx", false },
        { "dial_plan", "dial_plan", false },       { "dial_plan_entry", "dial_plan_entry", false },
        { "calls", "cobjs", false },               { "legs", "legs", false },
        { "trunk_cdr", "cdrt", true },             { "ext_cdr", "cdre", true },
        { "ivr_cdr", "cdri", true },               { "messages", "messages", false },
        { "adrbook", "adrbook", false },           { "trunks", "trunks", false },
        { "colines", "colines", false },           { "mohs", "mohs", false },
        { "pnp_parms", "pnp_parms", false },       { "csta_sessions", nullptr, false },
    };
    for (const auto& entry : tables) {
        str value;
        if (entry.table != nullptr) {
            str table_name = str_from_cstr(entry.table);
            value = entry.paged ? store_hooks.paged_index_info(table_name)
                                : store_hooks.index_info(store_hooks.find_table(table_name));
        }
        meminfo_line(out, entry.label, value);
    }
}
