// The SOAP operations that create, change and delete accounts of any type.
#include "web/soap/soap_admin.h"

#include <map>
#include <vector>

#include "config/accounts.h"
#include "config/web_forms.h"
#include "core/http_session.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/soap/soap_admin_util.h"
#include "web/soap/soap_params.h"

namespace {

struct account_request {
    str domain_name;
    str type; // lower-cased
    str name;
    std::map<str, str> settings;
    int domain = 0;
};

// False when a required parameter is empty or the domain is unknown, each
// logged. exact: no fall-back to the "localhost" domain.
bool read_request(const str& content, bool with_settings, bool exact, account_request& q)
{
    soap_param p[3];
    p[0].name = "Domain";
    p[1].name = "Type";
    p[2].name = "Name";
    soap_read_named(content, p, 3, with_settings ? &q.settings : nullptr);
    for (const auto& [name, value] : q.settings)
        soap_log_parameter("Other parameter %s, %s", name, value);
    q.domain_name = p[0].value;
    q.type = to_lower(p[1].value);
    q.name = p[2].value;
    if (string_is_empty(q.domain_name) || string_is_empty(q.type) || string_is_empty(q.name)) {
        soap_log_invalid_message(content);
        return false;
    }
    q.domain = exact ? soap_find_domain_exact(q.domain_name) : soap_find_domain(q.domain_name);
    if (q.domain <= 0) {
        soap_log(5, "Wrong domain %s", q.domain_name);
        return false;
    }
    return true;
}

// The account of the alias as stored; 0 with "Could not find user %s".
int alias_account(const account_request& q, int& alias)
{
    alias = find_row2(user_alias, user_alias_domain.name, str_from_int(q.domain), user_alias_name.name, q.name);
    if (alias <= 0) {
        soap_log(5, "Could not find user %s", q.name);
        return 0;
    }
    return to_int(get(user_alias, alias, user_alias_user));
}

} // namespace

str CreateAccount(const str& content)
{
    account_request q;
    if (!read_request(content, true, false, q))
        return soap_index_answer("CreateAccountResponse", 0);
    std::vector<str> names;
    for (const str& name : split_list(q.name, ' '))
        names.push_back(name);
    http_session session;
    session.level = SESSION_ADMINISTRATOR;
    session.variables[S("domain")] = str_from_int(q.domain);
    session.variables[S("ip")] = S("soap");
    int account = create_user_from_request(session, names, q.type);
    if (account <= 0) {
        soap_log(5, "User already exists %s", q.name);
        return soap_index_answer("CreateAccountResponse", 0);
    }
    table* own = soap_type_table(q.type);
    if (own == nullptr) // "colines": the trunk's line row is not made here
        return soap_index_answer("CreateAccountResponse", account);
    int row = create_row(*own, false);
    set(users, account, users_id, str_from_int(row), true, false);
    for (const auto& [column, value] : q.settings)
        soap_apply_account_setting(account, q.type, column, value, "SOAP: Create account value %s to %s");
    if (row > 0 && row_exists(*own, row))
        write_row(*own, row, false);
    return soap_index_answer("CreateAccountResponse", account);
}

str ModifyAccount(const str& content)
{
    account_request q;
    if (!read_request(content, true, false, q))
        return soap_index_answer("ModifyAccountResponse", 0);
    int alias = 0;
    int account = alias_account(q, alias);
    if (alias <= 0)
        return soap_index_answer("ModifyAccountResponse", 0);
    int row = account > 0 ? to_int(get(users, account, users_id)) : 0;
    if (account <= 0 || row <= 0 || !equals(get(users, account, users_type), q.type)) {
        soap_log(5, "Could not find %s account %s", q.type, q.name);
        return soap_index_answer("ModifyAccountResponse", account > 0 ? account : 0);
    }
    for (const auto& [column, value] : q.settings)
        soap_apply_account_setting(account, q.type, column, value, "SOAP: Modifz account value %s to %s");
    return soap_index_answer("ModifyAccountResponse", account);
}

str DeleteAccount(const str& content)
{
    account_request q;
    if (!read_request(content, false, true, q))
        return soap_index_answer("DeleteAccountResponse", 0);
    int alias = 0;
    int account = alias_account(q, alias);
    if (alias <= 0)
        return soap_index_answer("DeleteAccountResponse", 0);
    if (account <= 0) {
        soap_log(5, "Could not find %s account %s", q.type, q.name);
        return soap_index_answer("DeleteAccountResponse", 0);
    }
    delete_user_aliases(account);
    return soap_index_answer("DeleteAccountResponse", account);
}
