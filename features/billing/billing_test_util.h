// The harness of the billing tests: fresh tables with one domain and its
// bill plan, the log captured, and recorders in the billing script's two
// entries.
#pragma once
#include <string>
#include <vector>

#include "calls/feature_services.h"
#include "config/accounts.h"
#include "config/config_install.h"
#include "config/settings.h"
#include "core/shell_test_util.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "features/billing/rates.h"
#include "runtime/log_test_util.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace billing_test {

inline str S(const std::string& text) { return from_std(text); }

// What the script entries received, in order: "refill <account> <domain>"
// and the invoices' argument texts.
inline std::vector<std::string>& refills()
{
    static std::vector<std::string> list;
    return list;
}
inline std::vector<std::string>& invoices()
{
    static std::vector<std::string> list;
    return list;
}
// What the invoice entry answers: false plays a script error.
inline bool& script_succeeds()
{
    static bool ok = true;
    return ok;
}

inline void record_bill_account(int account, int domain, const str& action, const str& json)
{
    refills().push_back(to_std(action) + " " + std::to_string(account) + " " + std::to_string(domain) +
                        (string_is_empty(json) ? "" : " " + to_std(json)));
}

inline bool record_invoice(int, const str& argument)
{
    invoices().push_back(to_std(argument));
    return script_succeeds();
}

class harness {
public:
    harness()
    {
        build_tables();
        init_setting_defaults();
        config_install();
        log_capture_all();
        for (table* t : { &domains, &users, &user_alias, &extensions, &acds, &conferences, &billcfg, &billdata })
            clear_table(*t);
        paged_delete_all_rows(billcdr);
        rate_sets.clear();
        refills().clear();
        invoices().clear();
        script_succeeds() = true;
        feature_hooks.js_bill_account = record_bill_account;
        feature_hooks.js_bill_invoice = record_invoice;
        domain = create_row(domains, false);
        set(domains, domain, domains_name, S("pbx.example"), false, false);
        plan = create_row(billcfg, false);
        set(billcfg, plan, billcfg_name, S("standard"), false, false);
        set(domains, domain, domains_bill_plan, str_from_int(plan), false, false);
    }
    ~harness()
    {
        feature_hooks = feature_services();
        rate_sets.clear();
        paged_delete_all_rows(billcdr);
        clear_log();
    }
    harness(const harness&) = delete;
    harness& operator=(const harness&) = delete;

    // An account of the type with a row in its table; "extensions" take the
    // use class.
    int account(const char* name, const char* type = "extensions", const char* use = "")
    {
        std::vector<str> names = { S(name) };
        int id = to_int(create_user(domain, 0, names, S(type), 1, 1));
        std::string t = type;
        table& rows = t == "acds" ? acds : t == "conferences" ? conferences : extensions;
        int row = create_row(rows, false);
        set(users, id, users_id, str_from_int(row), false, false);
        if (t == "extensions")
            set(extensions, row, extensions_euse, S(use), false, false);
        return id;
    }
    std::string cell(table& t, int row, const table_column& c) { return to_std(get(t, row, c)); }

    int domain = 0;
    int plan = 0;
};

} // namespace billing_test
