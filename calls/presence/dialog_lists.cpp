// Each account type's rule for its dialogs: which call objects or legs
// count, which party is local, when a dialog is early, and the target a
// watcher dials to pick up or retrieve the call.
#include "calls/presence/dialog_lists.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "calls/control/call_objects.h"
#include "calls/control/call_services.h"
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
    const str& type = get_ref(cobjs, call, cobjs_type);
    const str& is = get_ref(cobjs, call, cobjs_is);
    int service = to_int(get_ref(cobjs, call, cobjs_iu));
    static const str ext_blink = str_from_cstr("ext_blink");
    if (is_call_type(type, CALL_TYPE_HUNT))
        return is_true(get_account_setting(service, ext_blink)) && !equals_cstr(is, SERVICE_STATE_CONNECTED);
    if (is_call_type(type, CALL_TYPE_ACD))
        return is_true(get_account_setting(service, ext_blink)) && equals_cstr(is, SERVICE_STATE_RINGING);
    if (is_call_type(type, CALL_TYPE_ATTENDANT))
        return !equals_cstr(is, SERVICE_STATE_CONNECTED);
    return false;
}

} // namespace

namespace {

// The parties of a call's From and To as the extension lists show them
// (tags kept), by call object. Parsing both name-addrs was most of the cost
// of a rebuild, and an extension with many calls up rebuilds its list on
// every change of any of them. An entry serves only while the call's texts
// are still the ones it was made from.
struct call_parties {
    str from, to;
    dialog_party remote, local;
};

std::unordered_map<int32_t, call_parties> parties_by_call;

const call_parties& parties_of(int call)
{
    // Entries of ended calls go once they outnumber the live calls.
    if (parties_by_call.size() > 2 * static_cast<size_t>(row_count(cobjs)) + 256) {
        for (auto it = parties_by_call.begin(); it != parties_by_call.end();)
            it = row_exists(cobjs, it->first) ? std::next(it) : parties_by_call.erase(it);
    }
    const str& from = get_ref(cobjs, call, cobjs_from);
    const str& to = get_ref(cobjs, call, cobjs_to);
    auto [it, added] = parties_by_call.try_emplace(call);
    call_parties& p = it->second;
    if (added || !equals(p.from, from) || !equals(p.to, to)) {
        p.from = from;
        p.to = to;
        p.remote = party_from_name_addr(from, true);
        p.local = party_from_name_addr(to, true);
    }
    return p;
}

} // namespace

size_t extension_parties_cached() { return parties_by_call.size(); }

void forget_extension_parties() { parties_by_call.clear(); }

namespace {

const str& initiator_word()
{
    static const str word = str_from_cstr("initiator");
    return word;
}

const str& recipient_word()
{
    static const str word = str_from_cstr("recipient");
    return word;
}

// One leg that makes an entry of an extension's list.
struct listed_leg {
    int leg;
    int call;
    bool inbound;
    bool blinks;
};

// The last walk over an extension's legs: whose, and whether every entry
// it found follows from the tables whose changes drop the marks (the legs,
// their call objects, the names and the domains). A leg rung by a hunt or
// agent group blinks by the group's own setting.
int walked_account = 0;
bool walked_plain = false;
// What the last check found, kept for the build that follows a check that
// found a change; any value change in the watched tables drops it.
std::vector<listed_leg> walked_order;
// Whether the value hooks that drop it are in place.
bool tables_watched();
bool walked_order_valid = false;

bool may_blink(int call)
{
    const str& type = get_ref(cobjs, call, cobjs_type);
    return is_call_type(type, CALL_TYPE_HUNT) || is_call_type(type, CALL_TYPE_ACD);
}

// Each leg's entry replaces an earlier one of the same call; a blinking
// entry goes in front of all the others, the rest after them. So the list
// is the last entry of each call, the blinking ones in reverse leg order,
// then the others in leg order: settled here once, so that no entry is
// shifted or moved while the list is made.
std::vector<listed_leg> extension_list_order(int account)
{
    struct seen_leg {
        listed_leg l;
        bool replaced;
    };
    static const str caller = str_from_cstr("caller");
    static const str terminated = str_from_cstr(LEG_STATE_TERMINATED);
    static const str yes = str_from_cstr("true");
    // Kept between calls for their room: this runs several times for every
    // change of a call, over every leg of the extension.
    static std::vector<seen_leg> seen;
    static std::unordered_map<int32_t, size_t> latest; // call object -> index in seen
    seen.clear();
    latest.clear();
    walked_account = account;
    walked_plain = true;
    for (int leg : find_rows(legs, legs_ext.name, str_from_int(account))) {
        // One look-up for the leg's row, then its values in place.
        const table_row* row = find_row_record(legs, leg);
        if (row == nullptr)
            continue;
        int call = to_int(row->values[legs_ref.index]);
        if (equals(get_ref(cobjs, call, cobjs_type), caller))
            continue;
        const str& state = row->values[legs_state.index];
        if (string_is_empty(state) || equals(state, terminated))
            continue;
        bool inbound = equals(row->values[legs_inbound.index], yes);
        bool blinks = !inbound && extension_blinks(call);
        if (!inbound && may_blink(call))
            walked_plain = false;
        auto [at, first] = latest.try_emplace(call, seen.size());
        if (!first) {
            seen[at->second].replaced = true;
            at->second = seen.size();
        }
        seen.push_back({ { leg, call, inbound, blinks }, false });
    }
    std::vector<listed_leg> order;
    order.reserve(latest.size());
    for (size_t i = seen.size(); i-- > 0;)
        if (seen[i].l.blinks && !seen[i].replaced)
            order.push_back(seen[i].l);
    for (const seen_leg& s : seen)
        if (!s.l.blinks && !s.replaced)
            order.push_back(s.l);
    return order;
}

// The state, rendering and resume flags of a listed leg's entry.
void entry_flags(const listed_leg& l, dialog_entry& e)
{
    const str& state = get_ref(legs, l.leg, legs_state);
    if (l.blinks || (l.inbound && equals_cstr(state, LEG_STATE_RINGBACK))) {
        e.state = DIALOG_EARLY;
    } else {
        e.state = DIALOG_CONFIRMED;
        e.rendering = !equals_cstr(state, LEG_STATE_HOLDING);
        e.resume = equals_cstr(get_ref(legs, l.leg, legs_prevstate), LEG_STATE_HOLDING);
    }
}

// The pickup target of a blinking entry; its call's From is the URI.
str blink_target(int domain, int account, const call_parties& parties)
{
    return pickup_target(parties.remote.identity, domain_code(domain, domains_code_pickup),
                         account_name(account), domain);
}

bool parties_equal(const dialog_party& a, const dialog_party& b)
{
    return equals(a.display, b.display) && equals(a.identity, b.identity) &&
           equals(a.target, b.target) && equals(a.tag, b.tag);
}

// Whether the entry a listed leg makes equals `stored`, decided from the
// tables without making it.
bool listed_entry_equals(int domain, int account, const listed_leg& l, const dialog_entry& stored)
{
    char digits[16];
    char* end = std::to_chars(digits, digits + sizeof digits, l.call).ptr;
    if (!equals_bytes(stored.id, digits, static_cast<int>(end - digits)))
        return false;
    if (!equals(stored.direction, l.inbound ? initiator_word() : recipient_word()) ||
        !equals(stored.call_id, get_ref(legs, l.leg, legs_cid)))
        return false;
    dialog_entry flags;
    entry_flags(l, flags);
    if (stored.state != flags.state || stored.rendering != flags.rendering ||
        stored.resume != flags.resume)
        return false;
    const call_parties& parties = parties_of(l.call);
    const dialog_party& remote = l.inbound ? parties.local : parties.remote;
    const dialog_party& local = l.inbound ? parties.remote : parties.local;
    if (!parties_equal(stored.local, local))
        return false;
    if (!equals(stored.remote.display, remote.display) ||
        !equals(stored.remote.identity, remote.identity) || !equals(stored.remote.tag, remote.tag))
        return false;
    if (!l.blinks)
        return equals(stored.remote.target, remote.target);
    return equals(stored.remote.target, blink_target(domain, account, parties));
}

bool dnd_list(int account, dialog_list& list)
{
    list.entries.clear();
    if (!dnd_active(account))
        return false;
    dialog_entry e;
    e.id = str_from_cstr("dnd");
    e.state = DIALOG_CONFIRMED;
    e.remote.display = str_from_cstr("Do Not Disturb");
    list.entries.push_back(e);
    return true;
}

} // namespace

namespace {

// The entry of one listed leg, as every build makes it.
void fill_entry(int domain, int account, const listed_leg& l, dialog_entry& e)
{
    e.id = str_from_int(l.call);
    e.direction = l.inbound ? initiator_word() : recipient_word();
    e.call_id = get_ref(legs, l.leg, legs_cid);
    const call_parties& parties = parties_of(l.call);
    // RFC 4235 3.7.1: local is the watched side. On a call the extension
    // placed, the call's From is the extension itself.
    e.remote = l.inbound ? parties.local : parties.remote;
    e.local = l.inbound ? parties.remote : parties.local;
    entry_flags(l, e);
    if (l.blinks)
        e.remote.target = blink_target(domain, account, parties);
    if (e.state == DIALOG_EARLY)
        e.account = account;
}

// The legs of the last walk's list, in its order, for the mark that may
// follow it.
std::vector<listed_leg> walked_list;

} // namespace

void build_extension_dialogs(int domain, int account, dialog_list& list)
{
    if (dnd_list(account, list))
        return;
    std::vector<listed_leg> order;
    if (walked_order_valid && walked_account == account && walked_plain && tables_watched())
        order.swap(walked_order);
    else
        order = extension_list_order(account);
    walked_order_valid = false;
    list.entries.reserve(order.size());
    for (const listed_leg& l : order) {
        list.entries.emplace_back();
        fill_entry(domain, account, l, list.entries.back());
    }
    walked_list.swap(order);
}

bool extension_dialogs_equal(int domain, int account, const dialog_list& stored)
{
    dialog_list dnd;
    if (dnd_list(account, dnd))
        return dialog_lists_equal(dnd, stored);
    std::vector<listed_leg> order = extension_list_order(account);
    bool same = order.size() == stored.entries.size();
    for (size_t i = 0; same && i < order.size(); i++)
        same = listed_entry_equals(domain, account, order[i], stored.entries[i]);
    if (!same) {
        walked_order.swap(order);
        walked_order_valid = true;
    } else {
        walked_list.swap(order);
    }
    return same;
}

void build_acd_dialogs(int domain, int account, dialog_list& list)
{
    list.entries.clear();
    for (int call : calls_of(account)) {
        str is = get(cobjs, call, cobjs_is);
        bool ringing = equals_cstr(is, SERVICE_STATE_RINGING);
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
        e.state = equals_cstr(get(cobjs, call, cobjs_state), CALL_STATE_CONNECTED) ? DIALOG_CONFIRMED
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
    e.state = equals_cstr(state, LEG_STATE_RINGBACK) || equals_cstr(state, LEG_STATE_ALERTING) ? DIALOG_EARLY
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

namespace {

// Extension lists known to equal what a build would make now but for the
// entries of the calls named since: their version then, the legs of their
// entries in list order (the entries after those are vanished ones, listed
// once more as terminated), and the calls whose entries may have changed
// since. The value hooks of the tables they read name the calls; names and
// domains drop every mark. So a recalculation makes only the entries of the
// calls that changed, instead of walking every leg of the extension and
// building its whole list (most recalculations of a busy one).
struct list_mark {
    uint32_t version = 0;
    std::vector<listed_leg> order;
    std::vector<int32_t> changed;
};
std::unordered_map<int32_t, list_mark> current_lists;

// Past this many changed calls a walk costs no more than the entries.
constexpr size_t most_changed_calls = 64;

bool leg_state_listed(const str& state)
{
    return !string_is_empty(state) && !equals_cstr(state, LEG_STATE_TERMINATED);
}

void call_changed(const str& account_text, int call)
{
    int account = to_int(account_text);
    if (account == 0)
        return;
    auto mark = current_lists.find(account);
    if (mark == current_lists.end())
        return;
    std::vector<int32_t>& changed = mark->second.changed;
    if (!changed.empty() && changed.back() == call)
        return;
    if (changed.size() >= most_changed_calls)
        current_lists.erase(mark);
    else
        changed.push_back(call);
}

// The count of each extension's calls (extension_call_state) once taken,
// kept by the legs' value hook: a leg counts by its direction and state.
std::unordered_map<int32_t, int> call_counts;

bool leg_counts(const str& state, const str& inbound)
{
    return equals_cstr(inbound, "true") || equals_cstr(state, "connected") ||
           equals_cstr(state, "onhold") || equals_cstr(state, "holding");
}

void count_leg(const str& ext, int step)
{
    if (string_is_empty(ext))
        return;
    int account = to_int(ext);
    // The count finds legs by the exact text of the account id.
    if (!equals(ext, str_from_int(account))) {
        call_counts.clear();
        return;
    }
    auto it = call_counts.find(account);
    if (it != call_counts.end())
        it->second += step;
}

void recount_leg(int id, int column, const str* value)
{
    if (call_counts.empty())
        return;
    if (id == 0) {
        call_counts.clear();
        return;
    }
    if (column >= 0 && column != legs_ext.index && column != legs_state.index &&
        column != legs_inbound.index)
        return;
    const table_row* row = find_row_record(legs, id);
    if (row == nullptr)
        return;
    const str& ext = row->values[legs_ext.index];
    const str& state = row->values[legs_state.index];
    const str& inbound = row->values[legs_inbound.index];
    if (leg_counts(state, inbound))
        count_leg(ext, -1);
    if (column < 0 || value == nullptr)
        return;
    bool counts = column == legs_state.index    ? leg_counts(*value, inbound)
                  : column == legs_inbound.index ? leg_counts(state, *value)
                                                 : leg_counts(state, inbound);
    if (counts)
        count_leg(column == legs_ext.index ? *value : ext, 1);
}

// Every change drops the kept walk; with no marks or every row gone there
// is nothing more to do.
bool marks_to_check(int id)
{
    walked_order_valid = false;
    if (id == 0)
        current_lists.clear();
    return id != 0 && !current_lists.empty();
}

void legs_value_changed(const table&, int id, int column, const str* value)
{
    recount_leg(id, column, value);
    if (!marks_to_check(id))
        return;
    if (column >= 0 && column != legs_ext.index && column != legs_ref.index &&
        column != legs_state.index && column != legs_inbound.index &&
        column != legs_cid.index && column != legs_prevstate.index)
        return;
    const table_row* row = find_row_record(legs, id);
    // A leg without a state, or ended, makes no entry: nothing else about
    // it shows until its state says otherwise.
    bool listed = row != nullptr && leg_state_listed(row->values[legs_state.index]);
    if (column == legs_state.index && value != nullptr && leg_state_listed(*value))
        listed = true;
    if (!listed || row == nullptr)
        return;
    const str& ext = row->values[legs_ext.index];
    int call = to_int(row->values[legs_ref.index]);
    call_changed(ext, call);
    if (column == legs_ext.index && value != nullptr)
        call_changed(*value, call);
    if (column == legs_ref.index && value != nullptr)
        call_changed(ext, to_int(*value));
}

void cobjs_value_changed(const table&, int id, int column, const str* value)
{
    if (!marks_to_check(id))
        return;
    if (column >= 0 && column != cobjs_type.index && column != cobjs_is.index &&
        column != cobjs_iu.index && column != cobjs_from.index && column != cobjs_to.index)
        return;
    // Of the service state only "connected" or not shows (lists with legs of
    // the groups whose other states show are never marked).
    if (column == cobjs_is.index && value != nullptr) {
        const table_row* call = find_row_record(cobjs, id);
        const str& old = call != nullptr ? call->values[cobjs_is.index] : empty_str;
        if (equals_cstr(old, SERVICE_STATE_CONNECTED) == equals_cstr(*value, SERVICE_STATE_CONNECTED))
            return;
    }
    for (int leg : find_rows(legs, legs_ref.name, str_from_int(id)))
        if (const table_row* row = find_row_record(legs, leg))
            if (leg_state_listed(row->values[legs_state.index]))
                call_changed(row->values[legs_ext.index], id);
}

// Names, domains and pickup codes: rare changes, which drop every mark.
void names_value_changed(const table&, int, int, const str*)
{
    walked_order_valid = false;
    current_lists.clear();
}

struct watched_table {
    table* t;
    table_value_hook hook;
};

// Installed on first use, and again after a table was set up afresh
// (which clears its hook): the marks from before then are dropped.
void watch_tables()
{
    const watched_table watched[] = {
        { &legs, legs_value_changed },         { &cobjs, cobjs_value_changed },
        { &users, names_value_changed },       { &user_alias, names_value_changed },
        { &domains, names_value_changed },
    };
    for (const watched_table& w : watched)
        if (w.t->value_hook != w.hook) {
            current_lists.clear();
            call_counts.clear();
            walked_order_valid = false;
            set_value_hook(*w.t, w.hook);
        }
}

bool tables_watched()
{
    return legs.value_hook == legs_value_changed && cobjs.value_hook == cobjs_value_changed;
}

// Where a walk puts a listed leg: blinking entries first, the latest leg
// first among them, then the others by leg.
bool listed_before(const listed_leg& a, const listed_leg& b)
{
    if (a.blinks != b.blinks)
        return a.blinks;
    return a.blinks ? a.leg > b.leg : a.leg < b.leg;
}

enum call_listing { NOT_LISTED, LISTED, NEEDS_WALK };

// The leg that makes a call's entry in the account's list, as the walk
// finds it: the call's last listed leg there. A leg whose entry blinks by
// a group's setting needs the walk (such lists are never marked).
call_listing listed_leg_of(const str& account_text, int call, listed_leg& out)
{
    static const str caller = str_from_cstr("caller");
    static const str terminated = str_from_cstr(LEG_STATE_TERMINATED);
    static const str yes = str_from_cstr("true");
    if (equals(get_ref(cobjs, call, cobjs_type), caller))
        return NOT_LISTED;
    call_listing found = NOT_LISTED;
    for (int leg : find_rows(legs, legs_ref.name, str_from_int(call))) {
        const table_row* row = find_row_record(legs, leg);
        if (row == nullptr || !equals(row->values[legs_ext.index], account_text))
            continue;
        const str& state = row->values[legs_state.index];
        if (string_is_empty(state) || equals(state, terminated))
            continue;
        bool inbound = equals(row->values[legs_inbound.index], yes);
        if (!inbound && may_blink(call))
            return NEEDS_WALK;
        if (found == LISTED && leg < out.leg)
            continue;
        out = { leg, call, inbound, !inbound && extension_blinks(call) };
        found = LISTED;
    }
    return found;
}

} // namespace

void note_extension_list_current(int account, const dialog_list& stored, bool current)
{
    watch_tables();
    if (current && walked_account == account && walked_plain && !dnd_active(account) &&
        walked_list.size() <= stored.entries.size()) {
        list_mark& mark = current_lists[account];
        mark.version = stored.version;
        mark.order.swap(walked_list);
        mark.changed.clear();
    } else {
        current_lists.erase(account);
    }
    walked_list.clear();
    walked_account = 0;
}

size_t extension_lists_marked() { return current_lists.size(); }

int extension_call_count(int account)
{
    watch_tables();
    if (!tables_watched())
        return extension_call_state(account);
    auto it = call_counts.find(account);
    if (it != call_counts.end())
        return it->second;
    int n = extension_call_state(account);
    call_counts.emplace(account, n);
    return n;
}

namespace {
size_t patches = 0;
}

size_t extension_list_patches() { return patches; }

int patch_dialog_list(int domain, int account, dialog_list& stored)
{
    auto mark_at = current_lists.find(account);
    if (mark_at == current_lists.end())
        return -1;
    watch_tables();
    mark_at = current_lists.find(account);
    auto kept = dialog_states.find(account);
    if (mark_at == current_lists.end() || kept == dialog_states.end() ||
        &kept->second != &stored || mark_at->second.version != stored.version ||
        !tables_watched() || !equals_cstr(account_type(account), "extensions") ||
        dnd_active(account)) {
        current_lists.erase(account);
        return -1;
    }
    list_mark& mark = mark_at->second;
    size_t live = mark.order.size();
    bool trailing = stored.entries.size() > live;
    for (size_t i = live; i < stored.entries.size(); i++)
        if (stored.entries[i].state != DIALOG_TERMINATED) {
            current_lists.erase(mark_at);
            return -1;
        }
    std::vector<int32_t> calls;
    calls.swap(mark.changed);
    std::sort(calls.begin(), calls.end());
    calls.erase(std::unique(calls.begin(), calls.end()), calls.end());
    patches++;
    if (calls.empty() && !trailing)
        return 0;
    auto is_changed = [&](int call) { return std::binary_search(calls.begin(), calls.end(), call); };
    // The list's legs but for the changed calls', which go in where the
    // walk would put them.
    str account_text = str_from_int(account);
    std::vector<listed_leg> order;
    order.reserve(live + calls.size());
    std::vector<size_t> was; // each entry's place before, or live for a new one
    was.reserve(live + calls.size());
    for (size_t i = 0; i < live; i++)
        if (!is_changed(mark.order[i].call)) {
            order.push_back(mark.order[i]);
            was.push_back(i);
        }
    for (int call : calls) {
        listed_leg l;
        call_listing found = listed_leg_of(account_text, call, l);
        if (found == NEEDS_WALK) {
            current_lists.erase(mark_at);
            return -1;
        }
        if (found == NOT_LISTED)
            continue;
        size_t at = static_cast<size_t>(
            std::lower_bound(order.begin(), order.end(), l, listed_before) - order.begin());
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), l);
        was.insert(was.begin() + static_cast<std::ptrdiff_t>(at), live);
    }
    // The entries of the changed calls still listed, by their place.
    std::vector<dialog_entry> made;
    made.reserve(calls.size());
    std::vector<int32_t> calls_now;
    // Every changed call still in its place: the entries change in place.
    bool in_place = !trailing && order.size() == live;
    bool same = in_place;
    for (size_t i = 0; i < order.size(); i++) {
        if (was[i] != live)
            continue;
        made.emplace_back();
        fill_entry(domain, account, order[i], made.back());
        calls_now.push_back(order[i].call);
        // A changed call's entry is the same only in the same place.
        in_place = in_place && mark.order[i].call == order[i].call;
        same = in_place && same && dialog_entry_equal(made.back(), stored.entries[i]);
    }
    if (same) {
        mark.order.swap(order);
        return 0;
    }
    if (in_place) {
        size_t next = 0;
        for (size_t i = 0; i < order.size(); i++)
            if (was[i] == live)
                stored.entries[i] = std::move(made[next++]);
        walked_account = account;
        walked_plain = true;
        walked_list.swap(order);
        return 1;
    }
    // The same as a merge of the build, for the one call that changed (a
    // call rings, moves, ends): only the entries between its old and new
    // places move.
    if (calls.size() == 1) {
        auto& list = stored.entries;
        list.resize(live); // the vanished ones listed once before go
        constexpr size_t none = static_cast<size_t>(-1);
        size_t old_at = none, new_at = none;
        for (size_t i = 0; i < live; i++)
            if (mark.order[i].call == calls[0])
                old_at = i;
        for (size_t i = 0; i < order.size(); i++)
            if (was[i] == live)
                new_at = i;
        auto at = [&](size_t i) { return list.begin() + static_cast<std::ptrdiff_t>(i); };
        if (old_at != none && new_at == none) {
            dialog_entry gone = std::move(list[old_at]);
            list.erase(at(old_at));
            gone.state = DIALOG_TERMINATED;
            list.push_back(std::move(gone));
        } else if (old_at == none && new_at != none) {
            list.insert(at(new_at), std::move(made[0]));
        } else if (old_at != none) {
            if (old_at < new_at)
                std::rotate(at(old_at), at(old_at + 1), at(new_at + 1));
            else if (new_at < old_at)
                std::rotate(at(new_at), at(old_at), at(old_at + 1));
            list[new_at] = std::move(made[0]);
        }
        walked_account = account;
        walked_plain = true;
        walked_list.swap(order);
        return 1;
    }
    // As a merge of the build: the entries, then the ones that vanished
    // (of the changed calls no longer listed), once, as terminated.
    std::vector<dialog_entry> entries;
    entries.reserve(order.size() + calls.size());
    size_t next_made = 0;
    for (size_t i = 0; i < order.size(); i++)
        entries.push_back(was[i] != live ? std::move(stored.entries[was[i]])
                                         : std::move(made[next_made++]));
    std::sort(calls_now.begin(), calls_now.end());
    for (size_t i = 0; i < live; i++) {
        int call = mark.order[i].call;
        if (!is_changed(call) || std::binary_search(calls_now.begin(), calls_now.end(), call))
            continue;
        entries.push_back(std::move(stored.entries[i]));
        entries.back().state = DIALOG_TERMINATED;
    }
    stored.entries.swap(entries);
    // The mark follows once the caller has counted the new version.
    walked_account = account;
    walked_plain = true;
    walked_list.swap(order);
    return 1;
}

bool dialog_list_known_unchanged(int domain, int account, const dialog_list& stored)
{
    if (!equals_cstr(account_type(account), "extensions"))
        return false;
    watch_tables();
    // Marks speak for the stored lists only.
    auto kept = dialog_states.find(account);
    auto mark = current_lists.find(account);
    if (mark != current_lists.end() && kept != dialog_states.end() && &kept->second == &stored &&
        mark->second.version == stored.version && mark->second.changed.empty() &&
        mark->second.order.size() == stored.entries.size() && !dnd_active(account))
        return true;
    bool same = extension_dialogs_equal(domain, account, stored);
    // A change keeps the walk for the build that follows.
    if (same)
        note_extension_list_current(account, stored, true);
    else
        current_lists.erase(account);
    return same;
}
