// Repairs and the restart of the running system from the web pages:
// stopping a queued paging announcement, ending one stuck call or freeing
// one call port of the media engine, dropping a file from the server
// side's audio cache, and rebooting the machine (also used by the
// housekeeping timers and the auto attendant). Control side, under
// ctrl_run_mutex.
#pragma once
#include "calls/maintenance_services.h"
#include "core/str.h"

// "pagedel": the account's own paging message stops (the paging group
// marks it for deletion and hangs its call up, 486); another account's
// message, or message 0, is left alone. The domain text is not used.
// Account 0 (no user logged in) is logged (WEBSERVER 5) and does nothing.
// True when the stop was asked for.
bool delete_paging_form(const str& domain, int account, int message);
// Ends one call (a "cobjs" row) by the service that owns it: agent group,
// hunt group or mailbox run their hang-up handling for the call's main
// leg (the mailbox then stores what it recorded and the call is hung up,
// 486); any other type is hung up (486 "Busy Here"). A call that is gone
// does nothing.
void web_clear_call_port(int call);
// The first half of it: the owning service's hang-up handling only; true
// when the call is still there to be hung up (not for an agent or hunt
// group, which end it their way). The web client's clear-call hangs up
// itself (600 for an administrator).
bool web_clear_service_state(int call);
// Frees the call port (0 and above) on the server side; a negative port
// only logs the request (GENERAL 0).
void clear_call_port_form(int port);
// Drops the file from the server side's audio cache; an empty name only
// logs (GENERAL 0).
void clear_wav_cache_form(const str& file);
// Writes "reboot.txt" ({"reason":"reboot"}, read by the next start), logs
// that the system goes down and has maintenance_hooks.reboot_host (start-up
// installs the real one, which tests keep from rebooting, see
// startup/host_reboot.cpp; null counts as a failed reboot) sync,
// wait 10 s and reboot, holding ctrl_run_mutex all that while. Returns
// only when the reboot failed, logged "Reboot failed"; the file stays.
void schedule_reboot();
