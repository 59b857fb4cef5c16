// Writing a setting: the new value, its side effects, the settings file and
// the server side's copy.
#include "config/settings.h"
#include "config/settings_internal.h"
#include "core/setting_names.h"
#include "core/str.h"
#include "net/interfaces.h"
#include "net/tunnel.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"
#include "store/schema_tables.h"

namespace {

// log_event_general (9) to log_event_crm (31) by category.
const int log_event_categories[] = {
    LOG_GENERAL, LOG_SIP,   LOG_MEDIA,   LOG_APP,    LOG_EMAIL,     LOG_WEBSERVER,
    LOG_REGISTER, LOG_SNMP, LOG_LDAP,    LOG_CONFIG, LOG_TRUNK,     LOG_SOAP,
    LOG_PROV,    LOG_WEBCLIENT, LOG_PSTN, LOG_TLS,   LOG_ACME,      LOG_RPS,
    LOG_DNS,     LOG_BILL,  LOG_SCRIPT,  LOG_CSTA,   LOG_CRM,
};
static_assert(sizeof log_event_categories / sizeof log_event_categories[0] ==
              SETTING_LOG_EVENT_CRM - SETTING_LOG_EVENT_GENERAL + 1);

void apply_setting_effects(int index, const str& value)
{
    if (index >= SETTING_LOG_EVENT_GENERAL && index <= SETTING_LOG_EVENT_CRM) {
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
        start_tunnel_client();
        return;
    default:
        return;
    }
}

} // namespace

void ctrl_write_registry(int index, const str& value, bool save)
{
    mutex_must_own(ctrl_run_mutex, "ctrl_write_registry", 1);
    if (index < 0 || index >= SETTING_COUNT || equals(setting_value_by_index(index), value))
        return;
    store_setting(index, value);
    apply_setting_effects(index, value);
    if (save)
        save_settings_file();
    post_setting_change(index, value);
}
