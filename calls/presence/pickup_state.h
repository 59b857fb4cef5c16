// Phone buttons kept parsed for provisioning, and the pickup-group lamps:
// the merged dialog state of an extension's pickup group, stored, compared
// and versioned like an account's own, and sent to the subscriptions to the
// domain's pickup code. Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include <map>
#include <vector>
#include "core/resultset.h"
#include "core/str.h"

struct dialog_list;

struct button {
    str number, type, parameter, pickup, label, identity, mode;
};

// By "macs" row and by "btmpl" row, in the order of their JSON.
extern std::map<int32_t, std::vector<button>> device_buttons;
extern std::map<int32_t, std::vector<button>> template_buttons;
// Member extension -> the extensions whose pickup group names it.
extern std::map<int32_t, resultset> pickup_watchers;
// Extension -> its last pickup-group list.
extern std::map<int32_t, dialog_list> pickup_states;

// Replace the buttons from their JSON ({"buttons":[{...}]}); an empty text
// removes the entry, text without a "buttons" array leaves it empty. A
// device's template id is passed along by its callers but not used: the
// template's own list is keyed by its row.
void load_account_buttons(int device, const str& text, int template_row);
void load_domain_buttons(int template_row, const str& text);

// Re-reads the extension's pickup group into the watcher sets, then
// republishes the groups that watch the extension.
void refresh_pickup_group(int domain, int extension);
void refresh_domain_pickups(int domain);
// Recomputes and publishes the pickup-group state of every watcher of member.
void update_pickup_state(int domain, int member);
// The group members' stored lists merged by dialog id (early wins), early
// targets set to the pickup code alone.
void build_pickup_dialogs(int domain, int extension, dialog_list& list);
// Answers a new subscription to the pickup code from the stored state.
void notify_pickup_subscriber(int domain, int extension, int row);
