// The directory search: request, limits, the four walks, merging and the
// entries sent.
#include "integrations/ldap/ldap_search.h"

#include <map>
#include <set>
#include <vector>

#include "config/accounts.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/setting_names.h"
#include "integrations/ldap/ldap_entries.h"
#include "integrations/ldap/ldap_filter.h"
#include "integrations/ldap/ldap_internal.h"
#include "integrations/ldap/ldap_message.h"
#include "net/connection.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_walk.h"

namespace {

const int SEARCH_RESULT_ENTRY = 0x64;
const int SEARCH_RESULT_DONE = 0x65;

const char* const default_attributes[] = {
    "cn", "sn", "gn", "telephoneNumber", "mobileTelephoneNumber",
};

struct search_request {
    str base;
    bool base_object = false;
    uint32_t size_limit = 0;
    int filter_tag = 0;
    str filter;
    str attributes;
    bool readable = false; // all of base..filter could be read
};

uint32_t unsigned_value(const str& content)
{
    uint32_t value = 0;
    int n = string_length(content);
    for (int i = 0; i < n; i++)
        value = (value << 8) | static_cast<uint32_t>(string_char_at(content, i));
    return value;
}

void read_request(const str& content, search_request& q)
{
    str rest = content;
    int tag = 0;
    str scope, deref, size, time, types_only;
    if (!ber_read_element(rest, tag, q.base) || !ber_read_element(rest, tag, scope) ||
        !ber_read_element(rest, tag, deref) || !ber_read_element(rest, tag, size) ||
        !ber_read_element(rest, tag, time) || !ber_read_element(rest, tag, types_only) ||
        !ber_read_element(rest, q.filter_tag, q.filter))
        return;
    q.readable = true;
    q.base_object = string_length(scope) == 1 && string_char_at(scope, 0) == 0;
    q.size_limit = unsigned_value(size);
    ber_read_element(rest, tag, q.attributes); // none: the default selection
}

// A selected attribute: the name as the request spelled it, and its code.
struct selected_attribute {
    str name;
    int code;
};

std::vector<selected_attribute> select_attributes(const str& list)
{
    std::vector<selected_attribute> selected;
    str rest = list;
    int tag = 0;
    str name;
    while (ber_read_element(rest, tag, name)) { // an unreadable element ends the list
        int code = ldap_attribute_code(name);
        if (code != LDAP_ATTRIBUTE_UNKNOWN)
            selected.push_back({ name, code });
    }
    if (selected.empty())
        for (const char* name : default_attributes)
            selected.push_back({ str_from_cstr(name), ldap_attribute_code(str_from_cstr(name)) });
    return selected;
}

struct merged_entry {
    str display;
    std::map<str, std::set<str>> attributes; // by name as requested
};

str preference(int account, const char* column, const table_column& domain_column, int domain)
{
    str value = get_account_setting(account, str_from_cstr(column));
    return string_is_empty(value) ? get(domains, domain, domain_column) : value;
}

// The state of the four walks.
struct collection {
    const ldap_requester& who;
    int filter_tag;
    const str& filter;
    const str& wanted;       // a baseObject search's name, else empty
    bool has_wanted;
    uint32_t limit;
    int counter = 0;
    int64_t start_ns = 0;
    std::vector<ldap_result> results;

    // The check before each candidate: false ends the walk.
    bool room()
    {
        return results.size() < limit && ldap_search_time_ok(counter, start_ns);
    }
    void offer(const ldap_result& r)
    {
        if (ldap_filter_match(who, filter_tag, filter, r))
            results.push_back(r);
    }
};

void walk_extensions(collection& run)
{
    str domain = str_from_int(run.who.domain);
    for (int account = first_match(users, users_domain.name, domain); account != 0;
         account = next_match(users, account, users_domain.name)) {
        if (!run.room())
            return;
        if (!is_extension(account) || equals_cstr(get_ref(users, account, users_disabled), "true") ||
            equals_cstr(get_ref(users, account, users_visible), "false"))
            continue;
        ldap_result r = { LDAP_RESULT_EXTENSION, account };
        if (run.has_wanted && !equals(ldap_display_name(run.who, r), run.wanted))
            continue;
        run.offer(r);
    }
}

// The personal book: rows of the account. The shared book: rows of the
// domain without an account.
void walk_adrbook(collection& run, int account)
{
    bool personal = account != 0;
    int row = personal ? first_match(adrbook, adrbook_user.name, str_from_int(account))
                       : first_match2(adrbook, adrbook_domain.name, str_from_int(run.who.domain),
                                      adrbook_user.name, empty_str);
    for (; row != 0; row = personal ? next_match(adrbook, row, adrbook_user.name)
                                    : next_match2(adrbook, row, adrbook_domain.name, adrbook_user.name)) {
        if (!run.room())
            return;
        ldap_result r = { LDAP_RESULT_ADDRESS_BOOK, row };
        if (run.has_wanted && !equals(ldap_display_name(run.who, r), run.wanted))
            continue;
        run.offer(r);
    }
}

void walk_synced(collection& run, int account)
{
    for (int row = first_match(syncedcontacts, syncedcontacts_user.name, str_from_int(account)); row != 0;
         row = next_match(syncedcontacts, row, syncedcontacts_user.name)) {
        if (!run.room())
            return;
        ldap_result r = { LDAP_RESULT_SYNCED, row };
        if (run.has_wanted && !equals(ldap_display_name(run.who, r), run.wanted))
            continue;
        run.offer(r);
    }
}

void log_line(connection& c, int level, const str& line)
{
    ldap_log(c, level, line, empty_str);
}

void collect(connection& c, const ldap_requester& who, const search_request& q, collection& run)
{
    int account = c.account_id;
    str include_local = preference(account, "include_local", domains_include_local, who.domain);
    str adrbook_pref = preference(account, "adrbook_pref", domains_adrbook_pref, who.domain);
    if (ldap_log_wanted(c, 7)) {
        str line;
        str text = ldap_filter_to_string(q.filter_tag, q.filter);
        if (run.has_wanted)
            str_format2(line, "Search request %s for base %s", format_arg_string(text),
                        format_arg_string(run.wanted));
        else
            str_format1(line, "Search request %s", format_arg_string(text));
        log_line(c, 7, line);
    }
    if (!equals_cstr(include_local, "false")) {
        ldap_log_cstr(c, 9, "Search local extensions");
        walk_extensions(run);
    }
    if (!equals_cstr(adrbook_pref, "domain")) {
        ldap_log_cstr(c, 9, "Search address book of user");
        walk_adrbook(run, account);
    }
    if (!equals_cstr(adrbook_pref, "personal")) {
        ldap_log_cstr(c, 9, "Search address book of domain");
        walk_adrbook(run, 0);
    }
    walk_synced(run, account);
}

// Bytes of a BER header for content of that length.
int header_size(int64_t length) { return length < 128 ? 2 : length < 256 ? 3 : length < 65536 ? 4 : 6; }

int64_t element_size(int64_t length) { return header_size(length) + length; }

// The entry written in one pass: every length is known before its bytes,
// so no element is built apart and copied in.
void append_entry(str& out, const str& message_id, const merged_entry& e)
{
    str name = dn_value_escape(e.display);
    int64_t dn_length = 3 + string_length(name);
    int64_t attributes_length = 0;
    std::vector<int64_t> set_lengths;
    set_lengths.reserve(e.attributes.size());
    for (const auto& attribute : e.attributes) {
        int64_t values = 0;
        for (const str& v : attribute.second)
            values += element_size(string_length(v));
        set_lengths.push_back(values);
        attributes_length += element_size(element_size(string_length(attribute.first)) + element_size(values));
    }
    int64_t content_length = element_size(dn_length) + element_size(attributes_length);
    int64_t inner_length = element_size(string_length(message_id)) + element_size(content_length);
    ber_append_header(out, 0x30, inner_length);
    ber_append_element(out, 0x02, message_id);
    ber_append_header(out, SEARCH_RESULT_ENTRY, content_length);
    ber_append_header(out, 0x04, dn_length);
    append_cstr(out, "cn=");
    append(out, name);
    ber_append_header(out, 0x30, attributes_length);
    size_t i = 0;
    for (const auto& attribute : e.attributes) {
        int64_t values = set_lengths[i++];
        ber_append_header(out, 0x30, element_size(string_length(attribute.first)) + element_size(values));
        ber_append_element(out, 0x04, attribute.first);
        ber_append_header(out, 0x31, values);
        for (const str& v : attribute.second)
            ber_append_element(out, 0x04, v);
    }
}

} // namespace

bool ldap_search_time_ok(int& counter, int64_t start_ns)
{
    counter++;
    if (counter % 100 != 0)
        return true;
    return ns_diff_ms(clock_now_ns(), start_ns) < LDAP_SEARCH_BUDGET_MS;
}

uint32_t ldap_size_limit(uint32_t requested)
{
    int setting = to_int(ctrl_read_registry(SETTING_LDAP_SIZE_LIMIT));
    uint32_t limit = setting < 0 ? 0u : static_cast<uint32_t>(setting);
    return requested >= 1 && requested <= limit ? requested : limit;
}

void ldap_search(connection& c, const str& message_id, const str& content)
{
    if (!is_extension(c.account_id)) {
        if (ldap_log_wanted(c, 2)) {
            str line;
            str_format1(line, "LDAP request coming from a non-extension user id %d", format_arg_int(c.account_id));
            log_line(c, 2, line);
        }
        // Answered, so that clients do not wait for ever, but with nothing.
        ldap_send_result(c, message_id, SEARCH_RESULT_DONE, LDAP_INSUFFICIENT_ACCESS_RIGHTS, empty_str);
        return;
    }
    search_request q;
    read_request(content, q);
    ldap_requester who;
    ldap_requester_init(who, c);

    str wanted;
    bool has_wanted = q.base_object && string_length(q.base) >= 3 &&
                      equals_nocase_bytes(str_left(q.base, 3), "cn=", 3);
    if (has_wanted)
        wanted = dn_value_unescape_if_needed(substr_from(q.base, 3));
    collection run = { who, q.filter_tag, q.filter, wanted, has_wanted, ldap_size_limit(q.size_limit), 0, 0, {} };
    if (!q.readable) {
        // A request cut short matches nothing.
    } else if (string_length(q.filter) > LDAP_FILTER_MAX_BYTES) {
        if (log_enabled(LOG_LDAP, 2)) {
            str line;
            str_format1(line, "Ignoring search request with filter length %d", format_arg_int(string_length(q.filter)));
            log_add_message_global(LOG_LDAP, 2, c.domain_id, line, empty_str);
        }
    } else {
        run.start_ns = clock_now_ns();
        collect(c, who, q, run);
    }
    std::vector<selected_attribute> selected = select_attributes(q.attributes);
    if (ldap_log_wanted(c, 6)) {
        str line;
        str_format1(line, "Search came up with %d results", format_arg_int(static_cast<int>(run.results.size())));
        log_line(c, 6, line);
    }

    std::map<str, merged_entry> entries;
    for (const ldap_result& r : run.results) {
        str display = ldap_display_name(who, r);
        if (string_is_empty(display))
            continue;
        merged_entry& e = entries[to_lower(display)];
        e.display = display; // the last of a merged group decides the spelling
        for (const selected_attribute& a : selected) {
            // cn is the display name, already at hand.
            str value;
            if (a.code == LDAP_ATTRIBUTE_CN)
                value = display;
            else if (!ldap_result_value(who, r, a.code, value))
                continue;
            if (!string_is_empty(value))
                e.attributes[a.name].insert(value);
        }
    }

    str out;
    bool log_each = ldap_log_wanted(c, 8);
    for (const auto& entry : entries) {
        if (log_each) {
            str line;
            str_format1(line, "Returning result %s", format_arg_string(entry.second.display));
            log_line(c, 8, line);
        }
        append_entry(out, message_id, entry.second);
    }
    ldap_log_cstr(c, 8, "Search done");
    ldap_append_response(out, message_id, SEARCH_RESULT_DONE, ldap_result_content(LDAP_SUCCESS, empty_str));
    send(c, out);
}
