// The stored dialog list of every watched account, its versions, the
// feature lamps, and the fan-out of a change to everybody who watches.
//
// A recalculation can set off others (feature lamps, pickup members, the
// lamps' own subscribers, an account deleted from a hook), all on this
// thread: each step works on its own copy of a list and looks a map entry
// up again after any call that may change the maps.
#include "calls/presence/dialog_state.h"

#include <optional>
#include <string_view>
#include <unordered_set>

#include "calls/control/call_clock.h"
#include "calls/control/call_services.h"
#include "calls/presence/dialog_info.h"
#include "calls/presence/dialog_lists.h"
#include "calls/presence/pickup_state.h"
#include "calls/presence/presence_hooks.h"
#include "calls/presence/presence_internal.h"
#include "calls/presence/registrar.h"
#include "calls/presence/registration_contacts.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/uuid.h"
#include "runtime/clock.h"
#include "store/schema_tables.h"
#include "store/row_file.h"
#include "store/table.h"
#include "store/table_search.h"

std::map<int32_t, dialog_list> dialog_states;
std::map<int32_t, std::map<str, virtual_dialog>> virtual_dialogs;

static bool parties_equal(const dialog_party& a, const dialog_party& b)
{
    return equals(a.display, b.display) && equals(a.identity, b.identity) &&
           equals(a.target, b.target) && equals(a.tag, b.tag);
}

bool dialog_entry_is_placeholder(const dialog_entry& e)
{
    return e.state == DIALOG_TERMINATED && string_is_empty(e.call_id);
}

bool dialog_entry_equal(const dialog_entry& a, const dialog_entry& b)
{
    return equals(a.id, b.id) && equals(a.call_id, b.call_id) &&
           equals(a.direction, b.direction) && a.state == b.state &&
           a.rendering == b.rendering && a.resume == b.resume &&
           parties_equal(a.remote, b.remote) && parties_equal(a.local, b.local);
}

bool dialog_lists_equal(const dialog_list& a, const dialog_list& b)
{
    if (a.entries.size() != b.entries.size())
        return false;
    for (size_t i = 0; i < a.entries.size(); i++)
        if (!dialog_entry_equal(a.entries[i], b.entries[i]))
            return false;
    return true;
}

// The stored entries that are not terminated and whose id the fresh list
// lacks, as terminated, in the stored order.
static std::vector<dialog_entry> vanished_entries(const dialog_list& stored,
                                                  const dialog_list& fresh)
{
    std::vector<dialog_entry> vanished;
    // An extension with many calls up has long lists on both sides: look
    // the ids up in a set instead of walking the fresh list for each one.
    // The set keeps its room between merges; nothing here calls out.
    static std::unordered_set<std::string_view> ids;
    ids.clear();
    bool indexed = false;
    for (const dialog_entry& e : stored.entries) {
        if (e.state == DIALOG_TERMINATED)
            continue;
        bool present = false;
        if (fresh.entries.size() <= 8) {
            for (const dialog_entry& f : fresh.entries)
                if (equals(f.id, e.id)) {
                    present = true;
                    break;
                }
        } else {
            if (!indexed) {
                for (const dialog_entry& f : fresh.entries)
                    ids.emplace(str_peek(f.id), static_cast<size_t>(string_length(f.id)));
                indexed = true;
            }
            present = ids.count(std::string_view(str_peek(e.id),
                                                 static_cast<size_t>(string_length(e.id)))) != 0;
        }
        if (!present) {
            vanished.push_back(e);
            vanished.back().state = DIALOG_TERMINATED;
        }
    }
    return vanished;
}

void merge_dialog_lists(dialog_list& stored, const dialog_list& fresh)
{
    std::vector<dialog_entry> vanished = vanished_entries(stored, fresh);
    stored.entries = fresh.entries;
    for (dialog_entry& e : vanished)
        stored.entries.push_back(std::move(e));
}

void merge_dialog_lists(dialog_list& stored, dialog_list&& fresh)
{
    std::vector<dialog_entry> vanished = vanished_entries(stored, fresh);
    stored.entries = std::move(fresh.entries);
    for (dialog_entry& e : vanished)
        stored.entries.push_back(std::move(e));
}

// Every dialog subscription of one row set gets its own reduced copy.
static void notify_rows(int account, const resultset& rows, const dialog_list& list)
{
    for (int row : rows) {
        dialog_list copy = list;
        filter_dialogs_for_subscriber(row, copy);
        notify_dialog_subscriber(account, row, copy,
                                 name_addr_uri_text(get(registrations, row, registrations_to)));
    }
}

static void notify_intercom_subscribers(int domain, int account, const dialog_list& list)
{
    str code = domain > 0 ? get(domains, domain, domains_code_intercom) : str();
    if (string_is_empty(code))
        return;
    resultset rows = find_rows3(registrations, registrations_domain.name, str_from_int(domain),
                                registrations_tuser.name, code + str_from_int(account),
                                registrations_event.name, str_from_cstr("dialog"));
    int64_t now = call_monotonic_now();
    resultset alive;
    for (int row : rows)
        if (registration_alive(row, now))
            resultset_insert(alive, row);
    notify_rows(account, alive, list);
}

static void extension_follow_up(int domain, int account, const dialog_list& list)
{
    notify_intercom_subscribers(domain, account, list);
    update_pickup_state(domain, account);
    int n = extension_call_count(account);
    int row = to_int(get(users, account, users_id));
    if (row > 0) {
        str stored = get(extensions, row, extensions_active_calls);
        if (n == 0 && to_int(stored) != 0 && presence_hooks.check_auto_callbacks != nullptr)
            presence_hooks.check_auto_callbacks(account);
        str count = str_from_int(n);
        if (!equals(get(extensions, row, extensions_active_calls), count)) {
            set(extensions, row, extensions_active_calls, count, false, false);
            write_row_deferred(extensions, row);
        }
    }
    static const str lync_username = str_from_cstr("lync_username");
    static const str lync_uuid = str_from_cstr("lync_uuid");
    if (!string_is_empty(get_account_setting(account, lync_username)) &&
        string_is_empty(get_account_setting(account, lync_uuid)))
        set_account_setting(account, lync_uuid, random_uuid4());
    if (presence_hooks.csta_notify_extension != nullptr)
        presence_hooks.csta_notify_extension(account, list);
}

static bool script_may_hear()
{
    if (presence_hooks.js_emit_dialog_state == nullptr)
        return false;
    return presence_hooks.js_hears_dialog_state == nullptr || presence_hooks.js_hears_dialog_state();
}

// Listeners besides the scripts and the account's own dialog
// subscriptions: the intercom code's subscribers and CSTA monitors.
static bool others_may_hear(int domain, int account)
{
    if (is_extension(account) && domain > 0 &&
        !string_is_empty(get(domains, domain, domains_code_intercom)))
        return true;
    if (presence_hooks.csta_notify_extension == nullptr && presence_hooks.csta_notify_ivr_node == nullptr)
        return false;
    return presence_hooks.csta_monitors_account == nullptr || presence_hooks.csta_monitors_account(account);
}

static bool superseded(int account, uint32_t version)
{
    auto it = dialog_states.find(account);
    return it != dialog_states.end() && it->second.version != version;
}

void calculate_dialog_state(int account)
{
    int domain = account_domain(account);
    auto it = dialog_states.find(account);
    // Most recalculations of a busy extension find its list as it was (a
    // change of one call recalculates every party of it, and often twice),
    // or changed in the entries of one call: a marked list makes only the
    // entries of the calls that changed.
    int patched = it != dialog_states.end() ? patch_dialog_list(domain, account, it->second) : -1;
    if (patched == 0 ||
        (patched < 0 && it != dialog_states.end() && dialog_list_known_unchanged(domain, account, it->second))) {
        presence_log(9, domain, "Dialog state for user %s has not changed", account_name(account));
        update_pickup_state(domain, account);
        return;
    }
    if (patched > 0) {
        presence_log(9, domain, "Dialog state for user %s has changed", account_name(account));
    } else {
        dialog_list fresh;
        build_dialog_list(domain, account, fresh);
        it = dialog_states.find(account);
        if (it == dialog_states.end()) {
            presence_log(7, domain, "Calculate dialog state for user %s", account_name(account));
            it = dialog_states.emplace(account, std::move(fresh)).first;
        } else if (dialog_lists_equal(it->second, fresh)) {
            note_extension_list_current(account, it->second, true);
            presence_log(9, domain, "Dialog state for user %s has not changed", account_name(account));
            update_pickup_state(domain, account);
            return;
        } else {
            presence_log(9, domain, "Dialog state for user %s has changed", account_name(account));
            // Vanished entries follow once, as terminated: the next build
            // drops them.
            merge_dialog_lists(it->second, std::move(fresh));
        }
    }
    it->second.version++;
    const uint32_t version = it->second.version;
    // Before any listener runs: what they change marks their calls changed.
    note_extension_list_current(account, it->second, true);
    // A listener may recalculate this account again; a copy keeps this
    // version intact, and once a newer one is out the rest of this run is
    // stale and stops, so no subscriber gets an older version after a newer.
    // With nobody to hear it (the common case of a busy extension) the
    // copy is skipped: the stored list (its map entry stays) goes to the
    // same calls, which find no one to tell.
    bool scripted = script_may_hear();
    resultset subscribers;
    if (!scripted)
        subscribers = account_subscriptions(account, str_from_cstr("dialog")).sip;
    std::optional<dialog_list> copy;
    if (scripted || !resultset_empty(subscribers) || others_may_hear(domain, account))
        copy.emplace(it->second);
    const dialog_list& published = copy ? *copy : it->second;
    if (presence_hooks.js_emit_dialog_state != nullptr)
        presence_hooks.js_emit_dialog_state(domain, account, published);
    if (superseded(account, version))
        return;
    if (scripted)
        subscribers = account_subscriptions(account, str_from_cstr("dialog")).sip;
    notify_rows(account, subscribers, published);
    if (is_extension(account)) {
        extension_follow_up(domain, account, published);
        if (superseded(account, version))
            return;
    } else if (equals_cstr(account_type(account), "ivrnodes")) {
        presence_log(9, domain, "IVR node dialog state has changed for %s", account_name(account));
        if (presence_hooks.csta_notify_ivr_node != nullptr)
            presence_hooks.csta_notify_ivr_node(account, published);
    }
    publish_user_state(account, domain);
}

void set_leg_extension(int call_object, int account, const str& type, int alias_row)
{
    int old = to_int(get(cobjs, call_object, cobjs_iu));
    str old_type = get(cobjs, call_object, cobjs_type);
    set(cobjs, call_object, cobjs_iu, account != 0 ? str_from_int(account) : str(), false, false);
    set(cobjs, call_object, cobjs_il, alias_row != 0 ? str_from_int(alias_row) : str(), false,
        false);
    set(cobjs, call_object, cobjs_type, type, false, false);
    if (old == account)
        return;
    if (old != 0)
        calculate_dialog_state(old);
    if (account != 0)
        calculate_dialog_state(account);
    if (is_call_type(old_type, CALL_TYPE_ACD) && presence_hooks.acd_send_event != nullptr)
        presence_hooks.acd_send_event(old, call_object, str_from_cstr(DIALOG_WORD_TERMINATED),
                                      str_from_cstr("redirected"));
}

void set_virtual_dialog(int account, const str& key, bool on)
{
    int state = on ? 2 : 0;
    auto& lamps = virtual_dialogs[account];
    auto found = lamps.find(key);
    if (found != lamps.end() && found->second.state == state)
        return;
    virtual_dialog& lamp = lamps[key];
    lamp.state = state;
    lamp.list.version++;
    lamp.list.entries.clear();
    if (on) {
        dialog_entry e;
        e.id = str_from_cstr("1");
        e.state = DIALOG_CONFIRMED;
        e.local.display = account_display_name(account);
        e.remote.display = e.local.display;
        e.local.identity = account_uri(account, 0);
        e.remote.identity = e.local.identity;
        lamp.list.entries.push_back(e);
    }
    // The hook may delete the account and with it this lamp.
    if (presence_hooks.notify_button_user_state != nullptr)
        presence_hooks.notify_button_user_state(account, key, 0);
    calculate_dialog_state(account);
}

void feature_lamp_setting(int account, const str& column, const str& value)
{
    bool dnd = equals_cstr(column, "dnd");
    if (!dnd && !equals_cstr(column, "cfa"))
        return;
    str code = get(domains, account_domain(account), dnd ? domains_code_dndt : domains_code_cfat);
    // Without a code no key can show the lamp.
    if (string_is_empty(code))
        return;
    set_virtual_dialog(account, code, dnd ? !equals_cstr(value, "false") : !string_is_empty(value));
}

void drop_virtual_dialogs(int account)
{
    virtual_dialogs.erase(account);
}

void presence_user_deleted(int account, int domain)
{
    drop_virtual_dialogs(account);
    refresh_pickup_group(domain, account);
}
