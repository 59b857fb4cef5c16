// The missing-translation reports.
#include "web/server/missing_translations.h"

#include <vector>

#include "core/csv.h"
#include "core/file_layer.h"
#include "core/files.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "runtime/log.h"
#include "web/server/translations.h"

namespace {

// Builds one INSERT ending in a newline. Each value stands between single quotes in the format and
// so must pass through sql_quote first. The user column is derived from the language: "de" gives
// "5TRANSLATEDE".
str sql_statement(const str& file_key, const str& entry, const str& language, const str& content)
{
    str user = S("5TRANSLATE");
    append(user, to_upper(language));
    str out;
    str_format5(out,
                "INSERT INTO element (file,entry,lang,user,content,adr,stamp) VALUES ('%s', '%s', '%s', '%s', '%s', "
                "'1.2.3.4', NOW());\n",
                format_arg_string(sql_quote(file_key)), format_arg_string(sql_quote(entry)),
                format_arg_string(sql_quote(language)), format_arg_string(sql_quote(user)),
                format_arg_string(sql_quote(content)));
    return out;
}

// Joins the fields with tabs and ends the line with CR LF. Each field is quoted with the tab as
// separator, so a tab inside a text does not split it. The '*' of a present text goes right before
// the first field and is no column of its own.
str csv_line(std::initializer_list<str> fields, bool present)
{
    str out = present ? S("*") : str();
    bool first = true;
    for (const str& f : fields) {
        if (!first)
            append_char(out, '\t');
        first = false;
        append(out, csv_quote_field(f, '\t'));
    }
    append_cstr(out, "\r\n");
    return out;
}

// Null means that the language has no such entry; an entry with an empty text still gives a
// pointer. The pointer leads into the map and lasts only as long as that entry does.
const str* text_of(const std::map<str, std::map<str, str>>& language, const str& file_key, const str& entry)
{
    auto f = language.find(file_key);
    if (f == language.end())
        return nullptr;
    auto e = f->second.find(entry);
    return e == f->second.end() ? nullptr : &e->second;
}

// Kind "user", language "de" and extension "csv" give "missing-user-de.csv".
str report_name(const char* kind, const str& language, const char* extension)
{
    str out;
    str_format3(out, "missing-%s-%s.%s", format_arg_cstr(kind), format_arg_string(language),
                format_arg_cstr(extension));
    return out;
}

// Files one template item under the key whose English texts hold it. The first match wins: an
// explicit "file#entry", then the template's own texts, then the shared key "g". An item found in
// none of them is logged and left out, so the collector holds only pairs that exist in English.
void classify(std::map<str, std::set<str>>& collector, const str& item, const str& template_name)
{
    const std::map<str, std::map<str, str>>& english = translations_of_language(S("en"));
    // Only the part before the first space names the text.
    str word = field(item, 0, ' ');
    std::vector<str> parts = split(word, '#');
    if (parts.empty())
        parts.push_back(str());
    // For "other#title" the parts are "other" and "title", and the text is filed under "other"
    // whichever template uses it.
    if (parts.size() >= 2 && text_of(english, translation_file_key(parts[0]), parts[1]) != nullptr) {
        collector[translation_file_key(parts[0])].insert(parts[1]);
        return;
    }
    str own = translation_file_key(template_name);
    if (text_of(english, own, parts[0]) != nullptr) {
        collector[own].insert(parts[0]);
        return;
    }
    if (text_of(english, S("g"), parts[0]) != nullptr) {
        collector[S("g")].insert(parts[0]);
        return;
    }
    str line;
    str_format1(line, "Item %s not found", format_arg_string(word));
    log_add_message_global(LOG_GENERAL, 0, 0, line, empty_str);
}

const char* const blanks = " \t\r\n";

// The first needle at or after from; -1 when none.
int find_from(const str& text, const str& needle, int from)
{
    // Callers may pass a position at or past the end, after an item that closes the text, so this
    // is answered before any substring is taken.
    if (from >= string_length(text))
        return -1;
    int at = find(substr_from(text, from), needle);
    // The hit counts from the start of the remainder, so from is added back: in "a[[b]]" with from
    // 3, "]]" is at 1 of "b]]", which is 4 in the whole text.
    return at < 0 ? -1 : from + at;
}

} // namespace

str sql_quote(const str& text)
{
    str out;
    for (int i = 0; i < string_length(text); i++) {
        int ch = string_char_at(text, i);
        // The character is appended here and once more below, so "it's" becomes "it''s".
        if (ch == '\'' || ch == '\\')
            append_char(out, static_cast<uint8_t>(ch));
        append_char(out, static_cast<uint8_t>(ch));
    }
    return out;
}

// Works in two passes over the same content, first the "[[...]]" items with their inclusions, then
// the "{lng ...}" keys. The collector is shared by the whole recursion, and its sets drop a text
// used twice.
void extract_template_texts(std::map<str, std::set<str>>& collector, const str& template_name, int depth)
{
    // The first template has depth 0, so 17 nested levels are read at most.
    if (depth > TEMPLATE_INCLUDE_DEPTH)
        return;
    str timestamp;
    str content = find_file(template_name, timestamp, 0, 0);
    int length = string_length(content);
    for (int at = 0;;) {
        int open = find_from(content, S("[["), at);
        // An item that is never closed ends this pass; the "{lng" pass still runs.
        int close = open < 0 ? -1 : find_from(content, S("]]"), open + 2);
        if (close < 0)
            break;
        str item = trim(substr(content, open + 2, close - open - 2), str_from_cstr(blanks));
        at = close + 2;
        if (string_length(item) > 6 && equals_cstr(str_left(item, 6), "#file ")) {
            // The included template is scanned under its own name, so its plain keys are looked up
            // in its own texts and not in those of the including one.
            extract_template_texts(collector, trim(substr_from(item, 6), str_from_cstr(blanks)), depth + 1);
            continue;
        }
        // These two directives name no text; passed on to classify they could be logged as not
        // found.
        if (equals_cstr(item, "#version") ||
            (string_length(item) >= 8 && equals_cstr(str_left(item, 8), "#domain ")))
            continue;
        classify(collector, item, template_name);
    }
    for (int at = 0; at < length;) {
        int open = find_from(content, S("{lng"), at);
        int close = open < 0 ? -1 : find_from(content, S("}"), open + 4);
        if (close < 0)
            break;
        // The 4 skips "{lng", so "{lng a}" leaves " a", trimmed to "a".
        classify(collector, trim(substr(content, open + 4, close - open - 4), str_from_cstr(blanks)), template_name);
        at = close + 1;
    }
}

void write_missing_user_translations(const str& language, const str& template_name)
{
    const std::map<str, std::map<str, str>>& own = translations_of_language(language);
    const std::map<str, std::map<str, str>>& english = translations_of_language(S("en"));
    std::map<str, std::set<str>> collector;
    extract_template_texts(collector, template_name);
    str sql, csv;
    for (const auto& [file_key, entries] : collector) {
        for (const str& entry : entries) {
            const str* present = text_of(own, file_key, entry);
            const str* original = text_of(english, file_key, entry);
            str english_text = original == nullptr ? str() : *original;
            if (present != nullptr) {
                append_cstr(sql, "# ");
                append(sql, sql_statement(file_key, entry, language, *present));
                // A present text takes four columns, its translation before the English; a missing
                // one takes three, with the English text last.
                append(csv, csv_line({ file_key, entry, *present, english_text }, true));
            } else {
                append(sql, sql_statement(file_key, entry, language, english_text));
                append(csv, csv_line({ file_key, entry, english_text }, false));
            }
        }
    }
    // Written even when empty, so a report left by an earlier run does not stay behind.
    write_file(sql, report_name("user", language, "sql"));
    write_file(csv, report_name("user", language, "csv"));
}

// Walks the English texts, so an entry that only the other language has is not reported. An entry
// with an empty translation counts as present. One call leaves four files, two from here and two
// from the template report at the end.
void write_missing_translations(const str& language)
{
    const std::map<str, std::map<str, str>>& own = translations_of_language(language);
    const std::map<str, std::map<str, str>>& english = translations_of_language(S("en"));
    str sql, csv;
    for (const auto& [file_key, entries] : english) {
        for (const auto& [entry, text] : entries) {
            if (text_of(own, file_key, entry) != nullptr)
                continue;
            append(sql, sql_statement(file_key, entry, language, text));
            append(csv, csv_line({ file_key, entry, text }, false));
        }
    }
    write_file(sql, report_name("all", language, "sql"));
    write_file(csv, report_name("all", language, "csv"));
    write_missing_user_translations(language, S("coded-texts.htm"));
}
