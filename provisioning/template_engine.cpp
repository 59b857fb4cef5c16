// The provisioning template engine: a phone's configuration file from a
// template with {placeholders}. One pass from left to right; each
// placeholder's keyword is looked up in the vocabulary (the tables listed
// below), an unknown one is written out as found without its braces.
//
// Output is active while every entry of the condition stack is 1:
//   opening keyword: push 1 (test true) or 0
//   else:  0 -> 1, 1 or 2 -> 2      elif: 1 or 2 -> 2, 0 -> 1 when it holds
//   fi*:   pop
// so a chain if/elif/else/fi writes the first branch that holds, and a
// true test inside a false region writes nothing.
#include "provisioning/template_keywords.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

#include "calls/presence/registrar.h"
#include "config/accounts.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/regex.h"
#include "core/str_literal.h"
#include "provisioning/template_accounts.h"
#include "provisioning/template_blocks.h"
#include "provisioning/template_conditions.h"
#include "provisioning/template_credentials.h"
#include "provisioning/template_network.h"
#include "provisioning/template_values.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

str expand(int domain, const str& text, const str& file_name, const str& encoding, const std::vector<int>& accounts,
           pnp_request_parameters& parameters, int loop_index, pnp_secret_ranges& secrets, int entry = 0);

const str& empty_word()
{
    static const str none;
    return none;
}

// Request parameter, created empty when absent (the engine's reads do so).
str& request_parameter(pnp_expansion& x, const str& name) { return (*x.parameters)[name]; }

int current_account_domain(const pnp_expansion& x) { return x.account != 0 ? account_domain(x.account) : 0; }

void push_condition(pnp_expansion& x, bool holds) { x.condition_stack.push_back(holds ? 1 : 0); }

// --- conditionals ---------------------------------------------------------------

bool on_if(pnp_expansion& x, const pnp_placeholder& p)
{
    push_condition(x, pnp_eval_or(current_account_domain(x), x.account, *x.parameters,
                                  substr_from(pnp_placeholder_text(p), 2)));
    return true;
}

bool on_elif(pnp_expansion& x, const pnp_placeholder& p)
{
    if (x.condition_stack.empty())
        return false;
    int& top = x.condition_stack.back();
    if (top != 0)
        top = 2;
    else if (pnp_eval_or(current_account_domain(x), x.account, *x.parameters, substr_from(pnp_placeholder_text(p), 4)))
        top = 1;
    return true;
}

bool on_else(pnp_expansion& x, const pnp_placeholder&)
{
    if (x.condition_stack.empty())
        return false;
    int& top = x.condition_stack.back();
    top = top != 0 ? 2 : 1;
    return true;
}

// Every closing keyword pops whatever opening pushed the top entry.
bool on_fi(pnp_expansion& x, const pnp_placeholder&)
{
    if (x.condition_stack.empty())
        return false;
    x.condition_stack.pop_back();
    return true;
}

bool on_if_parm(pnp_expansion& x, const pnp_placeholder& p)
{
    str value = to_lower(request_parameter(x, pnp_argument(p, 1)));
    push_condition(x, equals(value, to_lower(pnp_argument(p, 2))));
    return true;
}

bool on_ifn_parm(pnp_expansion& x, const pnp_placeholder& p)
{
    str value = to_lower(request_parameter(x, pnp_argument(p, 1)));
    push_condition(x, !equals(value, to_lower(pnp_argument(p, 2))));
    return true;
}

// The pattern runs on text the phone sent; core's matcher bounds its work.
bool on_if_attr(pnp_expansion& x, const pnp_placeholder& p)
{
    str value = request_parameter(x, pnp_argument(p, 1));
    push_condition(x, !string_is_empty(regex_match(value, pnp_argument(p, 2), false)));
    return true;
}

bool on_if_model(pnp_expansion& x, const pnp_placeholder& p)
{
    static const str model_key = S("model");
    str model = to_upper(request_parameter(x, model_key));
    bool holds = false;
    for (int i = 1; i < pnp_word_count(p) && !holds; i++)
        holds = equals(model, to_upper(pnp_argument(p, i)));
    push_condition(x, holds);
    return true;
}

bool on_if_gt(pnp_expansion& x, const pnp_placeholder& p)
{
    str name = pnp_argument(p, 1);
    int domain = current_account_domain(x);
    auto declared = pnp_parameter_decls.find(name);
    if (declared == pnp_parameter_decls.end()) {
        if (log_wanted(LOG_PROV, 7, domain)) {
            str line;
            str_format1(line, "PnP parameter %s not found", format_arg_string(name));
            log_add_message_both(LOG_PROV, 7, domain, line);
        }
        push_condition(x, true);
        return true;
    }
    int row = pnp_parameter_row(domain, x.account, name);
    str value = row != 0 ? get(pnp_parms, row, pnp_parms_value) : declared->second.default_value;
    push_condition(x, to_int(pnp_argument(p, 2)) < to_int(value));
    return true;
}

// --- request parameters and accounts ----------------------------------------------

bool on_set(pnp_expansion& x, const pnp_placeholder& p)
{
    if (x.account != 0)
        set_account_setting(x.account, pnp_argument(p, 1), pnp_argument(p, 2));
    return true;
}

bool is_credential_name(const str& name)
{
    int n = string_length(name);
    if (n != 6 && n != 8 && n != 9)
        return false;
    for (const char* secret : { "password", "web_pass", "mb_pin", "ldap_pass" })
        if (equals_cstr(name, secret))
            return true;
    return false;
}

// Values that are credentials: the provisioning history must never show
// them, whichever keyword wrote them. A literal is no column.
bool is_secret_value(const str& name)
{
    if (is_credential_name(name))
        return true;
    if (string_is_empty(name) || string_char_at(name, 0) == '"')
        return false;
    // The encrypted columns of the three tables a name can read, listed
    // again whenever the schema has grown.
    static std::vector<str> encrypted;
    static size_t columns_seen = 0;
    const table* const tables[] = { &extensions, &users, &domains };
    size_t columns = 0;
    for (const table* t : tables)
        columns += t->column_names.size();
    if (columns != columns_seen) {
        encrypted.clear();
        for (const table* t : tables)
            for (size_t i = 0; i < t->column_names.size() && i < t->encrypted_columns.size(); i++)
                if (t->encrypted_columns[i])
                    encrypted.push_back(t->column_names[i]);
        columns_seen = columns;
    }
    for (const str& column : encrypted)
        if (equals(column, name))
            return true;
    return false;
}

bool on_get(pnp_expansion& x, const pnp_placeholder& p)
{
    str name = pnp_argument(p, 1);
    str value;
    // A request parameter is no column: only its name can make it a secret.
    bool secret;
    bool literal = string_length(name) > 0 && string_char_at(name, 0) == '"';
    if (!literal && pnp_request_value(*x.parameters, name, value)) {
        secret = is_credential_name(name);
    } else {
        value = pnp_variable_value(x.domain, x.account, *x.parameters, name);
        secret = is_secret_value(name);
    }
    if (secret)
        pnp_output_secret(x, value);
    else
        pnp_output_value(x, value);
    return true;
}

bool on_ere(pnp_expansion& x, const pnp_placeholder& p)
{
    str source = request_parameter(x, pnp_argument(p, 2));
    request_parameter(x, pnp_argument(p, 1)) = regex_substitute(source, pnp_argument(p, 3));
    return true;
}

bool on_log(pnp_expansion& x, const pnp_placeholder& p)
{
    int level = to_int(pnp_argument(p, 1));
    bool global = log_enabled(LOG_PROV, level);
    bool own = x.domain > 0 && log_enabled_domain(LOG_PROV, level, x.domain);
    if (!global && !own)
        return true;
    str values;
    for (int i = 2; i < pnp_word_count(p); i++) {
        if (i > 2)
            append_char(values, ' ');
        append(values, pnp_variable_value(x.domain, x.account, *x.parameters, pnp_argument(p, i)));
    }
    str line;
    str_format1(line, "LOG %s", format_arg_string(values));
    if (global)
        log_add_message_global(LOG_PROV, level, x.domain, line, empty_word());
    if (own)
        log_add_message_domain(LOG_PROV, level, x.domain, line, empty_word());
    return true;
}

bool on_use_account(pnp_expansion& x, const pnp_placeholder& p)
{
    int n = to_int(pnp_argument(p, 1));
    x.account = n >= 1 && n <= static_cast<int>(x.accounts->size()) ? (*x.accounts)[n - 1] : 0;
    return true;
}

bool on_open_curly(pnp_expansion& x, const pnp_placeholder&)
{
    append_char(x.output, '{');
    return true;
}

bool on_close_curly(pnp_expansion& x, const pnp_placeholder&)
{
    append_char(x.output, '}');
    return true;
}

// --- the account loop ------------------------------------------------------------

// Finds the next placeholder at or after from: at the first '}' that
// follows a '{', the placeholder begins after the latest '{' before it.
bool next_placeholder(const char* p, int n, int from, int& open, int& close)
{
    if (from >= n)
        return false;
    const void* first = memchr(p + from, '{', static_cast<size_t>(n - from));
    if (first == nullptr)
        return false;
    const char* after = static_cast<const char*>(first) + 1;
    const void* end = memchr(after, '}', static_cast<size_t>(p + n - after));
    if (end == nullptr)
        return false;
    const char* last = static_cast<const char*>(memrchr(first, '{', static_cast<size_t>(static_cast<const char*>(end) -
                                                                                        static_cast<const char*>(first))));
    open = static_cast<int>(last - p);
    close = static_cast<int>(static_cast<const char*>(end) - p);
    return true;
}

} // namespace

str pnp_block_body(pnp_expansion& x, const char* end_keyword)
{
    const char* text = str_peek(*x.text);
    int n = string_length(*x.text);
    int k = static_cast<int>(strlen(end_keyword));
    int start = x.position;
    int body_end = start;
    int open = 0, close = 0;
    while (next_placeholder(text, n, x.position, open, close)) {
        x.position = close + 1;
        if (close - open - 1 == k && memcmp(text + open + 1, end_keyword, static_cast<size_t>(k)) == 0) {
            body_end = open;
            break;
        }
        body_end = close + 1;
    }
    return substr(*x.text, start, body_end - start);
}

void pnp_repeat_block(pnp_expansion& x, const pnp_placeholder& p, const str& body, const std::vector<int>& items,
                      bool entries)
{
    str first_word = pnp_argument(p, 1);
    str last_word = pnp_argument(p, 2);
    int first = string_is_empty(first_word) ? 1 : to_int(first_word);
    int last = string_is_empty(last_word) ? 9999 : to_int(last_word);
    bool active = pnp_output_active(x);
    int count = 0;
    for (int item : items) {
        if (count + first >= last)
            break;
        if (active) {
            if (entries)
                pnp_output_entry_expansion(x, x.domain, body, std::vector<int>(), count + first, item);
            else
                pnp_output_expansion(x, x.domain, body, std::vector<int>{ item }, count + first);
        }
        count++;
    }
    // A {lc} after the block sees how many items it took.
    x.loop_index = count;
}

namespace {

bool on_loop_start(pnp_expansion& x, const pnp_placeholder& p)
{
    // The body runs to the first {loop-end}; loops do not nest. Without
    // one, it ends after the last placeholder and the plain text behind
    // that is template text again.
    pnp_repeat_block(x, p, pnp_block_body(x, "loop-end"), *x.accounts, false);
    return true;
}

bool on_loop_count(pnp_expansion& x, const pnp_placeholder& p)
{
    pnp_output_raw(x, str_from_int(x.loop_index + to_int(pnp_argument(p, 1))));
    return true;
}

const pnp_keyword engine_keyword_entries[] = {
    { "open-curly", on_open_curly, 0 },
    { "close-curly", on_close_curly, 0 },
    { "if", on_if, PNP_KEYWORD_ALWAYS },
    { "elif", on_elif, PNP_KEYWORD_ALWAYS },
    { "else", on_else, PNP_KEYWORD_ALWAYS },
    { "fi", on_fi, PNP_KEYWORD_ALWAYS },
    { "if_parm", on_if_parm, PNP_KEYWORD_ALWAYS },
    { "fi_parm", on_fi, PNP_KEYWORD_ALWAYS },
    { "ifn_parm", on_ifn_parm, PNP_KEYWORD_ALWAYS },
    { "fin_parm", on_fi, PNP_KEYWORD_ALWAYS },
    { "if_attr", on_if_attr, PNP_KEYWORD_ALWAYS },
    { "fi_attr", on_fi, PNP_KEYWORD_ALWAYS },
    { "if_model", on_if_model, PNP_KEYWORD_ALWAYS },
    { "fi_model", on_fi, PNP_KEYWORD_ALWAYS },
    { "if_gt", on_if_gt, PNP_KEYWORD_ALWAYS },
    { "fi_gt", on_fi, PNP_KEYWORD_ALWAYS },
    { "fi_multicast", on_fi, PNP_KEYWORD_ALWAYS },
    { "set", on_set, 0 },
    { "get", on_get, 0 },
    { "ere", on_ere, PNP_KEYWORD_ALWAYS },
    { "log", on_log, 0 },
    { "loop-start", on_loop_start, PNP_KEYWORD_ALWAYS },
    { "loop-count", on_loop_count, 0 },
    { "lc", on_loop_count, 0 },
    { "use-account", on_use_account, PNP_KEYWORD_ALWAYS },
};

const pnp_keyword_table engine_keywords = { engine_keyword_entries,
                                            static_cast<int>(sizeof engine_keyword_entries /
                                                             sizeof engine_keyword_entries[0]) };

// Every group of keywords, once. "loop-end" and "adrbook-end" only close
// blocks; "presence", "speed-label", "speed-number", "ei_model" and
// "el_model" are reserved names that stay unknown.
const pnp_keyword_table* const keyword_tables[] = { &engine_keywords, &pnp_credential_keywords, &pnp_account_keywords,
                                                    &pnp_network_keywords, &pnp_block_keywords };

constexpr int KEYWORD_MAX = 32;

const pnp_keyword* find_keyword(const char* p, int n)
{
    static const std::unordered_map<std::string_view, const pnp_keyword*> vocabulary = [] {
        std::unordered_map<std::string_view, const pnp_keyword*> v;
        for (const pnp_keyword_table* t : keyword_tables)
            for (int i = 0; i < t->count; i++)
                v.emplace(t->entries[i].name, &t->entries[i]);
        return v;
    }();
    if (n == 0 || n > KEYWORD_MAX)
        return nullptr;
    char lower[KEYWORD_MAX];
    for (int i = 0; i < n; i++)
        lower[i] = p[i] >= 'A' && p[i] <= 'Z' ? static_cast<char>(p[i] + 32) : p[i];
    auto it = vocabulary.find(std::string_view(lower, static_cast<size_t>(n)));
    return it == vocabulary.end() ? nullptr : it->second;
}

// Nesting of expansions within one outermost call. Once a call goes too
// deep, every nested expansion left in that call gives the empty text, so
// a self-referring text costs one line, not one per branch.
struct nesting_state {
    int depth = 0;
    bool overflowed = false;
};
thread_local nesting_state nesting;

void log_too_deep(int domain, const str& file_name)
{
    if (!log_wanted(LOG_PROV, 2, domain))
        return;
    str line;
    str_format2(line, "Template %s: expansions nested deeper than %d (a text that includes itself?), left empty",
                format_arg_string(file_name), format_arg_int(PNP_MAX_NESTING));
    log_add_message_both(LOG_PROV, 2, domain, line);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void run(pnp_expansion& x)
{
    const char* text = str_peek(*x.text);
    int n = string_length(*x.text);
    std::vector<pnp_word_span> words;
    pnp_placeholder p;
    p.text = x.text;
    p.words = &words;
    for (;;) {
        int open = 0, close = 0;
        bool active = pnp_output_active(x);
        if (!next_placeholder(text, n, x.position, open, close)) {
            if (active)
                append_bytes(x.output, text + x.position, n - x.position);
            return;
        }
        if (active)
            append_bytes(x.output, text + x.position, open - x.position);
        x.position = close + 1;
        int start = open + 1, end = close;
        while (start < end && is_blank(text[start]))
            start++;
        while (end > start && is_blank(text[end - 1]))
            end--;
        p.start = start;
        p.length = end - start;
        words.clear();
        pnp_word_spans(text + start, end - start, words);
        const pnp_keyword* k = words.empty() ? nullptr : find_keyword(text + start + words[0].start, words[0].length);
        bool known = false;
        if (k != nullptr && (active || (k->flags & PNP_KEYWORD_ALWAYS) != 0))
            known = k->handler(x, p);
        else if (k != nullptr)
            known = true;
        if (x.ended)
            return;
        // Unknown: the placeholder as found, blanks and all.
        if (!known && pnp_output_active(x))
            append_bytes(x.output, text + open + 1, close - open - 1);
    }
}

str expand(int domain, const str& text, const str& file_name, const str& encoding, const std::vector<int>& accounts,
           pnp_request_parameters& parameters, int loop_index, pnp_secret_ranges& secrets, int entry)
{
    if (nesting.depth == 0)
        nesting.overflowed = false;
    if (nesting.overflowed)
        return str();
    if (nesting.depth >= PNP_MAX_NESTING) {
        nesting.overflowed = true;
        log_too_deep(domain, file_name);
        return str();
    }
    pnp_expansion x;
    x.domain = domain;
    x.account = accounts.empty() ? 0 : accounts[0];
    x.file_name = file_name;
    x.encoding = encoding;
    x.escaping = equals_cstr(encoding, "xml") ? PNP_ESCAPE_XML : equals_cstr(encoding, "json") ? PNP_ESCAPE_JSON
                                                                                            : PNP_ESCAPE_NONE;
    x.accounts = &accounts;
    x.parameters = &parameters;
    x.loop_index = loop_index;
    x.adrbook_entry = entry;
    x.secrets = &secrets;
    x.text = &text;
    reserve(x.output, string_length(text));
    nesting.depth++;
    if (registrar_hooks.update_last_call != nullptr && x.account != 0)
        registrar_hooks.update_last_call(x.account);
    run(x);
    nesting.depth--;
    return x.ended ? str() : x.output;
}

} // namespace

str pnp_request_text(const pnp_expansion& x, const char* name)
{
    auto it = x.parameters->find(str_from_cstr(name));
    return it == x.parameters->end() ? str() : it->second;
}

str pnp_placeholder_text(const pnp_placeholder& p) { return substr(*p.text, p.start, p.length); }

int pnp_word_count(const pnp_placeholder& p) { return static_cast<int>(p.words->size()); }

str pnp_argument(const pnp_placeholder& p, int index)
{
    if (index < 0 || index >= pnp_word_count(p))
        return str();
    const pnp_word_span& w = (*p.words)[static_cast<size_t>(index)];
    return substr(*p.text, p.start + w.start, w.length);
}

bool pnp_output_active(const pnp_expansion& x) { return pnp_conditions_hold(x.condition_stack); }

void pnp_output_value(pnp_expansion& x, const str& value)
{
    if (string_is_empty(value))
        return;
    switch (x.escaping) {
    case PNP_ESCAPE_XML:
        append(x.output, xml_escape(value));
        return;
    case PNP_ESCAPE_JSON:
        append(x.output, json_escape(value));
        return;
    default:
        append(x.output, value);
    }
}

void pnp_output_secret(pnp_expansion& x, const str& value)
{
    append(x.output, pnp_escape_secret(value, x.encoding, x.output, *x.secrets));
}

void pnp_output_raw(pnp_expansion& x, const str& text) { append(x.output, text); }

void pnp_output_expansion(pnp_expansion& x, int domain, const str& text, const std::vector<int>& accounts,
                          int loop_index)
{
    pnp_output_entry_expansion(x, domain, text, accounts, loop_index, 0);
}

void pnp_output_entry_expansion(pnp_expansion& x, int domain, const str& text, const std::vector<int>& accounts,
                                int loop_index, int entry)
{
    pnp_secret_ranges nested;
    str result = expand(domain, text, x.file_name, x.encoding, accounts, *x.parameters, loop_index, nested, entry);
    int offset = string_length(x.output);
    for (const auto& range : nested)
        (*x.secrets)[offset + range.first] = range.second;
    append(x.output, result);
}

str pnp_expand_discarded(pnp_expansion& x, int domain, const str& text, const std::vector<int>& accounts,
                         int loop_index)
{
    pnp_secret_ranges dropped;
    return expand(domain, text, x.file_name, x.encoding, accounts, *x.parameters, loop_index, dropped);
}

void pnp_end_expansion(pnp_expansion& x)
{
    x.ended = true;
    str_clear(x.output);
}

str pnp_expand_template(int domain, const str& text, const str& file_name, const str& encoding,
                        const std::vector<int>& accounts, pnp_request_parameters& parameters, int loop_index,
                        pnp_secret_ranges& secrets)
{
    return expand(domain, text, file_name, encoding, accounts, parameters, loop_index, secrets);
}
