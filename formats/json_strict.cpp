// The strict JSON check (RFC 8259) that callers run before json_parse when a
// half-read document must not be acted on.
#include "formats/json_value.h"

#include <cstdint>
#include <vector>

namespace {

bool is_blank(uint8_t ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }
bool is_digit(uint8_t ch) { return ch >= '0' && ch <= '9'; }
bool is_hex(uint8_t ch) { return is_digit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'); }

struct reader {
    const uint8_t* p;
    const uint8_t* end;

    void skip_blanks()
    {
        while (p < end && is_blank(*p))
            p++;
    }
    bool literal(const char* word)
    {
        for (const char* w = word; *w != 0; w++, p++)
            if (p >= end || *p != static_cast<uint8_t>(*w))
                return false;
        return true;
    }
    // RFC 8259 7: no raw control characters, only the listed escapes.
    bool string()
    {
        p++;
        while (p < end) {
            uint8_t ch = *p++;
            if (ch == '"')
                return true;
            if (ch < 0x20)
                return false;
            if (ch != '\\')
                continue;
            if (p >= end)
                return false;
            ch = *p++;
            if (ch == 'u') {
                for (int i = 0; i < 4; i++)
                    if (p >= end || !is_hex(*p++))
                        return false;
            } else if (ch != '"' && ch != '\\' && ch != '/' && ch != 'b' && ch != 'f' && ch != 'n' &&
                       ch != 'r' && ch != 't') {
                return false;
            }
        }
        return false;
    }
    // RFC 8259 6: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    bool number()
    {
        if (p < end && *p == '-')
            p++;
        if (p >= end || !is_digit(*p))
            return false;
        if (*p == '0')
            p++;
        else
            while (p < end && is_digit(*p))
                p++;
        if (p < end && *p == '.') {
            p++;
            if (p >= end || !is_digit(*p))
                return false;
            while (p < end && is_digit(*p))
                p++;
        }
        if (p < end && (*p == 'e' || *p == 'E')) {
            p++;
            if (p < end && (*p == '+' || *p == '-'))
                p++;
            if (p >= end || !is_digit(*p))
                return false;
            while (p < end && is_digit(*p))
                p++;
        }
        return true;
    }
    // A member's name and its colon, blanks around them skipped.
    bool member_name()
    {
        if (p >= end || *p != '"' || !string())
            return false;
        skip_blanks();
        if (p >= end || *p++ != ':')
            return false;
        skip_blanks();
        return true;
    }
    // A scalar at p; false when none starts there.
    bool scalar()
    {
        switch (*p) {
        case '"': return string();
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        default: return number();
        }
    }
};

} // namespace

bool json_text_is_valid(const str& text)
{
    reader r{ reinterpret_cast<const uint8_t*>(str_data(text)),
              reinterpret_cast<const uint8_t*>(str_data(text)) + string_length(text) };
    // The open arrays and objects, innermost last: iterative, so no input
    // depth can exhaust the stack.
    std::vector<uint8_t> open;
    r.skip_blanks();
    for (;;) {
        // A value is expected here.
        if (r.p >= r.end)
            return false;
        if (*r.p == '[' || *r.p == '{') {
            if (static_cast<int>(open.size()) >= JSON_MAX_DEPTH)
                return false;
            uint8_t kind = *r.p++;
            open.push_back(kind);
            r.skip_blanks();
            if (r.p < r.end && *r.p == (kind == '[' ? ']' : '}')) {
                r.p++;
                open.pop_back();
            } else if (kind == '{') {
                if (!r.member_name())
                    return false;
                continue;
            } else {
                continue;
            }
        } else if (!r.scalar()) {
            return false;
        }
        // After a complete value: a separator, a closing bracket or the end.
        for (;;) {
            r.skip_blanks();
            if (open.empty())
                return r.p == r.end;
            if (r.p >= r.end)
                return false;
            uint8_t kind = open.back();
            uint8_t ch = *r.p++;
            if (ch == (kind == '[' ? ']' : '}')) {
                open.pop_back();
                continue;
            }
            if (ch != ',')
                return false;
            r.skip_blanks();
            if (kind == '{' && !r.member_name())
                return false;
            break;
        }
    }
}
