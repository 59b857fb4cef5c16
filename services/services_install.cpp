// Start-up of the system services: what they give the lower layers through
// those layers' hook records.
#include "services/services_install.h"

#include "calls/web_services.h"
#include "net/listen_ports.h"
#include "net/traffic_counts.h"
#include "calls/control/call_clock.h"
#include "calls/control/call_hooks.h"
#include "calls/presence/registrar.h"
#include "config/config_hooks.h"
#include "services/config_backup.h"
#include "services/failover.h"
#include "services/housekeeping.h"
#include "services/pending.h"
#include "services/software_update.h"
#include "services/stats_series.h"
#include "services/system_log.h"
#include "store/row_file.h"

namespace {

// Connects the statistics, failover, backup, update and listener functions to the hook records
// through which the lower layers call them, so those layers need not include these services.
// services_install does all the wiring; the small functions before it are adapters for hooks whose
// signature differs from the function behind them. They reorder arguments, swap a wall-clock time
// for the monotonic one, turn references into pointers or fix a flag. object_series_json does
// more: it picks the series that a statistics request names.
software_update_progress* update_status() { return &software_update_status(); }

// Turns the reference from stats_series_by_name into the pointer that add_to_series takes; the two
// are installed as a pair.
stats_series* find_series(const str& name) { return &stats_series_by_name(name); }
void add_to_series(stats_series* series, int count, int64_t now_ns) { add(*series, count, now_ns); }

// Call control hands its wall-clock time; the series count on the
// monotonic clock, read here.
void record_global_calls(uint64_t, int calls, int legs)
{
    stats_record_global_calls(call_monotonic_now(), calls, legs);
}
void record_domain_calls(uint64_t, int domain, int calls, int legs)
{
    stats_record_domain_calls(call_monotonic_now(), domain, calls, legs);
}
// The flag alone separates this from the next function: true for a new contact, false for a
// deleted registration.
void count_new_contact(int domain, int account) { stats_count_registration(domain, account, true); }
void count_deleted_registration(int domain, int account) { stats_count_registration(domain, account, false); }
// The registrar's system (0, 0), domain (d, 0) and extension counts.
void record_registrations(int domain, int account, int registrations, int all_rows)
{
    int64_t now = call_monotonic_now();
    // The domain is tested first, then the account: (0, 0) goes to the global series, (3, 0) to
    // domain 3 and (3, 17) to extension 17, without the domain. The two counts change places on
    // the way, because the stats functions take all_rows before registrations; both are ints, so
    // the compiler would not notice a mix-up.
    if (domain == 0)
        stats_record_global_registrations(now, all_rows, registrations);
    else if (account == 0)
        stats_record_domain_registrations(now, domain, all_rows, registrations);
    else
        stats_record_extension_registrations(now, account, all_rows, registrations);
}

// The web server's recorders take the object first.
void web_record_domain_registrations(int domain, int64_t now_ns, int all_rows, int registrations)
{
    stats_record_domain_registrations(now_ns, domain, all_rows, registrations);
}
void web_record_extension_registrations(int account, int64_t now_ns, int all_rows, int registrations)
{
    stats_record_extension_registrations(now_ns, account, all_rows, registrations);
}

// A series of an object, never made for the asking: one without data
// answers as a fresh series does, with zeros.
str object_series_json(int scope, int id, const str& name)
{
    // Three scopes have a map keyed by object id. Any other scope leaves the pointer null, and the
    // series is then looked up by name alone, with id unused.
    std::map<int, stats_object_series>* objects = scope == STATS_SCOPE_DOMAIN      ? &domain_series
                                                  : scope == STATS_SCOPE_EXTENSION ? &extension_series
                                                  : scope == STATS_SCOPE_TRUNK     ? &trunk_series
                                                                                   : nullptr;
    int64_t now = call_monotonic_now();
    str out;
    if (objects == nullptr) {
        stats_series_json(out, stats_series_by_name(name), now);
        return out;
    }
    // The answer when the id has no entry, or when the name matches none of the members listed
    // below.
    stats_series fresh;
    stats_series* series = &fresh;
    // find rather than operator[], which would insert an entry for every id that is asked about.
    auto it = objects->find(id);
    if (it != objects->end()) {
        stats_object_series& o = it->second;
        // The pointers lead into this one entry, so the table is built anew on each call and must
        // not become static.
        const struct {
            const char* name;
            stats_series* series;
        } members[] = { { "calls", &o.calls },         { "legs", &o.legs },       { "registrations", &o.registrations },
                        { "subscriptions", &o.subscriptions }, { "reg_add", &o.reg_add }, { "reg_sub", &o.reg_sub } };
        for (const auto& m : members)
            if (equals_cstr(name, m.name))
                series = m.series;
    }
    stats_series_json(out, *series, now);
    return out;
}

} // namespace

void services_install()
{
    // From here on functions are only assigned, not called: no service starts here. The braces
    // fill the record by position, so their order must follow its members.
    traffic_counts = { find_series, add_to_series };
    call_hooks.stats_record_global_calls = record_global_calls;
    call_hooks.stats_record_domain_calls = record_domain_calls;
    // This and the trunk recorder go in without an adapter and get the hook's arguments as they
    // come.
    call_hooks.stats_record_extension_calls = stats_record_extension_calls;
    call_hooks.stats_record_trunk_calls = stats_record_trunk_calls;
    // Additions and removals arrive through different records: the registrar's hook reports new
    // contacts, the configuration's hook deleted registrations.
    registrar_hooks.count_new_contact = count_new_contact;
    config_hooks.count_deleted_registration = count_deleted_registration;
    registrar_hooks.record_registrations = record_registrations;
    store_failover = { failover_configured, failover_not_taken_over };
    web_service_hooks.acme_refresh_domain = acme_refresh_domain;
    web_service_hooks.failover_configured = failover_configured;
    web_service_hooks.failover_state_json = failover_state_json;
    web_service_hooks.failover_set_config = failover_set_config;
    listen_port_hooks.snmp = snmp_on_packet;
    listen_port_hooks.syslog = syslog_on_packet;
    web_service_hooks.syslog_message = syslog_message;
    // Needs no adapter, having no object argument; the domain and extension hooks pass the object
    // ahead of the time and go through the web_ functions.
    web_service_hooks.stats_record_global_registrations = stats_record_global_registrations;
    web_service_hooks.stats_record_domain_registrations = web_record_domain_registrations;
    web_service_hooks.stats_record_extension_registrations = web_record_extension_registrations;
    web_service_hooks.stats_series_json = object_series_json;
    web_service_hooks.tar_backup = tar_backup;
    web_service_hooks.restore_configuration = restore_configuration;
    web_service_hooks.start_software_update = start_software_update;
    web_service_hooks.software_update_status = update_status;
    web_service_hooks.daily_run = daily_run;
}
