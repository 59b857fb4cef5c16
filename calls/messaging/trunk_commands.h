// The server side's copy of the trunks (set up, delete, register again,
// refresh) and the trunk status it reports back (WIRE_TRUNK_STATUS) into the
// trunk row, the log and the administrator's mail. Control side, under
// ctrl_run_mutex. WIRE_SETUP_TRUNK carries the registration password: no value
// of it is logged.
#pragma once
#include "core/str.h"

// WIRE_SETUP_TRUNK from the 45 values of the trunk loader
// (config/trunk_loader.h); optional ones are left out when empty.
void post_setup_trunk(const str* values, int count);
void post_delete_trunk(const str& trunk_id);
void post_reregister_trunk(const str& trunk_id);
void post_refresh_trunk_registration();

// WIRE_TRUNK_STATUS: status, minor text and addresses into the row; "Trunk
// status %s" (TRUNK 2) and a mail (setting 44, when send_email is "true" or
// "all") on a new status; the metrics mailed when send_email is "metrics" or
// "all". An unknown trunk changes nothing.
void on_trunk_status(const str& value);

// The notification sender of the mail layer, installed at start; without
// it nothing is mailed.
struct trunk_status_hook_record {
    void (*send_notification)(int domain, int setting, const str& subject, const str& body) = nullptr;
};
extern trunk_status_hook_record trunk_status_hooks;

