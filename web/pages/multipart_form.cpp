// multipart/form-data bodies (RFC 7578) turned into form fields.
//
// Layout of a body with boundary B:
//   preamble "--B" CRLF  headers CRLF CRLF content  CRLF "--B" CRLF  ...  CRLF "--B--" epilogue
// The CRLF in front of each delimiter belongs to the delimiter (RFC 2046
// 5.1.1), so a file's own trailing line break is kept only when it sent
// one more. Nothing after the closing delimiter is read.
#include "web/pages/form_posts.h"

#include "core/format.h"
#include "runtime/log.h"
#include "net/connection.h"
#include "web/server/http_reply.h"
#include "web/server/web_log.h"

namespace {

// Where the header block ends: the first CRLF CRLF, or failing that a
// doubled CR or LF (clients that end lines with one byte); -1 for none.
int header_end(const str& part, int& separator)
{
    const uint8_t* p = str_data(part);
    int n = string_length(part);
    for (int i = 0; i + 1 < n; i++) {
        if (i + 3 < n && p[i] == '\r' && p[i + 1] == '\n' && p[i + 2] == '\r' && p[i + 3] == '\n') {
            separator = 4;
            return i;
        }
        if ((p[i] == '\r' && p[i + 1] == '\r') || (p[i] == '\n' && p[i + 1] == '\n')) {
            separator = 2;
            return i;
        }
    }
    return -1;
}

str unquote(const str& value)
{
    int n = string_length(value);
    if (n >= 2 && string_char_at(value, 0) == '"' && string_char_at(value, n - 1) == '"')
        return substr(value, 1, n - 2);
    return value;
}

// The part's field name, and whether it carries a file (a "filename"
// parameter, even an empty one).
void disposition(const str& headers, str& name, bool& is_file)
{
    static const str line_trim = str_from_cstr(" \t\r\n");
    static const str blanks = str_from_cstr(" \t");
    str_clear(name);
    is_file = false;
    str rest = headers;
    while (!string_is_empty(rest)) {
        str line = pop_line(rest);
        int colon = find_char(line, ':');
        if (colon < 0 || !equals_nocase_cstr(trim(str_left(line, colon), blanks), "content-disposition"))
            continue;
        str value = trim(substr_from(line, colon + 1), line_trim);
        int semi = find_char(value, ';');
        str parameters = semi < 0 ? str() : trim(substr_from(value, semi + 1), line_trim);
        int count = 0;
        for (int i = 0; i < string_length(parameters); i++)
            if (string_char_at(parameters, i) == ';')
                count++;
        for (int k = 0; k <= count; k++) {
            str parameter = field(parameters, k, ';');
            int equal = find_char(parameter, '=');
            if (equal < 0)
                continue;
            str key = trim(str_left(parameter, equal), line_trim);
            str given = unquote(trim(substr_from(parameter, equal + 1), line_trim));
            if (equals_nocase_cstr(key, "name"))
                name = given;
            else if (equals_nocase_cstr(key, "filename"))
                is_file = true;
        }
        return;
    }
}

void log_no_end(const str& boundary, int domain)
{
    if (!web_log_wanted(LOG_WEBSERVER, 3, domain))
        return;
    str line;
    str_format1(line, "multipart/form-data: Could not find end %s in body", format_arg_string(boundary));
    web_log(LOG_WEBSERVER, 3, domain, line, empty_str);
}

void add_part(const str& part, std::map<str, str>& form, int domain)
{
    static const str skipped = str_from_bytes("\0\t\n\r ", 5);
    static const str blanks = str_from_cstr(" \t");
    str text = trim_left_set(part, skipped);
    int separator = 0;
    int end = header_end(text, separator);
    str headers = end < 0 ? str() : str_left(text, end);
    str content = end < 0 ? str() : substr_from(text, end + separator);
    str name;
    bool is_file = false;
    disposition(headers, name, is_file);
    str value = content;
    // Uploaded files keep every byte; the trimming is for typed fields.
    if (!is_file) {
        value = trim(content, blanks);
        if (string_length(value) != string_length(content) && web_log_wanted(LOG_WEBSERVER, 6, domain)) {
            str line;
            str_format2(line, "Removing whitespace in \"%s\" (field name %s)", format_arg_string(content),
                        format_arg_string(name));
            web_log(LOG_WEBSERVER, 6, domain, line, empty_str);
        }
    }
    int n = string_length(name);
    if (n >= 2 && string_char_at(name, n - 2) == '[' && string_char_at(name, n - 1) == ']') {
        str& joined = form[str_left(name, n - 2)];
        str next;
        str_format2(next, "%s %s", format_arg_string(joined), format_arg_string(value));
        joined = next;
    } else {
        form[name] = value;
    }
}

} // namespace

multipart_result parse_multipart_body(const str& body, const str& boundary, std::map<str, str>& form, int domain)
{
    if (string_is_empty(boundary)) {
        log_no_end(boundary, domain);
        return MULTIPART_NO_END;
    }
    str delimiter = str_from_cstr("\r\n--");
    append(delimiter, boundary);
    str closing = delimiter;
    append_cstr(closing, "--");
    int end = find(body, closing);
    if (end < 0) {
        log_no_end(boundary, domain);
        return MULTIPART_NO_END;
    }
    str text = str_left(body, end);
    int step = string_length(delimiter);
    str opening = substr_from(delimiter, 2);
    int first = find(text, opening);
    // The line break after the first delimiter goes with the blanks that
    // every part's header block starts by skipping. A body of nothing but
    // its closing delimiter has no parts.
    int start = first + string_length(opening);
    str rest = first < 0 || start >= string_length(text) ? str() : substr_from(text, start);
    while (!string_is_empty(rest)) {
        int at = find(rest, delimiter);
        str part = at < 0 ? rest : str_left(rest, at);
        rest = at < 0 || at + step >= string_length(rest) ? str() : substr_from(rest, at + step);
        add_part(part, form, domain);
    }
    return MULTIPART_OK;
}

void parse_multipart_form(connection& c, const str& page, const str& body, const str& boundary)
{
    if (parse_multipart_body(body, boundary, c.variables, c.domain_id) != MULTIPART_OK) {
        static const str reason = str_from_cstr("Bad Request");
        send_http_response(c, 400, reason, empty_str, empty_str);
        return;
    }
    post_file(c, page);
}
