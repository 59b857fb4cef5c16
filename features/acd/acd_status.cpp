/*
 * Builds a JSON picture of one day for a set of agent groups and answers repeated requests from a
 * short-lived cache per domain. On a miss, the live calls are listed first, then a zeroed entry is
 * made for each group and agent, and only then are the day's call records read and counted into
 * those entries. Agent availability is worked out separately by replaying the stored agent events.
 * Three process-wide stores are shared by the calls: finished documents, call records and agent
 * events. None of them takes a lock here, so callers have to run one at a time.
 */
#include "features/acd/acd_status.h"

#include <list>
#include <unordered_map>

#include "config/account_entry.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "features/acd/acd_group.h"
#include "features/acd/acd_members.h"
#include "features/attendant/extension_checks.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

struct cache_entry {
    std::vector<int> acds;
    str date;
    uint64_t begin = 0, end = 0, computed = 0;
    str document;
};

// Documents by domain. New entries go in at the front, and a clear drops the domain's whole list,
// whatever group set or date the entries were made for.
std::map<int, std::list<cache_entry>> status_cache;

// Must agree with the age test in acd_status_json: (now - computed) / 1000 <= 9 holds up to 9999
// ms, and removal starts at 10000 ms. An entry is therefore either able to answer or due for
// removal, never in between.
constexpr uint64_t CACHE_KEEP_MS = 10000;

// The ids in the order the set yields them. This is the cache key, and two keys match only when
// they are equal element by element.
std::vector<int> ids_of(const resultset& set)
{
    std::vector<int> out;
    for (int id : set)
        out.push_back(id);
    return out;
}

// Rounds half up: 499 ms gives 0, 500 ms gives 1, and 61400 ms gives 61. Rounding is done per
// record, before any summing, so two calls of 4600 ms add up to 10 s although 9200 ms alone would
// give 9.
int seconds_of(const str& ms_text) { return static_cast<int>((to_long(ms_text) + 500) / 1000); }

// Wall ms as a JSON number of seconds: the milliseconds zero-padded.
void append_seconds(str& out, uint64_t ms)
{
    str t;
    str_format2(t, "%u.%03u", format_arg_u64(ms / 1000), format_arg_unsigned(static_cast<uint32_t>(ms % 1000)));
    append(out, t);
}

// Truncating division. A count of 0 gives 0, so a group or agent without completed calls does not
// divide by zero.
int average(int sum, int count) { return count > 0 ? sum / count : 0; }

// Ties a stored reason code to the counter it raises, through a pointer to member, so that one
// loop serves all the codes.
struct reason_slot {
    const char* code;
    int32_t acd_day_stats::*counter;
};

// A code missing from this table is counted as exit_other. acd_completed_calls names the counters
// it subtracts one by one, so a new slot has to be considered there too.
const reason_slot reason_slots[] = {
    { "rw", &acd_day_stats::redirect_waiting }, { "rr", &acd_day_stats::redirect_ringing },
    { "ra", &acd_day_stats::redirect_anonymous }, { "hw", &acd_day_stats::hangup_waiting },
    { "hr", &acd_day_stats::hangup_ringing },     { "user", &acd_day_stats::exit_user },
    { "admin", &acd_day_stats::exit_admin },      { "max", &acd_day_stats::exit_max },
    { "soap", &acd_day_stats::exit_application },
};

} // namespace

namespace {

// Queue call records and agent events are written once and never changed,
// so what a row file said is kept in memory: a poll of a day's document
// after a cache clear then reads no row file again. The indexed "cid"
// (for "login" rows "e") is compared on every use, so a table that was
// reloaded under the same ids is read afresh. Records are kept for the
// two days asked for last; events up to a fixed number.
struct record_memo {
    str date;
    // Stamp of the last use; 0 marks a slot that was never filled. Without that mark an empty date
    // would match an unused slot, whose date is empty as well.
    uint64_t used = 0;
    std::unordered_map<int, std::pair<str, acd_call_record>> rows; // row -> (cid, record)
};

record_memo record_memos[2];
// Raised before each use, so stamps start at 1 and 0 stays free for unused slots.
uint64_t memo_clock = 0;

// One stored agent event. The agent and group are kept only to check that the row still belongs to
// the same pair; the other three are what the replay needs.
struct event_memo {
    str agent, group;
    str flag, allows, time;
};
std::unordered_map<int, event_memo> event_memos;
// A bound on memory, checked once before an agent's rows are walked, so the map can pass it by the
// rows of that one walk.
constexpr size_t EVENT_MEMO_LIMIT = 200000;

// Sets every field of r, because callers reuse one record for many rows.
void read_record_file(int row, acd_call_record& r)
{
    r.start = paged_get(cdri, row, cdri_s.name);
    // The parsed time is the sort key of the history; the text beside it is what the document
    // shows.
    r.start_ms = parse_sec_ms(r.start);
    r.from = paged_get(cdri, row, cdri_f.name);
    r.to = paged_get(cdri, row, cdri_t.name);
    r.reason = paged_get(cdri, row, cdri_r.name);
    r.agent = to_int(paged_get(cdri, row, cdri_e.name));
    r.ivr = seconds_of(paged_get(cdri, row, cdri_di.name));
    r.ring = seconds_of(paged_get(cdri, row, cdri_dr.name));
    r.talk = seconds_of(paged_get(cdri, row, cdri_dt.name));
    r.hold = seconds_of(paged_get(cdri, row, cdri_dh.name));
    r.idle = seconds_of(paged_get(cdri, row, cdri_dl.name));
    // The loop below only appends, so without this the missed agents of the previous row would be
    // counted again.
    r.missed.clear();
    for (const str& id : split(paged_get(cdri, row, cdri_im.name), ' '))
        if (!string_is_empty(id))
            r.missed.push_back(to_int(id));
}

// Finds the slot for a date or takes over the one used longest ago. With dates A and B held and B
// used last, asking for C empties A's slot and reuses it. The reference points into a static
// array, but its content lasts only until the slot is given to another date.
record_memo& memo_of(const str& date)
{
    memo_clock++;
    record_memo* oldest = &record_memos[0];
    for (record_memo& m : record_memos) {
        if (equals(m.date, date) && m.used != 0) {
            m.used = memo_clock;
            return m;
        }
        // Strictly less, so slot 0 is taken when both slots are still unused.
        if (m.used < oldest->used)
            oldest = &m;
    }
    oldest->rows.clear();
    oldest->date = date;
    oldest->used = memo_clock;
    return *oldest;
}

} // namespace

// Fills r from the memo if the row's call id still matches, otherwise from the row itself. The
// caller gets a copy, so changing r leaves the memo as it was.
void acd_read_call_record(int row, acd_call_record& r)
{
    str cid = paged_get(cdri, row, cdri_cid.name);
    // Every record names its call; one that does not cannot be told apart.
    if (string_is_empty(cid)) {
        read_record_file(row, r);
        return;
    }
    record_memo& memo = memo_of(paged_get(cdri, row, cdri_ds.name));
    auto it = memo.rows.find(row);
    if (it != memo.rows.end() && equals(it->second.first, cid)) {
        r = it->second.second;
        return;
    }
    read_record_file(row, r);
    // Overwrites an entry left under the same row number by a different call, so the next lookup
    // matches again.
    memo.rows[row] = std::make_pair(cid, r);
}

bool acd_count_call(int domain, const acd_call_record& r, acd_day_stats& g, std::map<int, agent_day_stats>& agents)
{
    g.calls++;
    // Done before the outcome is known: an agent who let the call ring gets a miss even if someone
    // else then completed it.
    for (int id : r.missed) {
        auto it = agents.find(id);
        if (it != agents.end())
            it->second.missed++;
    }
    // talk is already rounded, so an answered call of less than 500 ms has 0 here and is counted
    // by its reason instead. For a completed call the reason is not looked at.
    if (r.agent != 0 && r.talk > 0) {
        g.ivr_sum += r.ivr;
        g.ring_sum += r.ring;
        g.talk_sum += r.talk;
        g.hold_sum += r.hold;
        g.idle_sum += r.idle;
        g.ivr_count++;
        g.ring_count++;
        g.talk_count++;
        g.hold_count++;
        g.idle_count++;
        // An agent missing from the map still leaves the call in the group's sums, so agent
        // figures need not add up to the group's.
        auto it = agents.find(r.agent);
        if (it != agents.end()) {
            it->second.calls++;
            it->second.talk += r.talk;
            it->second.hold += r.hold;
            it->second.idle += r.idle;
        }
        return true;
    }
    for (const reason_slot& s : reason_slots)
        if (equals_cstr(r.reason, s.code)) {
            // The member access binds tighter than the pointer-to-member operator, so this reads
            // as g.*(s.counter).
            g.*s.counter += 1;
            return false;
        }
    g.exit_other++;
    // Asked first so that the text is only formatted when somebody will see it.
    if (log_wanted(LOG_APP, 7, domain)) {
        str line;
        str_format1(line, "Don't count redirect reason %s", format_arg_string(r.reason));
        log_add_message_both(LOG_APP, 7, domain, line);
    }
    return false;
}

// Works by subtraction, so calls ended by the application or for an unlisted reason stay in the
// result. It can be higher than the number of records for which acd_count_call returned true.
int acd_completed_calls(const acd_day_stats& s)
{
    return s.calls - s.redirect_waiting - s.redirect_ringing - s.redirect_anonymous - s.hangup_waiting -
           s.hangup_ringing - s.exit_user - s.exit_admin - s.exit_max;
}

// Replays the agent's events as a small state machine: the agent is available while all flags are
// true, and each change of that combined state opens or closes a period. begin, end and now must
// be set beforehand. The rows have to come in time order, as each one builds on the state left by
// those before it.
void agent_unavailable_periods(int agent, work_timeline& w)
{
    std::map<str, bool> flags;
    flags[S("login")] = true;
    flags[S("dnd")] = true;
    uint64_t last = 0;
    bool was_available = true;
    str id = str_from_int(agent);
    if (event_memos.size() > EVENT_MEMO_LIMIT)
        event_memos.clear();
    for (int row : paged_find_rows(login, login_e.name, id)) {
        // A new entry has an empty agent, which never equals the id, so the check below also fills
        // entries seen for the first time.
        event_memo& e = event_memos[row];
        str group = paged_get(login, row, login_g.name);
        if (!equals(e.agent, id) || !equals(e.group, group)) {
            e.agent = id;
            e.group = group;
            e.flag = paged_get(login, row, login_r.name);
            e.allows = paged_get(login, row, login_a.name);
            e.time = paged_get(login, row, login_t.name);
        }
        // Flags are kept by kind, not by group, so the latest event of a kind counts. Any text
        // other than "true" means unavailable.
        flags[e.flag] = equals_cstr(e.allows, "true");
        bool available = true;
        for (const auto& f : flags)
            available = available && f.second;
        // Leaving last alone here keeps the start of the period at the first event that made the
        // agent unavailable.
        if (available == was_available)
            continue;
        uint64_t t = parse_sec_ms(e.time);
        if (last != 0 && t != 0 && !was_available) {
            // Both ends are clamped to the day. A period from 22:00 to 23:00 the day before
            // becomes begin to begin and is dropped by the a < b test.
            uint64_t a = last < w.begin ? w.begin : (last > w.end ? w.end : last);
            uint64_t b = t < w.begin ? w.begin : (t > w.end ? w.end : t);
            if (a < b)
                w.periods.emplace_back(a, b);
        }
        last = t;
        was_available = available;
    }
    // Nothing is open if the agent ended up available, the change has no usable time, or it came
    // after this day.
    if (was_available || last == 0 || last >= w.end)
        return;
    // Unavailable since an earlier day: the whole day so far counts.
    uint64_t from = last < w.begin ? w.begin : last;
    // While the day is running the open period is reported as since; once the day is over it is
    // closed at the day's end.
    if (w.now < w.end)
        w.since = from;
    else
        w.periods.emplace_back(from, w.end);
}

str agent_work_json(int agent, uint64_t now, uint64_t begin, uint64_t end)
{
    work_timeline w;
    w.begin = begin;
    w.end = end;
    w.now = now;
    agent_unavailable_periods(agent, w);
    str out = S("{\"begin\":");
    append_seconds(out, begin);
    append_cstr(out, ",\"end\":");
    append_seconds(out, end);
    append_cstr(out, ",\"now\":");
    append_seconds(out, now);
    append_cstr(out, ",\"segments\":[");
    bool first = true;
    for (const auto& p : w.periods) {
        append_cstr(out, first ? "[" : ",[");
        first = false;
        append_seconds(out, p.first);
        append_char(out, ',');
        append_seconds(out, p.second);
        append_char(out, ']');
    }
    append_char(out, ']');
    if (w.since != 0) {
        append_cstr(out, ",\"since\":");
        append_seconds(out, w.since);
    }
    append_char(out, '}');
    return out;
}

void acd_status_cache_clear(int domain) { status_cache.erase(domain); }

// Looks up with find, so that asking does not create an empty list for the domain.
int acd_status_cache_size(int domain)
{
    auto it = status_cache.find(domain);
    return it == status_cache.end() ? 0 : static_cast<int>(it->second.size());
}

namespace {

// The items must already be JSON; they are joined with commas and not escaped.
void append_list(str& out, const std::vector<str>& items)
{
    for (size_t i = 0; i < items.size(); i++) {
        if (i != 0)
            append_char(out, ',');
        append(out, items[i]);
    }
}

// One member of the "acds" object. The text is made in three pieces that only balance together:
// the first opens the managers array, the second closes it, and the third ends the group's object.
str group_json(int domain, int group, const acd_day_stats& s)
{
    std::vector<str> managers;
    for (int ext : find_active_accounts2(users_domain.name, str_from_int(domain), users_type.name, S("extensions")))
        if (acd_is_manager(ext, group)) {
            str m;
            str_format1(m, "%j", format_arg_string(account_name(ext)));
            managers.push_back(m);
        }
    str out;
    str_format1(out, "%j:{\"managers\":[", format_arg_string(account_name(group)));
    append_list(out, managers);
    str rest;
    str_format10(rest,
                 "],\"redirect\":{\"waiting\":%d,\"ringing\":%d,\"anonymous\":%d},"
                 "\"hangup\":{\"waiting\":%d,\"ringing\":%d},"
                 "\"exit\":{\"user\":%d,\"admin\":%d,\"max-calls\":%d,\"application\":%d,\"other\":%d},",
                 format_arg_int(s.redirect_waiting), format_arg_int(s.redirect_ringing),
                 format_arg_int(s.redirect_anonymous), format_arg_int(s.hangup_waiting),
                 format_arg_int(s.hangup_ringing), format_arg_int(s.exit_user), format_arg_int(s.exit_admin),
                 format_arg_int(s.exit_max), format_arg_int(s.exit_application), format_arg_int(s.exit_other));
    append(out, rest);
    str_clear(rest);
    str_format12(rest,
                 "\"duration\":{\"sum\":{\"ivr\":%d,\"ring\":%d,\"talk\":%d,\"hold\":%d,\"idle\":%d},"
                 "\"average\":{\"ivr\":%d,\"ring\":%d,\"talk\":%d,\"hold\":%d,\"idle\":%d}},"
                 "\"calls\":{\"count\":%d,\"completed\":%d}}",
                 format_arg_int(s.ivr_sum), format_arg_int(s.ring_sum), format_arg_int(s.talk_sum),
                 format_arg_int(s.hold_sum), format_arg_int(s.idle_sum),
                 format_arg_int(average(s.ivr_sum, s.ivr_count)), format_arg_int(average(s.ring_sum, s.ring_count)),
                 format_arg_int(average(s.talk_sum, s.talk_count)), format_arg_int(average(s.hold_sum, s.hold_count)),
                 format_arg_int(average(s.idle_sum, s.idle_count)), format_arg_int(s.calls),
                 format_arg_int(acd_completed_calls(s)));
    append(out, rest);
    return out;
}

// only_group is the group to judge login and jump-in by, or 0 if the request covers several; login
// then means logged in to any group, and jump-in is false.
str agent_json(int agent, int only_group, const agent_day_stats& a, uint64_t now, uint64_t begin, uint64_t end)
{
    bool logged_in = only_group != 0 ? acd_agent_logged_in(agent, only_group) : acd_agent_logged_in_any(agent);
    bool jumpin = false;
    if (only_group != 0) {
        str name = account_name(agent);
        for (const str& w : split(acd_group_setting(only_group, S("jump")), ' '))
            if (equals_cstr(w, "*") || (!string_is_empty(w) && equals(w, name)))
                jumpin = true;
    }
    str out;
    // Names go through %j, which quotes and escapes them; the work object is finished JSON and has
    // to go in unchanged with %s.
    str_format6(out, "{\"account\":%j,\"name\":%j,\"dnd\":%s,\"login\":%s,\"jumpin\":%s,\"work\":%s",
                format_arg_string(account_name(agent)), format_arg_string(account_display_name(agent)),
                format_arg_cstr(extension_dnd_active(agent, 0) ? "true" : "false"),
                format_arg_cstr(logged_in ? "true" : "false"), format_arg_cstr(jumpin ? "true" : "false"),
                format_arg_string(agent_work_json(agent, now, begin, end)));
    str rest;
    str_format8(rest,
                ",\"calls\":%d,\"missed\":%d,\"duration\":{\"talk\":%d,\"hold\":%d,\"idle\":%d},"
                "\"average\":{\"talk\":%d,\"hold\":%d,\"idle\":%d}}",
                format_arg_int(a.calls), format_arg_int(a.missed), format_arg_int(a.talk), format_arg_int(a.hold),
                format_arg_int(a.idle), format_arg_int(average(a.talk, a.calls)),
                format_arg_int(average(a.hold, a.calls)), format_arg_int(average(a.idle, a.calls)));
    append(out, rest);
    return out;
}

// One limit for all requested groups together, used up in reading order. Records beyond it are
// still counted.
constexpr size_t HISTORY_LIMIT = 1000;

str build_document(int domain, const resultset& acds, const str& date, uint64_t now, uint64_t begin, uint64_t end)
{
    std::vector<str> current;
    str domain_id = str_from_int(domain);
    for (int call : find_rows(cobjs, cobjs_domain.name, domain_id)) {
        int group = to_int(get(cobjs, call, cobjs_iu));
        // Calls without a group, or in a group that was not asked for, are left out.
        if (group <= 0 || !resultset_contains(acds, group))
            continue;
        int agent = to_int(get(cobjs, call, cobjs_ia));
        str item;
        str_format4(item, "{\"start\":%j,\"from\":%j,\"acd\":%j,\"agent\":%j}",
                    format_arg_string(get(cobjs, call, cobjs_i7)), format_arg_string(get(cobjs, call, cobjs_from)),
                    format_arg_string(account_name(group)), format_arg_string(agent > 0 ? account_name(agent) : str()));
        current.push_back(item);
    }

    std::map<int, acd_day_stats> groups;
    std::map<int, agent_day_stats> agents;
    for (int id : acds) {
        if (!is_acd(id))
            continue;
        // Creates the zeroed entry, so a group without calls still appears in the document.
        groups[id];
        // An agent in several groups gets a single entry. It has to exist before the counting,
        // since acd_count_call looks agents up but never adds them.
        for (int agent : acd_agent_list(domain, id))
            agents[agent];
    }

    // Sorted by start time across the groups; a multimap, so calls that start at the same
    // millisecond are all kept.
    std::multimap<uint64_t, str> history;
    acd_call_record r;
    for (auto& g : groups) {
        for (int row : paged_find_rows2(cdri, cdri_ds.name, date, cdri_u.name, str_from_int(g.first))) {
            acd_read_call_record(row, r);
            if (history.size() < HISTORY_LIMIT) {
                str item;
                str_format4(item, "{\"start\":%j,\"from\":%j,\"duration\":%d,\"agent\":%j}", format_arg_string(r.start),
                            format_arg_string(r.from), format_arg_int(r.talk),
                            format_arg_string(r.agent > 0 ? account_name(r.agent) : str()));
                history.emplace(r.start_ms, item);
            }
            acd_count_call(domain, r, g.second, agents);
        }
    }

    // Both sizes are checked: a set of one group plus an id that is no group leaves one entry in
    // groups but is still not a single-group request.
    int only_group = groups.size() == 1 && resultset_size(acds) == 1 ? groups.begin()->first : 0;
    str out = S("{\"acds\":{");
    bool first = true;
    for (const auto& g : groups) {
        if (!first)
            append_char(out, ',');
        first = false;
        append(out, group_json(domain, g.first, g.second));
    }
    append_cstr(out, "},\"agents\":[");
    first = true;
    for (const auto& a : agents) {
        if (!first)
            append_char(out, ',');
        first = false;
        append(out, agent_json(a.first, only_group, a.second, now, begin, end));
    }
    append_cstr(out, "],\"current\":[");
    append_list(out, current);
    append_cstr(out, "],\"history\":[");
    first = true;
    for (const auto& h : history) {
        if (!first)
            append_char(out, ',');
        first = false;
        append(out, h.second);
    }
    append_cstr(out, "]}");
    return out;
}

} // namespace

str acd_status_json(int domain, const resultset& acds, const str& date, uint64_t now, uint64_t begin, uint64_t end)
{
    std::vector<int> key = ids_of(acds);
    // This reference is held while the document is built, so nothing called from build_document
    // may clear the domain's cache.
    std::list<cache_entry>& list = status_cache[domain];
    // The now >= computed test comes before the subtraction because the values are unsigned: if
    // the clock went back, the difference would wrap to a huge number.
    for (const cache_entry& e : list)
        if (e.acds == key && equals(e.date, date) && now >= e.computed && (now - e.computed) / 1000 <= 9)
            return e.document;
    str document = build_document(domain, acds, date, now, begin, end);
    // Entries that can no longer answer go, so the list stays as short as
    // the requests of the last 10 seconds.
    list.remove_if([now](const cache_entry& e) { return now < e.computed || now - e.computed >= CACHE_KEEP_MS; });
    cache_entry e;
    e.acds = std::move(key);
    e.date = date;
    e.begin = begin;
    e.end = end;
    // The caller's time, not the time at which building finished, so ages are measured on the same
    // clock as the requests.
    e.computed = now;
    e.document = document;
    list.push_front(std::move(e));
    return document;
}
