// CSTA user features of a device: message waiting, do-not-disturb and
// call forwarding (account settings "vm_indicator", "dnd", "cfa", "cfr",
// "cfb", "cfn", "cfn_timeout"), and the notification that tells the
// monitors of an account about changes of them and of its registrations.
//
// Ring counts: CSTA counts rings, the settings hold seconds; one ring is
// 6 s. Reading gives seconds / 6 + 1 (0..5 s: 1 ring), writing rings x 6.
//
// Rights: a session of an account's login reads and changes only the
// account itself and those it may watch (dialog_subscribe), else
// "privilegeViolation" (csta_may_act); domain logins and trusted peers
// keep the whole domain. The SOAP carrier shares the settings side
// (csta_forwarding_items, csta_apply_forwarding) but not the documents.
//
// Control side, main loop, under ctrl_run_mutex.
#pragma once
#include <vector>
#include "core/str.h"

struct http_session;

// One entry of a forwarding list.
struct csta_forwarding_item {
    const char* type = nullptr; // one of CSTA_FORWARDING_TYPES
    str destination;
    int ring_count = 0;         // 0: not shown
};

// Rings for a "cfn_timeout" text (empty or not a number: 0 s, 1 ring).
int csta_ring_count(const str& seconds);
// The account's forwarding as it is reported: one immediate item ("cfr"
// before "cfa") hides busy and no-answer; else busy, then no-answer.
std::vector<csta_forwarding_item> csta_forwarding_items(int account);
// Whether the first field of "vm_indicator" (before "/") is not 0.
bool csta_message_waiting(int account);
// Index of the type in CSTA_FORWARDING_TYPES, compared exactly; -1 for
// any other text.
int csta_forwarding_type_index(const str& type);
// Writes the change of one forwarding type (index as above) with its
// account change log line; the no-answer type stores cfn first, then
// cfn_timeout (rings x 6 of ring_count's value) when activated.
void csta_apply_forwarding(int account, const http_session& session, int type, bool activate,
                           const str& destination, const str& ring_count);
// "DND set to %s" in the change log, then "dnd" stored unchanged.
void csta_apply_dnd(int account, const http_session& session, const str& value);

// Request operations of the shape of csta_link.h; the two setters also
// take the connection's session, for the account change log.
void csta_get_message_waiting_indicator(int domain, int account, const str& header, const str& content,
                                        int& status, str& error, str& answer);
// Only exactly "false" empties "vm_indicator"; the state is published
// once either way (registrar_hooks.notify_new_voicemail, row 0, unless
// emptying an extension's indicator published it already).
void csta_set_mwi(int domain, int account, const str& header, const str& content, int& status, str& error,
                  str& answer);
void csta_get_do_not_disturb(int domain, int account, const str& header, const str& content, int& status,
                             str& error, str& answer);
void csta_set_dnd(int domain, int account, const str& header, const str& content, int& status, str& error,
                  str& answer, const http_session& session);
void csta_get_forwarding(int domain, int account, const str& header, const str& content, int& status,
                         str& error, str& answer);
void csta_set_forwarding(int domain, int account, const str& header, const str& content, int& status,
                         str& error, str& answer, const http_session& session);

// The documents (edition 3), unframed.
str csta_get_message_waiting_indicator_response(bool on);
str csta_get_do_not_disturb_response(bool on);
str csta_get_forwarding_response(const std::vector<csta_forwarding_item>& items);
// ringCount only when ring_count is not 0.
str csta_forward_list_item(const str& type, const str& status, const str& destination, int ring_count);

// The monitors of the account hear the change of a setting ("dnd", "cfa",
// "cfb", "cfn", "cfn_timeout") or of its registrations ("REGISTER",
// "true" or "false"); other names only log. Nothing without monitors.
void csta_notify_setting_change(int domain, int account, const str& name, const str& value);
