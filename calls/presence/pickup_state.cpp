// Buttons and pickup-group lamps.
#include "calls/presence/pickup_state.h"

#include "calls/presence/dialog_info.h"
#include "calls/presence/dialog_state.h"
#include "calls/presence/presence_internal.h"
#include "config/accounts.h"
#include "core/lists.h"
#include "formats/json_value.h"
#include "sip/message/sip_uri.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

// Keeps parsed phone buttons and the pickup lamps, which show an extension the calls of its group
// members. refresh_pickup_group records who watches whom in pickup_watchers. When a member's calls
// change, update_pickup_state rebuilds the list of each of its watchers, compares it with
// pickup_states and notifies the subscribers if it differs. The maps are plain shared globals
// without a lock of their own.
std::map<int32_t, std::vector<button>> device_buttons;
std::map<int32_t, std::vector<button>> template_buttons;
// Keyed by the group member; the set holds the extensions that watch it. pickup_states below is
// keyed the other way, by the watcher.
std::map<int32_t, resultset> pickup_watchers;
std::map<int32_t, dialog_list> pickup_states;

// Replaces the whole list for the key. Empty text removes the entry, while text without a buttons
// array leaves an entry with no buttons.
static void load_buttons_into(std::map<int32_t, std::vector<button>>& map, int key,
                              const str& text)
{
    if (string_is_empty(text)) {
        map.erase(key);
        return;
    }
    std::vector<button>& list = map[key];
    list.clear();
    json_value doc;
    json_parse(doc, text);
    static const str buttons_name = str_from_cstr("buttons");
    if (!json_has_array(doc, buttons_name))
        return;
    const json_value& array = json_get_array(doc, buttons_name);
    static const str names[7] = { str_from_cstr("number"), str_from_cstr("type"),
                                  str_from_cstr("parameter"), str_from_cstr("pickup"),
                                  str_from_cstr("label"), str_from_cstr("identity"),
                                  str_from_cstr("mode") };
    for (uint32_t i = 0; i < json_array_size(array); i++) {
        const json_value& item = json_array_at(array, i);
        button b;
        // Must stay in the same order as names above, since one index walks both arrays.
        str* fields[7] = { &b.number, &b.type, &b.parameter, &b.pickup,
                           &b.label, &b.identity, &b.mode };
        for (int f = 0; f < 7; f++)
            *fields[f] = json_get_string(item, names[f]);
        list.push_back(b);
    }
}

void load_account_buttons(int device, const str& text, int)
{
    load_buttons_into(device_buttons, device, text);
}

void load_domain_buttons(int template_row, const str& text)
{
    load_buttons_into(template_buttons, template_row, text);
}

// The extension's own `pickups`, else the domain's.
static str pickup_names(int domain, int extension)
{
    // Accounts of other types get no names, and so no members.
    if (!is_extension(extension))
        return str();
    str names = get_account_setting(extension, str_from_cstr("pickups"));
    if (string_is_empty(names) && domain > 0)
        names = get(domains, domain, domains_pickups);
    return names;
}

// Names that are unknown in the domain or belong to something other than an extension are dropped
// silently. A name listed twice gives its member twice, which the merge by dialog id absorbs.
static std::vector<int> pickup_members(int domain, int extension)
{
    std::vector<int> out;
    for (const str& name : split(pickup_names(domain, extension), ' ')) {
        if (string_is_empty(name))
            continue;
        int member = find_account(domain, name);
        if (member != 0 && is_extension(member))
            out.push_back(member);
    }
    return out;
}

// Takes the extension out of every set before adding it to its current members, so members dropped
// from its settings stop reporting to it. The closing update serves those who watch this
// extension, not its own lamp.
void refresh_pickup_group(int domain, int extension)
{
    // The keys are collected first because erasing from the map inside the range loop would
    // invalidate its iterator.
    std::vector<int> emptied;
    for (auto& [member, watchers] : pickup_watchers) {
        resultset_erase(watchers, extension);
        if (resultset_empty(watchers))
            emptied.push_back(member);
    }
    for (int member : emptied)
        pickup_watchers.erase(member);
    for (int member : pickup_members(domain, extension))
        resultset_insert(pickup_watchers[member], extension);
    update_pickup_state(domain, extension);
}

void refresh_domain_pickups(int domain)
{
    resultset rows = find_rows2(users, users_domain.name, str_from_int(domain), users_type.name,
                                str_from_cstr("extensions"));
    for (int account : rows)
        refresh_pickup_group(domain, account);
}

// Merges the members' dialogs by id, since one call can ring at several of them. Early beats any
// other state, and confirmed beats all but early: terminated, then confirmed, then early ends as
// early. Between two early or two confirmed entries the later member wins.
void build_pickup_dialogs(int domain, int extension, dialog_list& list)
{
    list.entries.clear();
    std::vector<int> members = pickup_members(domain, extension);
    if (members.empty())
        return;
    // The map sorts by id, so the result does not depend on member order, which matters because
    // list comparison is sensitive to order.
    std::map<str, dialog_entry> merged;
    for (int member : members) {
        // A copy: filling another member's list may add to dialog_states.
        const dialog_list stored = stored_dialog_list(domain, member);
        for (const dialog_entry& e : stored.entries) {
            auto it = merged.find(e.id);
            if (it == merged.end())
                merged.emplace(e.id, e);
            else if (e.state == DIALOG_EARLY ||
                     (e.state == DIALOG_CONFIRMED && it->second.state != DIALOG_EARLY))
                it->second = e;
        }
    }
    str code = domain > 0 ? get(domains, domain, domains_code_pickup) : str();
    for (auto& [id, e] : merged) {
        (void)id;
        // A call still ringing gets a target built with the domain's pickup code; others keep
        // their own.
        if (e.state == DIALOG_EARLY)
            e.remote.target = pickup_target(e.remote.target, code, str(), domain);
        list.entries.push_back(e);
    }
}

// Subscribers are the rows where this extension subscribed to the pickup code in this domain.
// Without a code nobody is notified, though the caller has already stored the new state.
static void notify_pickup_rows(int domain, int extension, const dialog_list& list)
{
    str code = domain > 0 ? get(domains, domain, domains_code_pickup) : str();
    if (string_is_empty(code))
        return;
    resultset rows = find_rows3(registrations, registrations_tuser.name, code,
                                registrations_fuser.name, str_from_int(extension),
                                registrations_domain.name, str_from_int(domain));
    for (int row : rows) {
        // A fresh copy for each row keeps anything done to the list for one subscriber from
        // reaching the next.
        dialog_list copy = list;
        notify_dialog_subscriber(extension, row, copy,
                                 name_addr_uri_text(get(registrations, row, registrations_to)));
    }
}

// Does nothing for a member that nobody watches. A watcher's first list is published even when
// empty; later ones only when they differ.
void update_pickup_state(int domain, int member)
{
    auto found = pickup_watchers.find(member);
    if (found == pickup_watchers.end())
        return;
    // The walk below can refresh groups and so change the sets.
    std::vector<int> watchers;
    for (int w : found->second)
        watchers.push_back(w);
    for (int watcher : watchers) {
        dialog_list fresh;
        build_pickup_dialogs(domain, watcher, fresh);
        auto it = pickup_states.find(watcher);
        if (it == pickup_states.end()) {
            presence_log(7, domain, "New pickup state for user %s", account_name(watcher));
            it = pickup_states.emplace(watcher, fresh).first;
        } else if (dialog_lists_equal(it->second, fresh)) {
            presence_log(7, domain, "No pickup state change for user %s", account_name(watcher));
            continue;
        } else {
            presence_log(7, domain, "Update pickup state for user %s", account_name(watcher));
            // Dialogs that vanished stay in the stored list once more as terminated, so phones
            // learn that they ended.
            merge_dialog_lists(it->second, fresh);
        }
        it->second.version++;
        // Sent from a copy, so a change to the stored state during the notices cannot alter what
        // is being published.
        const dialog_list published = it->second;
        notify_pickup_rows(domain, watcher, published);
    }
}

// Answers a single subscription with the current list and leaves the version as it is, because
// nothing has changed. If no state is stored yet, it is built and kept here, and later updates
// compare against it.
void notify_pickup_subscriber(int domain, int extension, int row)
{
    auto it = pickup_states.find(extension);
    if (it == pickup_states.end()) {
        dialog_list fresh;
        build_pickup_dialogs(domain, extension, fresh);
        it = pickup_states.emplace(extension, fresh).first;
    }
    dialog_list copy = it->second;
    int subscriber = to_int(get(registrations, row, registrations_fuser));
    notify_dialog_subscriber(subscriber, row, copy,
                             name_addr_uri_text(get(registrations, row, registrations_to)));
}
