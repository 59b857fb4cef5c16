#include "web/soap/soap_admin_util.h"

#include "calls/messaging/soap_envelope.h"
#include "config/accounts.h"
#include "core/amount.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/str_literal.h"
#include "runtime/log.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_columns.h"
#include "web/soap/soap_params.h"

str soap_answer(const char* element, const str& inner)
{
    str body = S("<sns:");
    append_cstr(body, element);
    append_char(body, '>');
    append(body, inner);
    append_cstr(body, "</sns:");
    append_cstr(body, element);
    append_char(body, '>');
    return soap_envelope(body);
}

str soap_index_answer(const char* element, int64_t id)
{
    str inner;
    soap_append_index(inner, id);
    return soap_answer(element, inner);
}

str soap_ok_answer(const char* element, bool ok)
{
    str inner;
    soap_append_ok(inner, ok);
    return soap_answer(element, inner);
}

void soap_read_named(const str& content, soap_param* params, int count, std::map<str, str>* others,
                     int flags)
{
    soap_reader r;
    r.params = params;
    r.count = count;
    r.others = others;
    r.flags = flags;
    soap_read(r, content);
}

void soap_append_ok(str& out, bool ok) { append_cstr(out, ok ? "<Ok>true</Ok>" : "<Ok>false</Ok>"); }

void soap_append_index(str& out, int64_t id)
{
    append_cstr(out, "<Index>");
    append(out, str_from_long(id));
    append_cstr(out, "</Index>");
}

void soap_log(int level, const char* format, const str& a1, const str& a2)
{
    if (!log_enabled(LOG_SOAP, level))
        return;
    str line;
    str_format2(line, format, format_arg_string(a1), format_arg_string(a2));
    log_add_message_global(LOG_SOAP, level, 0, line, empty_str);
}

void soap_log_parameter(const char* format, const str& name, const str& value)
{
    if (!log_enabled(LOG_SOAP, 9))
        return;
    soap_log(9, format, name, soap_is_secret_name(name) ? S("********") : value);
}

int soap_find_domain_exact(const str& name)
{
    return string_is_empty(name) ? 0 : find_domain_exact(to_lower(name));
}

int soap_find_domain(const str& name)
{
    int domain = soap_find_domain_exact(name);
    if (domain > 0 || string_is_empty(name))
        return domain;
    domain = find_domain(name);
    if (domain > 0)
        soap_log(2, "SOAP: Domain %s unknown, using the default domain", name);
    return domain;
}

int soap_find_account_by_address(const str& address)
{
    int at = find_char(address, '@');
    if (at < 0)
        return 0;
    int from = at;
    while (from < string_length(address) && string_char_at(address, from) == '@')
        from++;
    int domain = soap_find_domain(substr_from(address, from));
    return domain > 0 ? find_account(domain, str_left(address, at)) : 0;
}

// [+-]digits[.digits], at most 18 digits in all: amount_parse reads
// exactly that, and its value fits 64 bits.
static bool amount_text_is_exact(const str& text)
{
    int n = string_length(text), i = 0, digits = 0;
    if (i < n && (string_char_at(text, i) == '+' || string_char_at(text, i) == '-'))
        i++;
    int whole = 0;
    while (i < n && string_char_at(text, i) >= '0' && string_char_at(text, i) <= '9') {
        i++;
        whole++;
    }
    digits = whole;
    if (whole == 0)
        return false;
    if (i < n && string_char_at(text, i) == '.') {
        i++;
        int fraction = 0;
        while (i < n && string_char_at(text, i) >= '0' && string_char_at(text, i) <= '9') {
            i++;
            fraction++;
        }
        if (fraction == 0)
            return false;
        digits += fraction;
    }
    return i == n && digits <= 18;
}

// a + b at the larger scale; false when a step leaves 64 bits.
static bool add_exactly(const amount& a, const amount& b, amount& out)
{
    amount x = a, y = b;
    while (x.decimals < y.decimals) {
        if (__builtin_mul_overflow(x.value, 10, &x.value))
            return false;
        x.decimals++;
    }
    while (y.decimals < x.decimals) {
        if (__builtin_mul_overflow(y.value, 10, &y.value))
            return false;
        y.decimals++;
    }
    if (__builtin_add_overflow(x.value, y.value, &out.value))
        return false;
    out.decimals = x.decimals;
    amount_normalize(out);
    return true;
}

bool soap_credit_sum(const str& balance, const str& added, str& sum)
{
    if (!amount_text_is_exact(added))
        return false;
    amount total;
    if (!add_exactly(amount_parse(balance), amount_parse(added), total))
        return false;
    sum = amount_format(total);
    return true;
}

table* soap_type_table(const str& type)
{
    static const struct {
        const char* name;
        table* t;
    } types[] = {
        { "extensions", &extensions }, { "acds", &acds },           { "hunts", &hunts },
        { "hoots", &hoots },           { "attendants", &attendants }, { "callingcards", &callingcards },
        { "srvflags", &srvflags },     { "ivrnodes", &ivrnodes },   { "alerts", &alerts },
        { "conferences", &conferences }, { "orbits", &orbits },
    };
    for (const auto& t : types)
        if (equals_cstr(type, t.name))
            return t.t;
    return nullptr;
}

// The columns that tie an account to its type row, its domain and its
// primary alias: a request's setting must not rewrite them.
bool soap_is_structural_column(const str& column)
{
    return equals_cstr(column, "id") || equals_cstr(column, "type") || equals_cstr(column, "domain") ||
           equals_cstr(column, "alias");
}

void soap_apply_account_setting(int account, const str& type, const str& column, const str& value,
                                const char* change_text)
{
    if (!soap_is_structural_column(column)) {
        if (column_exists(users, column)) {
            set(users, account, column, value, true, false);
            return;
        }
        table* own = soap_type_table(type);
        if (own == &extensions && column_exists(extensions, column)) {
            str text;
            str shown = is_encrypted(extensions, column) ? S("********") : value;
            str_format2(text, change_text, format_arg_string(column), format_arg_string(shown));
            http_session nobody;
            log_account_change(account, nobody, text);
            set_account_setting(account, column, value);
            return;
        }
        if (own != nullptr && own != &extensions && column_exists(*own, column)) {
            int row = to_int(get(users, account, users_id));
            if (row > 0) {
                set(*own, row, column, value, true, false);
                return;
            }
        }
    }
    soap_log(5, "Unknown parameter %s", column);
}
