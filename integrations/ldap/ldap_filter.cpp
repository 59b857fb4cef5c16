// LDAP filter evaluation and its text form.
#include "integrations/ldap/ldap_filter.h"

#include "core/format.h"
#include "integrations/ldap/ldap_entries.h"
#include "integrations/ldap/ldap_internal.h"
#include "integrations/ldap/ldap_message.h"

namespace {

inline uint8_t lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

const uint8_t* bytes(const str& s) { return reinterpret_cast<const uint8_t*>(str_peek(s)); }

// A stretch of the filter's bytes. The filter is read again for every
// candidate entry, so its elements are taken as views into the request
// rather than as strings, which would each join the request's ring.
struct span {
    const uint8_t* p;
    int n;
};

span span_of(const str& s) { return { bytes(s), string_length(s) }; }

// ber_read_element on a span: the element at the front of rest, which
// moves past it. False, rest untouched, when it cannot be read whole.
bool read_element(span& rest, int& tag, span& content)
{
    if (rest.n < 2)
        return false;
    int header = 2;
    uint32_t length = rest.p[1];
    if ((length & 0x80) != 0) {
        int count = length & 0x07;
        if (rest.n < 2 + count)
            return false;
        length = 0;
        for (int i = 0; i < count; i++)
            length = (length << 8) | rest.p[2 + i]; // as ber_read_element: the last four bytes count
        header = 2 + count;
    }
    if (header + static_cast<int64_t>(length) > rest.n)
        return false;
    tag = rest.p[0];
    content = { rest.p + header, static_cast<int>(length) };
    rest = { rest.p + header + static_cast<int>(length), rest.n - header - static_cast<int>(length) };
    return true;
}

bool same_at(const uint8_t* value, const uint8_t* assertion, int n)
{
    for (int i = 0; i < n; i++)
        if (lower(value[i]) != lower(assertion[i]))
            return false;
    return true;
}

// <0, 0, >0 as value sorts before, with or after the assertion.
int compare_lowered(span value, span assertion)
{
    int n = value.n < assertion.n ? value.n : assertion.n;
    for (int i = 0; i < n; i++) {
        int d = lower(value.p[i]) - lower(assertion.p[i]);
        if (d != 0)
            return d;
    }
    return value.n - assertion.n;
}

bool contains_lowered(span value, span assertion)
{
    for (int i = 0; i + assertion.n <= value.n; i++)
        if (same_at(value.p + i, assertion.p, assertion.n))
            return true;
    return false;
}

bool compare_value(int mode, span value, span assertion)
{
    int a = value.n, b = assertion.n;
    switch (mode) {
    case LDAP_COMPARE_INITIAL:
        return a >= b && same_at(value.p, assertion.p, b);
    case LDAP_COMPARE_ANY:
        return contains_lowered(value, assertion);
    case LDAP_COMPARE_FINAL:
        return a >= b && same_at(value.p + (a - b), assertion.p, b);
    case LDAP_COMPARE_EQUAL:
        return a == b && same_at(value.p, assertion.p, b);
    case LDAP_COMPARE_GREATER_OR_EQUAL:
        return compare_lowered(value, assertion) >= 0;
    case LDAP_COMPARE_LESS_OR_EQUAL:
        return compare_lowered(value, assertion) <= 0;
    case LDAP_COMPARE_PRESENT:
        return a > 0;
    default:
        return false;
    }
}

void log_unsupported(const ldap_requester& who, const char* format, int number)
{
    if (who.c == nullptr || !ldap_log_wanted(*who.c, 3))
        return;
    str line;
    str_format1(line, format, format_arg_int(number));
    ldap_log(*who.c, 3, line, empty_str);
}

bool attribute_value(const ldap_requester& who, int mode, span attribute, span assertion,
                     const ldap_result& r)
{
    int code = ldap_attribute_code_bytes(reinterpret_cast<const char*>(attribute.p), attribute.n);
    if (code == LDAP_ATTRIBUTE_UNKNOWN)
        return false;
    ldap_value value;
    if (!ldap_filter_value_in(who, r, code, value))
        return false;
    span bytes_of_value;
    bytes_of_value.p = reinterpret_cast<const uint8_t*>(ldap_value_bytes(value, bytes_of_value.n));
    return compare_value(mode, bytes_of_value, assertion);
}

bool match(const ldap_requester& who, int tag, span content, const ldap_result& r);

bool match_and(const ldap_requester& who, span rest, const ldap_result& r)
{
    while (rest.n > 0) {
        int tag = 0;
        span inner;
        if (!read_element(rest, tag, inner))
            return false; // an unreadable element ends the walk: no match
        if (!match(who, tag, inner, r))
            return false;
    }
    return true;
}

bool match_or(const ldap_requester& who, span rest, const ldap_result& r)
{
    while (rest.n > 0) {
        int tag = 0;
        span inner;
        if (!read_element(rest, tag, inner))
            return false;
        if (match(who, tag, inner, r))
            return true;
    }
    return false;
}

bool match_not(const ldap_requester& who, span rest, const ldap_result& r)
{
    int tag = 0;
    span inner;
    // An unreadable operand is no match, not its negation.
    if (!read_element(rest, tag, inner))
        return false;
    return !match(who, tag, inner, r);
}

// equalityMatch, greaterOrEqual, lessOrEqual: attribute name and assertion.
bool match_comparison(const ldap_requester& who, span rest, const ldap_result& r, int mode)
{
    int tag = 0;
    span attribute, assertion;
    if (!read_element(rest, tag, attribute) || !read_element(rest, tag, assertion))
        return false;
    return attribute_value(who, mode, attribute, assertion, r);
}

bool match_substrings(const ldap_requester& who, span rest, const ldap_result& r)
{
    int tag = 0;
    span attribute, components, value;
    if (!read_element(rest, tag, attribute) || !read_element(rest, tag, components))
        return false;
    int component_tag = 0;
    if (!read_element(components, component_tag, value))
        return false;
    int kind = component_tag & 0x1F;
    if (kind > 2) {
        log_unsupported(who, "LDAP substring request %d", kind);
        return false;
    }
    if (value.n == 0)
        return false;
    return attribute_value(who, kind, attribute, value, r);
}

bool match(const ldap_requester& who, int tag, span content, const ldap_result& r)
{
    int kind = tag & 0x1F;
    switch (kind) {
    case 0: return match_and(who, content, r);
    case 1: return match_or(who, content, r);
    case 2: return match_not(who, content, r);
    case 3: return match_comparison(who, content, r, LDAP_COMPARE_EQUAL);
    case 4: return match_substrings(who, content, r);
    case 5: return match_comparison(who, content, r, LDAP_COMPARE_GREATER_OR_EQUAL);
    case 6: return match_comparison(who, content, r, LDAP_COMPARE_LESS_OR_EQUAL);
    case 7: return attribute_value(who, LDAP_COMPARE_PRESENT, content, { nullptr, 0 }, r);
    default:
        log_unsupported(who, "Received LDAP request type %d", kind);
        return false;
    }
}

// Attribute name and assertion value of a comparison filter, for the text form.
bool read_assertion(const str& content, str& attribute, str& assertion)
{
    str rest = content;
    int tag = 0;
    return ber_read_element(rest, tag, attribute) && ber_read_element(rest, tag, assertion);
}

} // namespace

bool ldap_compare_value(int mode, const str& value, const str& assertion)
{
    return compare_value(mode, span_of(value), span_of(assertion));
}

bool ldap_filter_attribute_value(const ldap_requester& who, int mode, const str& attribute,
                                 const str& assertion, const ldap_result& r)
{
    return attribute_value(who, mode, span_of(attribute), span_of(assertion), r);
}

bool ldap_filter_and(const ldap_requester& who, const str& content, const ldap_result& r)
{
    return match_and(who, span_of(content), r);
}

bool ldap_filter_or(const ldap_requester& who, const str& content, const ldap_result& r)
{
    return match_or(who, span_of(content), r);
}

bool ldap_filter_not(const ldap_requester& who, const str& content, const ldap_result& r)
{
    return match_not(who, span_of(content), r);
}

bool ldap_filter_equal(const ldap_requester& who, const str& content, const ldap_result& r)
{
    return match_comparison(who, span_of(content), r, LDAP_COMPARE_EQUAL);
}

bool ldap_filter_greater_or_equal(const ldap_requester& who, const str& content, const ldap_result& r)
{
    return match_comparison(who, span_of(content), r, LDAP_COMPARE_GREATER_OR_EQUAL);
}

bool ldap_filter_less_or_equal(const ldap_requester& who, const str& content, const ldap_result& r)
{
    return match_comparison(who, span_of(content), r, LDAP_COMPARE_LESS_OR_EQUAL);
}

bool ldap_filter_present(const ldap_requester& who, const str& content, const ldap_result& r)
{
    return attribute_value(who, LDAP_COMPARE_PRESENT, span_of(content), { nullptr, 0 }, r);
}

bool ldap_filter_substrings(const ldap_requester& who, const str& content, const ldap_result& r)
{
    return match_substrings(who, span_of(content), r);
}

bool ldap_filter_match(const ldap_requester& who, int tag, const str& content, const ldap_result& r)
{
    return match(who, tag, span_of(content), r);
}

// --- text form -------------------------------------------------------------------

str ldap_filter_to_string(int tag, const str& content)
{
    int kind = tag & 0x1F;
    str out;
    switch (kind) {
    case 0:
    case 1:
    case 2: {
        append_cstr(out, kind == 0 ? "(&" : kind == 1 ? "(|" : "(!");
        str rest = content;
        int inner_tag = 0;
        str inner;
        while (ber_read_element(rest, inner_tag, inner)) {
            append_char(out, '(');
            append(out, ldap_filter_to_string(inner_tag, inner));
            append_char(out, ')');
        }
        append_char(out, ')');
        return out;
    }
    case 3:
    case 5:
    case 6: {
        str attribute, value;
        read_assertion(content, attribute, value);
        const char* op = kind == 3 ? "=" : kind == 5 ? ">=" : "<=";
        append(out, attribute);
        append_cstr(out, op);
        append(out, value);
        return out;
    }
    case 4: {
        str rest = content;
        int t = 0;
        str attribute, components, value;
        int component_tag = -1;
        if (ber_read_element(rest, t, attribute) && ber_read_element(rest, t, components))
            if (!ber_read_element(components, component_tag, value))
                component_tag = -1;
        append(out, attribute);
        int component = component_tag < 0 ? -1 : component_tag & 0x1F;
        if (component < 0 || component > 2 || string_is_empty(value)) {
            append_cstr(out, "=???");
            return out;
        }
        append_cstr(out, component == 0 ? "=" : "=*");
        append(out, value);
        if (component != 2)
            append_char(out, '*');
        return out;
    }
    case 7:
        append(out, content);
        append_cstr(out, "=*");
        return out;
    default:
        return str_from_cstr("???");
    }
}
