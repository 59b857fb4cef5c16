#include "features/schedules/call_permissions.h"

#include "config/accounts.h"
#include "core/dial_pattern.h"
#include "store/schema_tables.h"
#include "store/table.h"

static bool euse_is(int account, const char* use)
{
    return equals_cstr(get_account_setting(account, extensions_euse.name), use);
}

bool has_call_permission(int account, int other, const str& permission, bool default_value)
{
    bool pcall = equals_cstr(permission, "pcall");
    if (euse_is(account, "hotel")) {
        // Room to room is a property-wide policy, not the room's own list.
        if (pcall && euse_is(other, "hotel"))
            return equals_cstr(get(domains, account_domain(account), domains_room2room), "true");
        if (!pcall && !equals_cstr(permission, "cleanup"))
            return false;
    } else if (euse_is(account, "resident") && !pcall) {
        return false;
    }
    return permission_list_match(other, get_account_setting(account, permission), default_value);
}

// One word of a list: a range when both ends and the name are integers,
// else a dial pattern. Leading "-" are skipped, so "-5" is the pattern "5".
static bool word_admits(const str& name, const str& word)
{
    int start = 0;
    int length = string_length(word);
    while (start < length && string_char_at(word, start) == '-')
        start++;
    str rest = substr_from(word, start);
    int dash = find_char(rest, '-');
    if (dash > 0) {
        str lo = str_left(rest, dash);
        int hi_start = dash;
        while (hi_start < string_length(rest) && string_char_at(rest, hi_start) == '-')
            hi_start++;
        str hi = substr_from(rest, hi_start);
        int hi_end = find_char(hi, '-');
        if (hi_end >= 0)
            hi = str_left(hi, hi_end);
        if (is_number(lo) && is_number(hi) && is_number(name)) {
            int64_t n = to_long(name);
            return to_long(lo) <= n && n <= to_long(hi);
        }
    }
    return match_dial_pattern(name, rest);
}

bool permission_list_match(int other, const str& list, bool default_value)
{
    if (string_is_empty(list))
        return default_value;
    if (equals_cstr(list, "*"))
        return true;
    str name = account_name(other);
    int length = string_length(list);
    int i = 0;
    while (i < length) {
        while (i < length && (string_char_at(list, i) == ' ' || string_char_at(list, i) == '\t'))
            i++;
        int start = i;
        while (i < length && string_char_at(list, i) != ' ' && string_char_at(list, i) != '\t')
            i++;
        if (i == start)
            break;
        str word = substr(list, start, i - start);
        if (equals_cstr(word, "*") || word_admits(name, word))
            return true;
    }
    return false;
}
