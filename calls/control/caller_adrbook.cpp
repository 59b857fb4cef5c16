/*
 * Looks up a caller in the address book of an account, then of its domain, and adds an entry when
 * neither has the number; old entries are purged and matter codes drawn by separate calls. Expiry
 * works on local dates written as text: the same helper makes today's date for the purge and the
 * future date for a new entry, so the two compare directly. The purge relies on entries getting
 * later dates as their ids rise. Deletions and new entries are reported through the optional hooks
 * in call_hooks.
 */
#include "calls/control/caller_adrbook.h"

#include "calls/control/call_clock.h"
#include "calls/control/call_hooks.h"
#include "calls/control/recording_control.h"
#include "calls/trunks/number_forms.h"
#include "core/lists.h"
#include "core/resultset.h"
#include "core/timezone.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// A burst of callers must not turn into a long walk: each call deletes at
// most this many expired entries, the next call carries on.
constexpr int PURGE_BUDGET = 10;
// Bounds the search when codes run out: "R1" has only ten, and once they are taken no draw can
// succeed.
constexpr int CODE_TRIES = 20;

// Padding month and day to two digits is what makes text order equal date order: 1 March 2026
// gives 20260301.
str local_date(int64_t seconds, int account, int domain)
{
    local_time t = get_localtime3(seconds, domain_account_timezone(domain, account));
    return str_from_int(t.year, 4) + str_from_int(t.month, 2) + str_from_int(t.day, 2);
}

void mark_changed(int account, int domain)
{
    if (account != 0) {
        if (call_hooks.mark_adrbook_changed != nullptr)
            call_hooks.mark_adrbook_changed(account);
    } else if (call_hooks.mark_domain_adrbooks_changed != nullptr) {
        call_hooks.mark_domain_adrbooks_changed(domain);
    }
}

// The column is the outer loop, so a match on "number" in a later entry beats one on "mobile" in
// an earlier entry. The domain search also returns entries owned by accounts; domain_wide leaves
// those out.
int find_entry(const resultset& entries, bool domain_wide, const str& number)
{
    const table_column* columns[] = { &adrbook_number, &adrbook_mobile, &adrbook_fax };
    for (const table_column* c : columns)
        for (int id : entries)
            if ((!domain_wide || string_is_empty(get(adrbook, id, adrbook_user))) &&
                equals(get(adrbook, id, *c), number))
                return id;
    return 0;
}

int random_digit() { return static_cast<int>(random_between(0, 9)); }

} // namespace

str purge_expired_adrbook_entries(int account, int domain)
{
    // call_time_now counts milliseconds, local_date wants seconds.
    str today = local_date(static_cast<int64_t>(call_time_now() / 1000), account, domain);
    resultset entries = account != 0 ? find_rows(adrbook, adrbook_user.name, str_from_int(account))
                                     : find_rows(adrbook, adrbook_domain.name, str_from_int(domain));
    int deleted = 0;
    for (int id : entries) {
        // The budget counts deletions, not entries looked at, so undated ones do not use it up.
        if (deleted >= PURGE_BUDGET)
            break;
        str expires = get(adrbook, id, adrbook_expires);
        if (string_is_empty(expires))
            continue;
        // Strictly less: an entry stays usable for the whole of its last day.
        if (less_than(expires, today)) {
            delete_row(adrbook, id);
            deleted++;
        } else if (greater_than(expires, today)) {
            break; // entries are added in date order: the rest is younger
        }
    }
    if (deleted > 0)
        mark_changed(account, domain);
    return today;
}

int caller_adrbook_entry(int call, int account, int domain, int days)
{
    name_addr from;
    name_addr_from_text(from, get(cobjs, call, cobjs_from));
    str user = sip_uri_user(name_addr_uri_const(from));
    if (string_is_empty(user))
        return 0;
    // The canonical form is both searched and stored, so a caller's next call finds the entry made
    // here; the form as received is kept for display.
    str number = canonical_number(domain, user);
    if (account != 0) {
        int id = find_entry(find_rows(adrbook, adrbook_user.name, str_from_int(account)), false, number);
        if (id != 0)
            return id;
    }
    int id = find_entry(find_rows(adrbook, adrbook_domain.name, str_from_int(domain)), true, number);
    if (id != 0)
        return id;

    id = create_row(adrbook, false);
    if (id == 0)
        return 0;
    set(adrbook, id, adrbook_domain, str_from_int(domain), false, false);
    if (account != 0)
        set(adrbook, id, adrbook_user, str_from_int(account), false, false);
    set(adrbook, id, adrbook_number, number, false, false);
    set(adrbook, id, adrbook_display_number, user, false, false);
    str display = trim(name_addr_display(from), str_from_cstr(" \t"));
    int words = 0;
    while (!string_is_empty(word_by_set(display, words, str_from_cstr(" "))))
        words++;
    if (words < 2) {
        set(adrbook, id, adrbook_name, display, false, false);
    } else {
        // The last word becomes the name and the rest the first name: "Mary Ann Smith" has three
        // words, so the loop joins words 0 and 1 to "Mary Ann".
        str first;
        for (int i = 0; i + 1 < words; i++) {
            if (i > 0)
                append_cstr(first, " ");
            append(first, word_by_set(display, i, str_from_cstr(" ")));
        }
        set(adrbook, id, adrbook_first, first, false, false);
        set(adrbook, id, adrbook_name, word_by_set(display, words - 1, str_from_cstr(" ")), false, false);
    }
    if (days > 0) {
        // Widened before multiplying: from 24856 days on, the seconds would overflow a 32-bit int.
        int64_t later = static_cast<int64_t>(call_time_now() / 1000) + static_cast<int64_t>(days) * 86400;
        set(adrbook, id, adrbook_expires, local_date(later, account, domain), false, false);
    }
    write_row(adrbook, id, true);
    mark_changed(account, domain);
    return id;
}

str generate_client_matter_code_with(int call, int domain, const str& policy, int (*digit)())
{
    if (string_is_empty(policy))
        return str();
    int n = to_int(substr_from(policy, 1));
    if (n < 0)
        n = 0;
    if (n > 32)
        n = 32; // a code is a short key, not a way to fill memory
    str code;
    switch (string_char_at(policy, 0)) {
    case 'R':
        for (int attempt = 0; attempt < CODE_TRIES; attempt++) {
            code = str();
            for (int i = 0; i < n; i++)
                append_char(code, static_cast<uint8_t>('0' + digit()));
            if (find_row2(adrbook, adrbook_domain.name, str_from_int(domain), adrbook_cmc.name, code) == 0)
                break;
        }
        break;
    case 'A':
        // With "A5" and a last code of 41 this makes "00042"; the padded text is stored and reads
        // back as 42, so a later "A2" gives "43". n is a minimum width: after 99, "A2" goes on to
        // "100".
        code = str_from_long(to_long(get(domains, domain, domains_last_cmc)) + 1, n);
        set(domains, domain, domains_last_cmc, code, true, false);
        break;
    default:
        break;
    }
    set_client_matter_code(call, code);
    return code;
}

str generate_client_matter_code(int call, int domain, const str& policy)
{
    return generate_client_matter_code_with(call, domain, policy, random_digit);
}
