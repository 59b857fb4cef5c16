// The translation table of every text the web pages, REST answers, mails
// and phone menus show in a user's language: language -> file key ->
// entry -> text, loaded from "dict.json" at start and written back on
// request, with the lookups and their fallbacks (the general file "g",
// then "en") and the choice of a session's language.
//
// "dict.json" is one JSON object: a member per language, in it a member
// per file key, in that one string member per entry. It is written in a
// fixed layout (save_translations), keys in byte order at every level.
// Control side only, under ctrl_run_mutex (the load runs in main before
// the threads start).
#pragma once
#include <map>
#include "core/str.h"

struct connection;

// "g" for an empty name; else the name without its last dot-separated
// part ("a.b.htm" -> "a.b", ".htm" -> ""); a name without '.' as it is.
str translation_file_key(const str& name);
bool translation_exists(const str& file_key, const str& entry, const str& language);
// Stores the text, making the language and file levels as needed; the
// file key is used as given.
void set_translation(const str& file_key, const str& entry, const str& language, const str& text);
// The exact text for the file name's key; empty when there is none.
str lookup_translation(const str& file_name, const str& entry, const str& language);
// The text of (language, file key, entry); else, for "other.htm#title",
// that of the file named before '#' and the entry after it (up to a second
// '#'); else the general file's; else all of that again in "en"; else "".
str translate_with_fallback(const str& file_key, const str& entry, const str& language);
// translate_with_fallback with an empty language taken as "en".
str translate(const str& file_key, const str& entry, const str& language);
// entry is "key a b ...": the text of key with the first "{0}" replaced by
// attribute a, the first "{1}" by b, and so on; the filling stops at the
// first place the text lacks. A missing attribute gives "".
str translate_with_arguments(const str& file_key, const str& entry, const str& language,
                             const std::map<str, str>& attributes);
// In the language of the connection's session ("lang"; without a session
// setting 192; "en" when empty), with arguments when entry has a second word.
str translate_for_session(connection& c, const str& file_key, const str& entry);
// Copies every entry of the file key and language into out (replacing
// equal keys); in "g" a "copyright" entry shows setting 230 instead.
void translations_of_file(const str& file_key, const str& language, std::map<str, str>& out);
// Keeps language when it is a word of the blank-separated list; else,
// for a non-empty list, takes the list's first word.
void pick_language(const str& list, str& language);
// Without a session: whether language is "en"; with one, whether the
// session's "lang" is language (an empty "lang" counting as "en").
bool session_language_is(connection& c, const str& language);
// An edited text: stored; with send also sent to the translation service
// (setting translation_service) and "dict.json" rewritten.
void submit_translation(const str& file_key, const str& entry, const str& language, const str& text, bool send);
// Reads "dict.json" through the file layer (an uploaded copy, the web
// directories, the built-in files), rewrites setting 226 as its languages
// ("en" first, then the others in key order; "" and "null" are not
// offered) and saves the settings, then replaces the table. A missing or
// empty file empties the table and the language list.
void load_translations();
// The table as "dict.json" of the user directory; a failed write changes
// nothing in memory. An empty table writes "{}".
void save_translations();
// The whole file text save_translations writes.
str translations_json();
// Empties the table.
void clear_translations();
// Every file key and entry of the language; an empty language level is
// made when it has none.
const std::map<str, std::map<str, str>>& translations_of_language(const str& language);
