// Who may watch an account's dialogs and pick up its calls, and the
// feature-event bodies (application/x-as-feature-event+xml) desk phones
// send with their SUBSCRIBE. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct http_session;

// The watched account's `dialog_subscribe` (blank-separated dial patterns,
// each optionally followed by ":" and a flag) against the watcher's primary
// name: empty or the same account allows, else the first matching pattern.
bool dialog_subscribe_allowed(int watched, int watcher);
// The same walk; a matching entry flagged "np" refuses the pickup.
bool pickup_allowed(int watched, int picker);
// Applies forwarding, else do-not-disturb, else agent state from the body;
// the registration row gives the client address for the change log.
void phone_feature_event(int account, int row, const str& body);
// Change-log carriers: "ipadr" from the row's `adr`, or the leg's `source`.
http_session registration_ipadr_params(int row);
http_session leg_ipadr_params(int leg);
