// The REST handlers' JSON reader, its tests and the log masker.
#include "web/rest/rest_json.h"

#include <cstring>

#include "core/encoding.h"
#include "core/format.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "web/server/http_reply.h"

// Answers REST requests with JSON or a 400, reads request bodies and hides secrets in text meant
// for the log. A body goes through rest_json_body, which trims, tests and then parses it;
// rest_json_body_object adds the demand for an object, and rest_json_members_typed then checks the
// kinds of known members. Each of these sends the refusal itself before it returns false, so a
// caller that answered as well would reply twice. The masker works on raw bytes without parsing,
// so it also copes with text that is cut off or is no JSON.
str rest_json_type;

// Must run before the first JSON reply, since the senders pass rest_json_type on as it stands.
void rest_static_init()
{
    rest_json_type = str_from_cstr("application/json");
}

void send_rest_bad_request(connection& c)
{
    static const str reason = str_from_cstr("Bad Request");
    send_rest_response(c, 400, reason, empty_str, empty_str);
}

void send_rest_field_error(connection& c, int status, const str& field, const str& reason)
{
    // The status goes out as given, but only 403 and 409 have a text of their own here, so callers
    // keep to 400, 403 and 409.
    const char* text = status == 403 ? "Forbidden" : status == 409 ? "Conflict" : "Bad Request";
    str body;
    // %j brings the quotes itself, so the format has none around the two values.
    str_format2(body, "{\"error\":%j,\"field\":%j}", format_arg_string(reason), format_arg_string(field));
    send_rest_response(c, status, str_from_cstr(text), rest_json_type, body);
}

void send_rest_json(connection& c, const str& body)
{
    static const str ok = str_from_cstr("Ok");
    send_rest_response(c, 200, ok, rest_json_type, body);
}

bool rest_json_body(connection& c, const str& body, json_value& value)
{
    // Set before the first return, so a blank body leaves a null value and not an old one.
    json_init(value);
    str text = trim(body, blank_chars);
    if (string_is_empty(text))
        return true;
    if (!json_text_is_valid(text)) {
        send_rest_bad_request(c);
        return false;
    }
    // RFC 8259 8.1: JSON between systems is UTF-8; other bytes would be
    // stored garbled, so they are refused, not guessed at.
    if (!is_valid_utf8(text)) {
        send_rest_field_error(c, 400, str_from_cstr("body"), str_from_cstr("The body is not valid UTF-8"));
        return false;
    }
    json_parse(value, text);
    return true;
}

bool rest_json_body_object(connection& c, const str& body, json_value& value)
{
    if (!rest_json_body(c, body, value))
        return false;
    // When rest_json_body failed, its reply is already out; the 400 below is only for a document
    // of another kind.
    if (value.kind == JSON_OBJECT)
        return true;
    send_rest_bad_request(c);
    return false;
}

bool rest_json_members_typed(connection& c, const json_value& object, const rest_member* members,
                             int count)
{
    const json_member* m = json_object_members(object);
    // Goes through the members that are present, so a known name that is missing is no fault. The
    // first wrong kind ends the loop, which keeps it to one reply.
    for (uint32_t i = 0; i < json_object_size(object); i++) {
        str name = json_member_name(m[i]);
        for (int k = 0; k < count; k++) {
            if (equals_cstr(name, members[k].name) && m[i].value.kind != members[k].kind) {
                send_rest_bad_request(c);
                return false;
            }
        }
    }
    return true;
}

// --- the masker --------------------------------------------------------------------

namespace {

// Words must be lower-case letters: is_secret_name folds the name's bytes but not these.
const char* const secret_words[] = { "pass", "secret", "private", "pin", "token", "key" };

bool is_secret_name(const uint8_t* name, int length)
{
    for (const char* word : secret_words) {
        int n = static_cast<int>(strlen(word));
        for (int at = 0; at + n <= length; at++) {
            int k = 0;
            // Setting bit 0x20 turns 'P' (0x50) into 'p' (0x70). A word may start at any offset,
            // so "web_PASS" matches at 4, and "monkey" is masked too because it ends in "key".
            while (k < n && (name[at + k] | 0x20) == static_cast<uint8_t>(word[k]))
                k++;
            if (k == n)
                return true;
        }
    }
    return false;
}

bool is_blank(uint8_t ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

// The index after the string that opens at at (its closing quote), or the
// end of the text when it is cut off.
int string_end(const uint8_t* p, int n, int at)
{
    for (int i = at + 1; i < n; i++) {
        // The byte after a backslash is skipped, so \" does not close the string. If the backslash
        // is the last byte, i passes n and the result is n.
        if (p[i] == '\\')
            i++;
        else if (p[i] == '"')
            return i + 1;
    }
    return n;
}

// The index after the value that starts at at.
int value_end(const uint8_t* p, int n, int at)
{
    if (at >= n)
        return n;
    if (p[at] == '"')
        return string_end(p, n, at);
    if (p[at] == '{' || p[at] == '[') {
        // One depth serves both kinds of bracket; the value ends where it returns to 0.
        int depth = 0;
        for (int i = at; i < n; i++) {
            if (p[i] == '"') {
                // Brackets inside strings must not count. The 1 is taken off because the loop's
                // i++ adds it again.
                i = string_end(p, n, i) - 1;
            } else if (p[i] == '{' || p[i] == '[') {
                depth++;
            } else if (p[i] == '}' || p[i] == ']') {
                if (--depth == 0)
                    return i + 1;
            }
        }
        return n;
    }
    // A number, true, false or null has no closing mark, so it runs up to a comma, a closing
    // bracket, a blank or the end.
    int i = at;
    while (i < n && p[i] != ',' && p[i] != '}' && p[i] != ']' && !is_blank(p[i]))
        i++;
    return i;
}

} // namespace

str mask_secret_members(const str& text)
{
    static const str mask = str_from_cstr("\"**********\"");
    const uint8_t* p = str_data(text);
    int n = string_length(text);
    str out;
    int copied = 0; // text before this index is in out
    int i = 0;
    while (i < n) {
        if (p[i] != '"') {
            i++;
            continue;
        }
        // A string is a member name only if a colon follows it, with or without blanks between;
        // otherwise it is a value and is stepped over whole.
        int end = string_end(p, n, i);
        int k = end;
        while (k < n && is_blank(p[k]))
            k++;
        if (k < n && p[k] == ':' && is_secret_name(p + i + 1, end - i - 2 > 0 ? end - i - 2 : 0)) {
            int v = k + 1;
            while (v < n && is_blank(p[v]))
                v++;
            // For {"pin":12} the name ends at 6, v is 7 and value_end gives 9: out gets {"pin":
            // and the mask, and the closing brace follows with the tail.
            append(out, substr(text, copied, v - copied));
            append(out, mask);
            copied = value_end(p, n, v);
            // Goes on behind the whole value, so names nested in a masked object are not looked
            // at; they are gone with it.
            i = copied;
            continue;
        }
        i = end;
    }
    // A masked value always lies behind a name and a colon, so 0 can only mean that nothing was
    // masked.
    if (copied == 0)
        return text;
    append(out, substr_from(text, copied));
    return out;
}
