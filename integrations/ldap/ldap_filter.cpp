// LDAP filter evaluation and its text form.
#include "integrations/ldap/ldap_filter.h"

#include "core/format.h"
#include "integrations/ldap/ldap_entries.h"
#include "integrations/ldap/ldap_internal.h"
#include "integrations/ldap/ldap_message.h"

namespace {

inline uint8_t lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

const uint8_t* bytes(const str& s) { return reinterpret_cast<const uint8_t*>(str_peek(s)); }

bool same_at(const uint8_t* value, const uint8_t* assertion, int n)
{
    for (int i = 0; i < n; i++)
        if (lower(value[i]) != lower(assertion[i]))
            return false;
    return true;
}

// <0, 0, >0 as value sorts before, with or after the assertion.
int compare_lowered(const str& value, const str& assertion)
{
    int a = string_length(value), b = string_length(assertion);
    const uint8_t* p = bytes(value);
    const uint8_t* q = bytes(assertion);
    int n = a < b ? a : b;
    for (int i = 0; i < n; i++) {
        int d = lower(p[i]) - lower(q[i]);
        if (d != 0)
            return d;
    }
    return a - b;
}

bool contains_lowered(const str& value, const str& assertion)
{
    int a = string_length(value), b = string_length(assertion);
    const uint8_t* p = bytes(value);
    const uint8_t* q = bytes(assertion);
    for (int i = 0; i + b <= a; i++)
        if (same_at(p + i, q, b))
            return true;
    return false;
}

void log_unsupported(const ldap_requester& who, const char* format, int number)
{
    if (who.c == nullptr || !ldap_log_wanted(*who.c, 3))
        return;
    str line;
    str_format1(line, format, format_arg_int(number));
    ldap_log(*who.c, 3, line, empty_str);
}

// Attribute name and assertion value of a comparison filter.
bool read_assertion(const str& content, str& attribute, str& assertion)
{
    str rest = content;
    int tag = 0;
    return ber_read_element(rest, tag, attribute) && ber_read_element(rest, tag, assertion);
}

bool compare_filter(const ldap_requester& who, const str& content, const ldap_result& r, int mode)
{
    str attribute, assertion;
    if (!read_assertion(content, attribute, assertion))
        return false;
    return ldap_filter_attribute_value(who, mode, attribute, assertion, r);
}

} // namespace

bool ldap_compare_value(int mode, const str& value, const str& assertion)
{
    int a = string_length(value), b = string_length(assertion);
    switch (mode) {
    case LDAP_COMPARE_INITIAL:
        return a >= b && same_at(bytes(value), bytes(assertion), b);
    case LDAP_COMPARE_ANY:
        return contains_lowered(value, assertion);
    case LDAP_COMPARE_FINAL:
        return a >= b && same_at(bytes(value) + (a - b), bytes(assertion), b);
    case LDAP_COMPARE_EQUAL:
        return a == b && same_at(bytes(value), bytes(assertion), b);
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

bool ldap_filter_attribute_value(const ldap_requester& who, int mode, const str& attribute,
                                 const str& assertion, const ldap_result& r)
{
    int code = ldap_attribute_code(attribute);
    if (code == LDAP_ATTRIBUTE_UNKNOWN)
        return false;
    str value;
    if (!ldap_filter_value(who, r, code, value))
        return false;
    return ldap_compare_value(mode, value, assertion);
}

bool ldap_filter_and(const ldap_requester& who, const str& content, const ldap_result& r)
{
    str rest = content;
    while (!string_is_empty(rest)) {
        int tag = 0;
        str inner;
        if (!ber_read_element(rest, tag, inner))
            return false; // an unreadable element ends the walk: no match
        if (!ldap_filter_match(who, tag, inner, r))
            return false;
    }
    return true;
}

bool ldap_filter_or(const ldap_requester& who, const str& content, const ldap_result& r)
{
    str rest = content;
    while (!string_is_empty(rest)) {
        int tag = 0;
        str inner;
        if (!ber_read_element(rest, tag, inner))
            return false;
        if (ldap_filter_match(who, tag, inner, r))
            return true;
    }
    return false;
}

bool ldap_filter_not(const ldap_requester& who, const str& content, const ldap_result& r)
{
    str rest = content;
    int tag = 0;
    str inner;
    // An unreadable operand is no match, not its negation.
    if (!ber_read_element(rest, tag, inner))
        return false;
    return !ldap_filter_match(who, tag, inner, r);
}

bool ldap_filter_equal(const ldap_requester& who, const str& content, const ldap_result& r)
{
    return compare_filter(who, content, r, LDAP_COMPARE_EQUAL);
}

bool ldap_filter_greater_or_equal(const ldap_requester& who, const str& content, const ldap_result& r)
{
    return compare_filter(who, content, r, LDAP_COMPARE_GREATER_OR_EQUAL);
}

bool ldap_filter_less_or_equal(const ldap_requester& who, const str& content, const ldap_result& r)
{
    return compare_filter(who, content, r, LDAP_COMPARE_LESS_OR_EQUAL);
}

bool ldap_filter_present(const ldap_requester& who, const str& content, const ldap_result& r)
{
    return ldap_filter_attribute_value(who, LDAP_COMPARE_PRESENT, content, empty_str, r);
}

bool ldap_filter_substrings(const ldap_requester& who, const str& content, const ldap_result& r)
{
    str rest = content;
    int tag = 0;
    str attribute, components, value;
    if (!ber_read_element(rest, tag, attribute) || !ber_read_element(rest, tag, components))
        return false;
    int component_tag = 0;
    if (!ber_read_element(components, component_tag, value))
        return false;
    int kind = component_tag & 0x1F;
    if (kind > 2) {
        log_unsupported(who, "LDAP substring request %d", kind);
        return false;
    }
    if (string_is_empty(value))
        return false;
    return ldap_filter_attribute_value(who, kind, attribute, value, r);
}

bool ldap_filter_match(const ldap_requester& who, int tag, const str& content, const ldap_result& r)
{
    int kind = tag & 0x1F;
    switch (kind) {
    case 0: return ldap_filter_and(who, content, r);
    case 1: return ldap_filter_or(who, content, r);
    case 2: return ldap_filter_not(who, content, r);
    case 3: return ldap_filter_equal(who, content, r);
    case 4: return ldap_filter_substrings(who, content, r);
    case 5: return ldap_filter_greater_or_equal(who, content, r);
    case 6: return ldap_filter_less_or_equal(who, content, r);
    case 7: return ldap_filter_present(who, content, r);
    default:
        log_unsupported(who, "Received LDAP request type %d", kind);
        return false;
    }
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
        int part = component_tag < 0 ? -1 : component_tag & 0x1F;
        if (part < 0 || part > 2 || string_is_empty(value)) {
            append_cstr(out, "=???");
            return out;
        }
        append_cstr(out, part == 0 ? "=" : "=*");
        append(out, value);
        if (part != 2)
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
