// Typed phone numbers reduced to digits with an optional leading '+'.
#include "core/phone_number.h"

str (*canonical_number_hook)(int domain_id, const str& number) = nullptr;

// False when the text is not a number; out then holds nothing useful.
static bool clean_number(const str& text, str& out)
{
    const char* p = str_peek(text);
    int n = string_length(text);
    reserve(out, n);
    for (int i = 0; i < n; i++) {
        char c = p[i];
        if (c >= '0' && c <= '9') {
            append_char(out, static_cast<uint8_t>(c));
            continue;
        }
        switch (c) {
        case '-': case '(': case ')': case ' ': case '/': case '.':
            continue;
        case '+':
            if (i == 0) {
                append_char(out, '+');
                continue;
            }
            return false;
        default:
            return false;
        }
    }
    return true;
}

str strip_number_formatting(const str& text)
{
    str kept;
    if (!clean_number(text, kept))
        return to_lower(text);
    return kept;
}

str normalize_phone_number(int domain_id, const str& text)
{
    str kept;
    // Names and SIP user parts with letters never reach the number rules.
    if (!clean_number(text, kept))
        return to_lower(text);
    return canonical_number_hook ? canonical_number_hook(domain_id, kept) : kept;
}
