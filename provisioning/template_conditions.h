// What the template engine uses for its "if"/"elif" placeholders and
// words: splitting a placeholder into words, whether output is enabled,
// conditions over template values, and the choice of a value among
// allowed options. Control side, under ctrl_run_mutex.
//
// A condition is comparisons joined by "&&" (binding tighter) and "||",
// evaluated left to right with short-circuit; no parentheses, no negation.
// A comparison is exactly operand, operator ("==", "!=", ">=", "<=", ">",
// "<"), operand; each operand is a template value (pnp_variable_value),
// so an unquoted number is a variable name. The two values compare as IPv4
// addresses, integers, version numbers or lower-cased text, the first kind
// both are.
#pragma once
#include <vector>
#include "core/str.h"
#include "provisioning/pnp_records.h"

// Words separated by blanks outside double quotes; a backslash makes the
// next character ordinary; quotes and backslashes stay in the words.
void pnp_split_words(const str& text, std::vector<str>& words);
// The same as offsets into text: every word is a contiguous piece of it.
struct pnp_word_span {
    int start;
    int length;
};
void pnp_word_spans(const char* text, int length, std::vector<pnp_word_span>& spans);
str pnp_word(const std::vector<str>& words, int index);
// True when every state is 1 (an empty stack holds).
bool pnp_conditions_hold(const std::vector<int>& stack);
// Alternating operands (trimmed) and operators: always an odd count.
std::vector<str> split_at_operators(const str& text, const std::vector<str>& operators);
bool pnp_eval_or(int domain, int account, pnp_request_parameters& parameters, const str& condition);
bool pnp_eval_and(int domain, int account, pnp_request_parameters& parameters, const str& condition);
bool pnp_eval_condition(int domain, int account, pnp_request_parameters& parameters, const str& comparison);
// Two or more "."-separated integers.
bool is_version_number(const str& text);
bool version_greater(const str& a, const str& b);
// spec "default:opt1/opt2/...": value when it is one of the options (or
// there is no option list) and non-empty, else the default.
str pnp_choose_option(const str& value, const str& specification);
