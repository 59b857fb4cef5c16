// The table-size report: the counts of the program's maps and queues,
// then every table's index summary.
#pragma once
#include "core/str.h"

// The counts the report shows, in its order. The first six belong to the
// server side.
enum meminfo_item {
    MEMINFO_CALL_PORT_INDEX,
    MEMINFO_IP_ADR_CACHE,
    MEMINFO_REG_INS,
    MEMINFO_IPADR2REGS,
    MEMINFO_CONFMIXS,
    MEMINFO_SRVTRUNKS,
    MEMINFO_LOG_ENTRIES,
    MEMINFO_SRV_QUEUE,
    MEMINFO_PUBLISHERS,
    MEMINFO_MOH_RTPS,
    MEMINFO_TLS_SESSIONS,
    MEMINFO_RINGTONE_ENTRIES,
    MEMINFO_PNP_ENTRIES,
    MEMINFO_PNP_USER_AGENT,
    MEMINFO_CTRL_QUEUE,
    MEMINFO_SESSIONS,
    MEMINFO_WEB_REQUESTS,
    MEMINFO_AJAX_ACD_AGENTS,
    MEMINFO_AJAX_ACD_CALLS,
    MEMINFO_AUTHENTICATION_FAILURES,
    MEMINFO_AUTHENTICATION_LIST,
    MEMINFO_SIP_THREAD_QUEUE,
    MEMINFO_RTP_THREAD_QUEUE,
    MEMINFO_HTTP_THREAD_QUEUE,
    MEMINFO_CALLBACK_OBJECTS,
    MEMINFO_TIMEOUT_OBJECTS,
    MEMINFO_ITEM_COUNT,
};
// A subsystem that keeps one of the counted maps installs its counter at
// start; an item without one shows 0. Counters of the first six items run
// with srv_run_mutex held, the others with ctrl_run_mutex.
void meminfo_set_counter(int item, int (*count)());

// One "name: value" line with CR LF per item, then one per table with its
// index description. Control side, ctrl_run_mutex held.
void get_meminfo(str& out);
