// The strict check of a whole XML document.
#include "formats/xml_wellformed.h"

#include <cstring>
#include <vector>

namespace {

// The read position that the checks below pass along: a check tests the bytes at i and moves i
// past what it accepted. The bytes are unsigned so that those from 0x80 up compare as large
// values, not negative ones.
struct cursor {
    const unsigned char* p;
    int n;
    int i = 0;
    // Null means no failure so far, which fail() relies on.
    const char* reason = nullptr;
    int at = 0; // offset of the error
};

bool fail(cursor& c, const char* reason, int at)
{
    // The first error wins, as a later one may only follow from it. The result is false in both
    // cases, so a caller can return it directly.
    if (c.reason == nullptr) {
        c.reason = reason;
        c.at = at;
    }
    return false;
}

bool is_blank(unsigned char b) { return b == ' ' || b == '\t' || b == '\r' || b == '\n'; }

bool is_name_start(unsigned char b)
{
    // Bytes from 0x80 up pass without decoding, so a multi-byte UTF-8 letter is taken whole as
    // part of a name.
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_' || b == ':' || b >= 0x80;
}

bool is_name_byte(unsigned char b)
{
    return is_name_start(b) || (b >= '0' && b <= '9') || b == '-' || b == '.';
}

void skip_blanks(cursor& c)
{
    while (c.i < c.n && is_blank(c.p[c.i]))
        c.i++;
}

bool starts(const cursor& c, const char* s)
{
    int k = static_cast<int>(strlen(s));
    // The remaining length is tested first, which keeps memcmp inside the text.
    return c.n - c.i >= k && memcmp(c.p + c.i, s, static_cast<size_t>(k)) == 0;
}

// Moves past the next occurrence of end; false (error at start) when none.
bool skip_past(cursor& c, const char* end, const char* reason)
{
    int start = c.i;
    int k = static_cast<int>(strlen(end));
    for (int j = c.i; j + k <= c.n; j++)
        if (memcmp(c.p + j, end, static_cast<size_t>(k)) == 0) {
            c.i = j + k;
            return true;
        }
    return fail(c, reason, start);
}

// Measures the name at c.i without moving the cursor; 0 means that no name starts there. Callers
// advance by the result themselves.
int name_length(const cursor& c)
{
    if (c.i >= c.n || !is_name_start(c.p[c.i]))
        return 0;
    int j = c.i + 1;
    while (j < c.n && is_name_byte(c.p[j]))
        j++;
    return j - c.i;
}

// "&amp;" and the like, at c.i on the "&".
bool check_reference(cursor& c)
{
    int start = c.i;
    int j = c.i + 1;
    if (j < c.n && c.p[j] == '#') {
        j++;
        bool hex = j < c.n && c.p[j] == 'x';
        if (hex)
            j++;
        int digits = 0;
        while (j < c.n && ((c.p[j] >= '0' && c.p[j] <= '9') ||
                           (hex && ((c.p[j] >= 'a' && c.p[j] <= 'f') || (c.p[j] >= 'A' && c.p[j] <= 'F'))))) {
            j++;
            digits++;
        }
        // The digit loop stops at the first other byte, which has to be the semicolon. "&#x41;"
        // has two digits and passes; "&#;" has none and fails.
        if (digits == 0 || j >= c.n || c.p[j] != ';')
            return fail(c, "bad character reference", start);
        c.i = j + 1;
        return true;
    }
    // The semicolon is part of each entry, so "&amp" without it matches nothing.
    static const char* const known[] = { "amp;", "lt;", "gt;", "quot;", "apos;" };
    for (const char* k : known) {
        int len = static_cast<int>(strlen(k));
        if (c.n - j >= len && memcmp(c.p + j, k, static_cast<size_t>(len)) == 0) {
            c.i = j + len;
            return true;
        }
    }
    return fail(c, "\"&\" that starts no known entity", start);
}

// Comments, processing instructions and blanks, outside the root.
bool skip_misc(cursor& c, bool doctype_allowed)
{
    // True means only that nothing more can be skipped, which includes the end of the text. The
    // caller has to look at c.i to see what stopped the loop.
    for (;;) {
        skip_blanks(c);
        if (starts(c, "<!--")) {
            if (!skip_past(c, "-->", "comment not closed"))
                return false;
        } else if (starts(c, "<?")) {
            if (!skip_past(c, "?>", "processing instruction not closed"))
                return false;
        } else if (doctype_allowed && starts(c, "<!DOCTYPE")) {
            int start = c.i;
            // Counts open square brackets, so that a ">" within them does not end the declaration:
            // in "<!DOCTYPE a [<!ELEMENT a ANY>]>" the first ">" is met at depth 1 and the last at
            // depth 0.
            int depth = 0;
            for (; c.i < c.n; c.i++) {
                if (c.p[c.i] == '[')
                    depth++;
                else if (c.p[c.i] == ']')
                    depth--;
                else if (c.p[c.i] == '>' && depth <= 0)
                    break;
            }
            if (c.i >= c.n)
                return fail(c, "document type not closed", start);
            c.i++;
        } else {
            return true;
        }
    }
}

// A start tag at c.i ("<"); sets empty for "/>". The name goes to
// name_at/name_len.
bool check_start_tag(cursor& c, int& name_at, int& name_len, bool& empty)
{
    int start = c.i;
    c.i++;
    name_len = name_length(c);
    if (name_len == 0)
        return fail(c, "element name expected after \"<\"", start);
    name_at = c.i;
    c.i += name_len;
    for (;;) {
        // Remembered to tell whether skip_blanks moved. The test comes after those for ">" and
        // "/", which need no blank before them: "<a>" passes, while a="1"b="2" fails at the b.
        int before = c.i;
        skip_blanks(c);
        if (c.i >= c.n)
            return fail(c, "start tag not closed", start);
        if (c.p[c.i] == '>') {
            c.i++;
            empty = false;
            return true;
        }
        if (c.p[c.i] == '/') {
            if (c.i + 1 >= c.n || c.p[c.i + 1] != '>')
                return fail(c, "\">\" expected after \"/\"", c.i);
            c.i += 2;
            empty = true;
            return true;
        }
        if (c.i == before)
            return fail(c, "blank expected before an attribute", c.i);
        int attribute = name_length(c);
        if (attribute == 0)
            return fail(c, "attribute name expected", c.i);
        c.i += attribute;
        skip_blanks(c);
        if (c.i >= c.n || c.p[c.i] != '=')
            return fail(c, "\"=\" expected after an attribute name", c.i);
        c.i++;
        skip_blanks(c);
        if (c.i >= c.n || (c.p[c.i] != '"' && c.p[c.i] != '\''))
            return fail(c, "attribute value not quoted", c.i);
        unsigned char quote = c.p[c.i++];
        while (c.i < c.n && c.p[c.i] != quote) {
            if (c.p[c.i] == '<')
                return fail(c, "\"<\" in an attribute value", c.i);
            if (c.p[c.i] == '&') {
                if (!check_reference(c))
                    return false;
                // check_reference has already moved past the semicolon. Falling through to the
                // increment would lose a byte, and after "&amp;" that may be the closing quote.
                continue;
            }
            c.i++;
        }
        if (c.i >= c.n)
            return fail(c, "attribute value not closed", start);
        c.i++;
    }
}

bool check_root(cursor& c)
{
    // A name is kept as offset and length into the text, so nothing is copied.
    struct open_tag {
        int at;
        int len;
    };
    std::vector<open_tag> open;
    int name_at = 0, name_len = 0;
    bool empty = false;
    if (!check_start_tag(c, name_at, name_len, empty))
        return false;
    if (empty)
        return true;
    open.push_back({ name_at, name_len });
    // The vector holds the elements still open, innermost last. It is never empty inside the loop,
    // so back() is valid, and closing the root ends the loop with c.i just after its tag.
    while (!open.empty()) {
        if (c.i >= c.n) {
            return fail(c, "document ends before the closing tag", c.n);
        }
        unsigned char b = c.p[c.i];
        if (b == '&') {
            if (!check_reference(c))
                return false;
        } else if (b != '<') {
            // Plain text. The longer "<" forms are tested next, before the start tag, which would
            // reject them for lacking a name.
            c.i++;
        } else if (starts(c, "<!--")) {
            if (!skip_past(c, "-->", "comment not closed"))
                return false;
        } else if (starts(c, "<![CDATA[")) {
            if (!skip_past(c, "]]>", "CDATA section not closed"))
                return false;
        } else if (starts(c, "<?")) {
            if (!skip_past(c, "?>", "processing instruction not closed"))
                return false;
        } else if (starts(c, "</")) {
            int start = c.i;
            c.i += 2;
            int len = name_length(c);
            const open_tag& top = open.back();
            // Comparing lengths first makes "</a>" fail against "ab". "</>" fails too, since its
            // length is 0 and a stored name has at least one byte.
            if (len != top.len || memcmp(c.p + c.i, c.p + top.at, static_cast<size_t>(len)) != 0)
                return fail(c, "closing tag does not match the open element", start);
            c.i += len;
            skip_blanks(c);
            if (c.i >= c.n || c.p[c.i] != '>')
                return fail(c, "closing tag not closed", start);
            c.i++;
            open.pop_back();
        } else {
            if (!check_start_tag(c, name_at, name_len, empty))
                return false;
            // An empty element needs no closing tag, so "<a><b/></a>" never holds more than one
            // entry.
            if (!empty)
                open.push_back({ name_at, name_len });
        }
    }
    return true;
}

void locate(const unsigned char* p, int at, xml_check_error& err)
{
    err.line = 1;
    err.column = 1;
    for (int j = 0; j < at; j++) {
        if (p[j] == '\n') {
            err.line++;
            err.column = 1;
        } else {
            err.column++;
        }
    }
}

// Past a UTF-8 byte order mark, which some editors put in front.
int body_start(const unsigned char* p, int n)
{
    return n >= 3 && p[0] == 0xef && p[1] == 0xbb && p[2] == 0xbf ? 3 : 0;
}

} // namespace

bool xml_check_document(const str& text, xml_check_error& err)
{
    cursor c{ reinterpret_cast<const unsigned char*>(str_peek(text)), string_length(text) };
    c.i = body_start(c.p, c.n);
    bool ok = skip_misc(c, true);
    if (ok && c.i >= c.n)
        ok = fail(c, "no root element", c.i);
    else if (ok && c.p[c.i] != '<')
        ok = fail(c, "text before the root element", c.i);
    if (ok)
        ok = check_root(c);
    // With doctype_allowed false, a "<!DOCTYPE" after the root is left in place and reported as
    // content below.
    if (ok)
        ok = skip_misc(c, false);
    if (ok && c.i < c.n)
        ok = fail(c, "content after the root element", c.i);
    if (ok)
        return true;
    // err is written only on failure; a successful check leaves it as it was.
    err.reason = c.reason;
    locate(c.p, c.at, err);
    return false;
}

// Reads no further than the root's name, so a result does not mean that the document is well
// formed. The string is empty when no "<" follows the leading comments, instructions and document
// type.
str xml_root_name(const str& text)
{
    cursor c{ reinterpret_cast<const unsigned char*>(str_peek(text)), string_length(text) };
    c.i = body_start(c.p, c.n);
    if (!skip_misc(c, true) || c.i >= c.n || c.p[c.i] != '<')
        return str();
    c.i++;
    return substr(text, c.i, name_length(c));
}
