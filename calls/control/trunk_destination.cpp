/*
 * Decides where a call arriving on a trunk goes and who its caller is taken to be.
 * default_destination splits the trunk's rule text at blanks and tries the entries in order:
 * parse_entry reads one, evaluate turns it into a result, and lookup seeks the account, the first
 * hit ending the search. A rule text of just "!" goes to default_mode instead. The trunk's
 * settings travel through these steps in a walk. Choosing the caller's identity header and mapping
 * a caller number to an account are separate entry points that share no state with the rules.
 */
#include "calls/control/trunk_destination.h"

#include <vector>
#include "calls/call_records.h"
#include "calls/control/call_log.h"
#include "calls/control/trunk_numbers.h"
#include "config/account_entry.h"
#include "config/accounts.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/regex.h"
#include "runtime/log.h"
#include "sip/message/name_addr.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// Asks whether the line is wanted before formatting it. The pattern needs one %s when b is null
// and two otherwise.
void trunk_log(int domain, const char* pattern, const str& a, const str* b = nullptr)
{
    if (!call_log_wanted(LOG_TRUNK, 8, domain))
        return;
    str line;
    if (b == nullptr)
        str_format1(line, pattern, format_arg_string(a));
    else
        str_format2(line, pattern, format_arg_string(a), format_arg_string(*b));
    call_log(LOG_TRUNK, 8, domain, line, empty_str);
}

bool column_true(const table& t, int row, const table_column& c)
{
    return equals_nocase_cstr(get(t, row, c), "true");
}

// The entry's account and its primary alias row.
int_pair account_with_alias(int account)
{
    int_pair entry;
    // For 0, as when a search found nothing, the pair stays untouched; callers test first against
    // 0.
    if (account > 0) {
        entry.first = account;
        entry.second = to_int(get(users, account, users_alias));
    }
    return entry;
}

// The first active account of the type in the domain (lowest id).
int_pair first_active(int domain, const char* type)
{
    resultset rows = find_active_accounts2(users_domain.name, str_from_int(domain),
                                           users_type.name, str_from_cstr(type));
    return account_with_alias(resultset_empty(rows) ? 0 : resultset_first(rows));
}

// Tells a name to be used as it stands from a pattern. "+4930" and "sales-1" pass; "+" alone,
// "+49a" and anything with a capital letter do not.
bool is_plain_name(const str& entry)
{
    int n = string_length(entry);
    if (n == 0)
        return false;
    if (string_char_at(entry, 0) == '+') {
        for (int i = 1; i < n; i++)
            if (string_char_at(entry, i) < '0' || string_char_at(entry, i) > '9')
                return false;
        return n > 1;
    }
    for (int i = 0; i < n; i++) {
        int c = string_char_at(entry, i);
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '+' ||
                  c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

// literal starts out true, so each early return of parse_entry leaves an entry that stands for
// itself.
struct rule {
    bool literal = true;
    str separator, expression, replacement, flags, fallback;
    bool to = false, from = false, diversion = false, display = false, host = false, legs = false;
};

void parse_entry(const str& entry, rule& r)
{
    if (is_plain_name(entry) || string_length(entry) <= 3)
        return;
    uint8_t sep = static_cast<uint8_t>(string_char_at(entry, 0));
    str parts[4];
    int k = 0;
    int n = string_length(entry);
    for (int i = 1; i < n && k < 4; i++) {
        uint8_t c = static_cast<uint8_t>(string_char_at(entry, i));
        // The first character is the separator: "!(.*)!\1!u!200" gives expression "(.*)",
        // replacement "\1", flags "u" and fallback "200". Once the fourth part is reached, further
        // separators belong to it.
        if (c == sep && k < 3)
            k++;
        else
            append_char(parts[k], c);
    }
    if (string_is_empty(parts[0]) || string_is_empty(parts[1]))
        return;
    r.literal = false;
    r.separator = str_fill_byte(sep, 1);
    r.expression = parts[0];
    r.replacement = parts[1];
    r.flags = parts[2];
    r.fallback = parts[3];
    str f = to_lower(r.flags);
    r.to = contains_char(f, 't');
    r.from = contains_char(f, 'f');
    r.diversion = contains_char(f, 'i');
    r.display = contains_char(f, 'n');
    r.host = contains_char(f, 'd');
    r.legs = contains_char(f, 'c');
}

std::vector<str> split_blanks(const str& text)
{
    std::vector<str> out;
    str word;
    int n = string_length(text);
    // Runs one step past the end with a made-up blank, so the last word is stored by the same
    // branch as the others. Runs of blanks give no empty words.
    for (int i = 0; i <= n; i++) {
        int c = i < n ? string_char_at(text, i) : ' ';
        if (c == ' ' || c == '\t') {
            if (!string_is_empty(word))
                out.push_back(word);
            word = str();
        } else {
            append_char(word, static_cast<uint8_t>(c));
        }
    }
    return out;
}

struct walk {
    int trunk = 0;
    int domain = 0;
    bool global = false;
};

str number_subject(const walk& w, const str& user)
{
    return national_number_display(w.domain, trunk_global_number(w.trunk, user));
}

str apply(const walk& w, const str& subject, const str& logged_expression, const str& entry,
          bool canonical)
{
    trunk_log(w.domain, "Trying to match number %s with ERE %s", subject, &logged_expression);
    // The whole entry is handed over, separators and flags included; the expression alone is only
    // for the log. An empty result means no match and must stay empty, so it is not made
    // canonical.
    str result = regex_substitute(subject, entry);
    if (canonical && !string_is_empty(result))
        result = canonical_number_for_trunk(w.domain, w.trunk, result);
    return result;
}

// The entry's result R and its source number S (empty where there is none).
void evaluate(const walk& w, const str& entry, const rule& r, const sip_uri& request_uri,
              const name_addr& to, const name_addr& from, const name_addr& diversion, str& result,
              str& source)
{
    result = str();
    source = str();
    if (r.literal) {
        result = entry;
        source = entry;
        return;
    }
    if (r.to || r.from || r.diversion) {
        // With several header flags set, i wins over t and t over f. Flag c is looked at only when
        // none of the three is set, and without any of them the request URI is used.
        const name_addr& h = r.diversion ? diversion : r.to ? to : from;
        if (r.display) {
            // Entries are split at blanks, so a pattern for a display name has to carry its blanks
            // encoded. It is decoded here and the entry rebuilt without its fallback, which
            // default_destination handles.
            str expression = url_decode_form(r.expression, false);
            str rebuilt = r.separator + expression + r.separator + r.replacement + r.separator + r.flags;
            result = apply(w, name_addr_display(h), expression, rebuilt, true);
        } else if (r.host) {
            result = apply(w, sip_uri_host_lower(name_addr_uri_const(h)), r.expression, entry, true);
        } else {
            source = sip_uri_user(name_addr_uri_const(h));
            result = apply(w, number_subject(w, source), r.expression, entry, true);
        }
        return;
    }
    if (r.legs) {
        // The :: is needed: the new variable is already in scope in its own initialiser and would
        // hide the function.
        str count = str_from_int(::count(legs, legs_trunk.name, str_from_int(w.trunk)));
        result = regex_substitute(count, entry);
        return;
    }
    source = sip_uri_user(request_uri);
    result = apply(w, number_subject(w, source), r.expression, entry, true);
}

int_pair lookup(const walk& w, const str& name)
{
    int_pair entry = find_account_entry(w.domain, name, false);
    // Only a trunk marked global may leave its own domain, and only after that domain had no
    // match.
    if (entry.first == 0 && w.global)
        entry = find_account_entry_any_domain(canonical_number(w.domain, name), false);
    return entry;
}

void default_mode(const walk& w, const sip_uri& request_uri, bool interoffice,
                  trunk_destination& out)
{
    str n = trunk_global_number(w.trunk, sip_uri_user(request_uri));
    trunk_log(w.domain, "Trying to find default destination for number %s",
              national_number_display(w.domain, n));
    int_pair entry = find_account_entry(w.domain, n, false);
    if (entry.first == 0 && w.global && string_length(n) > 0 && string_char_at(n, 0) == '+')
        entry = find_account_entry_any_domain(n, false);
    // Reached with no match, this takes the first active hunt group, else attendant, else
    // extension. The destination remains the called number even then; only the entry names the
    // substitute account.
    for (const char* type : { "hunts", "attendants", "extensions" })
        if (entry.first == 0)
            entry = first_active(w.domain, type);
    if (entry.first != 0) {
        trunk_log(w.domain, "Using default destination %s", n);
        out.destination = n;
        out.entry = entry;
        out.domain = account_domain(entry.first);
    } else if (interoffice && !string_is_empty(n)) {
        trunk_log(w.domain, "Using default interoffice destination %s", n);
        out.destination = n;
        out.domain = w.domain;
    } else {
        str name = domain_name(w.domain);
        trunk_log(w.domain, "User %s not found in the domain %s", n, &name);
    }
}

} // namespace

void default_destination(int trunk, const sip_uri& request_uri, const name_addr& to,
                         const name_addr& from, const name_addr& diversion,
                         trunk_destination& out)
{
    out = trunk_destination();
    if (trunk <= 0 || !row_exists(trunks, trunk))
        return;
    walk w;
    w.trunk = trunk;
    w.domain = to_int(get(trunks, trunk, trunks_domain));
    w.global = column_true(trunks, trunk, trunks_global);
    bool interoffice = column_true(trunks, trunk, trunks_interoffice);
    str rules = get(trunks, trunk, trunks_dial_extension);
    if (equals_cstr(rules, "!")) {
        default_mode(w, request_uri, interoffice, out);
        return;
    }
    // The default rule captures the whole number and returns it, so the called number itself is
    // looked up.
    if (string_is_empty(rules))
        rules = str_from_cstr("!(.*)!\\1!u!");
    bool use_epid = column_true(trunks, trunk, trunks_use_epid);
    for (const str& entry : split_blanks(rules)) {
        rule r;
        parse_entry(entry, r);
        str result, source;
        evaluate(w, entry, r, request_uri, to, from, diversion, result, source);
        int_pair found;
        if (!string_is_empty(result)) {
            trunk_log(w.domain, "Send call to extension ERE returned %s", result);
            // Rules on display names, hosts and leg counts have no number to
            // look up: an empty EPID would match the first account without one.
            if (use_epid && !string_is_empty(source)) {
                trunk_log(w.domain, "Looking for EPID %s", source);
                found = account_with_alias(find_row(users, users_epid.name, source));
            }
            if (found.first == 0)
                found = lookup(w, result);
        }
        if (found.first == 0 && !string_is_empty(r.fallback)) {
            // The fallback serves both a rule that did not match and a result that names no
            // account. The destination then becomes the alias's name, not the fallback text.
            found = lookup(w, r.fallback);
            if (found.first != 0)
                result = get(user_alias, found.second, user_alias_name);
        }
        if (found.first != 0) {
            out.destination = result;
            out.entry = found;
            out.domain = account_domain(found.first);
            return;
        }
        // On an interoffice trunk the first non-empty result ends the search even without an
        // account, so later rules are reached only past empty results. The entry stays unset.
        if (interoffice && !string_is_empty(result)) {
            out.destination = result;
            out.domain = w.domain;
            return;
        }
        str name = domain_name(w.domain);
        trunk_log(w.domain, "User %s not found in domain %s", result, &name);
    }
}

void trunk_caller_identity(int trunk, const call_request& request, name_addr& out, str& label)
{
    // The setting picks the header, but an absent header falls back to From, and label reports
    // which one was really used.
    str source = trunk > 0 ? get(trunks, trunk, trunks_from_source) : str();
    if (equals_cstr(source, "pai") && !string_is_empty(request.asserted_identity)) {
        name_addr_assign_text(out, request.asserted_identity);
        label = str_from_cstr("pai");
    } else if (equals_cstr(source, "ppi") && !string_is_empty(request.preferred_identity)) {
        name_addr_assign_text(out, request.preferred_identity);
        label = str_from_cstr("ppi");
    } else if (equals_cstr(source, "rpi") && !string_is_empty(request.remote_party_id)) {
        // Its parameters (";party=calling;privacy=off") are no part of the
        // caller's address.
        name_addr parsed;
        name_addr_from_text(parsed, request.remote_party_id);
        name_addr_clear(out);
        name_addr_from_uri(out, name_addr_uri_const(parsed));
        str display = name_addr_display(parsed);
        if (!string_is_empty(display))
            name_addr_set_display(out, display);
        label = str_from_cstr("rpi");
    } else {
        name_addr_assign(out, request.from);
        label = str_from_cstr("from");
    }
}

int trunk_caller_account(int domain, const str& user, int trunk)
{
    if (domain <= 0 || string_is_empty(user))
        return 0;
    str number = canonical_number(domain, user);
    if (string_char_at(number, 0) == '+' && column_true(domains, domain, domains_trust_callerid)) {
        // Several cells may hold the same number; those whose account belongs to another domain
        // are passed over. Without a match the Teams check below still gets its turn.
        for (int cell : find_rows(cells, cells_number.name, number)) {
            int account = to_int(get(cells, cell, cells_user));
            if (account > 0 && account_domain(account) == domain)
                return account;
        }
    }
    // "+102" is looked up as "102"; the match counts only for an extension set to teams, calling
    // on a Teams trunk.
    str name = string_char_at(user, 0) == '+' ? substr_from(user, 1) : user;
    int account = find_account(domain, name);
    if (account != 0 && is_extension(account) &&
        equals_cstr(get_account_setting(account, str_from_cstr("euse")), "teams") && trunk > 0 &&
        equals_cstr(to_lower(get(trunks, trunk, trunks_teams)), "true"))
        return account;
    return 0;
}
