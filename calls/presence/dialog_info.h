// Dialog-info documents (RFC 4235, application/dialog-info+xml, always
// full state) and their delivery to one subscription. Control side, under
// ctrl_run_mutex; nothing is reported to the caller.
#pragma once
#include "core/str.h"

struct dialog_list;

// The whole document: version and entity on the root, one dialog element
// per entry in list order, lines ended by CR LF.
str dialog_info_xml(const dialog_list& list, const str& entity);
// The "local" or "remote" element; empty when identity and display are.
// rendering false marks the call held with the identity as target.
str dialog_party_xml(const str& name, const str& display, const str& identity, const str& target,
                     bool rendering);
// Sends the document of `account` to the subscription row. The list is the
// caller's copy: early dialogs the subscriber may not pick up become
// confirmed and lose their targets.
void notify_dialog_subscriber(int account, int row, dialog_list& list, const str& entity);
// Phones whose User-Agent starts with "snom" get only the first early
// dialog of a list of two or more.
void filter_dialogs_for_subscriber(int row, dialog_list& list);
// Answers a subscription the registrar has just accepted for a plain
// account, from the stored list (stored first when missing).
void send_initial_dialog_state(int account, int row);
// Delivers one event body to one registration by its contact's scheme:
// http(s) is posted (web and app clients, and URLs their owners added on
// the web page; never to an internal address), soap(s) gets nothing, any
// other is stored in `ct`/`body` and sent as a NOTIFY in its dialog.
void send_notify_to_registration(int domain, int row, const str& event, const str& content_type,
                                 const str& body);
// Every REGISTER row of the account gets a "check-sync" NOTIFY (the
// script's text for its user agent when one is installed) or, to reboot,
// "check-sync;reboot=true"; logged "Resync accounts initiated from the web
// interface on user id %s" / "Reboot ..." (WEBSERVER 4).
void reboot_accounts(int account);
void resync_accounts(int account);
