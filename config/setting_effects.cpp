// Writing a setting: the new value, its side effects, the settings file and
// the server side's copy.
#include "config/config_hooks.h"
#include "config/settings.h"
#include "config/settings_internal.h"
#include "core/setting_names.h"
#include "core/lists.h"
#include "core/resultset.h"
#include "core/str.h"
#include "net/interfaces.h"
#include "net/tunnel.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// log_event_general (9) to log_event_crm (31) by category.
const int log_event_categories[] = {
    LOG_GENERAL, LOG_SIP,   LOG_MEDIA,   LOG_APP,    LOG_EMAIL,     LOG_WEBSERVER,
    LOG_REGISTER, LOG_SNMP, LOG_LDAP,    LOG_CONFIG, LOG_TRUNK,     LOG_SOAP,
    LOG_PROV,    LOG_WEBCLIENT, LOG_PSTN, LOG_TLS,   LOG_ACME,      LOG_RPS,
    LOG_DNS,     LOG_BILL,  LOG_SCRIPT,  LOG_CSTA,   LOG_CRM,
};
// Both sides are 23 (31 - 9 + 1). Only the count is checked: two swapped entries would still
// compile and send levels to the wrong categories.
static_assert(sizeof log_event_categories / sizeof log_event_categories[0] ==
              SETTING_LOG_EVENT_CRM - SETTING_LOG_EVENT_GENERAL + 1);

// Passes the new value to the subsystem that uses it. A setting without a case here is simply
// stored.
void apply_setting_effects(int index, const str& value)
{
    if (index >= SETTING_LOG_EVENT_GENERAL && index <= SETTING_LOG_EVENT_CRM) {
        // The table position is the distance from the first log setting: number 10 gives entry 1,
        // LOG_SIP.
        set_log_level(log_event_categories[index - SETTING_LOG_EVENT_GENERAL], value);
        return;
    }
    switch (index) {
    case SETTING_LOG_FILENAME:
        set_log_file(value);
        return;
    case SETTING_LOG_LENGTH:
        set_log_length(to_int(value));
        return;
    case SETTING_IP_ROUTING_LIST:
        update_ip_routing_list(value);
        return;
    case SETTING_SYSLOG_SERVER_IP:
        log_configure_syslog(value);
        return;
    case SETTING_WRITE_COBJS_TO_FS: // byte for byte: "TRUE" keeps the calls in memory
        set_persist(cobjs, equals_cstr(value, "true"));
        return;
    case SETTING_WRITE_LEGS_TO_FS:
        set_persist(legs, equals_cstr(value, "true"));
        return;
    case SETTING_THREAD_LEVEL:
        parse_lock_timing(value);
        return;
    case SETTING_DNS_SERVER:
        set_dns_servers(value);
        return;
    case SETTING_TUNNEL_SERVER:
        // Takes no value, unlike the other cases; the new one is already stored by the time this
        // runs.
        start_tunnel_client();
        return;
    default:
        return;
    }
}

// The certificate script follows the names the exchange answers under:
// a changed sys_adr drops the old names and asks for the new ones, a set
// ACME directory asks for sys_adr and every domain's names.
void certificate_effects(int index, const str& old_value, const str& value)
{
    // The old names are dropped before the new ones are requested, so a name in both lists ends up
    // requested: going from "a b" to "b c" deletes a and b, then creates b and c. Without an ACME
    // directory nothing happens.
    if (index == SETTING_SYS_ADR && !string_is_empty(setting_value_by_index(SETTING_ACME_URL))) {
        if (config_hooks.acme_delete != nullptr && !string_is_empty(old_value))
            config_hooks.acme_delete(split(old_value, ' '));
        if (config_hooks.acme_create != nullptr && !string_is_empty(value))
            config_hooks.acme_create(split(value, ' '));
    } else if (index == SETTING_ACME_URL && !string_is_empty(value) && config_hooks.acme_create != nullptr) {
        str system_names = setting_value_by_index(SETTING_SYS_ADR);
        if (!string_is_empty(system_names))
            config_hooks.acme_create(split(system_names, ' '));
        for (int domain : all_rows(domains)) {
            // Each domain gets one request of its own, holding all its aliases in lower case; a
            // domain without aliases makes none.
            std::vector<str> names;
            for (int alias : find_rows(domain_alias, domain_alias_domain.name, str_from_int(domain)))
                names.push_back(to_lower(get(domain_alias, alias, domain_alias_name)));
            if (!names.empty())
                config_hooks.acme_create(names);
        }
    }
}

} // namespace

// The order matters: the value is stored first, so that effects which read settings back see the
// new one, then come the effects, the optional save and the post to the server side.
void ctrl_write_registry(int index, const str& value, bool save)
{
    mutex_must_own(ctrl_run_mutex, "ctrl_write_registry", 1);
    // An unchanged value ends here, so its effects do not run again, and even with save set no
    // file is written.
    if (index < 0 || index >= SETTING_COUNT || equals(setting_value_by_index(index), value))
        return;
    // Must be read before store_setting overwrites it: certificate_effects needs the old names to
    // delete them.
    str old_value = setting_value_by_index(index);
    store_setting(index, value);
    apply_setting_effects(index, value);
    certificate_effects(index, old_value, value);
    if (save)
        save_settings_file();
    // Posted whether or not the file was saved, since the server side follows the value in memory.
    post_setting_change(index, value);
}
