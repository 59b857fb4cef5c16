/*
 * Picks which available agents a stage rings and keeps the two histories stored in the group's
 * acds row. acd_select_agents reads the limit and the algorithm and passes the available set to
 * one of three pickers, which differ in who is considered first and stop at the limit. The idle
 * picker depends on acd_note_agent_usage, which keeps "usage" ordered from least to most recently
 * connected. acd_record_wait appends to "lastwait", and acd_expected_wait_minutes averages its
 * recent entries. All lists are blank-separated text, rewritten as a whole on each change.
 */
#include "features/acd/acd_selection.h"

#include <cstdlib>
#include <map>
#include <vector>
#include "config/accounts.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "features/acd/acd_group.h"
#include "features/acd/acd_leg.h"
#include "runtime/clock.h"
#include "store/schema_tables.h"
#include "store/table.h"

int (*acd_random_source)() = std::rand;

// Words of a blank-separated list; runs of blanks give no empty words.
static std::vector<str> list_words(const str& text)
{
    std::vector<str> out;
    for (const str& w : split(text, ' '))
        if (!string_is_empty(w))
            out.push_back(w);
    return out;
}

// Takes the number before the slash, so "2/10" gives 2. Empty text, 0 and negative values give 1,
// so the pickers can count on a limit of at least one.
static int speed_limit(int row)
{
    // Older values carry a second number after a "/".
    int n = to_int(field(get(acds, row, acds_speed_limit), 0, '/'));
    return n < 1 ? 1 : n;
}

// Builds the full order first and cuts it at n afterwards. With usage "9 5", agents 5, 7 and 9
// available and n = 2, the order starts as 9, 5; agent 7 has no usage and goes in front, and 7 and
// 9 are taken.
static resultset select_idle(int row, const resultset& available, int n)
{
    std::vector<int> order;
    resultset taken;
    for (const str& w : list_words(get(acds, row, acds_usage))) {
        int agent = to_int(w);
        // Drops words that give no positive id, agents that are in the history but not available
        // now, and repeats, of which the first place counts.
        if (agent >= 1 && resultset_contains(available, agent) && !resultset_contains(taken, agent)) {
            order.push_back(agent);
            resultset_insert(taken, agent);
        }
    }
    // Never-connected agents go in front, each before the one inserted
    // before it, so the highest id leads.
    std::vector<int> fresh;
    for (int agent : available)
        if (!resultset_contains(taken, agent))
            fresh.push_back(agent);
    order.insert(order.begin(), fresh.rbegin(), fresh.rend());
    resultset out;
    for (int agent : order) {
        if (static_cast<int>(resultset_size(out)) >= n)
            break;
        resultset_insert(out, agent);
    }
    return out;
}

static resultset select_listed(const acd_leg& record, int row, const resultset& available, int n)
{
    static const table_column* const lists[] = { &acds_all_agents, &acds_pool1, &acds_pool2,
                                                 &acds_pool3, &acds_pool4, &acds_pool5 };
    resultset out;
    for (const table_column* column : lists) {
        for (const str& w : list_words(get(acds, row, *column))) {
            // The limit is tested before a word is looked up, so once enough agents are found the
            // remaining names are neither resolved nor logged as unknown. An agent named in two
            // lists adds one to the size.
            if (static_cast<int>(resultset_size(out)) >= n)
                return out;
            int agent = find_account(record.domain, w);
            if (!is_extension(agent)) {
                str message;
                str_format1(message, "User %s not found", format_arg_string(w));
                acd_log(record, 3, message);
                continue;
            }
            // A listed agent who is not available is passed over without a log line, and the next
            // name takes the place.
            if (resultset_contains(available, agent))
                resultset_insert(out, agent);
        }
    }
    return out;
}

// Gives each agent a random key and takes the n agents with the smallest keys, as the map walks
// its keys in ascending order.
static resultset select_random(const resultset& available, int n)
{
    std::map<int, int> by_key;
    for (int agent : available) {
        int key = acd_random_source();
        // Maps negative keys onto the non-negative range without overflow: -1 becomes 0 and
        // INT_MIN becomes INT_MAX, whereas a plain negation of INT_MIN would overflow.
        if (key < 0)
            key = -(key + 1);
        // A key already in use is drawn again, since storing it would replace the earlier agent
        // and lose that agent from the choice. The generator must therefore be able to give as
        // many different values as there are agents.
        while (by_key.count(key) != 0) {
            key = acd_random_source();
            if (key < 0)
                key = -(key + 1);
        }
        by_key[key] = agent;
    }
    resultset out;
    for (const auto& entry : by_key) {
        if (static_cast<int>(resultset_size(out)) >= n)
            break;
        resultset_insert(out, entry.second);
    }
    return out;
}

// The algorithm is compared as exact text, so an empty or misspelt value ends in the random pick.
resultset acd_select_agents(const acd_leg& record, int row, const resultset& available)
{
    int n = speed_limit(row);
    str algorithm = get(acds, row, acds_algorithm);
    if (equals_cstr(algorithm, "idle"))
        return select_idle(row, available, n);
    if (equals_cstr(algorithm, "list"))
        return select_listed(record, row, available, n);
    return select_random(available, n);
}

// Removes each occurrence of the id before appending it, so an agent stands in the list once: "5 9
// 7" with agent 5 becomes "9 7 5". The front is then the longest idle agent, as select_idle
// expects.
void acd_note_agent_usage(const acd_leg&, int row, int agent)
{
    str id = str_from_int(agent);
    std::vector<str> kept;
    for (const str& w : list_words(get(acds, row, acds_usage)))
        if (!equals(w, id))
            kept.push_back(w);
    kept.push_back(id);
    set(acds, row, acds_usage, join(kept, ' '), true, false);
}

void acd_record_wait(int group, int waited_seconds, uint64_t connected_ms)
{
    int row = acd_settings_row(group);
    if (row <= 0)
        return;
    std::vector<str> entries = list_words(get(acds, row, acds_lastwait));
    if (entries.size() > 3)
        entries.erase(entries.begin());
    str entry;
    str_format2(entry, "%d:%s", format_arg_int(waited_seconds),
                format_arg_string(format_sec_ms(connected_ms)));
    entries.push_back(entry);
    set(acds, row, acds_lastwait, join(entries, ' '), true, false);
}

int acd_expected_wait_minutes(int group, uint64_t reference_ms)
{
    int row = acd_settings_row(group);
    if (row <= 0)
        return 0;
    int64_t sum = 0;
    int counted = 0;
    for (const str& w : list_words(get(acds, row, acds_lastwait))) {
        int colon = find_char(w, ':');
        if (colon < 0)
            continue;
        uint64_t recorded = parse_sec_ms(substr_from(w, colon + 1));
        // Both times are unsigned, so later entries have to be left out before the subtraction,
        // which would otherwise wrap.
        if (recorded > reference_ms)
            continue;
        // Compares whole seconds: an entry 7199999 ms old still counts, one 7200000 ms old does
        // not.
        if ((reference_ms - recorded) / 1000 > 7199)
            continue;
        sum += to_int(str_left(w, colon));
        counted++;
    }
    if (counted == 0)
        return 0;
    // The average is cut to whole seconds before it is rounded to minutes. Waits of 100 and 50
    // give 75, and (75 + 30) / 60 is 1; an average of 90 gives 2.
    return static_cast<int>((sum / counted + 30) / 60);
}
