// SIP parsing natives for scripts: URIs, name-addrs and comma-separated
// route lists, as pure text functions (no PBX state).
#include "script/sip_parsing.h"

#include <map>

#include "core/lists.h"
#include "script/natives.h"
#include "script/values.h"

// Turns SIP header text into script values: small helpers decode percent escapes and quoted
// strings, and three natives build on them. A native reads its arguments from the Duktape stack,
// works on local strings, and then either pushes one result object and returns 1 or, for routes,
// appends to the script's array and returns 0. Malformed text gives empty or partial results,
// while an argument that is not a string throws. hex_value answers -1 for a non-digit, which is
// how sip_unescape recognises a bad escape.
static int hex_value(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

str sip_unescape(const str& text)
{
    str out;
    int n = string_length(text);
    for (int i = 0; i < n; i++) {
        int c = string_char_at(text, i);
        if (c != '%') {
            append_char(out, static_cast<uint8_t>(c));
            continue;
        }
        // A position past the end counts as a non-digit, so "x%2" gives "x". In "%%41" the second
        // '%' is no digit, so the first one takes '%' and '4' with it and "1" remains.
        int high = i + 1 < n ? hex_value(string_char_at(text, i + 1)) : -1;
        int low = i + 2 < n ? hex_value(string_char_at(text, i + 2)) : -1;
        if (high >= 0 && low >= 0)
            append_char(out, static_cast<uint8_t>(high * 16 + low));
        i += 2; // a bad escape goes with the two bytes after it
    }
    return out;
}

str sip_unquote(const str& text)
{
    str out;
    bool quoted = false;
    int n = string_length(text);
    for (int i = 0; i < n; i++) {
        int c = string_char_at(text, i);
        if (c == '"') {
            quoted = !quoted;
        } else if (quoted && c == '\\') {
            // Copying the next byte here keeps an escaped '"' from toggling quoted. A backslash
            // that is the last byte has nothing to escape and is dropped.
            if (i + 1 < n)
                append_char(out, static_cast<uint8_t>(string_char_at(text, ++i)));
        } else {
            append_char(out, static_cast<uint8_t>(c));
        }
    }
    return out;
}

static str trim_blanks(const str& text)
{
    return trim(text, blank_chars);
}

// Quotation marks and backslashes stay in the pieces, so a piece can be split again under the same
// quoting rules, as parseSipContact does with ';' and then '='. A quoted string that is never
// closed hides the separators after it.
std::vector<str> split_unquoted(const str& text, uint8_t separator, bool trim_pieces)
{
    std::vector<str> pieces;
    bool quoted = false;
    int n = string_length(text);
    int start = 0;
    for (int i = 0; i < n; i++) {
        int c = string_char_at(text, i);
        if (quoted) {
            // Skipping the escaped byte keeps it from closing the string. After a final backslash
            // i passes n, which just ends the loop.
            if (c == '\\')
                i++;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == separator) {
            str piece = substr(text, start, i - start);
            pieces.push_back(trim_pieces ? trim_blanks(piece) : piece);
            start = i + 1;
        }
    }
    // After a final separator start equals n, so "a;" gives one piece while "a;;b" gives three.
    // Empty text gives no piece at all, so a caller can't assume a first one.
    if (start < n) {
        str piece = substr_from(text, start);
        pieces.push_back(trim_pieces ? trim_blanks(piece) : piece);
    }
    return pieces;
}

// --- parseSipUri ---------------------------------------------------------------

// name[=value[=ignored...]] pieces, both decoded; empty names are skipped and
// a repeated name keeps its last value.
static void read_pairs(const std::vector<str>& pieces, size_t first, std::map<str, str>& out)
{
    for (size_t i = first; i < pieces.size(); i++) {
        if (string_is_empty(pieces[i]))
            continue;
        std::vector<str> parts = split(pieces[i], '=');
        str name = sip_unescape(parts.empty() ? str() : parts[0]);
        // Tested after decoding, because "=x" is not an empty piece but has an empty name. For
        // "a=b=c" the value is "b".
        if (string_is_empty(name))
            continue;
        out[name] = parts.size() > 1 ? sip_unescape(parts[1]) : str();
    }
}

// Leaves the new object on top of the stack; the caller has to store it, which pops it again.
static void push_string_map(duk_context* ctx, const std::map<str, str>& values)
{
    duk_push_object(ctx);
    for (const auto& v : values)
        js_put_prop_str(ctx, -1, v.first, v.second);
}

// Cuts the text in a fixed order: scheme, user info, headers, parameters, then host and port. The
// first three steps shorten rest for the ones after them, so another order would give a delimiter
// to a different part.
duk_ret_t js_natives::parseSipUri(duk_context* ctx)
{
    duk_require_string(ctx, 0);
    str original = js_get_string(ctx, 0);
    int n = string_length(original);

    str scheme = str_from_cstr("sip");
    str rest = original;
    // Just ASCII letters may stand before the scheme's colon. "my.host:5060" stops at the '.', so
    // the scheme stays "sip" and 5060 ends up as the port.
    for (int i = 0; i < n; i++) {
        int c = string_char_at(original, i);
        if (c == ':') {
            scheme = to_lower(substr(original, 0, i));
            rest = substr_from(original, i + 1);
            break;
        }
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            break;
    }

    str user, pass;
    // The first '@' counts even behind a '?': "h?x=a@b" has the user "h?x=a" and the host "b".
    int at = find_char(rest, '@');
    if (at >= 0) {
        str info = substr(rest, 0, at);
        rest = substr_from(rest, at + 1);
        int colon = find_char(info, ':');
        if (colon >= 0) {
            user = sip_unescape(substr(info, 0, colon));
            pass = sip_unescape(substr_from(info, colon + 1));
        } else {
            user = info;
        }
    }

    std::map<str, str> headers, parameters;
    // Headers come off before the split on ';', so "h;lr?x=1;2" gives the parameter lr and a
    // header x with the value "1;2".
    int question = find_char(rest, '?');
    if (question >= 0) {
        read_pairs(split(substr_from(rest, question + 1), '&'), 0, headers);
        rest = substr(rest, 0, question);
    }
    std::vector<str> pieces = split(rest, ';');
    // Piece 0 is the host and port, so the parameters start at 1.
    read_pairs(pieces, 1, parameters);

    str first = pieces.empty() ? str() : pieces[0];
    str host, port;
    if (string_length(first) > 2 && string_char_at(first, 0) == '[') {
        int close = find_char(first, ']');
        if (close >= 0) {
            // For "[::1]:5061" close is 4, so host takes 3 bytes from index 1, "::1", and port is
            // ":5061" until its colon is removed. The colons inside the brackets are never taken
            // for the port separator.
            host = substr(first, 1, close - 1);
            port = substr_from(first, close + 1);
            if (string_length(port) > 0 && string_char_at(port, 0) == ':')
                port = substr_from(port, 1);
        } else {
            host = substr(first, 1, string_length(first) - 2);
        }
    } else {
        int colon = find_char(first, ':');
        if (colon >= 0) {
            host = sip_unescape(substr(first, 0, colon));
            port = substr_from(first, colon + 1);
        } else {
            host = first;
        }
    }

    // Properties in byte order of their names.
    duk_push_object(ctx);
    // The child object lies on top of the result, which is why the store below uses -2; afterwards
    // the result is at -1 again.
    push_string_map(ctx, headers);
    duk_put_prop_string(ctx, -2, "headers");
    js_put_prop_string(ctx, -1, "host", host);
    js_put_prop_string(ctx, -1, "original", original);
    push_string_map(ctx, parameters);
    duk_put_prop_string(ctx, -2, "parameters");
    js_put_prop_string(ctx, -1, "pass", pass);
    js_put_prop_string(ctx, -1, "port", port);
    js_put_prop_string(ctx, -1, "scheme", scheme);
    js_put_prop_string(ctx, -1, "user", user);
    return 1;
}

// --- parseSipContact -----------------------------------------------------------

duk_ret_t js_natives::parseSipContact(duk_context* ctx)
{
    duk_require_string(ctx, 0);
    str text = js_get_string(ctx, 0);
    int n = string_length(text);
    // Looks for the first '<' outside a quoted string and the '>' after it. Inside the brackets a
    // '"' has no meaning, and the loop ends at the '>', leaving the rest for the parameters.
    enum { OUTSIDE, QUOTED, ANGLE } state = OUTSIDE;
    int open = -1, close = -1;
    for (int i = 0; i < n && close < 0; i++) {
        int c = string_char_at(text, i);
        switch (state) {
        case OUTSIDE:
            if (c == '"')
                state = QUOTED;
            else if (c == '<')
                state = ANGLE, open = i;
            break;
        case QUOTED:
            if (c == '\\')
                i++;
            else if (c == '"')
                state = OUTSIDE;
            break;
        case ANGLE:
            if (c == '>')
                close = i;
            break;
        }
    }

    duk_push_object(ctx);
    // Covers a bare URI as well as a '<' that is never closed: the whole text becomes content, and
    // its parameters are not split off.
    if (close < 0) {
        js_put_prop_string(ctx, -1, "content", text);
        js_put_prop_string(ctx, -1, "name", str());
        js_put_prop_string(ctx, -1, "uri", str());
        duk_push_array(ctx);
        duk_put_prop_string(ctx, -2, "header");
        return 1;
    }
    str name;
    if (open > 0) {
        name = trim_blanks(substr(text, 0, open));
        if (string_length(name) > 0 && string_char_at(name, 0) == '"')
            name = sip_unquote(name);
    }
    // For "<>" close - open is 1 and the URI is empty; for "<a>" it is 2 and one byte is taken.
    str uri = close - open > 1 ? trim_blanks(substr(text, open + 1, close - open - 1)) : str();
    str tag;
    std::vector<std::pair<str, str>> pairs;
    if (close + 1 < n) {
        for (const str& piece : split_unquoted(substr_from(text, close + 1), ';', true)) {
            // "a=b" gives two parts, "a" and "a=" give one and get an empty value, and "a=b=c"
            // gives three and is skipped. The blank piece before the first ';' gives none.
            // Quotation marks in a value are kept.
            std::vector<str> parts = split_unquoted(piece, '=', true);
            if (parts.size() == 1 && !string_is_empty(parts[0]))
                pairs.push_back({ parts[0], str() });
            else if (parts.size() == 2 && equals_cstr(parts[0], "tag"))
                tag = parts[1];
            else if (parts.size() == 2 && !string_is_empty(parts[0]))
                pairs.push_back({ parts[0], parts[1] });
        }
    }
    js_put_prop_string(ctx, -1, "content", substr(text, 0, close + 1));
    js_put_prop_string(ctx, -1, "name", name);
    js_put_prop_string(ctx, -1, "uri", uri);
    if (!string_is_empty(tag))
        js_put_prop_string(ctx, -1, "tag", tag);
    duk_push_array(ctx);
    // Unlike the parameters of a URI, these stay in text order with repeated names kept, as [name,
    // value] arrays.
    for (size_t i = 0; i < pairs.size(); i++) {
        js_push_str_array(ctx, { pairs[i].first, pairs[i].second });
        duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
    }
    duk_put_prop_string(ctx, -2, "header");
    return 1;
}

// --- parseSipRoute -------------------------------------------------------------

duk_ret_t js_natives::parseSipRoute(duk_context* ctx)
{
    duk_require_string(ctx, 1);
    str text = js_get_string(ctx, 1);
    // New entries go behind those already in the array, so several header lines can be gathered by
    // calling this repeatedly.
    duk_uarridx_t next = static_cast<duk_uarridx_t>(duk_get_length(ctx, 0));
    int n = string_length(text);
    enum { OUTSIDE, QUOTED, ANGLE } state = OUTSIDE;
    int start = 0;
    // The end of the text counts as one more comma; an entry still inside
    // a quoted string or angle brackets there is lost.
    for (int i = 0; i <= n; i++) {
        int c = i < n ? string_char_at(text, i) : ',';
        switch (state) {
        case OUTSIDE:
            if (c == '"') {
                state = QUOTED;
            } else if (c == '<') {
                // A comma inside angle brackets belongs to the URI and must not end the entry.
                state = ANGLE;
            } else if (c == ',') {
                str entry = trim_blanks(substr(text, start, i - start));
                if (!string_is_empty(entry)) {
                    js_push_str(ctx, entry);
                    // Index 0 is absolute, so the pushed string does not shift the array; storing
                    // the string pops it.
                    duk_put_prop_index(ctx, 0, next++);
                }
                start = i + 1;
            }
            break;
        case QUOTED:
            if (c == '\\')
                i++;
            else if (c == '"')
                state = OUTSIDE;
            break;
        case ANGLE:
            if (c == '>')
                state = OUTSIDE;
            break;
        }
    }
    return 0;
}
