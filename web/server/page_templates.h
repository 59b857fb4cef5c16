// The page template engine: a page's text copied into the connection's
// page output with its tags expanded — translated texts "{lng key}",
// items "[[...]]" (another file, the version tag, a column of the
// requester's domain, else a translated text) and loops "{loop start type
// [limit]}body{loop end}" over the user's call lists and address books.
// In the translation editor's mode (session "editmode" "true") texts get
// edit markup and every text a page used is recorded for the editor.
//
// Rendering never fails: an unterminated tag leaves the rest of the text
// as it stands, a missing text renders as nothing, and a reply status
// other than 200 (413 for an oversized request) stops it where it is.
// Included files nest at most 8 deep ("Template %s nested too deeply",
// WEBSERVER 3). Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct connection;
struct http_session;

// Appends the expanded text to c.page_output. page is the file name: its
// translation key (translation_file_key) selects the texts, and the edit
// markup shows it.
void render_template(connection& c, str text, const str& page);
// The body once per row of the loop's source, after setting the row's
// session variables: "missed", "dialed", "received" (the session account's
// 25 newest call records of that kind: "name", "number", "time"), or
// "adrbook" (the domain's and the user's books and the domain's
// extensions, filtered by the request parameter "match", at most the
// limit, 20 when it is 0 or missing: "first_name", "last_name", "name",
// "number", "display"). Nothing without a session; another type logs
// "Unknown loop type %s" (WEBSERVER 3).
void render_template_loop(connection& c, const str& specification, const str& body, const str& page);
// reference "table:column:attribute": the cell of the row whose id is the
// session variable attribute; with an empty attribute the logged-in
// account's own type row. Empty for a row id of 0, a table that is not a
// configuration table, or a column stored encrypted.
str template_table_value(const http_session& session, const str& reference);
// A 4-bit BMP one pixel wide per letter: column x is (letter - 'a')
// pixels high from the bottom, red in the first column and green in the
// others; the image is as high as the tallest column, at least 1.
str letter_bar_image(const str& letters);
