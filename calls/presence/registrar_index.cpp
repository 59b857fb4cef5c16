// The registrar's in-memory entries over "registrations", kept by the
// table's value hook.
#include "calls/presence/registrar_index.h"

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/str.h"
#include "runtime/clock.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "store/table_walk.h"

namespace {

// Answers questions about registration rows from maps that follow the table. Each public lookup
// calls ensure_index, which builds the maps from one walk if the hook is not in place; from then
// on registrations_value_changed takes a row out with unfile and puts it back with file when a
// value it depends on changes. The filed map ties the others together: it holds the values a row
// was entered under, so the row can be removed from the counts and sets without reading the table.
// The installed hook is itself the sign that the maps are current.
const int64_t never = std::numeric_limits<int64_t>::max();

// What a row is filed under, remembered so that it leaves the entries it
// joined whatever its values say by then.
struct filing {
    std::string tuser;       // empty: in the counts only
    std::string contact_key; // tuser, event and contact, length-prefixed
    std::string domain, fuser;
    bool binding = false;    // empty event
    bool webrtc = false;
    int64_t expiry = never;
};

// Both sets cover the same bindings: by_expiry holds each one, an empty date sorting last under
// never, and webrtc holds a subset. An empty by_expiry therefore means that the whole entry can
// go.
struct tuser_bindings {
    std::set<std::pair<int64_t, int>> by_expiry;
    std::set<int> webrtc;
};

std::unordered_map<int, filing> filed;
std::unordered_map<std::string, std::set<int>> by_contact;
std::unordered_map<std::string, tuser_bindings> bindings;
// Bindings by `domain` and by `fuser` (non-empty values), and the rows with
// an `event`: every other row is a binding, a row just created too.
std::unordered_map<std::string, int> domain_bindings, fuser_bindings;
int subscription_rows = 0;

void clear_entries()
{
    filed.clear();
    by_contact.clear();
    bindings.clear();
    domain_bindings.clear();
    fuser_bindings.clear();
    subscription_rows = 0;
}

void count_down(std::unordered_map<std::string, int>& counts, const std::string& key)
{
    // A count that reaches zero leaves the map, so values no row carries any more do not pile up.
    auto it = counts.find(key);
    if (it != counts.end() && --it->second <= 0)
        counts.erase(it);
}

std::string to_key(const str& text)
{
    return std::string(str_peek(text), static_cast<size_t>(string_length(text)));
}

void append_part(std::string& key, const str& part)
{
    uint32_t n = static_cast<uint32_t>(string_length(part));
    key.append(reinterpret_cast<const char*>(&n), sizeof n);
    key.append(str_peek(part), n);
}

// The length before each part keeps different triples apart: tuser "10" with event "1" cannot meet
// tuser "101" with an empty event. For "101", "" and "<sip:a@h>" the key has 3 + 0 + 9 bytes of
// text and three 4-byte lengths, 24 in all.
std::string contact_key(const str& tuser, const str& event, const str& contact)
{
    std::string key;
    key.reserve(static_cast<size_t>(string_length(tuser) + string_length(event) +
                                    string_length(contact)) + 12);
    append_part(key, tuser);
    append_part(key, event);
    append_part(key, contact);
    return key;
}

int64_t expiry_of(const str& date)
{
    return string_is_empty(date) ? never : static_cast<int64_t>(hex_to_u64(date));
}

// (left + 0.5 s) / 1 s below zero, truncated as integer division does:
// left at or below -1.5 s. Said without the sum, it cannot overflow.
bool expiry_passed(int64_t expiry, int64_t now_ns)
{
    return expiry != never && expiry <= now_ns - 1500000000LL;
}

bool mentions_wrtc(const str& text)
{
    const char* p = str_peek(text);
    // Setting bit 0x20 folds the case of ASCII letters, and the bound i + 4 <= n keeps texts
    // shorter than four bytes out of the loop.
    for (int i = 0, n = string_length(text); i + 4 <= n; i++)
        if ((p[i] | 0x20) == 'w' && (p[i + 1] | 0x20) == 'r' && (p[i + 2] | 0x20) == 't' &&
            (p[i + 3] | 0x20) == 'c')
            return true;
    return false;
}

void unfile(int id)
{
    // A row that was never filed, such as one created and still without values, is left alone, so
    // callers need not check first.
    auto it = filed.find(id);
    if (it == filed.end())
        return;
    const filing& f = it->second;
    if (!f.binding) {
        subscription_rows--;
    } else {
        if (!f.domain.empty())
            count_down(domain_bindings, f.domain);
        if (!f.fuser.empty())
            count_down(fuser_bindings, f.fuser);
    }
    if (!f.tuser.empty()) {
        auto c = by_contact.find(f.contact_key);
        if (c != by_contact.end()) {
            c->second.erase(id);
            if (c->second.empty())
                by_contact.erase(c);
        }
        if (f.binding) {
            auto b = bindings.find(f.tuser);
            if (b != bindings.end()) {
                b->second.by_expiry.erase({ f.expiry, id });
                b->second.webrtc.erase(id);
                if (b->second.by_expiry.empty())
                    bindings.erase(b);
            }
        }
    }
    // Last, because f refers into this entry and its strings are the keys used above.
    filed.erase(it);
}

struct row_values {
    const str& tuser;
    const str& event;
    const str& contact;
    const str& date;
    const str& domain;
    const str& fuser;
};

// The id must not be filed already: the counters would rise twice, and emplace would keep the old
// filing. A subscription enters by_contact, since event is part of that key, but not the per-tuser
// bindings.
void file(int id, const row_values& v)
{
    filing f;
    f.binding = string_is_empty(v.event);
    if (!f.binding) {
        subscription_rows++;
    } else {
        f.domain = to_key(v.domain);
        f.fuser = to_key(v.fuser);
        if (!f.domain.empty())
            domain_bindings[f.domain]++;
        if (!f.fuser.empty())
            fuser_bindings[f.fuser]++;
    }
    if (string_is_empty(v.tuser)) {
        filed.emplace(id, std::move(f));
        return;
    }
    const str& contact = v.contact;
    f.tuser = to_key(v.tuser);
    f.contact_key = contact_key(v.tuser, v.event, contact);
    by_contact[f.contact_key].insert(id);
    if (f.binding) {
        f.webrtc = webrtc_contact(contact);
        f.expiry = expiry_of(v.date);
        tuser_bindings& b = bindings[f.tuser];
        b.by_expiry.insert({ f.expiry, id });
        if (f.webrtc)
            b.webrtc.insert(id);
    }
    filed.emplace(id, std::move(f));
}

bool kept_column(int column)
{
    // These are the columns that file reads through row_values. A column added there has to be
    // added here too, or its changes would leave the entries stale.
    return column == registrations_tuser.index || column == registrations_event.index ||
           column == registrations_contact.index || column == registrations_date.index ||
           column == registrations_domain.index || column == registrations_fuser.index;
}

// Before a value changes: the row is filed again under its values with the
// new one in place.
void registrations_value_changed(const table& t, int id, int column, const str* value)
{
    if (id == 0) {
        clear_entries();
        return;
    }
    if (column < 0 || value == nullptr) {
        unfile(id);
        return;
    }
    if (!kept_column(column))
        return;
    const table_row* row = find_row_record(t, id);
    // The table still holds the old value while the hook runs, so the changing column is answered
    // from value and the others from the row. A column the row does not reach yet reads as empty.
    auto current = [&](const table_column& c) -> const str& {
        if (c.index == column)
            return *value;
        if (row == nullptr || c.index < 0 || c.index >= row->count)
            return empty_str;
        return row->values[c.index];
    };
    unfile(id);
    file(id, row_values{ current(registrations_tuser), current(registrations_event),
                         current(registrations_contact), current(registrations_date),
                         current(registrations_domain), current(registrations_fuser) });
}

void ensure_index()
{
    // The hook goes in only after the walk below, and the maps are cleared first, because entries
    // from before a table set-up would otherwise mix with the new rows.
    if (registrations.value_hook == registrations_value_changed)
        return;
    clear_entries();
    for (int id = first(registrations); id != 0; id = next_row(registrations, id))
        file(id, row_values{ get_ref(registrations, id, registrations_tuser),
                             get_ref(registrations, id, registrations_event),
                             get_ref(registrations, id, registrations_contact),
                             get_ref(registrations, id, registrations_date),
                             get_ref(registrations, id, registrations_domain),
                             get_ref(registrations, id, registrations_fuser) });
    set_value_hook(registrations, registrations_value_changed);
}

} // namespace

int registration_by_contact(const str& tuser, const str& contact, const str& event)
{
    if (string_is_empty(tuser))
        return 0;
    ensure_index();
    auto it = by_contact.find(contact_key(tuser, event, contact));
    // The set is ordered, so its first id is the lowest. It cannot be empty here, as unfile erases
    // a key with its last row.
    return it == by_contact.end() ? 0 : *it->second.begin();
}

int tuser_binding_count(const str& tuser)
{
    ensure_index();
    auto it = bindings.find(to_key(tuser));
    return it == bindings.end() ? 0 : static_cast<int>(it->second.by_expiry.size());
}

void expired_tuser_bindings(const str& tuser, int64_t now_ns, std::vector<int>& out)
{
    ensure_index();
    auto it = bindings.find(to_key(tuser));
    if (it == bindings.end())
        return;
    size_t from = out.size();
    // Ordered by expiry: the expired ones are a prefix.
    for (const auto& [expiry, id] : it->second.by_expiry) {
        if (!expiry_passed(expiry, now_ns))
            break;
        out.push_back(id);
    }
    // Only the part added here is put in id order. Bindings (expiry 10, id 7) and (expiry 20, id
    // 3) are pushed as 7, 3 and leave as 3, 7; what the caller had in out stays as it was.
    std::sort(out.begin() + static_cast<long>(from), out.end());
}

void webrtc_tuser_bindings(const str& tuser, std::vector<int>& out)
{
    ensure_index();
    auto it = bindings.find(to_key(tuser));
    if (it != bindings.end())
        out.insert(out.end(), it->second.webrtc.begin(), it->second.webrtc.end());
}

bool registration_expired(const str& date, int64_t now_ns)
{
    return expiry_passed(expiry_of(date), now_ns);
}

bool webrtc_contact(const str& contact)
{
    // Most contacts cannot carry the parameter: no parse for them.
    if (!mentions_wrtc(contact))
        return false;
    str text = contact;
    // Only the text after the last comma counts: "<sip:p@h>, <sip:x@h;wrtc=true>" is cut to the
    // second address and trimmed. The parameter is then looked up in the URI, so one after the
    // closing bracket does not match.
    int comma = find_last(text, str_from_cstr(","));
    if (comma >= 0)
        text = substr_from(text, comma + 1);
    name_addr na;
    name_addr_from_text(na, trim(text, str_from_cstr(" \t")));
    return equals_cstr(sip_uri_get_parameter(name_addr_uri_const(na), str_from_cstr("wrtc")),
                       "true");
}

void forget_registration_index()
{
    // Hook and entries go together: with the hook left in place, ensure_index would take the
    // emptied maps for current ones. Another hook on the table is not touched.
    if (registrations.value_hook == registrations_value_changed)
        set_value_hook(registrations, nullptr);
    clear_entries();
}

int binding_count()
{
    ensure_index();
    // Counted by subtraction because a new row without values is a binding that no hook call has
    // filed yet: five rows with two subscriptions give 3.
    return row_count(registrations) - subscription_rows;
}

int domain_binding_count(const str& domain)
{
    ensure_index();
    auto it = domain_bindings.find(to_key(domain));
    return it == domain_bindings.end() ? 0 : it->second;
}

int fuser_binding_count(const str& fuser)
{
    ensure_index();
    auto it = fuser_bindings.find(to_key(fuser));
    return it == fuser_bindings.end() ? 0 : it->second;
}
