// The translation table, its file and its lookups.
#include "web/server/translations.h"

#include <vector>

#include "config/settings.h"
#include "core/file_layer.h"
#include "core/files.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "web/server/http_sessions.h"
#include "web/server/translation_editor.h"

namespace {

using entry_map = std::map<str, str>;
using file_map = std::map<str, entry_map>;
using language_map = std::map<str, file_map>;

// Lives for the whole process, so pages rendered during shut-down still
// find their texts.
language_map& table()
{
    static language_map* t = new language_map;
    return *t;
}

const str& text_g()
{
    static const str k = str_from_cstr("g");
    return k;
}

const str& text_en()
{
    static const str k = str_from_cstr("en");
    return k;
}

// The text, or null; never creates a level.
const str* find_text(const str& language, const str& file_key, const str& entry)
{
    const language_map& t = table();
    auto l = t.find(language);
    if (l == t.end())
        return nullptr;
    auto f = l->second.find(file_key);
    if (f == l->second.end())
        return nullptr;
    auto e = f->second.find(entry);
    // An entry stored with an empty text gives a non-null pointer: it counts as found and ends a
    // fallback search. The pointer is good only until the table is cleared.
    return e == f->second.end() ? nullptr : &e->second;
}

const str& session_attribute(const std::map<str, str>& attributes, const str& name)
{
    auto it = attributes.find(name);
    return it == attributes.end() ? empty_str : it->second;
}

} // namespace

str translation_file_key(const str& name)
{
    if (string_is_empty(name))
        return text_g();
    int dot = find_last(name, str_from_cstr("."));
    return dot < 0 ? name : str_left(name, dot);
}

bool translation_exists(const str& file_key, const str& entry, const str& language)
{
    return find_text(language, file_key, entry) != nullptr;
}

void set_translation(const str& file_key, const str& entry, const str& language, const str& text)
{
    // operator[] makes the missing levels and overwrites an existing text. The key is not cut
    // here: a text stored under "index.htm" would be missed by lookup_translation, which searches
    // "index".
    table()[language][file_key][entry] = text;
}

str lookup_translation(const str& file_name, const str& entry, const str& language)
{
    // Expects a file name, not a key: "usr.core" would be cut again, to "usr".
    const str* text = find_text(language, translation_file_key(file_name), entry);
    return text == nullptr ? str() : *text;
}

// Tries up to three places in the wanted language before any in English, so a German text in "g"
// wins over an English one of the page itself. "save" for "index" in "fr" misses in fr/index and
// is found in fr/g.
str translate_with_fallback(const str& file_key, const str& entry, const str& language)
{
    const str* languages[2] = { &language, &text_en() };
    int count = equals(language, text_en()) ? 1 : 2;
    for (int i = 0; i < count; i++) {
        const str& l = *languages[i];
        if (const str* text = find_text(l, file_key, entry))
            return *text;
        int hash = find_char(entry, '#');
        // For "other.htm#caption#x" hash is 9, file "other.htm" and rest "caption#x"; second is 7
        // and cuts rest to "caption". An empty file part, as in "#save", leads to the general
        // file.
        if (hash >= 0) {
            str file = str_left(entry, hash);
            str rest = substr_from(entry, hash + 1);
            int second = find_char(rest, '#');
            if (second >= 0)
                rest = str_left(rest, second);
            if (const str* text = find_text(l, translation_file_key(file), rest))
                return *text;
        }
        if (const str* text = find_text(l, text_g(), entry))
            return *text;
    }
    return str();
}

str translate(const str& file_key, const str& entry, const str& language)
{
    // Without the swap the empty string would be searched as a language of its own before "en".
    return translate_with_fallback(file_key, entry, string_is_empty(language) ? text_en() : language);
}

// Splits entry at blanks, looks up the first word and fills the places in rising order, word i + 1
// going to place {i}. With the values A and B, "{0} and {2} but {1}" becomes "A and {2} but B":
// there are two arguments, so {2} is never searched for.
str translate_with_arguments(const str& file_key, const str& entry, const str& language,
                             const std::map<str, str>& attributes)
{
    std::vector<str> words;
    for (int i = 0;; i++) {
        str word = word_by_set(entry, i, space_str);
        if (string_is_empty(word))
            break;
        words.push_back(word);
    }
    if (words.empty())
        return translate_with_fallback(file_key, str(), language);
    str text = translate_with_fallback(file_key, trim(words[0], blank_chars), language);
    for (size_t i = 0; i + 1 < words.size(); i++) {
        str place;
        str_format1(place, "{%d}", format_arg_int(static_cast<int>(i)));
        int at = find(text, place);
        // Ends the filling rather than skipping one place: "Only {1}" stays as it is because it
        // has no {0}.
        if (at < 0)
            break;
        const str& value = session_attribute(attributes, trim(words[i + 1], blank_chars));
        // Each round replaces one occurrence, so "{0}{0} {1}" becomes "A{0} B".
        text = str_left(text, at) + value + substr_from(text, at + string_length(place));
    }
    return text;
}

// The setting counts only without a session; a session with an empty "lang" gets "en", not the
// setting.
static str session_language(connection& c)
{
    static const str lang = str_from_cstr("lang");
    str language = http_session_exists(c) ? session_variable(find_http_session(c), lang)
                                          : ctrl_read_registry(SETTING_LANGUAGE_WEB);
    return string_is_empty(language) ? text_en() : language;
}

str translate_for_session(connection& c, const str& file_key, const str& entry)
{
    str language = session_language(c);
    if (string_is_empty(word_by_set(entry, 1, space_str)))
        return translate_with_fallback(file_key, entry, language);
    if (!http_session_exists(c))
        return translate_with_arguments(file_key, entry, language, std::map<str, str>());
    return translate_with_arguments(file_key, entry, language, find_http_session(c).variables);
}

void translations_of_file(const str& file_key, const str& language, std::map<str, str>& out)
{
    static const str copyright = str_from_cstr("copyright");
    const language_map& t = table();
    auto l = t.find(language);
    if (l == t.end())
        return;
    auto f = l->second.find(file_key);
    if (f == l->second.end())
        return;
    bool general = equals(file_key, text_g());
    for (const auto& [entry, text] : f->second)
        out[entry] = general && equals(entry, copyright) ? ctrl_read_registry(SETTING_APP_COPYRIGHT)
                                                         : text;
}

// language is both input and result. The comparison is exact, so "DE" against the list "de" is
// changed to "de".
void pick_language(const str& list, str& language)
{
    str first = word_by_set(list, 0, space_str);
    if (string_is_empty(first))
        return;
    for (int i = 0;; i++) {
        str word = word_by_set(list, i, space_str);
        if (string_is_empty(word))
            break;
        if (equals(word, language))
            return;
    }
    language = first;
}

bool session_language_is(connection& c, const str& language)
{
    static const str lang = str_from_cstr("lang");
    // The language setting is not asked here, unlike in session_language: with the setting "fr"
    // and no session the texts are French, yet this is true for "en" alone.
    if (!http_session_exists(c))
        return equals(language, text_en());
    str own = session_variable(find_http_session(c), lang);
    return equals(own, language) || (string_is_empty(own) && equals(language, text_en()));
}

// --- the file -------------------------------------------------------------------------

static bool is_offered_language(const str& name)
{
    return !string_is_empty(name) && !equals_cstr(name, "null");
}

// Parses the file into document, derives the language list from its members, then empties and
// refills the table from the same document. The loops hold references into document, so it must
// outlive them.
void load_translations()
{
    static const str file_name = str_from_cstr("dict.json");
    str timestamp;
    str text = find_file(file_name, timestamp, 0, 0);
    json_value document;
    json_parse(document, text);

    // "en" first, then the others in key order (the members are ordered).
    std::vector<str> languages;
    uint32_t count = json_object_size(document);
    const json_member* members = json_object_members(document);
    for (uint32_t i = 0; i < count; i++)
        if (equals(json_member_name(members[i]), text_en()))
            languages.push_back(text_en());
    for (uint32_t i = 0; i < count; i++) {
        str name = json_member_name(members[i]);
        // Only the list leaves out "" and "null"; with an object as value they still enter the
        // table. In turn a language whose value is no object, such as "es":7, is listed but gets
        // no level.
        if (is_offered_language(name) && !equals(name, text_en()))
            languages.push_back(name);
    }
    ctrl_write_registry(SETTING_LANGUAGES_WEB, join(languages, ' '), true);

    clear_translations();
    language_map& t = table();
    // Members come sorted, so every insertion goes to the end: a hint
    // there builds each level in linear time.
    for (uint32_t i = 0; i < count; i++) {
        const json_value& files = members[i].value;
        if (files.kind != JSON_OBJECT)
            continue;
        file_map& language = t.emplace_hint(t.end(), json_member_name(members[i]), file_map())->second;
        const json_member* file_members = json_object_members(files);
        for (uint32_t j = 0; j < json_object_size(files); j++) {
            const json_value& entries = file_members[j].value;
            if (entries.kind != JSON_OBJECT)
                continue;
            entry_map& file = language.emplace_hint(language.end(), json_member_name(file_members[j]),
                                                    entry_map())->second;
            const json_member* entry_members = json_object_members(entries);
            for (uint32_t k = 0; k < json_object_size(entries); k++) {
                const json_value& value = entry_members[k].value;
                // A value that is not a string, such as "n":5, is kept as an empty text. The entry
                // then exists and hides an English one.
                file.emplace_hint(file.end(), json_member_name(entry_members[k]),
                                  value.kind == JSON_STRING ? json_string(value) : str());
            }
        }
    }
}

// Builds the text from the inside out: entries joined into a file, files into a language,
// languages into the whole. Each item brings its own line break and indent in front (no blank, one
// or two by level), so an empty table gives just "{}". The maps iterate in key order, so equal
// tables give equal texts.
str translations_json()
{
    std::vector<str> languages;
    for (const auto& [language, files] : table()) {
        std::vector<str> file_texts;
        for (const auto& [file_key, entries] : files) {
            std::vector<str> entry_texts;
            for (const auto& [entry, text] : entries) {
                str item;
                // %j writes a quoted, escaped JSON string; the outer levels use %s for text
                // already built, which must not be escaped again.
                str_format2(item, "\n  %j:%j", format_arg_string(entry), format_arg_string(text));
                entry_texts.push_back(item);
            }
            str file;
            str_format2(file, "\n %j:{%s\n }", format_arg_string(file_key),
                        format_arg_string(join(entry_texts, ',')));
            file_texts.push_back(file);
        }
        str item;
        str_format2(item, "\n%j:{%s\n}", format_arg_string(language),
                    format_arg_string(join(file_texts, ',')));
        languages.push_back(item);
    }
    str out;
    str_format1(out, "{%s}", format_arg_string(join(languages, ',')));
    return out;
}

void submit_translation(const str& file_key, const str& entry, const str& language, const str& text, bool send)
{
    // An edit also goes to the translation service (when one is set);
    // its failure is not noticed, the text is kept here all the same.
    if (send)
        send_translation_update(ctrl_read_registry(SETTING_TRANSLATION_SERVICE), file_key, entry, language, text);
    // Has to come before save_translations, which writes out the table. Without send the edit
    // lives only in memory until a later save.
    set_translation(file_key, entry, language, text);
    if (send)
        save_translations();
}

void save_translations()
{
    // The file name is appended with nothing between, so get_user_dir has to end in a separator.
    write_file(translations_json(), get_user_dir() + str_from_cstr("dict.json"));
}

void clear_translations()
{
    // Invalidates references into the table, such as one that translations_of_language returned.
    table().clear();
}

const std::map<str, std::map<str, str>>& translations_of_language(const str& language)
{
    // A look-up must not add the language: "dict.json" would get it.
    static const std::map<str, std::map<str, str>> none;
    // The result refers to the table itself or to none, not to a copy; none is static so that its
    // reference stays valid after the return.
    auto it = table().find(language);
    return it == table().end() ? none : it->second;
}
