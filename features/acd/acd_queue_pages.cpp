/*
 * Looks up a group's calls in the call-object table by the group id in cobjs_iu and turns them
 * into HTML rows, a set of caller texts or a list of calls to redirect. The caller list and the
 * closing share one test for the waiting states; the HTML rows cover every state. The agent side
 * works from account settings, registrations and call legs: acd_agent_csta_state checks membership
 * and the recover time, then hands over to agent_csta_state, which uses acd_seconds_since_avail
 * for the wrap-up part. Recording paths are built from a slot that acd_wave_slot_path has reduced
 * to a number from 0 to 9.
 */
#include "features/acd/acd_queue_pages.h"

#include <algorithm>
#include <map>
#include <vector>
#include "calls/call_records.h"
#include "calls/control/call_clock.h"
#include "calls/party_text.h"
#include "calls/presence/registration_contacts.h"
#include "config/accounts.h"
#include "config/html_rows.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "features/acd/acd_events.h"
#include "features/acd/acd_group.h"
#include "features/acd/acd_leg.h"
#include "features/acd/acd_members.h"
#include "features/attendant/extension_checks.h"
#include "features/acd/acd_calls.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

// Hours are not folded into days, so 90061 seconds gives 25:01:01. Negative input gives the empty
// text just as 0 does, which leaves the time cell blank for a call without a queue time.
str format_mmss_duration(int64_t seconds)
{
    str out;
    if (seconds <= 0)
        return out;
    int h = static_cast<int>(seconds / 3600), m = static_cast<int>(seconds / 60 % 60),
        s = static_cast<int>(seconds % 60);
    if (h == 0)
        str_format2(out, "%02d:%02d", format_arg_int(m), format_arg_int(s));
    else
        str_format3(out, "%d:%02d:%02d", format_arg_int(h), format_arg_int(m), format_arg_int(s));
    return out;
}

static bool is_waiting_state(const str& state)
{
    return equals_cstr(state, ACD_STATE_WAITING) || equals_cstr(state, ACD_STATE_NEXT) ||
           equals_cstr(state, ACD_STATE_INIT);
}

// Both times are unsigned milliseconds, so now > start has to hold before the subtraction; a start
// ahead of the clock would wrap to a huge wait. The part second is dropped: 75999 ms counts as 75.
// A call without an entry time counts as 0.
static int64_t seconds_in_queue(int call)
{
    uint64_t start = parse_sec_ms(get(cobjs, call, cobjs_i7));
    uint64_t now = call_time_now();
    return start != 0 && now > start ? static_cast<int64_t>((now - start) / 1000) : 0;
}

str acd_calls_html(int domain, int group, const str& connected, const str& ringing, const str& other)
{
    std::map<str, str> rows;
    for (int call : find_rows2(cobjs, cobjs_type.name, S("acd"), cobjs_iu.name, str_from_int(group))) {
        int agent = to_int(get(cobjs, call, cobjs_ia));
        str caller = format_call_party(get(cobjs, call, cobjs_from), domain, str());
        str called = format_call_party(get(cobjs, call, cobjs_to), domain,
                                       agent > 0 ? account_name(agent) : str());
        str state = get(cobjs, call, cobjs_is);
        const str& shown = equals_cstr(state, ACD_STATE_CONNECTED) ? connected
                           : equals_cstr(state, ACD_STATE_RINGING) ? ringing
                                                                   : other;
        str cells;
        str_format4(cells, "<td>%s</td><td>%s</td><td>%s</td><td>%s</td><td></td>",
                    format_arg_string(html_escape(caller)), format_arg_string(html_escape(called)),
                    format_arg_string(shown), format_arg_string(format_mmss_duration(seconds_in_queue(call))));
        // The map sorts by this text key and so sets the row order. A key of plain decimals would
        // put call 10 before call 9.
        rows[str_from_int(call, 9)] = cells;
    }
    return format_html_table_row(rows, true, false);
}

// The set folds callers whose formatted text is equal, so two waiting calls from 202 give one
// entry. A call whose caller text comes out empty is left out.
std::set<str> acd_waiting_callers(int group)
{
    std::set<str> out;
    int domain = account_domain(group);
    for (int call : find_rows(cobjs, cobjs_iu.name, str_from_int(group))) {
        if (!is_waiting_state(get(cobjs, call, cobjs_is)))
            continue;
        str caller = format_call_party(get(cobjs, call, cobjs_from), domain, str());
        if (!string_is_empty(caller))
            out.insert(caller);
    }
    return out;
}

str acd_recording_path(int group, const str& slot)
{
    str out;
    str_format2(out, "recordings/acd%s_%d.wav", format_arg_string(slot), format_arg_int(group));
    return out;
}

str acd_wave_slot_path(int group, const str& name)
{
    static const char prefix[] = "wavfile";
    // sizeof counts the closing zero byte of the array, so 8 - 1 gives the 7 letters to compare.
    const int prefix_length = static_cast<int>(sizeof prefix - 1);
    int n = string_length(name);
    if (n <= prefix_length || !equals(str_left(name, prefix_length), S(prefix)))
        return str();
    // The name comes from web and REST requests and ends up in a path:
    // only the slots that exist, written back as plain numbers.
    for (int i = prefix_length; i < n; i++) {
        int c = string_char_at(name, i);
        if (c < '0' || c > '9')
            return str();
    }
    // At most two digits reach to_int, so a long run of digits cannot overflow it. "03" passes and
    // becomes slot 3, while "10" passes here and fails the range test below.
    if (n - prefix_length > 2)
        return str();
    int slot = to_int(substr_from(name, prefix_length));
    if (slot < 0 || slot > 9)
        return str();
    return acd_recording_path(group, str_from_int(slot));
}

int64_t acd_seconds_since_avail(int agent, int64_t now_ns, bool rounded)
{
    str avail = get_account_setting(agent, extensions_avail.name);
    if (string_is_empty(avail))
        return -1;
    int64_t stamp = static_cast<int64_t>(hex_to_u64(avail));
    if (stamp > now_ns) {
        // The stamp is monotonic time and survived a reboot: the call it
        // marks ended before this boot.
        static std::set<int> warned;
        // The insert runs before the level test, so an agent met while level 5 is off is marked as
        // warned too and stays silent for the rest of the process.
        if (warned.insert(agent).second && log_enabled(LOG_APP, 5)) {
            str line;
            str_format1(line, "Extension %s has a wrap-up stamp ahead of the clock, treated as expired",
                        format_arg_string(account_name(agent)));
            acd_log_line(account_domain(agent), 5, line);
        }
        return -1;
    }
    int64_t diff = now_ns - stamp;
    // Without rounding the division cuts off the part second: 4.9 seconds since the call gives 4.
    return rounded ? ns_to_seconds(diff) : diff / 1000000000;
}

// Wrap-up is tested before the leg lookup, so an agent who is in a call again within the recover
// time still shows as working after the last one. With recover_seconds 5 the state holds for 0 to
// 4 whole seconds; the -1 of a missing stamp fails since >= 0 and falls through.
str agent_csta_state(int agent, int recover_seconds)
{
    if (extension_dnd_active(agent, 0))
        return S("dnd");
    contact_sets contacts = account_contacts(agent);
    if (resultset_empty(contacts.sip) && resultset_empty(contacts.external) &&
        resultset_empty(contacts.push))
        return S("not registered");
    int64_t since = acd_seconds_since_avail(agent, call_monotonic_now(), false);
    if (since >= 0 && since < recover_seconds)
        return S("agentWorkingAfterCall");
    if (find_row(legs, legs_ext.name, str_from_int(agent)) > 0)
        return S("agentBusy");
    return S("agentReady");
}

bool extension_in_call(int account)
{
    return account > 0 && is_extension(account) && find_row(legs, legs_ext.name, str_from_int(account)) > 0;
}

str acd_agent_csta_state(int domain, int group, const str& agent_name)
{
    int agent = find_account(domain, agent_name);
    if (agent <= 0 || !resultset_contains(acd_agent_list(domain, group), agent))
        return S("agentNull");
    int recover = to_int(acd_group_setting(group, acds_recover_time.name));
    return agent_csta_state(agent, recover > 0 ? recover : 5);
}

void acd_close(int group, const str& destination)
{
    int domain = account_domain(group);
    if (log_enabled(LOG_APP, 4) || (domain != 0 && log_enabled_domain(LOG_APP, 4, domain))) {
        str line;
        str_format2(line, "Closing ACD %s and redirect calls to %s",
                    format_arg_string(account_name_addr(group, str())), format_arg_string(destination));
        acd_log_line(domain, 4, line);
    }
    // The calls are collected first and redirected afterwards, because a redirect may change the
    // table that the search walks. The sort looks at the entry time alone and is stable, so calls
    // with equal times keep the order in which they were found.
    std::vector<std::pair<uint64_t, int>> queued;
    for (int call : find_rows(cobjs, cobjs_iu.name, str_from_int(group)))
        if (is_waiting_state(get(cobjs, call, cobjs_is)))
            queued.emplace_back(parse_sec_ms(get(cobjs, call, cobjs_i7)), call);
    std::stable_sort(queued.begin(), queued.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& q : queued) {
        int call = q.second;
        // Redirecting an earlier call may have ended this one, so the row is checked again before
        // it is used.
        if (!row_exists(cobjs, call))
            continue;
        // The event goes out before the redirect, while the row still holds the state the call had
        // in the queue.
        acd_send_event(group, call, get(cobjs, call, cobjs_is), S(ACD_REASON_ADMIN));
        acd_leg record;
        acd_leg_create(record, call, 0);
        acd_redirect(record, destination, S(ACD_REASON_ADMIN));
        acd_leg_destroy(record);
    }
}
