// MIME multipart builders and splitter.
#include "formats/mime.h"

#include "core/lists.h"

// Builds multipart bodies by appending to one growing text, and cuts such a body apart again by
// searching it for the boundary. The builders keep nothing between calls, so the order of the
// calls is the order of the bytes. The splitter does not take out the dots that line mode puts in.
str make_mime_boundary()
{
    return str_from_cstr("b-") + random_alnum(26);
}

void mime_boundary_line(str& out, const str& boundary)
{
    append_bytes(out, "--", 2);
    append(out, boundary);
    append_bytes(out, "\r\n", 2);
}

void mime_final_boundary(str& out, const str& boundary)
{
    append_bytes(out, "--", 2);
    append(out, boundary);
    append_bytes(out, "--\r\n", 4);
}

void mime_header_line(str& out, const str& name, const str& value)
{
    append(out, name);
    append_bytes(out, ": ", 2);
    append(out, value);
    append_bytes(out, "\r\n", 2);
}

void mime_part_header(str& out, const str& content_type, const str& content, int line_mode)
{
    append_cstr(out, "Content-Type: ");
    append(out, content_type);
    append_bytes(out, "\r\n\r\n", 4);
    if (line_mode == 0) {
        append(out, content);
    } else {
        // Dot stuffing keeps a line of content from reading as the end of
        // an SMTP DATA block (RFC 5321 4.5.2).
        const char* p = str_peek(content);
        int n = string_length(content);
        int i = 0;
        // One pass takes one line, a to i, and then its end. "x\r\r\n" gives the line "x", ended
        // by the lone CR, and then an empty line ended by CR LF.
        while (i < n) {
            int a = i;
            while (i < n && p[i] != '\r' && p[i] != '\n')
                i++;
            if (a < i && p[a] == '.')
                append_char(out, '.');
            append_bytes(out, p + a, i - a);
            append_bytes(out, "\r\n", 2);
            if (i < n && p[i] == '\r') {
                i++;
                if (i < n && p[i] == '\n')
                    i++;
            } else if (i < n) {
                i++; // LF
            }
        }
    }
    append_bytes(out, "\r\n", 2);
}

std::vector<str> split_mime_parts(const str& body, const str& boundary)
{
    std::vector<str> parts;
    if (string_is_empty(boundary))
        return parts;
    str delimiter = str_from_cstr("--") + boundary;
    int dl = string_length(delimiter);
    str text = body;
    while (!string_is_empty(text)) {
        int at = find(text, delimiter);
        if (at < 0)
            break;
        // at is 0 when the text starts with a delimiter or two delimiters follow each other, and
        // no empty part is stored then.
        if (at > 0)
            parts.push_back(str_left(text, at));
        // Cutting off the delimiter shortens text on every pass, so the loop ends.
        text = substr_from(text, at + dl);
        if (string_char_at(text, 0) == '-' && string_char_at(text, 1) == '-')
            break;
        if (string_char_at(text, 0) == '\r' && string_char_at(text, 1) == '\n')
            text = substr_from(text, 2);
    }
    return parts;
}
