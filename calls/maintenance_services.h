// What the system services (services/: the reboot check, the housekeeping
// and midnight jobs, the configuration restore) and the web's reboot ask of
// the folders beside them. Each entry is put in by its owner's
// <folder>_install() (start-up for the host's reboot and the in-process
// restart); an entry left null does nothing, or answers as its comment
// says. Control side, under ctrl_run_mutex.
#pragma once
#include "core/resultset.h"
#include "core/str.h"
#include <vector>

struct maintenance_services {
    // --- start-up ---
    // Syncs the disks, waits 10 s and reboots the host; false when it
    // returns. Null counts as a failed reboot.
    bool (*reboot_host)() = nullptr;
    // The in-process restart: calls end, the tables load again from their
    // files. Null: no restart (the restored files wait for the next start).
    void (*system_restart)() = nullptr;

    // --- web/ ---
    // Writes {"reason":"reboot"} and reboots the host; returns only when
    // the reboot failed (logged "Reboot failed").
    void (*schedule_reboot)() = nullptr;

    // --- script/ ---
    // Asks the certificate script for new certificates for the names.
    void (*acme_refresh)(const std::vector<str>& names) = nullptr;
    // Starts the scripts' synchronisation of the emergency caller numbers.
    void (*js_sync_eani)() = nullptr;
    // Bytes the script engine's heap holds now. Null: 0.
    int64_t (*js_heap_bytes)() = nullptr;

    // --- features/ ---
    // The daily status mail of the domain to the recipients.
    void (*email_domain_status)(int domain, const str& recipients) = nullptr;
    // The extension's status notification (send: its mail flag).
    void (*email_extension_status)(int account, int send, int force) = nullptr;
    // The account's scheduled report of the last days (format: the
    // domain's "cdr_as_att").
    void (*email_account_cdr_report)(int domain, int account, const str& recipients, int days,
                                     const str& format) = nullptr;
    // The agent group's agents. Null: none.
    resultset (*acd_agent_list)(int domain, int group) = nullptr;
    // Logs the agent out of every agent group of its domain (flag 0: a
    // change made by the system).
    void (*acd_logout_agent_all)(int agent, int flag) = nullptr;
};
extern maintenance_services maintenance_hooks;
