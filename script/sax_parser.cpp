// The state machine of the script SAX parser (see sax_parser.h).
//
// States: 0 before content, 1 text, 2 entity in text, 3 after "<", 4 markup
// declaration, 5 quoted in it, 6 DOCTYPE, 7 quoted in it, 8 internal subset,
// 9 quoted in it, 10 unused, 11 comment, 12 after "-", 13 after "--",
// 14 CDATA, 15 after "]", 16 after "]]", 17 instruction target, 18 its body,
// 19 after "?", 20 tag name, 21 after "/" in a tag, 22 in a tag, 23 attribute
// name, 24 after name and blank, 25 after "=", 26 quoted value, 27 after it,
// 28 unquoted value, 29 entity in quoted value, 30 entity in unquoted value,
// 31 closing tag name, 32 after it.
#include "script/sax_parser.h"

#include "duktape.h"
#include "script/natives.h"
#include "script/values.h"

// Byte classes for the machine, ASCII throughout: a byte from 0x80 up belongs to none of them.
// Such bytes pass unchanged through text and attribute values but neither start nor continue a
// name.
static bool is_blank(int c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
static bool is_quote(int c) { return c == '"' || c == '\''; }
static bool is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
static bool is_name_start(int c) { return c == ':' || c == '_' || is_letter(c); }
static bool is_name_char(int c) { return is_name_start(c) || c == '-' || c == '.' || (c >= '0' && c <= '9'); }
// Wide enough for names like amp and references like #x41. It checks single bytes only; whether
// the whole makes sense is decided in sax_entity_value().
static bool is_entity_char(int c) { return c == '#' || (c >= '0' && c <= '9') || is_letter(c); }

// --- events --------------------------------------------------------------------

// handler(name, values...) in protected mode; what it returns or throws is
// dropped, and a handler that is no function loses the event.
static void emit_values(sax_parser& p, const char* event, const str* values, int count)
{
    duk_context* ctx = p.ctx;
    // p.handler is a stack index in p.ctx, and the slot must hold the function for as long as the
    // parse runs.
    if (ctx == nullptr || !duk_is_function(ctx, p.handler))
        return;
    duk_dup(ctx, p.handler);
    duk_push_string(ctx, event);
    for (int i = 0; i < count; i++)
        js_push_str(ctx, values[i]);
    // The event name counts as an argument too, hence count + 1. Returned value or error, exactly
    // one item is left, and popping it keeps the stack level between events.
    duk_pcall(ctx, count + 1);
    duk_pop(ctx);
}

// Hands over the text gathered so far, if there is any. Entities are decoded into the same string,
// so "a", an ampersand entity and "b" arrive as one ontext event with "a&b".
static void flush_text(sax_parser& p)
{
    if (string_is_empty(p.text_node))
        return;
    str text = p.text_node;
    str_clear(p.text_node);
    emit_values(p, "ontext", &text, 1);
}

// Every event but ontext goes through here, so pending text is reported first and the handler sees
// things in document order. The values must not refer to p.text_node, which the flush empties.
static void emit(sax_parser& p, const char* event, const str* values = nullptr, int count = 0)
{
    flush_text(p);
    emit_values(p, event, values, count);
}

static void emit1(sax_parser& p, const char* event, const str& value)
{
    emit(p, event, &value, 1);
}

// Reports the attribute and clears both halves, so the next one starts empty. It runs while the
// tag is still being read, which means onattribute events come before the onopentag they belong
// to.
static void emit_attribute(sax_parser& p)
{
    const str values[2] = { p.attrib_name, p.attrib_value };
    emit(p, "onattribute", values, 2);
    str_clear(p.attrib_name);
    str_clear(p.attrib_value);
}

// Puts the element on the stack and reports it. A self-closing tag keeps its name and its state,
// because close_tag() follows at once and needs the name to find the entry just pushed.
static void open_tag(sax_parser& p, bool self_closing)
{
    p.tags.push_back(p.tag_name);
    // Stays set from here on, and together with closed_root it enables the fast text path in state
    // 1.
    p.saw_root = true;
    emit1(p, "onopentag", p.tag_name);
    if (!self_closing) {
        p.state = 1;
        str_clear(p.tag_name);
    }
    str_clear(p.attrib_name);
    str_clear(p.attrib_value);
}

// An unmatched closing tag closes every open element.
static void close_tag(sax_parser& p)
{
    if (string_is_empty(p.tag_name)) {
        append_cstr(p.text_node, "</>");
    } else {
        // Closes from the innermost element outwards until the name matches. With a, b and c open,
        // a closing b reports c, then b, and leaves a open.
        while (!p.tags.empty()) {
            // A copy, taken before the entry is popped, so the comparison and the event do not
            // depend on the stack.
            str last = p.tags.back();
            bool matched = equals(last, p.tag_name);
            emit1(p, "onclosetag", last);
            p.tags.pop_back();
            if (matched)
                break;
        }
        // Also true when a closing tag arrives with nothing open. Text is then gathered byte by
        // byte again, with the same result.
        if (p.tags.empty())
            p.closed_root = true;
        str_clear(p.tag_name);
        str_clear(p.attrib_value);
        str_clear(p.attrib_name);
    }
    p.state = 1;
}

// --- entities ------------------------------------------------------------------

static void append_utf8(str& out, uint32_t c)
{
    // Picks the length by range: 0xe9 becomes c3 a9, and 0x20ac becomes e2 82 ac. Nothing is
    // checked here; character_reference() has already ruled out surrogates and values past
    // 0x10ffff.
    if (c < 0x80) {
        append_char(out, static_cast<uint8_t>(c));
    } else if (c < 0x800) {
        append_char(out, static_cast<uint8_t>(0xc0 | (c >> 6)));
        append_char(out, static_cast<uint8_t>(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
        append_char(out, static_cast<uint8_t>(0xe0 | (c >> 12)));
        append_char(out, static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3f)));
        append_char(out, static_cast<uint8_t>(0x80 | (c & 0x3f)));
    } else {
        append_char(out, static_cast<uint8_t>(0xf0 | (c >> 18)));
        append_char(out, static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3f)));
        append_char(out, static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3f)));
        append_char(out, static_cast<uint8_t>(0x80 | (c & 0x3f)));
    }
}

// "#NN" or "#xHH": the code point, or -1 when it is none (no digits, a
// stray byte, past U+10FFFF, a surrogate).
static int64_t character_reference(const str& name)
{
    int n = string_length(name);
    if (n < 2 || string_char_at(name, 0) != '#')
        return -1;
    bool hex = string_char_at(name, 1) == 'x' || string_char_at(name, 1) == 'X';
    int start = hex ? 2 : 1;
    // A "#x" without digits is no reference.
    if (start >= n)
        return -1;
    int64_t value = 0;
    for (int i = start; i < n; i++) {
        int c = string_char_at(name, i);
        int digit = c >= '0' && c <= '9' ? c - '0'
                    : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                   : -1;
        if (digit < 0)
            return -1;
        // For "#x41" the value goes 4, then 4 * 16 + 1 = 65; "#65" reaches the same number in
        // tens.
        value = value * (hex ? 16 : 10) + digit;
        // Checked after each digit, so even an endless row of digits stops long before value could
        // overflow.
        if (value > 0x10ffff)
            return -1;
    }
    if (value >= 0xd800 && value <= 0xdfff)
        return -1;
    return value;
}

// Decodes the name between the ampersand and the semicolon: the five predefined names first, then
// numeric references.
str sax_entity_value(const str& name)
{
    static const struct {
        const char* name;
        const char* text;
    } named[] = { { "amp", "&" }, { "gt", ">" }, { "lt", "<" }, { "quot", "\"" }, { "apos", "'" } };
    for (const auto& e : named)
        if (equals_cstr(name, e.name))
            return str_from_cstr(e.text);
    int64_t code = character_reference(name);
    str out;
    if (code >= 0) {
        append_utf8(out, static_cast<uint32_t>(code));
        return out;
    }
    // An unknown or invalid name is put back as it was written, so nbsp comes out as "&nbsp;" and
    // no input is lost.
    append_char(out, '&');
    append(out, name);
    append_char(out, ';');
    return out;
}

// Replaces the five characters that have predefined entities. It does not look for entities
// already there, so escaping a text twice changes its ampersands twice.
str sax_escape_text(const str& text)
{
    str out;
    bool changed = false;
    for (int i = 0; i < string_length(text); i++) {
        int c = string_char_at(text, i);
        const char* entity = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;"
                             : c == '"' ? "&quot;" : c == '\'' ? "&apos;" : nullptr;
        if (entity != nullptr) {
            append_cstr(out, entity);
            changed = true;
        } else {
            append_char(out, static_cast<uint8_t>(c));
        }
    }
    // Text without such characters goes back as the string that came in.
    return changed ? out : text;
}

// Takes one byte of an entity in any of the three entity states. The name builds up in p.entity,
// which is part of the saved state, so an entity may be split between two chunks.
static void entity_byte(sax_parser& p, int c, int return_state)
{
    p.return_state = return_state;
    p.entity_state = p.state;
    // State 2 decodes into the text, states 29 and 30 into the attribute value. The choice needs
    // p.state as it was on entry, before it changes below.
    str& target = p.entity_state == 2 ? p.text_node : p.attrib_value;
    if (c == ';') {
        append(target, sax_entity_value(p.entity));
        str_clear(p.entity);
        p.state = p.return_state;
    } else if (is_entity_char(c)) {
        append_char(p.entity, static_cast<uint8_t>(c));
    } else {
        // It was no entity after all: the ampersand, the bytes gathered so far and this byte go
        // back as they were. In "a & b" the blank after the ampersand ends up here.
        append_char(target, '&');
        append(target, p.entity);
        append_char(target, static_cast<uint8_t>(c));
        str_clear(p.entity);
        p.state = p.return_state;
    }
}

// --- the machine ---------------------------------------------------------------

static bool upper_equals(const str& text, const char* want)
{
    // Compares without regard to ASCII case. Only text is folded, so want must be given in
    // capitals.
    int n = string_length(text);
    if (n != static_cast<int>(strlen(want)))
        return false;
    for (int i = 0; i < n; i++) {
        int c = string_char_at(text, i);
        if (c >= 'a' && c <= 'z')
            c -= 32;
        if (c != want[i])
            return false;
    }
    return true;
}

// Feeds the chunk through the machine byte by byte. All progress is kept in p, so a chunk may end
// anywhere, inside a name or an entity too, and the next call carries on. Text still pending at
// the end is not reported here but waits in p.text_node.
void sax_parse(sax_parser& p, const str& chunk)
{
    const uint8_t* bytes = str_data(chunk);
    int n = string_length(chunk);
    for (int i = 0; i < n; i++) {
        int c = bytes[i];
        uint8_t b = static_cast<uint8_t>(c);
        switch (p.state) {
        // Blanks before the first content are dropped; the first other byte starts the text.
        case 0:
            if (c == '<')
                p.state = 3;
            else if (!is_blank(c))
                p.text_node = str_from_bytes(&b, 1), p.state = 1;
            break;
        case 1:
            if (c == '<') {
                p.state = 3;
            } else if (c == '&') {
                p.state = 2;
            } else if (p.saw_root && !p.closed_root) {
                // Inside the root a run of plain text goes in one step.
                int end = i + 1;
                // Stops at the two bytes that mean something in text, or at the end of the chunk.
                while (end < n && bytes[end] != '<' && bytes[end] != '&')
                    end++;
                append_bytes(p.text_node, bytes + i, end - i);
                // One less than end, because the loop's own i++ moves on to the byte that stopped
                // the run.
                i = end - 1;
            } else {
                append_char(p.text_node, b);
            }
            break;
        case 2:
            entity_byte(p, c, 1);
            break;
        case 3:
            if (c == '!') {
                str_clear(p.sgml_decl);
                p.state = 4;
            } else if (is_blank(c)) {
            } else if (is_name_start(c)) {
                // The byte just read is the name's first, so the name starts with it rather than
                // empty.
                p.tag_name = str_from_bytes(&b, 1);
                p.state = 20;
            } else if (c == '/') {
                str_clear(p.tag_name);
                p.state = 31;
            } else if (c == '?') {
                str_clear(p.proc_inst_name);
                str_clear(p.proc_inst_body);
                p.state = 17;
            } else {
                // Not markup: the bracket held back by state 3 returns to the text together with
                // this byte, so "1<2" stays as it is.
                append_char(p.text_node, '<');
                append_char(p.text_node, b);
                p.state = 1;
            }
            break;
        case 4: {
            // Tests the declaration with the new byte added, before storing it, so the byte that
            // completes a keyword picks the state at once and is not taken as content. "[CDATA["
            // is recognised at its second bracket, a comment at its second dash.
            str next = p.sgml_decl;
            append_char(next, b);
            if (upper_equals(next, "[CDATA[")) {
                // Reports the opening before any content, which also flushes the text in front of
                // the section.
                emit(p, "onopencdata");
                str_clear(p.sgml_decl);
                str_clear(p.cdata);
                p.state = 14;
            } else if (equals_cstr(next, "--")) {
                str_clear(p.comment);
                str_clear(p.sgml_decl);
                p.state = 11;
            } else if (upper_equals(next, "DOCTYPE")) {
                p.state = 6;
            } else if (c == '>') {
                // Uses the stored text, without the closing bracket that is in next.
                emit1(p, "onsgmldeclaration", p.sgml_decl);
                str_clear(p.sgml_decl);
                p.state = 1;
            } else if (is_quote(c)) {
                p.sgml_decl = next;
                // Remembers which quote opened the string, so state 5 lets the other kind, and a
                // closing bracket, pass as plain bytes.
                p.q = b;
                p.state = 5;
            } else {
                p.sgml_decl = next;
            }
            break;
        }
        case 5:
            // The closing quote is stored as well, since the declaration is reported as written.
            append_char(p.sgml_decl, b);
            if (p.q != 0 && b == p.q) {
                p.q = 0;
                p.state = 4;
            }
            break;
        case 6:
            if (c == '>') {
                // The text is everything after the keyword, its leading blank included: a plain
                // html doctype is reported as " html".
                emit1(p, "ondoctype", p.doctype);
                p.state = 1;
            } else {
                append_char(p.doctype, b);
                // In the internal subset and in quotes a closing bracket does not end the DOCTYPE.
                // States 7 and 9 differ only in where they return to, 6 or 8.
                if (c == '[')
                    p.state = 8;
                else if (is_quote(c))
                    p.q = b, p.state = 7;
            }
            break;
        case 7:
            append_char(p.doctype, b);
            if (b == p.q)
                p.q = 0, p.state = 6;
            break;
        case 8:
            append_char(p.doctype, b);
            if (c == ']')
                p.state = 6;
            else if (is_quote(c))
                p.q = b, p.state = 9;
            break;
        case 9:
            append_char(p.doctype, b);
            if (b == p.q)
                p.q = 0, p.state = 8;
            break;
        case 11:
            if (c == '-')
                p.state = 12;
            else
                append_char(p.comment, b);
            break;
        case 12:
            if (c == '-') {
                // The comment is reported at its second dash, before the closing bracket is seen.
                // An empty comment gives no event.
                if (!string_is_empty(p.comment))
                    emit1(p, "oncomment", p.comment);
                str_clear(p.comment);
                p.state = 13;
            } else {
                // A single dash belongs to the comment, so the one held back is stored before this
                // byte.
                append_char(p.comment, '-');
                append_char(p.comment, b);
                p.state = 11;
            }
            break;
        case 13:
            if (c == '>') {
                p.state = 1;
            } else {
                append_cstr(p.comment, "--");
                append_char(p.comment, b);
                p.state = 11;
            }
            break;
        case 14:
            if (c == ']')
                p.state = 15;
            else
                append_char(p.cdata, b);
            break;
        case 15:
            if (c == ']') {
                p.state = 16;
            } else {
                // The bracket held back by state 15 was content after all.
                append_char(p.cdata, ']');
                append_char(p.cdata, b);
                p.state = 14;
            }
            break;
        case 16:
            if (c == '>') {
                // An empty section gives the opening and the closing event with no oncdata between
                // them.
                if (!string_is_empty(p.cdata))
                    emit1(p, "oncdata", p.cdata);
                emit(p, "onclosecdata");
                str_clear(p.cdata);
                p.state = 1;
            } else if (c == ']') {
                // Of three or more brackets in a row only the last two can belong to the end mark.
                // Content "x]" arrives as "x]]]" and the closing bracket: the third "]" moves one
                // into the data and the state stays.
                append_char(p.cdata, ']');
            } else {
                append_cstr(p.cdata, "]]");
                append_char(p.cdata, b);
                p.state = 14;
            }
            break;
        case 17:
            if (c == '?')
                p.state = 19;
            else if (is_blank(c))
                p.state = 18;
            else
                append_char(p.proc_inst_name, b);
            break;
        case 18:
            // Blanks between the target and its body are skipped; once the body has begun they are
            // kept.
            if (is_blank(c) && string_is_empty(p.proc_inst_body)) {
            } else if (c == '?') {
                p.state = 19;
            } else {
                append_char(p.proc_inst_body, b);
            }
            break;
        case 19:
            if (c == '>') {
                const str values[2] = { p.proc_inst_name, p.proc_inst_body };
                emit(p, "onprocessinginstruction", values, 2);
                str_clear(p.proc_inst_name);
                str_clear(p.proc_inst_body);
                p.state = 1;
            } else {
                // A question mark that ends nothing is part of the body.
                append_char(p.proc_inst_body, '?');
                append_char(p.proc_inst_body, b);
                p.state = 18;
            }
            break;
        case 20:
            // Any byte that is neither a name character, a closing bracket nor a slash ends the
            // name, a blank being the usual one.
            if (is_name_char(c))
                append_char(p.tag_name, b);
            else if (c == '>')
                open_tag(p, false);
            else if (c == '/')
                p.state = 21;
            else
                p.state = 22;
            break;
        case 21:
            if (c == '>') {
                // A self-closing tag reports both events. The order matters: open_tag() pushes the
                // name that close_tag() then finds on top, and close_tag() is what sets the state
                // back to 1.
                open_tag(p, true);
                close_tag(p);
            } else {
                p.state = 22;
            }
            break;
        case 22:
            if (c == '>') {
                open_tag(p, false);
            } else if (c == '/') {
                p.state = 21;
            } else if (is_name_start(c)) {
                // Bytes that cannot start a name are passed over, so stray characters between
                // attributes are ignored.
                p.attrib_name = str_from_bytes(&b, 1);
                str_clear(p.attrib_value);
                p.state = 23;
            }
            break;
        case 23:
            if (c == '=') {
                p.state = 25;
            } else if (c == '>') {
                // An attribute that runs straight into the end of the tag takes its own name as
                // its value: checked is reported as checked, "checked".
                p.attrib_value = p.attrib_name;
                emit_attribute(p);
                open_tag(p, false);
            } else if (is_blank(c)) {
                p.state = 24;
            } else if (is_name_char(c)) {
                append_char(p.attrib_name, b);
            }
            break;
        case 24:
            if (c == '=') {
                p.state = 25;
            } else if (is_blank(c)) {
            } else {
                // The name was followed by a blank and then by no equals sign, so the attribute is
                // reported with an empty value. The byte in hand may end the tag or start the next
                // name, and so it is looked at again below.
                str_clear(p.attrib_value);
                emit_attribute(p);
                if (c == '>') {
                    open_tag(p, false);
                } else if (is_name_start(c)) {
                    p.attrib_name = str_from_bytes(&b, 1);
                    p.state = 23;
                } else {
                    p.state = 22;
                }
            }
            break;
        case 25:
            if (is_blank(c)) {
            } else if (is_quote(c)) {
                p.q = b;
                p.state = 26;
            } else {
                // No quote, so this byte already belongs to the value.
                p.attrib_value = str_from_bytes(&b, 1);
                p.state = 28;
            }
            break;
        case 26:
            // Only the same kind of quote ends the value; brackets, blanks and the other quote are
            // part of it.
            if (b == p.q) {
                // Must come before the state moves on, since the next attribute overwrites the
                // name and value.
                emit_attribute(p);
                p.q = 0;
                p.state = 27;
            } else if (c == '&') {
                p.state = 29;
            } else {
                append_char(p.attrib_value, b);
            }
            break;
        case 27:
            if (is_blank(c)) {
                p.state = 22;
            } else if (c == '>') {
                open_tag(p, false);
            } else if (c == '/') {
                p.state = 21;
            } else if (is_name_start(c)) {
                // The next attribute may follow the closing quote without a blank.
                p.attrib_name = str_from_bytes(&b, 1);
                str_clear(p.attrib_value);
                p.state = 23;
            }
            break;
        case 28:
            // A slash is no end mark here. With href=x/ right before the closing bracket the value
            // is "x/", and the element stays open.
            if (c == '>') {
                emit_attribute(p);
                open_tag(p, false);
            } else if (is_blank(c)) {
                emit_attribute(p);
                p.state = 22;
            } else if (c == '&') {
                p.state = 30;
            } else {
                append_char(p.attrib_value, b);
            }
            break;
        case 29:
            // The number is the state to go back to once the entity ends, here the quoted value
            // and below the unquoted one.
            entity_byte(p, c, 26);
            break;
        case 30:
            entity_byte(p, c, 28);
            break;
        case 31:
            // Until the name has begun, any byte that cannot start one is skipped, the closing
            // bracket included.
            if (string_is_empty(p.tag_name)) {
                if (is_name_start(c))
                    p.tag_name = str_from_bytes(&b, 1);
            } else if (c == '>') {
                close_tag(p);
            } else if (is_name_char(c)) {
                append_char(p.tag_name, b);
            } else {
                p.state = 32;
            }
            break;
        case 32:
            // Whatever stands between the name and the closing bracket is ignored.
            if (c == '>')
                close_tag(p);
            break;
        default:
            break; // 10 and unknown numbers ignore their bytes
        }
    }
}

// --- the state object ----------------------------------------------------------

static const struct {
    // The property name in the script's state object, paired with its member. Reading and writing
    // both walk this table, so a text field added here is carried in both directions.
    const char* name;
    str sax_parser::*field;
} text_fields[] = {
    { "textNode", &sax_parser::text_node }, { "sgmlDecl", &sax_parser::sgml_decl },
    { "tagName", &sax_parser::tag_name }, { "procInstName", &sax_parser::proc_inst_name },
    { "procInstBody", &sax_parser::proc_inst_body }, { "cdata", &sax_parser::cdata },
    { "comment", &sax_parser::comment }, { "doctype", &sax_parser::doctype },
    { "attribName", &sax_parser::attrib_name }, { "attribValue", &sax_parser::attrib_value },
    { "entity", &sax_parser::entity },
};

// Fills p from a state object given by a script. A missing property leaves the member as it was,
// and a value that is no object changes nothing, so a script can start with an empty state. The
// tags are appended, which means p.tags has to be empty on entry.
void sax_read_state(duk_context* ctx, int index, sax_parser& p)
{
    if (!duk_is_object(ctx, index))
        return;
    // The reads below push values, which would shift a negative index, so it is made absolute
    // first.
    index = duk_normalize_index(ctx, index);
    if (duk_has_prop_string(ctx, index, "state"))
        p.state = js_get_prop_int(ctx, index, "state", 0);
    for (const auto& f : text_fields)
        if (duk_has_prop_string(ctx, index, f.name))
            p.*f.field = js_get_prop_string(ctx, index, f.name);
    if (duk_has_prop_string(ctx, index, "returnState"))
        p.return_state = js_get_prop_int(ctx, index, "returnState", 0);
    if (duk_has_prop_string(ctx, index, "entityState"))
        p.entity_state = js_get_prop_int(ctx, index, "entityState", 0);
    p.saw_root = js_get_prop_bool(ctx, index, "sawRoot", false);
    p.closed_root = js_get_prop_bool(ctx, index, "closedRoot", false);
    if (duk_has_prop_string(ctx, index, "q"))
        p.q = static_cast<uint8_t>(js_get_prop_int(ctx, index, "q", 0));
    // Pushes a value even when there are no tags, and the pop at the end matches it in either
    // case.
    duk_get_prop_string(ctx, index, "tags");
    if (duk_is_array(ctx, -1)) {
        duk_size_t count = duk_get_length(ctx, -1);
        for (duk_size_t i = 0; i < count; i++) {
            duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(i));
            p.tags.push_back(js_get_string(ctx, -1));
            duk_pop(ctx);
        }
    }
    duk_pop(ctx);
}

// Leaves a new object on top of the stack with the same property names that sax_read_state() looks
// for. The two must change together, or a parse split over several chunks would lose part of its
// state.
void sax_write_state(duk_context* ctx, const sax_parser& p)
{
    duk_push_object(ctx);
    js_put_prop_int_cname(ctx, -1, "state", p.state);
    for (const auto& f : text_fields)
        js_put_prop_string(ctx, -1, f.name, p.*f.field);
    js_put_prop_int_cname(ctx, -1, "returnState", p.return_state);
    js_put_prop_int_cname(ctx, -1, "entityState", p.entity_state);
    js_put_prop_bool_cname(ctx, -1, "sawRoot", p.saw_root);
    js_put_prop_bool_cname(ctx, -1, "closedRoot", p.closed_root);
    js_put_prop_int_cname(ctx, -1, "q", p.q);
    // The array now lies above the object, hence -2 on the next line.
    js_push_str_array(ctx, p.tags);
    duk_put_prop_string(ctx, -2, "tags");
}

// Called with the state, the chunk and the handler. The parser lives for one call only: the script
// gets a new state object back, passes it in with the next chunk, and keeps its old one unchanged.
duk_ret_t js_natives::saxWrite(duk_context* ctx)
{
    // Refuses a chunk that is no string before any parser state is built.
    duk_require_string(ctx, 1);
    sax_parser p;
    sax_read_state(ctx, 0, p);
    p.ctx = ctx;
    // An absolute index, so it still points at the third argument while events push and pop above
    // it.
    p.handler = 2;
    sax_parse(p, js_get_string(ctx, 1));
    sax_write_state(ctx, p);
    return 1;
}
