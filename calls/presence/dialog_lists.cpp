// Each account type's rule for its dialogs: which call objects or legs
// count, which party is local, when a dialog is early, and the target a
// watcher dials to pick up or retrieve the call.
#include "calls/presence/dialog_lists.h"

#include <algorithm>

#include "calls/presence/dialog_state.h"
#include "calls/presence/presence_hooks.h"
#include "calls/presence/presence_internal.h"
#include "config/accounts.h"
#include "runtime/clock.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "store/table_walk.h"

namespace {

// The calls of a service account, ascending.
resultset calls_of(int account)
{
    return find_rows(cobjs, cobjs_iu.name, str_from_int(account));
}

int first_call_of(int account)
{
    return first_match(cobjs, cobjs_iu.name, str_from_int(account));
}

str call_cid(int call)
{
    int leg = to_int(get(cobjs, call, cobjs_leg));
    return leg > 0 ? get(legs, leg, legs_cid) : str();
}

str domain_code(int domain, const table_column& column)
{
    return domain > 0 ? get(domains, domain, column) : str();
}

// The common service-account entry: both parties with tags.
dialog_entry call_entry(int call, int account, uint32_t state)
{
    dialog_entry e;
    e.id = str_from_int(call);
    e.direction = str_from_cstr("recipient");
    e.call_id = call_cid(call);
    e.state = state;
    e.account = account;
    e.remote = party_from_name_addr(get(cobjs, call, cobjs_from), true);
    e.local = party_from_name_addr(get(cobjs, call, cobjs_to), true);
    return e;
}

// One entry showing the account itself on both sides.
dialog_entry self_entry(const str& id, int account)
{
    dialog_entry e;
    e.id = id;
    e.state = DIALOG_CONFIRMED;
    e.local.display = account_display_name(account);
    e.remote.display = e.local.display;
    e.local.identity = account_uri(account, 0);
    e.remote.identity = e.local.identity;
    return e;
}

bool dnd_active(int account)
{
    if (presence_hooks.extension_dnd_active != nullptr)
        return presence_hooks.extension_dnd_active(account, 0);
    return is_true(get_account_setting(account, str_from_cstr("dnd")));
}

// Whether an extension rung by the call's service blinks with a target.
bool extension_blinks(int call)
{
    str type = get(cobjs, call, cobjs_type);
    str is = get(cobjs, call, cobjs_is);
    int service = to_int(get(cobjs, call, cobjs_iu));
    static const str ext_blink = str_from_cstr("ext_blink");
    if (equals_cstr(type, "hunt"))
        return is_true(get_account_setting(service, ext_blink)) && !equals_cstr(is, "connected");
    if (equals_cstr(type, "acd"))
        return is_true(get_account_setting(service, ext_blink)) && equals_cstr(is, "ringing");
    if (equals_cstr(type, "attendant"))
        return !equals_cstr(is, "connected");
    return false;
}

} // namespace

void build_extension_dialogs(int domain, int account, dialog_list& list)
{
    list.entries.clear();
    if (dnd_active(account)) {
        dialog_entry e;
        e.id = str_from_cstr("dnd");
        e.state = DIALOG_CONFIRMED;
        e.remote.display = str_from_cstr("Do Not Disturb");
        list.entries.push_back(e);
        return;
    }
    for (int leg : find_rows(legs, legs_ext.name, str_from_int(account))) {
        int call = to_int(get(legs, leg, legs_ref));
        if (equals_cstr(get(cobjs, call, cobjs_type), "caller"))
            continue;
        str state = get(legs, leg, legs_state);
        if (string_is_empty(state) || equals_cstr(state, "terminated"))
            continue;
        str id = str_from_int(call);
        auto old = std::find_if(list.entries.begin(), list.entries.end(),
                                [&](const dialog_entry& x) { return equals(x.id, id); });
        if (old != list.entries.end())
            list.entries.erase(old);
        bool inbound = is_true(get(legs, leg, legs_inbound));
        bool blinks = !inbound && extension_blinks(call);
        dialog_entry e;
        e.id = id;
        e.direction = str_from_cstr(inbound ? "initiator" : "recipient");
        e.call_id = get(legs, leg, legs_cid);
        e.remote = party_from_name_addr(get(cobjs, call, cobjs_from), true);
        e.local = party_from_name_addr(get(cobjs, call, cobjs_to), true);
        // RFC 4235 3.7.1: local is the watched side. On a call the extension
        // placed, the call's From is the extension itself.
        if (inbound)
            std::swap(e.remote, e.local);
        if (blinks) {
            e.remote.target = pickup_target(name_addr_uri_text(get(cobjs, call, cobjs_from)),
                                            domain_code(domain, domains_code_pickup),
                                            account_name(account), domain);
            e.state = DIALOG_EARLY;
            e.account = account;
            list.entries.insert(list.entries.begin(), e);
        } else if (inbound && equals_cstr(state, "ringback")) {
            e.state = DIALOG_EARLY;
            e.account = account;
            list.entries.push_back(e);
        } else {
            e.state = DIALOG_CONFIRMED;
            e.rendering = !equals_cstr(state, "holding");
            e.resume = equals_cstr(get(legs, leg, legs_prevstate), "holding");
            list.entries.push_back(e);
        }
    }
}

void build_acd_dialogs(int domain, int account, dialog_list& list)
{
    list.entries.clear();
    for (int call : calls_of(account)) {
        str is = get(cobjs, call, cobjs_is);
        bool ringing = equals_cstr(is, "ringing");
        dialog_entry e = call_entry(call, account, ringing ? DIALOG_EARLY : DIALOG_CONFIRMED);
        e.rendering = !equals_cstr(is, "waiting");
        if (ringing) {
            e.remote.target = pickup_target(name_addr_uri_text(get(cobjs, call, cobjs_to)),
                                            domain_code(domain, domains_code_pickup),
                                            account_name(account), domain);
            list.entries.insert(list.entries.begin(), e);
        } else {
            list.entries.push_back(e);
        }
    }
}

void build_hunt_dialogs(int domain, int account, dialog_list& list)
{
    list.entries.clear();
    std::vector<std::pair<uint64_t, int>> order;
    for (int call : calls_of(account))
        order.emplace_back(parse_sec_ms(get(cobjs, call, cobjs_ss)), call);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    str code = domain_code(domain, domains_code_pickup);
    str name = account_name(account);
    for (const auto& [start_ms, call] : order) {
        (void)start_ms;
        str is = get(cobjs, call, cobjs_is);
        bool stage = equals_cstr(is, "stage0") || equals_cstr(is, "stage1") ||
                     equals_cstr(is, "stage2");
        dialog_entry e = call_entry(call, account, stage ? DIALOG_EARLY : DIALOG_CONFIRMED);
        e.remote.target =
            pickup_target(name_addr_uri_text(get(cobjs, call, cobjs_to)), code, name, domain);
        list.entries.push_back(e);
    }
}

void build_attendant_dialogs(int domain, int account, dialog_list& list)
{
    list.entries.clear();
    str code = domain_code(domain, domains_code_pickup);
    str name = account_name(account);
    for (int call : calls_of(account)) {
        dialog_entry e = call_entry(call, account, DIALOG_EARLY);
        e.remote.target =
            pickup_target(name_addr_uri_text(get(cobjs, call, cobjs_from)), code, name, domain);
        list.entries.push_back(e);
    }
}

void build_orbit_dialogs(int domain, int account, dialog_list& list)
{
    list.entries.clear();
    int call = first_call_of(account);
    if (call == 0)
        return;
    dialog_entry e = call_entry(call, account, DIALOG_EARLY);
    e.remote.target = pickup_target(name_addr_uri_text(get(cobjs, call, cobjs_to)),
                                    domain_code(domain, domains_code_retrieve),
                                    account_name(account), domain);
    list.entries.push_back(e);
}

void build_ivrnode_dialogs(int, int account, dialog_list& list)
{
    list.entries.clear();
    for (int call : calls_of(account)) {
        str cid = call_cid(call);
        if (string_is_empty(cid))
            continue;
        dialog_entry e;
        e.id = str_from_int(call);
        e.call_id = cid;
        e.remote = party_from_name_addr(get(cobjs, call, cobjs_from), false);
        e.local = party_from_name_addr(get(cobjs, call, cobjs_to), false);
        e.state = equals_cstr(get(cobjs, call, cobjs_state), "connected") ? DIALOG_CONFIRMED
                                                                           : DIALOG_EARLY;
        e.account = account;
        int leg = to_int(get(cobjs, call, cobjs_leg));
        e.direction = str_from_cstr(is_true(get(legs, leg, legs_inbound)) ? "recipient"
                                                                          : "initiator");
        list.entries.push_back(e);
    }
}

void build_conference_dialogs(int, int account, dialog_list& list)
{
    list.entries.clear();
    str type = get_account_setting(account, str_from_cstr("type"));
    if (equals_cstr(type, "scheduled") || equals_cstr(type, "call")) {
        int call = first_call_of(account);
        if (call != 0)
            list.entries.push_back(self_entry(str_from_int(call), account));
        return;
    }
    for (int call : calls_of(account)) {
        dialog_entry e;
        e.id = str_from_int(call);
        e.state = DIALOG_CONFIRMED;
        e.local.display = account_display_name(account);
        e.local.identity = account_uri(account, 0);
        e.remote = party_from_name_addr(get(cobjs, call, cobjs_from), false);
        list.entries.push_back(e);
    }
}

void build_hoot_dialogs(int, int account, dialog_list& list)
{
    list.entries.clear();
    int call = first_call_of(account);
    if (call != 0)
        list.entries.push_back(self_entry(str_from_int(call), account));
}

void build_srvflag_dialogs(int, int account, dialog_list& list)
{
    list.entries.clear();
    if (presence_hooks.service_flag_state == nullptr ||
        !is_true(presence_hooks.service_flag_state(account)))
        return;
    list.entries.push_back(self_entry(str_from_cstr("1"), account));
}

void build_coline_dialogs(int, int account, dialog_list& list)
{
    list.entries.clear();
    int line = to_int(get(users, account, users_id));
    int leg = line > 0 ? to_int(get(colines, line, colines_leg)) : 0;
    if (leg <= 0)
        return;
    dialog_entry e;
    e.id = str_from_int(leg);
    e.call_id = get(legs, leg, legs_cid);
    e.direction =
        str_from_cstr(equals_cstr(get(legs, leg, legs_inbound), "false") ? "recipient" : "initiator");
    e.local = party_from_name_addr(get(legs, leg, legs_from), true);
    e.remote = party_from_name_addr(get(legs, leg, legs_to), true);
    str state = get(legs, leg, legs_state);
    e.state = equals_cstr(state, "ringback") || equals_cstr(state, "alerting") ? DIALOG_EARLY
                                                                               : DIALOG_CONFIRMED;
    e.account = account;
    list.entries.push_back(e);
}

namespace {

struct builder_row {
    const char* type;
    void (*build)(int domain, int account, dialog_list& list);
};

const builder_row builders[] = {
    { "acds", build_acd_dialogs },
    { "hunts", build_hunt_dialogs },
    { "extensions", build_extension_dialogs },
    { "srvflags", build_srvflag_dialogs },
    { "colines", build_coline_dialogs },
    { "orbits", build_orbit_dialogs },
    { "attendants", build_attendant_dialogs },
    { "conferences", build_conference_dialogs },
    { "hoots", build_hoot_dialogs },
    { "ivrnodes", build_ivrnode_dialogs },
};

} // namespace

void build_dialog_list(int domain, int account, dialog_list& list)
{
    str type = account_type(account);
    for (const builder_row& b : builders)
        if (equals_cstr(type, b.type)) {
            b.build(domain, account, list);
            return;
        }
}
