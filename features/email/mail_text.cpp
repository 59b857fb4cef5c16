// HTML to readable text for the text/plain part of the notification mails.
#include "features/email/mail_text.h"

#include <cstring>

#include "core/encoding.h"

namespace {

// Tags whose content is not read: the head holds the title (already the
// subject) and the style rules.
const char* const skipped_tags[] = { "head", "style", "script", "title" };

// Tags that start or end a line (1) or a paragraph (2).
const struct {
    const char* name;
    int lines;
} block_tags[] = {
    { "p", 2 },   { "h1", 2 },  { "h2", 2 },   { "h3", 2 },   { "h4", 2 },         { "h5", 2 },
    { "h6", 2 },  { "table", 2 }, { "div", 1 }, { "tr", 1 },  { "li", 1 },         { "ul", 1 },
    { "ol", 1 },  { "hr", 1 },  { "dt", 1 },   { "dd", 1 },   { "blockquote", 1 }, { "center", 1 },
};

const struct {
    const char* name;
    // The code point written for the name. nbsp becomes a plain blank, so it merges with its
    // neighbours like other white space.
    uint32_t code;
} named_entities[] = {
    { "amp", '&' },     { "lt", '<' },       { "gt", '>' },       { "quot", '"' },    { "apos", '\'' },
    { "nbsp", ' ' },    { "copy", 0xA9 },    { "reg", 0xAE },     { "euro", 0x20AC }, { "ndash", 0x2013 },
    { "mdash", 0x2014 }, { "hellip", 0x2026 }, { "laquo", 0xAB },  { "raquo", 0xBB },  { "middot", 0xB7 },
};

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool name_is(const str& name, const char* want)
{
    return equals_cstr(name, want);
}

// Writes the code as one to four UTF-8 bytes: the lead byte takes the top bits, each further byte
// six. 0x20AC becomes E2 82 AC. Callers pass at most 0x10FFFF and no surrogates.
str utf8_of(uint32_t code)
{
    str out;
    if (code < 0x80) {
        append_char(out, static_cast<uint8_t>(code));
    } else if (code < 0x800) {
        append_char(out, static_cast<uint8_t>(0xC0 | (code >> 6)));
        append_char(out, static_cast<uint8_t>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        append_char(out, static_cast<uint8_t>(0xE0 | (code >> 12)));
        append_char(out, static_cast<uint8_t>(0x80 | ((code >> 6) & 0x3F)));
        append_char(out, static_cast<uint8_t>(0x80 | (code & 0x3F)));
    } else {
        append_char(out, static_cast<uint8_t>(0xF0 | (code >> 18)));
        append_char(out, static_cast<uint8_t>(0x80 | ((code >> 12) & 0x3F)));
        append_char(out, static_cast<uint8_t>(0x80 | ((code >> 6) & 0x3F)));
        append_char(out, static_cast<uint8_t>(0x80 | (code & 0x3F)));
    }
    return out;
}

// The entity at p[0] == '&' (at most n bytes): its text and length, or
// false when it is none we know (then "&" is kept as it is).
bool decode_entity(const char* p, int n, str& text, int& length)
{
    int end = 1;
    // The ";" may stand at index 12 at the latest, so a name has at most 11 bytes and a lone "&"
    // in long text costs little. "&;" is refused by the test for end < 2.
    while (end < n && end < 12 && p[end] != ';')
        end++;
    if (end >= n || p[end] != ';' || end < 2)
        return false;
    length = end + 1;
    if (p[1] == '#') {
        uint32_t code = 0;
        bool hex = end > 2 && (p[2] == 'x' || p[2] == 'X');
        int digits = 0;
        for (int i = hex ? 3 : 2; i < end; i++) {
            char c = lower(p[i]);
            uint32_t d;
            if (c >= '0' && c <= '9')
                d = static_cast<uint32_t>(c - '0');
            else if (hex && c >= 'a' && c <= 'f')
                d = static_cast<uint32_t>(c - 'a' + 10);
            else
                return false;
            // The limit is tested after each digit: code is at most 0x10FFFF before the
            // multiplication, so even 16 times that fits in 32 bits and a long number cannot wrap
            // round.
            code = code * (hex ? 16 : 10) + d;
            if (code > 0x10FFFF)
                return false;
            digits++;
        }
        // Surrogates and NUL are no characters a text may hold.
        if (digits == 0 || code == 0 || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        text = utf8_of(code);
        return true;
    }
    str name = str_from_bytes(p + 1, end - 1);
    for (const auto& e : named_entities) {
        if (equals_cstr(name, e.name)) {
            text = utf8_of(e.code);
            return true;
        }
    }
    return false;
}

str decode_entities(const char* p, int n)
{
    str out;
    for (int i = 0; i < n; i++) {
        str text;
        int length = 0;
        if (p[i] == '&' && decode_entity(p + i, n - i, text, length)) {
            append(out, text);
            // One less than the entity's length, as the loop adds the last one. The decoded text
            // is not read again: "&amp;lt;" gives "&lt;".
            i += length - 1;
        } else {
            append_char(out, static_cast<uint8_t>(p[i]));
        }
    }
    return out;
}

// The value of attribute name in the tag's inside (after its name),
// entities decoded; empty when absent.
str attribute(const char* p, int n, const char* name)
{
    int want = static_cast<int>(strlen(name));
    int i = 0;
    // Walks the attributes one after the other and skips the values of the others whole, so
    // "href=" inside a quoted title is not taken for the attribute. The first match with a value
    // wins.
    while (i < n) {
        while (i < n && (is_blank(p[i]) || p[i] == '/'))
            i++;
        int start = i;
        while (i < n && !is_blank(p[i]) && p[i] != '=' && p[i] != '/')
            i++;
        // The wanted name must be given in lower case; only the tag's side is lowered.
        bool match = i - start == want;
        for (int k = 0; match && k < want; k++)
            match = lower(p[start + k]) == name[k];
        while (i < n && is_blank(p[i]))
            i++;
        if (i >= n || p[i] != '=') {
            if (i == start)
                i++;
            continue;
        }
        i++;
        while (i < n && is_blank(p[i]))
            i++;
        int value_start = i, value_end;
        if (i < n && (p[i] == '"' || p[i] == '\'')) {
            char quote = p[i];
            value_start = ++i;
            while (i < n && p[i] != quote)
                i++;
            value_end = i;
            if (i < n)
                i++;
        } else {
            // An unquoted value ends at a blank only, so the slashes of a URL stay in it.
            while (i < n && !is_blank(p[i]))
                i++;
            value_end = i;
        }
        if (match)
            return decode_entities(p + value_start, value_end - value_start);
    }
    return str();
}

// Collapses white space by owing blanks and line ends and writing them only before the next
// visible byte; the text therefore has none at its start or end.
struct text_writer {
    str out;
    int breaks = 0;      // line ends owed before the next text
    int gap = 0;         // blanks owed before the next text on this line
    // Stays false after line_break until text() has written the line ends, so code that asks where
    // the next text will stand must look at breaks too.
    bool line_start = true;

    void text(const str& t)
    {
        const char* p = str_peek(t);
        int n = string_length(t);
        for (int i = 0; i < n; i++) {
            if (is_blank(p[i])) {
                // Sets 1 only when nothing is owed, so the 2 set between table cells survives the
                // white space around them.
                if (!line_start && gap == 0)
                    gap = 1;
                continue;
            }
            if (breaks > 0 && string_length(out) > 0) {
                for (int k = 0; k < breaks; k++)
                    append_bytes(out, "\r\n", 2);
                line_start = true;
            }
            breaks = 0;
            if (!line_start)
                for (int k = 0; k < gap; k++)
                    append_char(out, ' ');
            gap = 0;
            append_char(out, static_cast<uint8_t>(p[i]));
            line_start = false;
        }
    }
    void line_break(int lines)
    {
        // Block edges in a row share their line end: the widest wins.
        if (string_length(out) > 0 && lines > breaks)
            breaks = lines;
        gap = 0;
    }
    // A hard <br>: a second one in a row gives an empty line.
    void hard_break()
    {
        if (string_length(out) == 0)
            return;
        // At most two, so three br tags in a row still leave one empty line.
        breaks = breaks + 1 > 2 ? 2 : breaks + 1;
        gap = 0;
    }
};

} // namespace

str html_mail_text(const str& html)
{
    const char* p = str_peek(html);
    int n = string_length(html);
    text_writer w;
    str skip_until;    // the closing tag that ends skipped content
    str link;          // the address of the open link
    int link_start = -1;
    bool row_has_cell = false;
    int i = 0;
    // Each turn writes the text before one "<" and then handles that tag, leaving i after its ">".
    while (i < n) {
        int open = i;
        while (open < n && p[open] != '<')
            open++;
        if (open > i && string_is_empty(skip_until))
            w.text(decode_entities(p + i, open - i));
        if (open >= n)
            break;
        // A comment runs to "-->", whatever it holds.
        if (open + 3 < n && p[open + 1] == '!' && p[open + 2] == '-' && p[open + 3] == '-') {
            // Comments are passed over inside skipped content too, so a closing style tag in one
            // does not end the skipping. Without "-->" i lands beyond n and reading ends.
            int end = open + 4;
            while (end + 2 < n && !(p[end] == '-' && p[end + 1] == '-' && p[end + 2] == '>'))
                end++;
            i = end + 3;
            continue;
        }
        int close = open + 1;
        char quote = 0;
        // A ">" inside quotes belongs to an attribute value and does not close the tag.
        while (close < n && (quote != 0 || p[close] != '>')) {
            if (quote != 0 && p[close] == quote)
                quote = 0;
            else if (quote == 0 && (p[close] == '"' || p[close] == '\''))
                quote = p[close];
            close++;
        }
        // An unfinished tag at the end is dropped with all that follows.
        if (close >= n)
            break;
        int k = open + 1;
        bool end_tag = k < close && p[k] == '/';
        if (end_tag)
            k++;
        str name;
        while (k < close && !is_blank(p[k]) && p[k] != '/' && p[k] != '>')
            append_char(name, static_cast<uint8_t>(lower(p[k++])));
        const char* inside = p + k;
        int inside_length = close - k;
        i = close + 1;

        if (!string_is_empty(skip_until)) {
            // Only the tag that began the skipping ends it: with "head" set, a closing title or
            // style inside changes nothing.
            if (end_tag && equals(name, skip_until))
                str_clear(skip_until);
            continue;
        }
        bool skipped = false;
        for (const char* s : skipped_tags)
            skipped = skipped || name_is(name, s);
        if (skipped) {
            // A self-closed tag has no content to skip; skipping for it would run on to some later
            // closing tag.
            if (!end_tag && !(inside_length > 0 && inside[inside_length - 1] == '/'))
                skip_until = name;
            continue;
        }
        if (name_is(name, "br")) {
            w.hard_break();
            continue;
        }
        for (const auto& b : block_tags) {
            if (name_is(name, b.name)) {
                w.line_break(b.lines);
                if (name_is(name, "tr"))
                    row_has_cell = false;
                // The blank after the dash is owed, not written, so an empty item leaves no
                // trailing blank.
                if (name_is(name, "li") && !end_tag)
                    w.text(str_from_cstr("- "));
            }
        }
        if ((name_is(name, "td") || name_is(name, "th")) && !end_tag) {
            // From the second cell of a row on, two blanks are owed, so cells A and B stand two
            // blanks apart on one line. This does not apply when a line end is pending, as after a
            // paragraph inside a cell.
            if (row_has_cell && !w.line_start && w.breaks == 0)
                w.gap = 2;
            row_has_cell = true;
        } else if (name_is(name, "img") && !end_tag) {
            w.text(attribute(inside, inside_length, "alt"));
        } else if (name_is(name, "a")) {
            if (!end_tag) {
                link = attribute(inside, inside_length, "href");
                // Where the link's text will begin in the output; the closing tag cuts its label
                // from here.
                link_start = string_length(w.out);
            } else if (link_start >= 0) {
                str shown = link;
                if (string_length(shown) > 7 && equals_nocase_cstr(str_left(shown, 7), "mailto:"))
                    shown = substr_from(shown, 7);
                str label = substr_from(w.out, link_start);
                // An address is added only when it tells something new: not when it is empty,
                // points inside the page with "#", or already stands in the label.
                bool useful = !string_is_empty(shown) && string_char_at(shown, 0) != '#' &&
                              find(label, shown) < 0;
                if (useful) {
                    str wrapped = str_from_cstr(string_length(label) > 0 ? " <" : "<");
                    append(wrapped, shown);
                    append_char(wrapped, '>');
                    w.text(wrapped);
                }
                // A second closing tag then finds no open link and writes nothing.
                link_start = -1;
                str_clear(link);
            }
        }
    }
    return w.out;
}
