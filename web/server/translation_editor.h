// The translation editor of the web pages ("dict-load", "dict-save") and
// the client of the maker's translation service, which receives every
// edit ("add-translation") and hands out its latest texts ("get-latest").
// Control side, under ctrl_run_mutex; the service's reply arrives on the
// outbound HTTP client's callback under the same mutex.
//
// Texts of the service end up unescaped in every page, so its reply is
// taken with care: only over a verified HTTPS connection, an empty list is
// refused, the texts are merged into the table rather than replacing it,
// an element whose text carries script is refused, and the previous
// "dict.json" is kept as "dict.json.bak".
#pragma once
#include "core/str.h"

struct connection;
struct json_value;

// "id" split into file part and entry ("file#entry", or the entry alone
// with the file part page).
void split_translation_id(const str& id, const str& page, str& file, str& entry);

// "dict-load": {"original":..,"translation":..} of the text in English
// and in the session's language. "dict-save": stores "text". Both use
// translation_file_key of the file part, the key the pages render with;
// sessions below the system administrators get 403 "Forbidden".
void dict_load_item(connection& c, const json_value& request, int& status, str& reason, str& answer);
void dict_save_item(connection& c, const json_value& request, int& status, str& reason, str& answer);

// The request bodies of the service.
str translation_update_body(const str& file_key, const str& entry, const str& language, const str& text);
str translation_fetch_body();
// Sends the edit to the service at url ("https://host/dict"); nothing for
// an empty url or one that is not https.
void send_translation_update(const str& url, const str& file_key, const str& entry, const str& language,
                             const str& text);
// Asks the service at url for its latest texts; returns at once.
void fetch_translations(const str& url);
// The same at the service the setting translation_service names.
void fetch_translations();
// The service's answer: a non-empty array of {"file","entry","lang",
// "content"} merged into the table for a 2xx status; "dict.json" is
// rewritten in every case (the old one kept as "dict.json.bak").
void fetch_translations_reply(int code, const str& body);
