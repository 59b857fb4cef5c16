#include "config/domain_admin.h"

#include "config/account_removal.h"
#include "config/config_hooks.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/resultset.h"
#include "core/setting_names.h"
#include "runtime/log.h"
#include "store/database_load.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

bool name_has_valid_form(const str& name)
{
    int n = string_length(name);
    for (int i = 0; i < n; i++) {
        int ch = string_char_at(name, i);
        int before = i > 0 ? string_char_at(name, i - 1) : 0;
        int after = i + 1 < n ? string_char_at(name, i + 1) : 0;
        if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'))
            continue;
        if (ch == '.' && i > 0 && before != '.')
            continue;
        if (ch == '-' && i > 0 && i + 1 < n && before != '.' && after != '.')
            continue;
        return false;
    }
    return true;
}

void set_default(int domain, const table_column& column, const str& value)
{
    set(domains, domain, column, value, false, false);
}

// "code_mixin" and "code_page" start empty (off).
const struct {
    const table_column* column;
    const char* code;
} star_code_defaults[] = {
    { &domains_code_trace, "*63" }, { &domains_code_white, "*91" },
    { &domains_code_black, "*92" }, { &domains_code_dnc, "*50" },
    { &domains_code_bcide, "*67" }, { &domains_code_bcidd, "*68" },
    { &domains_code_cfr, "*70" }, { &domains_code_sa, "*59" },
    { &domains_code_cfat, "*607" }, { &domains_code_cfad, "*72" },
    { &domains_code_cfbd, "*74" }, { &domains_code_cfnd, "*76" },
    { &domains_code_dndd, "*79" }, { &domains_code_dnde, "*78" },
    { &domains_code_dndt, "*606" }, { &domains_code_roomcleaned, "*57" },
    { &domains_code_agent_login, "*64" }, { &domains_code_agent_logout, "*65" },
    { &domains_code_agent_toggle, "*605" }, { &domains_code_play_recs, "*58" },
    { &domains_code_intercom, "*90" }, { &domains_code_clrvm, "*99" },
    { &domains_code_govm, "*97" }, { &domains_code_readvm, "*604" },
    { &domains_code_rec, "*98" }, { &domains_code_banoe, "*88" },
    { &domains_code_banod, "*89" }, { &domains_code_vme, "*95" },
    { &domains_code_vmd, "*96" }, { &domains_code_cfaa, "*80" },
    { &domains_code_cfae, "*71" }, { &domains_code_cfbe, "*73" },
    { &domains_code_cfne, "*75" }, { &domains_code_park, "*85" },
    { &domains_code_retrieve, "*86" }, { &domains_code_conf, "*53" },
    { &domains_code_transfer, "*77" }, { &domains_code_c2, "*52" },
    { &domains_code_c3, "*608" }, { &domains_code_barge, "*81" },
    { &domains_code_teach, "*82" }, { &domains_code_listen, "*83" },
    { &domains_code_wakeup, "*62" }, { &domains_code_credit, "*61" },
    { &domains_code_cleanup, "*84" }, { &domains_code_cm, "*54" },
    { &domains_code_ob, "*55" }, { &domains_code_callcell, "*00" },
    { &domains_code_c1, "*51" }, { &domains_code_pickup, "*87" },
    { &domains_code_connect, "*601" }, { &domains_code_return, "*69" },
    { &domains_code_redial, "*66" }, { &domains_code_seize, "*602" },
    { &domains_code_unseize, "*603" }, { &domains_record_start, "*93" },
    { &domains_record_end, "*94" },
};

} // namespace

void write_star_code_defaults(int domain)
{
    for (const auto& d : star_code_defaults)
        set_default(domain, *d.column, str_from_cstr(d.code));
}

str check_domain_name_syntax(const str& name)
{
    str lower = to_lower(name);
    if (string_is_empty(lower))
        return str_from_cstr("empty");
    return str_from_cstr(name_has_valid_form(lower) ? "ok" : "invalid");
}

str check_new_domain_name(const std::vector<str>& names)
{
    if (names.empty())
        return str_from_cstr("empty");
    std::vector<str> lower;
    for (const str& n : names) {
        lower.push_back(to_lower(n));
        if (!equals_cstr(check_domain_name_syntax(lower.back()), "ok"))
            return str_from_cstr("name");
    }
    for (const str& n : lower)
        if (find_domain_exact(n) != 0)
            return str_from_cstr("exists");
    int domain = create_row(domains, false);
    set_default(domain, domains_name, lower[0]);
    set_default(domain, domains_prov_user, str_from_cstr("admin"));
    set_default(domain, domains_prov_pass, str_from_cstr("a:") + random_password());
    set_default(domain, domains_prov_pin, str_from_cstr("a:") + random_digits());
    set_default(domain, domains_cfn_timeout, str_from_cstr("10"));
    set_default(domain, domains_mb_timeout, str_from_cstr("30"));
    set_default(domain, domains_mb_pinsize, str_from_cstr("4"));
    set_default(domain, domains_mb_prefix, str_from_cstr("8"));
    set_default(domain, domains_mb_size, str_from_cstr("20"));
    write_star_code_defaults(domain);
    set(domains, domain, domains_orbits, str_from_cstr("*"), true, true);
    std::vector<str> added;
    for (const str& n : lower) {
        bool twice = false;
        for (const str& a : added)
            twice = twice || equals(a, n);
        // A name given twice is one alias.
        if (twice)
            continue;
        added.push_back(n);
        int alias = create_row(domain_alias, false);
        set(domain_alias, alias, domain_alias_domain, str_from_int(domain), false, false);
        set(domain_alias, alias, domain_alias_name, n, true, true);
    }
    if (config_hooks.acme_create != nullptr)
        config_hooks.acme_create(added);
    return str_from_cstr("ok");
}

str replace_domain_aliases(int domain, const std::vector<str>& names)
{
    if (names.empty())
        return str_from_cstr("empty");
    std::vector<str> lower;
    for (const str& n : names) {
        str l = to_lower(n);
        int owner = find_domain_exact(l);
        if (!equals_cstr(check_domain_name_syntax(l), "ok") || (owner != 0 && owner != domain))
            return str_from_cstr("invalid");
        bool twice = false;
        for (const str& a : lower)
            twice = twice || equals(a, l);
        if (!twice)
            lower.push_back(l);
    }
    str id = str_from_int(domain);
    delete_rows(domain_alias, domain_alias_domain.name, id);
    for (const str& n : lower) {
        int alias = create_row(domain_alias, false);
        set(domain_alias, alias, domain_alias_domain, id, false, false);
        set(domain_alias, alias, domain_alias_name, n, true, true);
    }
    set(domains, domain, domains_name, lower[0], true, true);
    return str_from_cstr("ok");
}

void delete_domain(int domain)
{
    if (domain <= 0 || !row_exists(domains, domain))
        return;
    if (log_enabled(LOG_WEBSERVER, 2)) {
        str line;
        str_format1(line, "Delete domain %s", format_arg_string(domain_name(domain)));
        log_add_message_global(LOG_WEBSERVER, 2, domain, line, empty_str);
    }
    str id = str_from_int(domain);
    static const str domain_column = str_from_cstr("domain");
    if (config_hooks.acme_delete != nullptr) {
        std::vector<str> names;
        for (int alias : find_rows(domain_alias, domain_alias_domain.name, id))
            names.push_back(to_lower(get(domain_alias, alias, domain_alias_name)));
        config_hooks.acme_delete(names);
    }
    // Accounts first: their removal takes their aliases, files and
    // address-book entries with them.
    resultset accounts = find_rows(users, domain_column, id);
    std::vector<int> ids;
    for (int a : accounts)
        ids.push_back(a);
    for (int a : ids)
        delete_user(a);
    for (int i = 0; i < SCHEMA_TABLE_COUNT; i++) {
        const schema_table& s = schema_catalogue[i];
        if (s.memory != nullptr) {
            if (s.memory == &domains || column_index(*s.memory, domain_column) < 0)
                continue;
            delete_rows(*s.memory, domain_column, id);
        } else if (s.paged != nullptr && paged_column_index(*s.paged, domain_column) >= 0) {
            paged_delete_rows(*s.paged, domain_column, id);
        }
    }
    log_delete_domain(domain);
    delete_row(domains, domain);
}

void delete_domain_alias(int alias)
{
    if (alias <= 0 || !row_exists(domain_alias, alias))
        return;
    int domain = to_int(get(domain_alias, alias, domain_alias_domain));
    str name = get(domain_alias, alias, domain_alias_name);
    delete_row(domain_alias, alias);
    if (domain <= 0 || !row_exists(domains, domain))
        return;
    resultset left = find_rows(domain_alias, domain_alias_domain.name, str_from_int(domain));
    if (resultset_empty(left)) {
        if (log_enabled(LOG_WEBSERVER, 2))
            log_add_message_global(LOG_WEBSERVER, 2, domain, str_from_cstr("Deleting last alias, removing all domain data"),
                                   empty_str);
        delete_domain(domain);
        return;
    }
    if (equals(get(domains, domain, domains_name), name))
        set(domains, domain, domains_name, get(domain_alias, resultset_first(left), domain_alias_name), true, true);
}

bool password_is_strong(const str& password)
{
    str policy = ctrl_read_registry(SETTING_PASSWORD_POLICY);
    int needed = equals_cstr(policy, "medium") ? 120 : equals_cstr(policy, "high") ? 200 : 0;
    if (needed == 0)
        return true;
    bool digit = false, upper = false, lower = false, punct = false;
    int n = string_length(password);
    for (int i = 0; i < n; i++) {
        int ch = string_char_at(password, i);
        if (ch >= '0' && ch <= '9')
            digit = true;
        else if (ch >= 'A' && ch <= 'Z')
            upper = true;
        else if (ch >= 'a' && ch <= 'z')
            lower = true;
        else if (ch > ' ' && ch < 0x7f)
            punct = true;
    }
    int score = 10 * n + 10 * (digit + upper + lower + punct);
    return score >= needed;
}

bool pin_is_strong(const str& pin)
{
    str policy = ctrl_read_registry(SETTING_PASSWORD_POLICY);
    int needed = equals_cstr(policy, "medium") ? 4 : equals_cstr(policy, "high") ? 6 : 0;
    if (needed == 0)
        return true;
    int n = string_length(pin);
    if (n < needed)
        return false;
    // "1234" and "1111" are guessed first: steps of one count half, repeats nothing.
    int score = 0;
    for (int i = 1; i < n; i++) {
        int step = string_char_at(pin, i) - string_char_at(pin, i - 1);
        if (step < 0)
            step = -step;
        score += step > 1 ? 2 : step == 1 ? 1 : 0;
    }
    return score >= needed;
}

bool domain_column_needs_system_admin(const str& column)
{
    static const char* const columns[] = {
        "name",             "visible",          "max_accounts",     "max_extensions",   "max_calls",
        "max_regs",         "max_attendants",   "max_callingcards", "max_hunts",        "max_hoots",
        "max_srvflags",     "max_ivrnodes",     "max_alerts",       "max_acds",         "max_conferences",
        "max_colines",      "max_trunk_calls",  "max_trunk_notify", "max_call_duration", "parm1",
        "parm2",            "parm3",            "billing_start",    "bill_admin",       "bill_data",
        "bill_plan",        "bill_customer",    "credit",           "voice2text",       "spamreject",
        "sms_enabled",      "rec_enabled",      "cdr_keep",         "rec_keep",         "google_client_id",
        "google_client_secret", "google_signin_id",
    };
    for (const char* name : columns)
        if (equals_cstr(column, name))
            return true;
    return false;
}
