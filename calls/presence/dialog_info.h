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
// Loopback, unspecified (0/8, "::"), link-local, private (RFC 1918) and
// unique-local (RFC 4193) addresses; an IPv6 address carrying an IPv4 one
// (::ffff:a.b.c.d, ::a.b.c.d) is judged as that. raw is 4 or 16 bytes;
// anything else counts as internal.
bool is_internal_address(const str& raw);
// Whether a notification POST may go to the host ("host:port" as parse_url
// gives it): not to internal address literals (or "localhost") unless
// setting web_contact_allow_list names the host (host names or address
// literals, blank-separated, "host" or "host:port"; empty by default). A host name passes here and is
// judged on its addresses by notification_address_allowed.
bool notification_host_allowed(const str& host_port);
// The address check of every notification POST (http_address_check): the
// address the client is about to use is not internal, or the allow-list
// names the host.
bool notification_address_allowed(const str& raw_address, const str& host_port);
