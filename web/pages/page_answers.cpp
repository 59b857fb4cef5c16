// The XML answers of "ajax.htm". The forms are fixed by the pages'
// scripts, down to the lower-case "resultSet" of the content answer.
#include "web/pages/page_answers.h"

#include <map>
#include <vector>

#include "calls/trunks/number_format.h"
#include "calls/web_services.h"
#include "config/account_entry.h"
#include "config/accounts.h"
#include "core/csv.h"
#include "core/encoding.h"
#include "core/file_layer.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "runtime/log.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/server/translations.h"

namespace {

// Put before the XML answers, but not before the participants' list, which starts directly with
// its "<list>".
const char* const xml_head = "<?xml version=\"1.0\"?>\r\n";

// XML 1.0 has no form for the C0 controls but tab, CR and LF, so a name
// holding one would make the whole answer unreadable to the page.
str xml_text(const str& text)
{
    str kept;
    bool changed = false;
    for (int i = 0; i < string_length(text); i++) {
        // Masked to 0..255, so a UTF-8 byte such as 0xc3 compares above 0x20 whatever sign it
        // arrives with and is kept.
        int ch = string_char_at(text, i) & 0xff;
        if (ch < 0x20 && ch != '\t' && ch != '\r' && ch != '\n') {
            changed = true;
            continue;
        }
        append_char(kept, static_cast<uint8_t>(ch));
    }
    // Dropping comes first and escaping second; a text that lost nothing is escaped from the
    // original.
    return xml_escape(changed ? kept : text);
}

// Only the value is escaped. The name goes in as it is, so it must be a plain tag name. An empty
// value still gives the pair of tags, as in "<F></F>".
void element(str& out, const char* name, const str& value)
{
    append_char(out, '<');
    append_cstr(out, name);
    append_char(out, '>');
    append(out, xml_text(value));
    append_cstr(out, "</");
    append_cstr(out, name);
    append_char(out, '>');
}

// The explanation is not escaped, so callers must pass literals free of markup, such as "Not
// Found".
str verify_answer(int code, const char* explanation)
{
    str out;
    str_format3(out, "%s<params><code>%d</code><explanation>%s</explanation></params>\r\n",
                format_arg_cstr(xml_head), format_arg_int(code), format_arg_cstr(explanation));
    return out;
}

str trimmed_name(const str& text)
{
    static const str blanks = S(" \t\r\n");
    return trim(text, blanks);
}

// An empty prefix fits every text, so an empty question to the one-type suggestions lists all
// active accounts of that type.
bool begins_with(const str& text, const str& prefix)
{
    return string_length(text) >= string_length(prefix) && equals(str_left(text, string_length(prefix)), prefix);
}
// A to Z only, as the pages' own scripts compare.
str ascii_lower(const str& text)
{
    str out;
    for (int i = 0; i < string_length(text); i++) {
        int ch = string_char_at(text, i) & 0xff;
        // 'A' is 65 and becomes 97, 'a'. Bytes outside A to Z stay as they are, so accented
        // letters match only in the same case.
        append_char(out, static_cast<uint8_t>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch));
    }
    return out;
}
bool begins_with_nocase(const str& text, const str& prefix)
{
    return begins_with(ascii_lower(text), ascii_lower(prefix));
}

// The account's users_alias field holds the row number of its primary alias, which callers use as
// a row in user_alias.
int primary_alias(int account) { return to_int(get(users, account, users_alias)); }

// Opens the answer that list_close must end; an early return between the two has to close it as
// well.
str list_open()
{
    str out = S(xml_head);
    append_cstr(out, "<ResultSet>");
    return out;
}
void list_close(str& out) { append_cstr(out, "</ResultSet>\r\n"); }

// N and, where given, F and D; the form with F needs all three.
void item(str& out, const str& n, const str* f, const str* d, const str* t = nullptr)
{
    // A null pointer leaves its element out, while a pointer to an empty string writes an empty
    // element. The order N, F, D, T is fixed here.
    append_cstr(out, "<L>");
    element(out, "N", n);
    if (f != nullptr)
        element(out, "F", *f);
    if (d != nullptr)
        element(out, "D", *d);
    if (t != nullptr)
        element(out, "T", *t);
    append_cstr(out, "</L>");
}

enum item_kind {
    ITEM_NAME,         // N only
    ITEM_EXTENSION,    // N, F first name, D display name
    ITEM_SERVICE_FLAG, // N, D the flag's display
};

// The prefix is compared with the alias name but the answer shows the alias display. An alias
// named "alice" and displayed as "Alice" is found by "al", answered as "Alice", and not found by
// "Al".
str suggest_of_type(const str& text, const str& domain, const char* type, item_kind kind)
{
    str out = list_open();
    for (int account : find_active_accounts2(users_domain.name, domain, users_type.name, S(type))) {
        int alias = primary_alias(account);
        if (!begins_with(get(user_alias, alias, user_alias_name), text))
            continue;
        str n = get(user_alias, alias, user_alias_display);
        if (kind == ITEM_EXTENSION) {
            str f = get_account_setting(account, S("first_name"));
            str d = get_account_setting(account, S("display_name"));
            item(out, n, &f, &d);
        } else if (kind == ITEM_SERVICE_FLAG) {
            str d = get_account_setting(account, S("display"));
            item(out, n, nullptr, &d);
        } else {
            item(out, n, nullptr, nullptr);
        }
    }
    list_close(out);
    return out;
}

// The description an account list shows for a type other than extensions.
str account_type_display(int account, const str& type)
{
    // The type decides which setting holds the description: "display" for the first group, "name"
    // for the second. A type in neither group gives an empty text.
    static const char* const by_display[] = { "attendants", "acds", "hunts", "ivrnodes", "srvflags", "hoots" };
    static const char* const by_name[] = { "alerts", "conferences", "orbits" };
    for (const char* t : by_display)
        if (equals_cstr(type, t))
            return get_account_setting(account, S("display"));
    for (const char* t : by_name)
        if (equals_cstr(type, t))
            return get_account_setting(account, S("name"));
    return str();
}

// One finished answer with the time until which it may be handed out again.
struct cached_answer {
    int64_t end_ns = 0; // on the control side's monotonic clock
    str text;
};
// Replaced, never removed: one entry per group ever asked about.
std::map<int, cached_answer>& acd_calls_cache()
{
    // Built at the first call and kept for the life of the process. It has no lock of its own;
    // ajax_acd_calls touches it under ctrl_run_mutex.
    static std::map<int, cached_answer> cache;
    return cache;
}

// Both system levels may read any domain. A domain administrator needs a domain other than 0 that
// equals the request's, so domain 0 is refused even when session_domain is 0 too.
bool level_may_read_template(int domain, int level, int session_domain)
{
    if (level == SESSION_ADMINISTRATOR || level == SESSION_ADMIN)
        return true;
    return domain != 0 && level == SESSION_DOMAIN && domain == session_domain;
}

str content_answer(const str& content)
{
    str out = S(xml_head);
    append_cstr(out, "<resultSet>");
    // Empty content leaves the element out but keeps the "<resultSet>" frame. The page can so tell
    // "nothing there" from a refusal, which is an empty text.
    if (!string_is_empty(content))
        element(out, "content", content);
    append_cstr(out, "</resultSet>\r\n");
    return out;
}

// "sip:user@host;..." or a name-address: the user and host parts.
void uri_parts(const str& uri, str& user, str& host)
{
    str text = uri;
    int open = find_char(text, '<');
    if (open >= 0) {
        text = substr_from(text, open + 1);
        int close = find_char(text, '>');
        if (close >= 0)
            text = str_left(text, close);
    }
    // A scheme's colon comes early, at 3 for "sip:" and 4 for "sips:". In "100@host:5060" the
    // first colon is at 8 and belongs to the port, so the text stays whole here.
    int colon = find_char(text, ':');
    if (colon >= 0 && colon < 5)
        text = substr_from(text, colon + 1);
    // Without an '@' the user is empty and the whole text is read as the host.
    int at = find_char(text, '@');
    user = at >= 0 ? str_left(text, at) : str();
    str rest = at >= 0 ? substr_from(text, at + 1) : text;
    // The host runs to the end unless a port, a parameter, a header or a closing bracket cuts it
    // short.
    int end = string_length(rest);
    for (int i = 0; i < string_length(rest); i++) {
        int ch = string_char_at(rest, i);
        if (ch == ';' || ch == ':' || ch == '>' || ch == '?') {
            end = i;
            break;
        }
    }
    host = str_left(rest, end);
}

} // namespace

str ajax_verify_agents(const str& text, const str& domain)
{
    int d = to_int(domain);
    // Two blanks in a row give an empty piece, which is skipped below, so "100  102" checks two
    // names.
    for (const str& piece : split(text, ' ')) {
        str name = trimmed_name(piece);
        if (string_is_empty(name))
            continue;
        // The first unknown name ends the search, so later ones are not reported: "100 101 109"
        // names only 101 when both are missing.
        if (find_account(d, name) == 0) {
            str out;
            str_format2(out,
                        "%s<params><code>404</code><explanation>Not Found</explanation><extension>%s</extension>"
                        "</params>\r\n",
                        format_arg_cstr(xml_head), format_arg_string(xml_text(name)));
            return out;
        }
    }
    return verify_answer(200, "Ok");
}

str ajax_verify_extension(const str& text, const str& domain)
{
    if (find_account(to_int(domain), trimmed_name(text)) != 0)
        return verify_answer(200, "Already Exists");
    return verify_answer(404, "Not Found");
}

str ajax_verify_service_flag(const str& text, const str& domain)
{
    int account = find_account(to_int(domain), trimmed_name(text));
    // The type is read only for an account that was found, as 0 means none.
    if (account != 0 && equals_cstr(get(users, account, users_type), "srvflags"))
        return verify_answer(200, "Ok");
    return verify_answer(404, "Not Found");
}

str ajax_suggest_extensions(const str& text, const str& domain)
{
    return suggest_of_type(text, domain, "extensions", ITEM_EXTENSION);
}
str ajax_suggest_attendants(const str& text, const str& domain)
{
    return suggest_of_type(text, domain, "attendants", ITEM_NAME);
}
str ajax_suggest_conferences(const str& text, const str& domain)
{
    return suggest_of_type(text, domain, "conferences", ITEM_NAME);
}
str ajax_suggest_service_flags(const str& text, const str& domain)
{
    return suggest_of_type(text, domain, "srvflags", ITEM_SERVICE_FLAG);
}
str ajax_suggest_ivr_nodes(const str& text, const str& domain)
{
    return suggest_of_type(text, domain, "ivrnodes", ITEM_NAME);
}

str ajax_suggest_speed_dials(const str& text, const str& domain)
{
    // The pages ask "8" for the star codes: on a phone keypad the star
    // shares nothing with 8, but the page's key handler maps it so.
    str prefix = equals_cstr(text, "8") ? S("*") : text;
    str out = list_open();
    // Sent even when no code matches, so the list holds at least this line.
    append_cstr(out, "<L><code>Codes in Use</code></L>");
    for (int entry : find_rows(adrbook, adrbook_domain.name, domain)) {
        str code = get(adrbook, entry, adrbook_speed);
        // The empty check is needed for an empty question, whose prefix would also fit entries
        // without a speed code and list them as empty elements.
        if (string_is_empty(code) || !begins_with(code, prefix))
            continue;
        append_cstr(out, "<L>");
        element(out, "code", code);
        append_cstr(out, "</L>");
    }
    list_close(out);
    return out;
}

str ajax_suggest_adrbook(const str& text, const str& domain, const str& id)
{
    // Stays empty without a positive id, and the search below then finds the entries with an empty
    // user, which form the shared book.
    str user;
    if (to_int(id) > 0)
        user = get(user_alias, primary_alias(to_int(id)), user_alias_user);
    str out = list_open();
    for (int entry : find_rows2(adrbook, adrbook_domain.name, domain, adrbook_user.name, user)) {
        str first = get(adrbook, entry, adrbook_first);
        str name = get(adrbook, entry, adrbook_name);
        if (!begins_with_nocase(first, text) && !begins_with_nocase(name, text))
            continue;
        // An entry gives one item per number it has: two with the same F and D when both are set,
        // none when both are empty.
        for (const table_column* column : { &adrbook_number, &adrbook_mobile }) {
            str number = get(adrbook, entry, *column);
            if (!string_is_empty(number))
                item(out, number, &first, &name);
        }
    }
    list_close(out);
    return out;
}

str ajax_suggest_accounts(const str& text, const str& domain, const str&)
{
    str out = list_open();
    // Answered before the search, because an empty text would fit every account of the domain.
    if (string_is_empty(text)) {
        list_close(out);
        return out;
    }
    for (int account : find_active_accounts(users_domain.name, domain)) {
        // Takes the alias name here, where the one-type suggestions answer with the alias display.
        str n = get(user_alias, primary_alias(account), user_alias_name);
        str type = get(users, account, users_type);
        // For types other than extensions f stays empty. It cannot match, since text is not empty
        // here, but it is still written as "<F></F>".
        str f, d;
        if (equals_cstr(type, "extensions")) {
            f = get_account_setting(account, S("first_name"));
            d = get_account_setting(account, S("display_name"));
        } else {
            d = account_type_display(account, type);
        }
        if (begins_with_nocase(f, text) || begins_with_nocase(d, text) || begins_with_nocase(n, text))
            item(out, n, &f, &d, &type);
    }
    list_close(out);
    return out;
}

str ajax_acd_calls(int queue, http_session& session, const str&, const str& c, const str& r, const str& w)
{
    // The cache and the tables read below rely on this mutex being held by the caller.
    mutex_must_own(ctrl_run_mutex, "ajax_acd_calls", 1);
    int64_t now = ctrl_timer_queue.clock();
    std::map<int, cached_answer>& cache = acd_calls_cache();
    // An answer made 4.4 s ago has 0.6 s left; adding 0.5 s and dividing gives 1, and it is
    // served. At 4.6 s only 0.4 s is left, the division gives 0, and it is built again.
    auto it = cache.find(queue);
    // Whole seconds left, rounded: an answer with less than half a second
    // to live is built anew.
    if (it != cache.end() && (it->second.end_ns - now + 500000000) / 1000000000 > 0)
        return it->second.text;
    // The rows come from the session's "domain" and "queue", but the answer is kept under the
    // queue argument. The caller must therefore see that both name the same group, or other askers
    // get the wrong calls.
    int domain = to_int(session_variable(session, S("domain")));
    int group = to_int(session_variable(session, S("queue")));
    // Stays empty when no hook is set, and the answer then carries "<Calls></Calls>".
    str rows;
    // The labels come from the asking page's query and land in its HTML.
    if (web_service_hooks.acd_calls_html != nullptr)
        rows = web_service_hooks.acd_calls_html(domain, group, html_escape(c), html_escape(r), html_escape(w));
    str out = list_open();
    // The rows are HTML and are escaped as a whole for the XML around them. A label is thus
    // escaped twice: "<on>" becomes "&#60;on&#62;" and then "&amp;#60;on&amp;#62;", and the page
    // gets the HTML back after reading the XML.
    element(out, "Calls", rows);
    list_close(out);
    // Creates the entry or writes over the outdated one. The 5 s count from the clock read at the
    // top, not from the end of the building.
    cached_answer& entry = cache[queue];
    entry.end_ns = now + 5000000000LL;
    entry.text = out;
    return out;
}

// Counts outdated answers too, since entries stay in the map.
int ajax_acd_calls_cache_size() { return static_cast<int>(acd_calls_cache().size()); }

str ajax_get_user_id(const str& domain, const str& user)
{
    // Goes to the alias table directly instead of through find_account, so the account's disabled
    // flag plays no part.
    int alias = find_row2(user_alias, user_alias_domain.name, domain, user_alias_name.name, user);
    return alias == 0 ? str() : get(user_alias, alias, user_alias_user);
}

str ajax_get_user_type(const str& domain, const str& user)
{
    // An id that is not positive, or that names no row in users, gives the empty text, so a
    // leftover alias does not lead to a read of a missing account.
    int account = to_int(ajax_get_user_id(domain, user));
    return account > 0 && row_exists(users, account) ? get(users, account, users_type) : str();
}

str ajax_load_template(int domain, int user, const str& page, bool default_page, int level, bool remove,
                       int session_domain)
{
    // Level and file name are checked before anything else, as the code below may delete a file
    // and not only read one.
    if (!level_may_read_template(domain, level, session_domain) || !is_safe_file_name(page))
        return str();
    // A user's copy belongs to the user's own domain.
    if (domain != 0 && user > 0 && row_exists(users, user) && account_domain(user) != domain)
        return str();
    str content;
    // The remove flag counts only together with default_page; a plain read ignores it.
    if (default_page) {
        if (remove)
            delete_file(page, domain, user);
        content = load_default_web_file(page, domain);
    } else {
        str timestamp;
        // Domain 0 passes the ownership check above with any user, so the user is replaced by 0
        // here.
        content = find_file(page, timestamp, domain, domain == 0 ? 0 : user);
    }
    return content_answer(content);
}

str ajax_load_translation(const str& page, bool default_page, const str& lang, int level)
{
    static const str file_name = S("translation.txt");
    if (level != SESSION_ADMINISTRATOR && level != SESSION_ADMIN)
        return str();
    str text;
    if (default_page) {
        text = load_default_web_file(file_name, 0);
    } else {
        str timestamp;
        text = find_file(file_name, timestamp, 0, 0);
    }
    // Takes the header line off the text, so the loop further down starts at the first record.
    str header = csv_next_line(text);
    int column = -1;
    for (int i = 0; !string_is_empty(header); i++) {
        str field = csv_next_field(header, '\t');
        // Fields 0 and 1 are the page and key columns and are never languages, even if the asked
        // name equals their title. With the header "x y en de" the language "de" gives column 3.
        // The first match wins.
        if (i >= 2 && column < 0 && equals(field, lang))
            column = i;
    }
    if (column < 0) {
        if (log_enabled(LOG_WEBSERVER, 5)) {
            str line;
            str_format1(line, "Language %s not found in dictionary", format_arg_string(lang));
            log_add_message_global(LOG_WEBSERVER, 5, 0, line, empty_str);
        }
        return str();
    }
    str lines;
    // The page name carried from record to record: one with an empty first field belongs to the
    // page named last above it.
    str current;
    while (!string_is_empty(text)) {
        str record = csv_next_line(text);
        std::vector<str> fields;
        while (!string_is_empty(record))
            fields.push_back(csv_next_field(record, '\t'));
        // An empty line yields no fields, and fields[0] below needs at least one.
        if (fields.empty())
            continue;
        if (!string_is_empty(fields[0]))
            current = fields[0];
        if (!equals(current, page) || fields.size() < 2 || string_is_empty(fields[1]))
            continue;
        // A record may be shorter than the header. Its key is then still sent, with an empty
        // translation.
        str translation = static_cast<int>(fields.size()) > column ? fields[column] : str();
        str line;
        str_format2(line, "%s: %s\r\n", format_arg_string(fields[1]), format_arg_string(translation));
        append(lines, line);
    }
    // A page without records gives an empty "<resultSet>", not the empty text used for refusals
    // and unknown languages.
    return content_answer(lines);
}

void save_page_translations(const str& text, const str& page, const str& language)
{
    static const str blanks = S(" \t");
    int start = 0;
    int length = string_length(text);
    while (start < length) {
        int end = start;
        while (end < length && string_char_at(text, end) != '\r' && string_char_at(text, end) != '\n')
            end++;
        str line = substr(text, start, end - start);
        start = end;
        // Taking one CR and then one LF makes CR LF a single line end, while either alone ends a
        // line as well.
        if (start < length && string_char_at(text, start) == '\r')
            start++;
        if (start < length && string_char_at(text, start) == '\n')
            start++;
        int colon = find_char(line, ':');
        // Covers a line without a colon (-1) and one that starts with it (0), whose key would be
        // empty.
        if (colon <= 0)
            continue;
        str key = str_left(line, colon);
        int after = colon;
        while (after < string_length(line) && string_char_at(line, after) == ':')
            after++;
        set_translation(page, key, language, trim(substr_from(line, after), blanks));
    }
    // Written after the loop, so a text of many lines costs one write and not one per line.
    save_translations();
}

str conference_participants_xml(int domain, int conference)
{
    // Its being empty also serves as the sign that no call has matched yet.
    str out;
    for (int call : find_rows2(cobjs, cobjs_domain.name, str_from_int(domain), cobjs_type.name, S("conference"))) {
        str user, host;
        uri_parts(get(cobjs, call, cobjs_to), user, host);
        // The dialled number is brought to its national form before the lookup, so the forms of
        // one number lead to the same account. Calls to other conferences are passed over.
        if (find_account(domain, format_number_national(domain, user)) != conference)
            continue;
        // The list is opened by the first matching call, not by the first leg, so a call without
        // legs still gives "<list></list>".
        if (string_is_empty(out))
            append_cstr(out, "<list>");
        // A leg names its call by the call's row number as text.
        for (int leg : find_rows(legs, legs_ref.name, str_from_int(call))) {
            str from_user, from_host;
            uri_parts(get(legs, leg, legs_from), from_user, from_host);
            str party = format_number_national(domain, from_user);
            append_char(party, '@');
            append(party, to_lower(from_host));
            element(out, "participant", party);
        }
    }
    if (!string_is_empty(out))
        append_cstr(out, "</list>");
    return out;
}
