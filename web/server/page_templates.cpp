// The template engine: one pass over the text, recursing for included
// files and loop bodies.
#include "web/server/page_templates.h"

#include <cstring>

#include "calls/control/call_phases.h"
#include "calls/trunks/web_language.h"
#include "config/account_entry.h"
#include "config/accounts.h"
#include "config/user_dates.h"
#include "core/dictionary.h"
#include "core/encoding.h"
#include "core/file_layer.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/resultset.h"
#include "core/timezone.h"
#include "formats/image.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "web/server/http_sessions.h"
#include "web/server/keypad_search.h"
#include "web/server/translations.h"
#include "web/server/web_log.h"

namespace {

// "#file " items inside each other; a page that includes itself stops here.
const int max_include_depth = 8;
// One counter serves all connections, which works because rendering runs under ctrl_run_mutex. It
// counts only files entered through include_file; loop bodies recurse without changing it.
int include_depth = 0;

// Call-list loops show this many records at most.
const int call_list_rows = 25;

// The result is an offset from the start of the text, not from the search start, or -1 when the
// needle is not found.
int find_at(const str& text, const char* needle, int from)
{
    int length = string_length(text);
    int n = static_cast<int>(strlen(needle));
    // Refusing these starts keeps the length passed to memmem from going negative. When the needle
    // is longer than the text, length - n is below zero and no start is accepted.
    if (from < 0 || from > length - n)
        return -1;
    const char* base = reinterpret_cast<const char*>(str_data(text));
    const void* hit = memmem(base + from, static_cast<size_t>(length - from), needle, static_cast<size_t>(n));
    return hit == nullptr ? -1 : static_cast<int>(static_cast<const char*>(hit) - base);
}

// The first '[' or '{' at or after from; -1 when none.
int first_opening(const str& text, int from)
{
    int length = string_length(text);
    const uint8_t* p = str_data(text);
    for (int i = from; i < length; i++)
        if (p[i] == '[' || p[i] == '{')
            return i;
    return -1;
}

// The length test comes before memcmp, so a tag cut off by the end of the text does not match and
// nothing past the end is read.
bool starts_at(const str& text, int at, const char* tag)
{
    int n = static_cast<int>(strlen(tag));
    return at + n <= string_length(text) && memcmp(str_data(text) + at, tag, static_cast<size_t>(n)) == 0;
}

// Pieces keep the order in which they are added. Empty ones are dropped, so a text without a
// translation leaves no element behind.
void output(connection& c, const str& piece)
{
    if (!string_is_empty(piece))
        c.page_output.push_back(piece);
}

// The session variables the engine reads and writes.
struct template_names {
    str editmode = str_from_cstr("editmode");
    str quoteditems = str_from_cstr("quoteditems");
    str id = str_from_cstr("id");
    str match = str_from_cstr("match");
};

// The names are built once, on the first call, and the same strings serve later lookups.
const template_names& names()
{
    static const template_names n;
    return n;
}

bool edit_mode(connection& c)
{
    // The existence test has to stay in front: find_http_session is reached only when the
    // connection has a session.
    return http_session_exists(c) &&
           equals_cstr(session_variable(find_http_session(c), names().editmode), "true");
}

// "{name}" places of a translated text become session variables, escaped
// for where the text goes. Scanning goes on behind each inserted value, so
// a value holding braces is never expanded again.
str substitute_variables(connection& c, const str& text, bool json)
{
    bool session = http_session_exists(c);
    str out;
    int at = 0;
    for (;;) {
        int open = find_at(text, "{", at);
        int close = find_at(text, "}", at);
        // A '}' ahead of the next '{' ends the substitution for the rest of the text. In "a}b{c}"
        // close is 1 and open is 3, so nothing is replaced, and a later "{c}" stays as written.
        if (open < 0 || close < 0 || close < open)
            break;
        str name = trim(substr(text, open + 1, close - open - 1), blank_chars);
        // Without a session each name yields an empty value, so "Hello {name}!" becomes "Hello !"
        // and the braces still disappear.
        str value = session ? session_variable(find_http_session(c), name) : str();
        append(out, substr(text, at, open - at));
        append(out, json ? json_escape(value) : xml_escape(value));
        at = close + 1;
    }
    // The position moves only past a replaced place, so 0 means that none was replaced and the
    // text can go back as it came.
    if (at == 0)
        return text;
    append(out, substr_from(text, at));
    return out;
}

// One "{lng key}" tag.
void render_text(connection& c, str key, const str& file_key, const str& page)
{
    bool json = false;
    bool quoted = false;
    // The prefixes are tested in this order only, '*' and then '$'. "*$k" therefore looks up k,
    // while "$*k" loses just the '$' and looks up the key "*k".
    if (string_char_at(key, 0) == '*') {
        key = substr_from(key, 1);
        json = quoted = true;
    }
    if (string_char_at(key, 0) == '$') {
        key = substr_from(key, 1);
        quoted = true;
    }
    // In JSON form an inserted value is escaped here and once more with the whole text below. The
    // value <a"b> becomes <a\"b> and then <a\\\"b>, while the quotes of the text itself are
    // escaped once.
    str text = substitute_variables(c, translate_for_session(c, file_key, key), json);
    if (!edit_mode(c)) {
        output(c, json ? json_escape(text) : text);
        return;
    }
    str piece;
    if (!quoted) {
        str_format4(piece,
                    "<b style=\"font-weight:normal;\" id=\"lng-%s\">%s</b> <a href=\"javascript:void(0)\" style=\"font-size:xx-small; vertical-align:top; color:grey;\" onclick=\"jedit('lng-%s', '%s');\">Edit</a>",
                    format_arg_string(key), format_arg_string(text), format_arg_string(key),
                    format_arg_string(page));
        output(c, piece);
        return;
    }
    // A quoted text gets no edit link, only its key in parentheses. The record built below carries
    // what the editor needs to find it.
    str_format2(piece, "%s (%s)", format_arg_string(json ? json_escape(text) : text), format_arg_string(key));
    output(c, piece);
    // A key may name another page's texts: "other#name" is recorded as entry "name" of file
    // "other". A key without '#' belongs to the page being rendered.
    int hash = find_char(key, '#');
    str entry = hash >= 0 ? substr_from(key, hash + 1) : key;
    str file = hash >= 0 ? str_left(key, hash) : file_key;
    str record;
    // Each %j argument becomes a complete JSON string with its quotes, so the text goes in as it
    // stood before the JSON escaping of the page output.
    str_format3(record, "{\"id\":%j,\"text\":%j,\"file\":%j}", format_arg_string(entry), format_arg_string(text),
                format_arg_string(file));
    // The list grows for the session's life: the editor reads it whole.
    str& items = find_http_session(c).variables[names().quoteditems];
    // The variable holds objects joined by commas without the enclosing brackets. A reader has to
    // add "[" and "]" to get a JSON array.
    if (!string_is_empty(items))
        append(items, str_from_cstr(","));
    append(items, record);
}

void include_file(connection& c, const str& name)
{
    // The page that starts the rendering runs at depth 0 and is not counted. Eight nested files
    // are rendered; the ninth is refused before it is looked up and leaves nothing in the output
    // but this log line.
    if (include_depth >= max_include_depth) {
        if (web_log_wanted(LOG_WEBSERVER, 3, c.domain_id)) {
            str line;
            str_format1(line, "Template %s nested too deeply", format_arg_string(name));
            web_log(LOG_WEBSERVER, 3, c.domain_id, line, empty_str);
        }
        return;
    }
    str timestamp;
    str content = find_file(name, timestamp, find_domain(c.request_host), 0);
    if (string_is_empty(content))
        return;
    include_depth++;
    // The file's own name is passed as page, so its tags use its own translation key and not the
    // including page's. The two counter changes around this call must stay paired, or later pages
    // would start with less depth left.
    render_template(c, content, name);
    include_depth--;
}

// A column of the requester's domain. Encrypted columns (the CDR and
// provisioning passwords) stay out of pages, which may need no login.
str domain_column(connection& c, const str& column)
{
    if (is_encrypted(domains, column))
        return str();
    return get(domains, find_domain(c.request_host), column);
}

// One "[[item]]".
void render_item(connection& c, const str& item, const str& file_key)
{
    // The space belongs to the prefix and the item arrives trimmed. "[[#file ]]" is therefore no
    // include and falls through to the translation lookup, as does any unknown '#' word.
    if (starts_at(item, 0, "#file ")) {
        include_file(c, substr_from(item, 6));
        return;
    }
    if (equals_cstr(item, "#version")) {
        output(c, web_version_tag);
        return;
    }
    if (starts_at(item, 0, "#domain ")) {
        output(c, domain_column(c, substr_from(item, 8)));
        return;
    }
    str text = translate_for_session(c, file_key, item);
    // Each translated item is recorded, whether or not it has a text. One without a text shows as
    // "[item]" so that it is visible in edit mode; outside edit mode it renders as nothing.
    if (edit_mode(c)) {
        c.template_items.push_back(str_pair{ file_key, item });
        if (string_is_empty(text))
            str_format1(text, "[%s]", format_arg_string(item));
    }
    output(c, text);
}

// --- loops ---------------------------------------------------------------------------

void set_variable(connection& c, const char* name, const str& value)
{
    // The variable is created when missing and is not removed after a loop, so the last row's
    // values stay in the session. Callers must have checked that a session exists.
    find_http_session(c).variables[str_from_cstr(name)] = value;
}

// First the matching rows are collected, newest first, then the body is rendered once for each.
// The scan is thus finished before any template text runs.
void render_call_list(connection& c, const str& kind, const str& body, const str& page)
{
    int account = to_int(session_variable(find_http_session(c), names().id));
    str account_text = str_from_int(account);
    // The extension's records are trimmed to max_cdrs (1000 when unset), so
    // reading that many rows backwards sees every one of them.
    str kept = get(users, account, users_max_cdrs);
    // The number bounds the records read, not the records shown, and counts calls of every kind.
    // With max_cdrs at 50, the 50 newest records are read, and if 10 of them are missed calls the
    // missed list has 10 rows.
    int readable = string_is_empty(kept) ? 1000 : to_int(kept);
    std::vector<int> rows;
    static const str u = str_from_cstr("u");
    // Walking back from the account's last record gives the newest-first order. Row 0 means there
    // is no further match.
    for (int row = paged_last_match(cdre, u, account_text); row != 0 && readable > 0;
         row = paged_prev_match(cdre, row, u), readable--) {
        if (equals(paged_get(cdre, row, cdre_ct.name), kind)) {
            rows.push_back(row);
            if (static_cast<int>(rows.size()) == call_list_rows)
                break;
        }
    }
    int domain = account_domain(account);
    str zone = get_user_timezone(account);
    str language = account_web_language(account);
    for (int row : rows) {
        str party = paged_get(cdre, row, cdre_f.name);
        // A party such as "Caller 7" <sip:207@host> gives the number 207 and the name Caller 7.
        // Without a display part the number also serves as the name.
        str number = name_addr_user_part(party);
        str name = name_addr_display_part(party);
        set_variable(c, "name", string_is_empty(name) ? number : name);
        set_variable(c, "number", number);
        set_variable(c, "time", format_user_date(domain, paged_get(cdre, row, cdre_s.name), zone, language, false, false));
        render_template(c, body, page);
    }
}

// The domain's extensions whose names match, every one of them.
void add_local_extensions(adrbook_map& out, int domain, const str& digits)
{
    // No limit is applied while collecting: the accounts do not arrive in name order, so the cut
    // can only be made once everything is sorted into the map.
    static const str domain_column_name = str_from_cstr("domain");
    static const str type_column = str_from_cstr("type");
    static const str extensions_type = str_from_cstr("extensions");
    resultset accounts = find_active_accounts2(domain_column_name, str_from_int(domain), type_column, extensions_type);
    for (int account : accounts) {
        // An account id and its row in the extensions table are different numbers; the users table
        // links them.
        int row = to_int(get(users, account, users_id));
        str first = get(extensions, row, extensions_first_name);
        str last = get(extensions, row, extensions_display_name);
        if (string_is_empty(first) && string_is_empty(last))
            continue;
        if (!names_match_keypad(first, last, digits))
            continue;
        str number = account_name(account);
        // The sort key is also the identity of an entry. An address-book entry with the same names
        // and number is already in the map at this point and gets overwritten instead of listed
        // twice.
        adrbook_entry& e = out[adrbook_sort_key(last, first, number)];
        e.first_name = first;
        e.last_name = last;
        e.full_name = adrbook_full_name(first, last);
        e.number = number;
        e.display_number = number;
    }
}

// The extension's own value, else the domain's.
str extension_or_domain(int row, const table_column& own, int domain, const table_column& fallback)
{
    str value = get(extensions, row, own);
    return string_is_empty(value) ? get(domains, domain, fallback) : value;
}

// Both address books and the local extensions go into one map ordered by sort key, which is cut to
// the limit at the end. An account that is not an extension gets no output.
void render_adrbook(connection& c, const str& specification, const str& body, const str& page)
{
    // The digits typed into the search field of this request.
    auto typed = c.variables.find(names().match);
    // A request without the parameter searches with empty digits, which lets every name match.
    str digits = typed == c.variables.end() ? str() : typed->second;
    int limit = to_int(word_by_set(specification, 1, space_str));
    if (limit == 0)
        limit = 20;
    int account = to_int(session_variable(find_http_session(c), names().id));
    int row = to_int(get(users, account, users_id));
    if (!equals_cstr(get(users, account, users_type), "extensions") || row == 0)
        return;
    int domain = account_domain(account);
    adrbook_map entries;
    // "personal" leaves out the shared book and "domain" leaves out the personal one. Any other
    // value, including an empty one, takes both.
    str preference = extension_or_domain(row, extensions_adrbook_pref, domain, domains_adrbook_pref);
    if (!equals_cstr(preference, "personal"))
        loop_adrbook_shared(entries, domain, digits, limit);
    if (!equals_cstr(preference, "domain"))
        loop_adrbook_personal(entries, account, digits, limit);
    // Only the exact value "false" turns the local extensions off; unset at both levels means they
    // are listed.
    if (!equals_cstr(extension_or_domain(row, extensions_include_local, domain, domains_include_local), "false"))
        add_local_extensions(entries, domain, digits);
    int shown = 0;
    for (const auto& [key, e] : entries) {
        (void)key;
        // Each source was given the full limit, so the merged map can hold more than that.
        // Counting here keeps the first ones in name order, whichever source they came from.
        if (shown++ >= limit)
            break;
        set_variable(c, "first_name", e.first_name);
        set_variable(c, "last_name", e.last_name);
        set_variable(c, "name", e.full_name);
        set_variable(c, "number", e.number);
        set_variable(c, "display", e.display_number);
        render_template(c, body, page);
    }
}

} // namespace

void render_template(connection& c, str text, const str& page)
{
    str file_key = translation_file_key(page);
    // Everything before this position has been written out or expanded. Each branch first outputs
    // the plain text up to its tag and then moves the position behind the tag.
    int at = 0;
    for (;;) {
        // The status is tested before each tag, so a change made while a tag was expanded stops
        // the rest. This exit returns without the remaining text, unlike the breaks below.
        if (c.status != 200)
            return;
        int open = first_opening(text, at);
        if (open < 0)
            break;
        if (starts_at(text, open, "{lng")) {
            int close = find_at(text, "}", open + 4);
            // Leaving the loop here keeps the position in front of the tag, so the last output
            // copies the unterminated tag and all that follows it, including later complete tags.
            if (close < 0)
                break;
            output(c, substr(text, at, open - at));
            // The key begins one character behind "{lng". For "{lng}" close is open + 4, so there
            // is no key and the length computed for substr would be negative without this test.
            str key = close > open + 5 ? trim(substr(text, open + 5, close - open - 5), blank_chars) : str();
            render_text(c, key, file_key, page);
            at = close + 1;
        } else if (starts_at(text, open, "[[")) {
            int close = find_at(text, "]]", open + 2);
            if (close < 0)
                break;
            output(c, substr(text, at, open - at));
            render_item(c, trim(substr(text, open + 2, close - open - 2), blank_chars), file_key);
            at = close + 2;
        } else if (starts_at(text, open, "{loop start")) {
            int close = find_at(text, "}", open + 11);
            // The first "{loop end" closes the loop, so a body cannot directly contain another
            // loop. All three positions must be found before anything is output; one failed search
            // passes -1 on to the next.
            int end_tag = close < 0 ? -1 : find_at(text, "{loop end", close + 1);
            int end_close = end_tag < 0 ? -1 : find_at(text, "}", end_tag + 9);
            if (end_close < 0)
                break;
            output(c, substr(text, at, open - at));
            render_template_loop(c, substr(text, open + 11, close - open - 11),
                                 substr(text, close + 1, end_tag - close - 1), page);
            at = end_close + 1;
        } else {
            // A lone '[' or '{' is ordinary text. It is copied with the text before it, and moving
            // one character on keeps the scan from finding it again.
            output(c, substr(text, at, open + 1 - at));
            at = open + 1;
        }
    }
    output(c, substr_from(text, at));
}

void render_template_loop(connection& c, const str& specification, const str& body, const str& page)
{
    // The loops keep their row values in session variables, so this test protects every
    // set_variable call made below it.
    if (!http_session_exists(c))
        return;
    str type = word_by_set(specification, 0, space_str);
    // The first column is the word used in the page, the second the letter stored in the call
    // record.
    static const struct {
        const char* type;
        const char* kind;
    } call_lists[] = { { "missed", "m" }, { "dialed", "d" }, { "received", "r" } };
    for (const auto& l : call_lists)
        if (equals_cstr(type, l.type)) {
            render_call_list(c, str_from_cstr(l.kind), body, page);
            return;
        }
    if (equals_cstr(type, "adrbook")) {
        render_adrbook(c, specification, body, page);
        return;
    }
    if (web_log_wanted(LOG_WEBSERVER, 3, c.domain_id)) {
        str line;
        str_format1(line, "Unknown loop type %s", format_arg_string(type));
        web_log(LOG_WEBSERVER, 3, c.domain_id, line, empty_str);
    }
}

// With an attribute, the table comes from the reference and the row from the session. Without one,
// the reference's table name is ignored, and both come from the logged-in account.
str template_table_value(const http_session& session, const str& reference)
{
    str table_name = field(reference, 0, ':');
    str column = field(reference, 1, ':');
    str attribute = field(reference, 2, ':');
    int row = 0;
    if (!string_is_empty(attribute)) {
        row = to_int(session_variable(session, attribute));
    } else {
        static const str id = str_from_cstr("id");
        int account = to_int(session_variable(session, id));
        if (account == 0)
            return str();
        table_name = get(users, account, users_type);
        row = to_int(get(users, account, users_id));
    }
    // The row is tested first, so a missing or zero session variable ends here. Only names of
    // configuration tables go on to find_table, which keeps call records out of reach.
    if (row <= 0 || !is_config_table(table_name))
        return str();
    const table* t = find_table(table_name);
    if (t == nullptr || is_encrypted(*t, column))
        return str();
    return get(*t, row, column);
}

str letter_bar_image(const str& letters)
{
    int width = string_length(letters);
    // Starting at 1 keeps the image at least one pixel high when every letter is 'a'. For "dca"
    // the heights are 3, 2 and 0, giving a 3 by 3 image.
    int height = 1;
    for (int i = 0; i < width; i++)
        height = std::max(height, string_char_at(letters, i) - 'a');
    bmp_image image;
    bmp_image_size(image, width, height, 4);
    bmp_set_palette(image, 0, 255, 255, 255);
    bmp_set_palette(image, 1, 0, 0, 0);
    // The colour arguments run blue, green, red: index 2 is red, used for the first column, and
    // index 3 is green.
    bmp_set_palette(image, 2, 0, 0, 255);
    bmp_set_palette(image, 3, 0, 255, 0);
    for (int x = 0; x < width; x++) {
        int v = string_char_at(letters, x) - 'a';
        // An 'a' gives 0 and characters below it give negative values; both leave the column in
        // the background colour.
        if (v > 0 && v <= height)
            bmp_set_pixels(image, x, 0, x == 0 ? 2 : 3, v);
    }
    return bmp_encode(image);
}
