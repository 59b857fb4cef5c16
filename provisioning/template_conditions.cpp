// Template conditions and words (see template_conditions.h).
#include "provisioning/template_conditions.h"

#include "core/ip_address.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "provisioning/template_values.h"

void pnp_word_spans(const char* text, int length, std::vector<pnp_word_span>& spans)
{
    int i = 0;
    while (i < length) {
        while (i < length && text[i] == ' ')
            i++;
        if (i == length)
            break;
        int start = i;
        bool quoted = false;
        for (; i < length; i++) {
            char ch = text[i];
            if (ch == '\\') {
                if (i + 1 < length)
                    i++;
            } else if (ch == '"') {
                quoted = !quoted;
            } else if (ch == ' ' && !quoted) {
                break;
            }
        }
        spans.push_back(pnp_word_span{ start, i - start });
    }
}

// Quotes and backslashes stay in the words, so every word is a piece of
// the text and shares its bytes.
void pnp_split_words(const str& text, std::vector<str>& words)
{
    std::vector<pnp_word_span> spans;
    pnp_word_spans(str_peek(text), string_length(text), spans);
    for (const pnp_word_span& w : spans)
        words.push_back(substr(text, w.start, w.length));
}

str pnp_word(const std::vector<str>& words, int index)
{
    return index >= 0 && index < static_cast<int>(words.size()) ? words[index] : str();
}

bool pnp_conditions_hold(const std::vector<int>& stack)
{
    for (int state : stack)
        if (state != 1)
            return false;
    return true;
}

std::vector<str> split_at_operators(const str& text, const std::vector<str>& operators)
{
    static const str blanks = S(" \t\r\n");
    std::vector<str> out;
    int start = 0;
    int i = 0;
    int n = string_length(text);
    while (i < n) {
        const str* found = nullptr;
        for (const str& op : operators) {
            int k = string_length(op);
            if (k > 0 && i + k <= n && equals(substr(text, i, k), op)) {
                found = &op;
                break;
            }
        }
        if (found == nullptr) {
            i++;
            continue;
        }
        out.push_back(trim(substr(text, start, i - start), blanks));
        out.push_back(*found);
        i += string_length(*found);
        start = i;
    }
    out.push_back(trim(substr_from(text, start), blanks));
    return out;
}

bool pnp_eval_or(int domain, int account, pnp_request_parameters& parameters, const str& condition)
{
    static const std::vector<str> ops = { S("||") };
    std::vector<str> parts = split_at_operators(condition, ops);
    bool result = false;
    for (size_t i = 0; i < parts.size(); i += 2) {
        result = pnp_eval_and(domain, account, parameters, parts[i]);
        if (result)
            break;
    }
    return result;
}

bool pnp_eval_and(int domain, int account, pnp_request_parameters& parameters, const str& condition)
{
    static const std::vector<str> ops = { S("&&") };
    std::vector<str> parts = split_at_operators(condition, ops);
    bool result = false;
    for (size_t i = 0; i < parts.size(); i += 2) {
        result = pnp_eval_condition(domain, account, parameters, parts[i]);
        if (!result)
            break;
    }
    return result;
}

bool is_version_number(const str& text)
{
    std::vector<str> parts = split(text, '.');
    if (parts.size() < 2)
        return false;
    for (const str& p : parts)
        if (!is_number(p))
            return false;
    return true;
}

bool version_greater(const str& a, const str& b)
{
    std::vector<str> x = split(a, '.');
    std::vector<str> y = split(b, '.');
    for (size_t i = 0; i < x.size() && i < y.size(); i++) {
        int p = to_int(x[i]);
        int q = to_int(y[i]);
        if (p != q)
            return p > q;
    }
    return x.size() > y.size();
}

namespace {

str lower_az(const str& text)
{
    str out;
    for (int i = 0; i < string_length(text); i++) {
        int ch = string_char_at(text, i);
        append_char(out, static_cast<uint8_t>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch));
    }
    return out;
}

// -1, 0, 1 as a is below, equal to or above b.
int compare_bytes(const str& a, const str& b)
{
    if (less_than(a, b))
        return -1;
    return less_than(b, a) ? 1 : 0;
}

bool holds(int order, const str& op)
{
    if (equals_cstr(op, "=="))
        return order == 0;
    if (equals_cstr(op, "!="))
        return order != 0;
    if (equals_cstr(op, ">="))
        return order >= 0;
    if (equals_cstr(op, "<="))
        return order <= 0;
    if (equals_cstr(op, ">"))
        return order > 0;
    return order < 0;
}

} // namespace

bool pnp_eval_condition(int domain, int account, pnp_request_parameters& parameters, const str& comparison)
{
    static const std::vector<str> ops = { S("=="), S("!="), S(">="), S("<="), S(">"), S("<") };
    std::vector<str> parts = split_at_operators(comparison, ops);
    if (parts.size() != 3)
        return false;
    str a = pnp_variable_value(domain, account, parameters, parts[0]);
    str b = pnp_variable_value(domain, account, parameters, parts[2]);
    const str& op = parts[1];
    if (is_dotted_quad(a) && is_dotted_quad(b))
        return holds(compare_bytes(parse_ip_address(a), parse_ip_address(b)), op);
    if (is_number(a) && is_number(b)) {
        int x = to_int(a), y = to_int(b);
        return holds(x < y ? -1 : (x > y ? 1 : 0), op);
    }
    if (is_version_number(a) && is_version_number(b)) {
        bool a_greater = version_greater(a, b);
        bool b_greater = version_greater(b, a);
        if (equals_cstr(op, "=="))
            return !a_greater && !b_greater;
        if (equals_cstr(op, "!="))
            return a_greater || b_greater;
        if (equals_cstr(op, ">"))
            return a_greater;
        if (equals_cstr(op, "<"))
            return b_greater;
        if (equals_cstr(op, ">="))
            return !b_greater;
        return !a_greater;
    }
    return holds(compare_bytes(lower_az(a), lower_az(b)), op);
}

str pnp_choose_option(const str& value, const str& specification)
{
    str spec = to_lower(specification);
    int colon = find_char(spec, ':');
    str fallback = colon < 0 ? spec : str_left(spec, colon);
    str result = string_is_empty(value) ? fallback : value;
    if (colon >= 0) {
        bool listed = false;
        for (const str& option : split(substr_from(spec, colon + 1), '/'))
            if (equals(option, result))
                listed = true;
        if (!listed)
            result = fallback;
    }
    return result;
}
