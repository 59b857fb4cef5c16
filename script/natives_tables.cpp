// The settings and table natives of system: numbered settings by name,
// rows of the configuration, runtime and record tables through the name
// property of the object they are called on, domain and account settings,
// and the number forms of the dial plan. Bad input gets a neutral result
// (empty, false, 0, an empty array, this); only setting throws.
#include <cstdlib>

#include "calls/trunks/number_forms.h"
#include "calls/trunks/web_language.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/resultset.h"
#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "core/trunk_number.h"
#include "runtime/resource_usage.h"
#include "script/natives.h"
#include "script/values.h"
#include "store/database_load.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table_columns.h"
#include "store/table_search.h"

// --- settings ----------------------------------------------------------------

// The OAuth registration with Zoho is the deployment's own: it comes from
// the environment, never from the program, and is empty when unset.
static str deployment_value(const char* name)
{
    const char* text = getenv(name);
    return text != nullptr ? str_from_cstr(text) : str();
}

duk_ret_t js_natives::setting(duk_context* ctx)
{
    int n = duk_get_top(ctx);
    if (n == 0)
        return duk_type_error(ctx, "setting needs a name");
    str name = js_get_string(ctx, 0);
    if (n == 1 && equals_cstr(name, "zoho_client_id")) {
        js_push_str(ctx, deployment_value("TELSRVD_ZOHO_CLIENT_ID"));
        return 1;
    }
    if (n == 1 && equals_cstr(name, "zoho_client_secret")) {
        js_push_str(ctx, hex_encode(deployment_value("TELSRVD_ZOHO_CLIENT_SECRET"), false));
        return 1;
    }
    int index = setting_index_by_name(name);
    if (index < 0 || index >= SETTING_COUNT) {
        duk_dup(ctx, n - 1);
        return duk_throw(ctx);
    }
    if (n >= 2) {
        ctrl_write_registry(index, js_get_string(ctx, 1), true);
        return 0;
    }
    js_push_str(ctx, ctrl_read_registry(index));
    return 1;
}

// --- tables ------------------------------------------------------------------

struct table_target {
    table* memory = nullptr;
    paged_table* paged = nullptr;
    str name;
};

// Names the configuration list knows but no in-memory table holds: they
// reach nothing rather than a stand-in that would take writes.
static bool is_tableless_name(const str& name)
{
    static const char* const names[] = { "login", "weblogin", "extlog", "emails", "outbounds" };
    for (const char* n : names)
        if (equals_cstr(name, n))
            return true;
    return false;
}

static table_target this_table(duk_context* ctx)
{
    table_target target;
    duk_push_this(ctx);
    if (duk_is_object(ctx, -1))
        target.name = js_get_prop_string(ctx, -1, "name");
    duk_pop(ctx);
    if (is_tableless_name(target.name))
        return target;
    if (is_config_table(target.name))
        target.memory = &table_by_name(target.name);
    else if (is_log_table(target.name))
        target.paged = &paged_table_by_name(target.name);
    return target;
}

duk_ret_t js_natives::tableAddRow(duk_context* ctx)
{
    bool persist = duk_get_boolean(ctx, 0) != 0;
    table_target t = this_table(ctx);
    int id = 0;
    if (t.memory != nullptr)
        id = create_row(*t.memory, persist);
    else if (t.paged != nullptr)
        id = paged_create_row(*t.paged, persist);
    duk_push_int(ctx, id);
    return 1;
}

duk_ret_t js_natives::tableRemoveRow(duk_context* ctx)
{
    int id = duk_get_int(ctx, 0);
    table_target t = this_table(ctx);
    if (t.memory != nullptr)
        delete_row(*t.memory, id);
    else if (t.paged != nullptr)
        paged_delete_row(*t.paged, id);
    return 0;
}

duk_ret_t js_natives::tableGet(duk_context* ctx)
{
    int id = duk_get_int(ctx, 0);
    str column = js_get_string(ctx, 1);
    table_target t = this_table(ctx);
    str value;
    if (t.memory != nullptr)
        value = get(*t.memory, id, column);
    else if (t.paged != nullptr)
        value = paged_get(*t.paged, id, column);
    js_push_str(ctx, value);
    return 1;
}

duk_ret_t js_natives::tableHas(duk_context* ctx)
{
    int id = duk_get_int(ctx, 0);
    table_target t = this_table(ctx);
    bool found = false;
    if (t.memory != nullptr)
        found = row_exists(*t.memory, id);
    else if (t.paged != nullptr)
        found = paged_row_exists(*t.paged, id);
    duk_push_boolean(ctx, found ? 1 : 0);
    return 1;
}

static duk_ret_t table_write(duk_context* ctx, bool write)
{
    int id = duk_get_int(ctx, 0);
    str column = js_get_string(ctx, 1);
    str value = js_get_string(ctx, 2);
    table_target t = this_table(ctx);
    if (t.memory != nullptr)
        set(*t.memory, id, column, value, write, true);
    else if (t.paged != nullptr)
        paged_set(*t.paged, id, column, value, write);
    duk_push_this(ctx);
    return 1;
}

duk_ret_t js_natives::tableSet(duk_context* ctx)
{
    return table_write(ctx, true);
}

duk_ret_t js_natives::tableSetTemp(duk_context* ctx)
{
    return table_write(ctx, false);
}

static void begin_query_scope(resource_usage& scope, const char* format, const str& name)
{
    str label;
    str_format1(label, format, format_arg_string(name));
    resource_usage_begin(scope, label);
}

duk_ret_t js_natives::tableCount(duk_context* ctx)
{
    int n = duk_get_top(ctx);
    table_target t = this_table(ctx);
    resource_usage scope;
    begin_query_scope(scope, "system.tableCount %s", t.name);
    str c1 = js_get_string(ctx, 0), v1 = js_get_string(ctx, 1);
    int result = 0;
    if (t.memory != nullptr) {
        if (n == 0)
            result = page_count_sum(*t.memory);
        else if (n == 2)
            result = count(*t.memory, c1, v1);
        else if (n == 4)
            result = count_matching2(*t.memory, c1, v1, js_get_string(ctx, 2), js_get_string(ctx, 3));
    } else if (t.paged != nullptr) {
        if (n == 0)
            result = paged_row_count(*t.paged);
        else if (n == 2)
            result = paged_count(*t.paged, c1, v1);
    }
    resource_usage_end(scope);
    duk_push_int(ctx, result);
    return 1;
}

duk_ret_t js_natives::tableSearch(duk_context* ctx)
{
    int n = duk_get_top(ctx);
    table_target t = this_table(ctx);
    resource_usage scope;
    begin_query_scope(scope, "system.tableSearch %s", t.name);
    str c[3], v[3];
    for (int i = 0; i < 3 && 2 * i + 1 < n; i++) {
        c[i] = js_get_string(ctx, 2 * i);
        v[i] = js_get_string(ctx, 2 * i + 1);
    }
    resultset rows;
    if (t.memory != nullptr) {
        if (n == 0)
            rows = all_rows(*t.memory);
        else if (n == 2)
            rows = find_rows(*t.memory, c[0], v[0]);
        else if (n == 4)
            rows = find_rows2(*t.memory, c[0], v[0], c[1], v[1]);
        else if (n == 6)
            rows = find_rows3(*t.memory, c[0], v[0], c[1], v[1], c[2], v[2]);
    } else if (t.paged != nullptr) {
        if (n == 0)
            paged_all_rows(*t.paged, rows);
        else if (n == 2)
            rows = paged_find_rows(*t.paged, c[0], v[0]);
        else if (n == 4)
            rows = paged_find_rows2(*t.paged, c[0], v[0], c[1], v[1]);
        else if (n == 6)
            rows = paged_find_rows3(*t.paged, c[0], v[0], c[1], v[1], c[2], v[2]);
    }
    resource_usage_end(scope);
    duk_push_array(ctx);
    duk_uarridx_t i = 0;
    for (resultset_const_iterator it = resultset_begin_const(rows); it.value >= 0;
         resultset_const_iterator_next(it))
        duk_push_int(ctx, it.value), duk_put_prop_index(ctx, -2, i++);
    return 1;
}

// --- domains and accounts ----------------------------------------------------

// A number is the id as given; anything else a name (with the store's
// fall-back to the domain aliased "localhost").
static int domain_argument(duk_context* ctx, int index)
{
    if (duk_is_number(ctx, index))
        return duk_get_int(ctx, index);
    return find_domain(js_get_string(ctx, index));
}

// A number counts only when the account belongs to the domain.
static int account_argument(duk_context* ctx, int index, int domain)
{
    if (duk_is_number(ctx, index)) {
        int account = duk_get_int(ctx, index);
        return account_domain(account) == domain ? account : 0;
    }
    return find_account(domain, js_get_string(ctx, index));
}

duk_ret_t js_natives::domainGet(duk_context* ctx)
{
    int domain = domain_argument(ctx, 0);
    str key = js_get_string(ctx, 1);
    if (equals_cstr(key, "*"))
        js_push_str(ctx, str_from_int(domain));
    else
        js_push_str(ctx, get(domains, domain, key));
    return 1;
}

duk_ret_t js_natives::domainSet(duk_context* ctx)
{
    int domain = domain_argument(ctx, 0);
    if (row_exists(domains, domain))
        set(domains, domain, js_get_string(ctx, 1), js_get_string(ctx, 2), true, true);
    return 0;
}

static const char* const account_type_tables[] = {
    "extensions", "attendants", "callingcards", "hunts", "hoots", "srvflags",
    "ivrnodes", "alerts", "acds", "conferences", "orbits",
};

// The account's row in the table of its type; null for another type.
static table* type_table(int account, int& row)
{
    str type = get(users, account, users_type);
    row = to_int(get(users, account, users_id));
    for (const char* name : account_type_tables)
        if (equals_cstr(type, name))
            return &table_by_name(type);
    return nullptr;
}

duk_ret_t js_natives::accountGet(duk_context* ctx)
{
    int domain = domain_argument(ctx, 0);
    int account = account_argument(ctx, 1, domain);
    str key = js_get_string(ctx, 2);
    str value;
    if (equals_cstr(key, "alias-name")) {
        value = account_name(account);
    } else if (equals_cstr(key, "display-name")) {
        value = account_display_name(account);
    } else if (equals_cstr(key, "language")) {
        value = account_web_language(account);
    } else if (equals_cstr(key, "eani-number") || equals_cstr(key, "eani-name")) {
        str number, name;
        apply_ani_rules(domain, account, 0, 0, true, false, str(), number, name);
        value = equals_cstr(key, "eani-number") ? number : name;
    } else if (column_exists(users, key)) {
        value = get(users, account, key);
    } else if (account != 0) {
        int row = 0;
        if (table* t = type_table(account, row))
            value = get(*t, row, key);
    }
    js_push_str(ctx, value);
    return 1;
}

duk_ret_t js_natives::accountSet(duk_context* ctx)
{
    int domain = domain_argument(ctx, 0);
    int account = account_argument(ctx, 1, domain);
    if (account == 0)
        return 0;
    str key = js_get_string(ctx, 2);
    str value = js_get_string(ctx, 3);
    if (column_exists(users, key)) {
        set(users, account, key, value, true, true);
        if (equals_cstr(key, "sani") && store_load.rebuild_sani_index != nullptr)
            store_load.rebuild_sani_index();
        return 0;
    }
    int row = 0;
    if (table* t = type_table(account, row))
        set(*t, row, key, value, true, true);
    return 0;
}

// --- number forms ------------------------------------------------------------

duk_ret_t js_natives::domainGlobalNumber(duk_context* ctx)
{
    int domain = domain_argument(ctx, 0);
    js_push_str(ctx, canonical_number(domain, js_get_string(ctx, 1)));
    return 1;
}

duk_ret_t js_natives::domainLocalNumber(duk_context* ctx)
{
    int domain = domain_argument(ctx, 0);
    js_push_str(ctx, national_number_display(domain, js_get_string(ctx, 1)));
    return 1;
}

// The script gives the number first; the number forms take it last.
duk_ret_t js_natives::globalNumber(duk_context* ctx)
{
    js_push_str(ctx, to_global_number(js_get_string(ctx, 1), js_get_string(ctx, 2), js_get_string(ctx, 0)));
    return 1;
}

duk_ret_t js_natives::localNumber(duk_context* ctx)
{
    js_push_str(ctx, from_global_number(js_get_string(ctx, 1), js_get_string(ctx, 2), js_get_string(ctx, 0)));
    return 1;
}
