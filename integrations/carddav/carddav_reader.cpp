// The multistatus reader of the CardDAV replies. It builds no tree: each
// line is one element, as the provider writes them, with the prefixes
// "d:" (DAV:), "cs:" (CalendarServer) and "card:" (CardDAV).
#include "integrations/carddav/carddav_client.h"

#include "config/address_book_entry.h"
#include "core/carddav_account.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "formats/xml.h"
#include "integrations/carddav/carddav_internal.h"

namespace {

// Takes the first line off text: it ends at CR, LF or CRLF.
str take_line(str& text)
{
    int n = string_length(text);
    int i = 0;
    while (i < n && string_char_at(text, i) != '\r' && string_char_at(text, i) != '\n')
        i++;
    str line = str_left(text, i);
    if (i < n && string_char_at(text, i) == '\r')
        i++;
    if (i < n && string_char_at(text, i) == '\n')
        i++;
    text = substr_from(text, i);
    return line;
}

bool is_name_char(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':';
}

// The element of a trimmed line: its name as written and its raw text
// (from the end of the start tag to the line's last "<"). A line that does
// not open an element has an empty name.
void line_element(const str& line, str& name, str& text)
{
    name = str();
    text = str();
    int n = string_length(line);
    if (n < 2 || string_char_at(line, 0) != '<' || !is_name_char(string_char_at(line, 1)))
        return;
    int i = 1;
    while (i < n && is_name_char(string_char_at(line, i)))
        i++;
    name = substr(line, 1, i - 1);
    int close = i;
    while (close < n && string_char_at(line, close) != '>')
        close++;
    int last_open = find_last(line, S("<"));
    if (close < n && last_open > close)
        text = substr(line, close + 1, last_open - close - 1);
}

str vcard_value(const str& vcard, const char* name)
{
    return header_block_value(vcard, S(name), ':', blank_chars);
}

void vcard_step(carddav_account& a, carddav_contact& entry, const str& vcard)
{
    if (!equals_cstr(vcard_value(vcard, "VERSION"), "3.0"))
        return;
    str n = trim_left_char(vcard_value(vcard, "N"), ';');
    entry.last = word_by_set(n, 0, S(";"));
    entry.first = word_by_set(n, 1, S(";"));
    entry.work = vcard_value(vcard, "TEL;TYPE=WORK");
    entry.cell = vcard_value(vcard, "TEL;TYPE=CELL");
    entry.home = vcard_value(vcard, "TEL;TYPE=HOME");
    upsert_address_book_entry(a.domain, a.account, entry.first, entry.last, entry.work, entry.home, entry.cell);
}

} // namespace

str carddav_collection_href(const carddav_account& a)
{
    str href;
    str_format2(href, "/%s/%s/lists/default/", format_arg_string(words_from_set(a.principals_url, 2, S("/"))),
                format_arg_string(a.email));
    return href;
}

str carddav_last_element_text(const str& body, const str& name)
{
    str rest = body, found, element, text;
    while (!string_is_empty(rest)) {
        line_element(trim(take_line(rest), blank_chars), element, text);
        if (equals(element, name))
            found = text;
    }
    return found;
}

void carddav_read_multistatus(carddav_account& a, const str& body, std::vector<str>& hrefs)
{
    str href, status, etag, sync_seen, ctag_seen, name_seen, vcard;
    bool in_address_data = false, collection_seen = false;
    const str collection = carddav_collection_href(a);
    str rest = body;
    while (!string_is_empty(rest)) {
        str raw = take_line(rest);
        str line = trim(raw, blank_chars);
        str name, text;
        line_element(line, name, text);
        if (equals_cstr(name, "d:href")) {
            // Kept decoded; the multiget request escapes it again.
            href = xml_unescape(text);
        } else if (equals_cstr(name, "d:sync-token")) {
            sync_seen = text;
        } else if (equals_cstr(name, "cs:getctag")) {
            ctag_seen = text;
        } else if (equals_cstr(name, "d:displayname")) {
            name_seen = text;
        } else if (equals_cstr(name, "d:getetag")) {
            etag = text;
        } else if (equals_cstr(name, "d:status")) {
            status = text;
        } else if (equals_cstr(name, "card:address-data")) {
            in_address_data = true;
            vcard = str();
        } else if (equals_cstr(line, "</card:address-data>")) {
            in_address_data = false;
        } else if (in_address_data) {
            append(vcard, raw);
            append(vcard, crlf_str);
        } else if (equals_cstr(line, "</d:response>")) {
            if (equals(href, collection)) {
                a.sync_token = sync_seen;
                collection_seen = true;
                a.ctag = ctag_seen;
                a.display_name = name_seen;
            } else if (!string_is_empty(href)) {
                if (equals_cstr(status, "HTTP/1.1 404 Not Found")) {
                    // Gone from the book; its adrbook row stays: a 404 may
                    // also be a property the member lacks.
                    a.contacts.erase(href);
                    status = str();
                    continue;
                }
                carddav_contact& entry = a.contacts[href];
                if (string_is_empty(a.sync_token) || !equals(entry.etag, etag))
                    hrefs.push_back(href);
                entry.href = href;
                entry.etag = etag;
                vcard_step(a, entry, vcard);
            }
        } else if (equals_cstr(line, "</d:multistatus>")) {
            if (!collection_seen && !string_is_empty(sync_seen))
                a.sync_token = sync_seen;
        }
    }
}
