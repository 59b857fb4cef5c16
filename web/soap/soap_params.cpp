/*
 * Splits the content of a SOAP operation's element into its top-level children and hands each to a
 * named parameter, a list of raw containers or a map of the rest. The column and cell readers are
 * that same walk with other settings. The masking half walks the same kind of tokens but copies
 * each one back, so its output differs from the input just where a value was replaced. The halves
 * meet at a Column, whose Name is read with soap_read_column to decide whether its Value is
 * masked.
 */
#include "web/soap/soap_params.h"

#include <cstring>
#include <set>

#include "calls/messaging/soap_envelope.h"
#include "formats/xml.h"
#include "runtime/log.h"
#include "store/schema.h"
#include "store/schema_tables.h"

static bool name_matches(const str& local, const char* name, bool exact)
{
    int n = static_cast<int>(strlen(name));
    return exact ? equals_bytes(local, name, n) : equals_nocase_bytes(local, name, n);
}

void soap_read(const soap_reader& r, const str& content)
{
    bool exact = (r.flags & SOAP_READ_EXACT) != 0;
    int unseen = 0;
    // Parameters the caller has already marked as seen do not count as awaited.
    for (int i = 0; i < r.count; i++)
        unseen += r.params[i].seen ? 0 : 1;
    str rest = content;
    xml_node node;
    while (!string_is_empty(rest)) {
        // Both the token and the node's text are views into content. The
        // token is an element, a comment or a prolog with any text in
        // front: cut the text, so the element is read in one pass.
        str token = xml_next_token(rest);
        // Text after the last element comes as a token without "<" and ends here. For " t
        // <Alpha>1</Alpha>" open is 3, and parsing starts at the tag.
        int open = find_char(token, '<');
        if (open < 0)
            continue;
        xml_parse(node, open == 0 ? token : substr_from(token, open), XML_ELEMENT);
        if (string_is_empty(node.name))
            continue;
        str local = xml_local_name(node.name);
        if (string_is_empty(local))
            continue;
        bool named = false;
        for (int i = 0; i < r.count; i++) {
            soap_param& p = r.params[i];
            if (!name_matches(local, p.name, exact))
                continue;
            p.value = xml_text_unescaped(node);
            // Counts names, not elements: after two Alphas and no Beta unseen is 1, so a repeat
            // cannot end the walk early.
            if (!p.seen)
                unseen--;
            p.seen = true;
            named = true;
            break;
        }
        // A named parameter wins over a container of the same name. A container element does not
        // reach others, even when containers is null and its content is dropped.
        if (!named && r.container != nullptr && name_matches(local, r.container, exact)) {
            if (r.containers != nullptr)
                r.containers->push_back(xml_text(node));
        } else if (r.others != nullptr && (!named || (r.flags & SOAP_READ_NAMED_IN_OTHERS) != 0)) {
            (*r.others)[to_lower(local)] = xml_text_unescaped(node);
        }
        // Tested after the element is stored, so with SOAP_READ_NAMED_IN_OTHERS the last awaited
        // element is in the map too.
        if (named && unseen == 0 && (r.flags & SOAP_READ_STOP_WHEN_SEEN) != 0)
            return;
    }
}

bool soap_read_column(const str& content, str& name, str& value)
{
    soap_param p[2];
    p[0].name = "Name";
    p[1].name = "Value";
    soap_reader r;
    r.params = p;
    r.count = 2;
    soap_read(r, content);
    name = p[0].value;
    value = p[1].value;
    return !string_is_empty(name);
}

void soap_read_cells(const str& content, std::map<str, str>& cells)
{
    // With no parameters and no container, every element that has a local name falls through to
    // others.
    soap_reader r;
    r.others = &cells;
    soap_read(r, content);
}

// --- the log line ---------------------------------------------------------

static const std::set<str>& encrypted_column_names()
{
    // Built once from the whole schema catalogue, in lower case because the lookup lowers its name
    // first.
    static const std::set<str> names = [] {
        std::set<str> out;
        for (int t = 0; t < SCHEMA_TABLE_COUNT; t++) {
            const schema_table& table = schema_catalogue[t];
            for (int c = 0; c < table.column_count; c++)
                if (table.columns[c].encrypted)
                    out.insert(to_lower(str_from_cstr(table.columns[c].name)));
        }
        return out;
    }();
    return names;
}

bool soap_is_secret_name(const str& local)
{
    str lower = to_lower(local);
    static const str pass = str_from_cstr("pass");
    static const str pin = str_from_cstr("pin");
    static const str secret = str_from_cstr("secret");
    // The three words match inside a name, so pinCode and client_secret count; a column name has
    // to match whole.
    return find(lower, pass) >= 0 || find(lower, pin) >= 0 || find(lower, secret) >= 0 ||
           encrypted_column_names().count(lower) != 0;
}

// token with everything between the end of its start tag and its last "<"
// replaced by what replace makes of it; an empty element stays. A ">"
// inside an attribute value only widens what is replaced.
template <typename F>
static void append_with_content(str& out, const str& token, F replace)
{
    // For " <Pin>12</Pin>" open is 1 and the ">" lies 4 further on, so begin becomes 6, and end is
    // 8: the text in front and both tags are kept and "12" is replaced.
    int open = find_char(token, '<');
    int begin = open < 0 ? -1 : find_char(substr_from(token, open), '>');
    int end = find_last(token, str_from_cstr("<"));
    if (begin < 0) {
        append(out, token);
        return;
    }
    begin += open + 1;
    // The slash of an empty element stands just before the ">", at begin - 2: in "<Pass/>" begin
    // is 7 and the slash is at 5.
    if (end < begin || string_char_at(token, begin - 2) == '/') {
        append(out, token);
        return;
    }
    append(out, substr(token, 0, begin));
    append(out, replace(substr(token, begin, end - begin)));
    append(out, substr_from(token, end));
}

// Runs on the inside of a Column whose name is secret: each Value child is masked, repeated ones
// included, while Name and the text between stay readable.
static str masked_values(const str& content)
{
    static const str mask = str_from_cstr("********");
    str out;
    str rest = content;
    xml_node node;
    while (!string_is_empty(rest)) {
        str token = xml_next_token(rest);
        xml_parse(node, token, XML_DOCUMENT);
        if (equals_nocase_cstr(xml_local_name(node.name), "Value"))
            append_with_content(out, token, [](const str&) { return mask; });
        else
            append(out, token);
    }
    return out;
}

// Walks one level of siblings. The content of an Entry goes through this same function, so a
// Column inside it is judged as at the top. depth lets an Entry be opened at depths 0 and 1, which
// bounds the recursion.
static str masked_level(const str& content, int depth)
{
    static const str mask = str_from_cstr("********");
    str out;
    str rest = content;
    xml_node node;
    while (!string_is_empty(rest)) {
        str token = xml_next_token(rest);
        xml_parse(node, token, XML_DOCUMENT);
        str local = xml_local_name(node.name);
        if (string_is_empty(node.name)) {
            append(out, token);
        } else if (soap_is_secret_name(local)) {
            append_with_content(out, token, [](const str&) { return mask; });
        } else if (equals_nocase_cstr(local, "Column")) {
            // The Name may stand before or after the Value, so the Column is read through before
            // any of it is copied.
            str name, value;
            soap_read_column(xml_text(node), name, value);
            if (soap_is_secret_name(name))
                append_with_content(out, token, [](const str& inner) { return masked_values(inner); });
            else
                append(out, token);
        } else if (depth < 2 && equals_nocase_cstr(local, "Entry")) {
            append_with_content(out, token,
                                [depth](const str& inner) { return masked_level(inner, depth + 1); });
        } else {
            append(out, token);
        }
    }
    return out;
}

str soap_masked_text(const str& content)
{
    return masked_level(content, 0);
}

void soap_log_invalid_message(const str& content)
{
    // Checked first so that the masking walk is not paid for when the line would not be written.
    if (!log_enabled(LOG_SOAP, 5))
        return;
    static const str line = str_from_cstr("Invalid SOAP message");
    log_add_message_global(LOG_SOAP, 5, 0, line, soap_masked_text(content));
}
