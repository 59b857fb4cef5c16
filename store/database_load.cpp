// The database load and the refresh of the runtime state kept in tables.
#include "store/database_load.h"
#include "store/row_file.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "config/account_removal.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/ip_address.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "net/access_list.h"
#include "net/interfaces.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/startup_options.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

store_load_services store_load;
uint64_t (*load_wall_clock_ms)() = time_now;
int64_t (*load_monotonic_ns)() = clock_now_ns;

namespace {

std::vector<int> ids_of(resultset rows)
{
    std::vector<int> ids;
    for (resultset_iterator it = resultset_begin(rows); it.value >= 0; resultset_iterator_next(it))
        ids.push_back(it.value);
    return ids;
}

// The level settings in the order they are applied, with their categories.
const struct {
    int setting;
    int category;
} log_level_settings[] = {
    { SETTING_LOG_EVENT_GENERAL, LOG_GENERAL },     { SETTING_LOG_EVENT_SIP, LOG_SIP },
    { SETTING_LOG_EVENT_MEDIA, LOG_MEDIA },         { SETTING_LOG_EVENT_DNS, LOG_DNS },
    { SETTING_LOG_EVENT_ACME, LOG_ACME },           { SETTING_LOG_EVENT_RPS, 23 },
    { SETTING_LOG_EVENT_BILLING, LOG_BILL },        { SETTING_LOG_EVENT_SCRIPT, LOG_SCRIPT },
    { SETTING_LOG_EVENT_CSTA, LOG_CSTA },           { SETTING_LOG_EVENT_CRM, LOG_CRM },
    { SETTING_LOG_EVENT_APP, LOG_APP },             { SETTING_LOG_EVENT_EMAIL, LOG_EMAIL },
    { SETTING_LOG_EVENT_WEBSERVER, LOG_WEBSERVER }, { SETTING_LOG_EVENT_WEBCLIENT, LOG_WEBCLIENT },
    { SETTING_LOG_EVENT_REGISTER, LOG_REGISTER },   { SETTING_LOG_EVENT_SNMP, LOG_SNMP },
    { SETTING_LOG_EVENT_LDAP, LOG_LDAP },           { SETTING_LOG_EVENT_CONFIG, LOG_CONFIG },
    { SETTING_LOG_EVENT_TRUNK, LOG_TRUNK },         { SETTING_LOG_EVENT_SOAP, LOG_SOAP },
    { SETTING_LOG_EVENT_TFTP, LOG_PROV },           { SETTING_LOG_EVENT_PSTN, LOG_PSTN },
    { SETTING_LOG_EVENT_TLS, LOG_TLS },
};

void apply_log_levels()
{
    for (const auto& s : log_level_settings)
        set_log_level(s.category, ctrl_read_registry(s.setting));
    // Packet dumps have no setting of their own.
    set_log_level(LOG_PACKETS, str_from_cstr("5"));
}

void apply_log_settings()
{
    set_log_file(ctrl_read_registry(SETTING_LOG_FILENAME));
    set_log_length(to_int(ctrl_read_registry(SETTING_LOG_LENGTH)));
    apply_log_levels();
    log_configure_syslog(ctrl_read_registry(SETTING_SYSLOG_SERVER_IP));
}

void empty_call_tables()
{
    std::vector<int> leg_ids = ids_of(all_rows(legs));
    clear_table(legs);
    clear_table(cobjs);
    if (store_calls.clear_call_callbacks != nullptr)
        store_calls.clear_call_callbacks();
    if (store_calls.release_colines_of_leg != nullptr)
        for (int id : leg_ids)
            store_calls.release_colines_of_leg(id);
}

void refresh_registrations()
{
    uint64_t now_ms = load_wall_clock_ms();
    for (int row : ids_of(all_rows(registrations))) {
        if (string_is_empty(get(registrations, row, registrations_date)))
            continue;
        str ad = get(registrations, row, registrations_ad);
        if (string_is_empty(ad)) {
            delete_registration(row);
            continue;
        }
        // ms_diff_seconds takes the later time first: a past expiry is 0.
        uint64_t expiry_ms = parse_sec_ms(ad);
        int64_t remaining = expiry_ms > now_ms ? static_cast<int64_t>(ms_diff_seconds(expiry_ms, now_ms)) : 0;
        if (remaining < 1) {
            delete_registration(row);
            continue;
        }
        uint64_t expiry_ns = static_cast<uint64_t>(load_monotonic_ns() + remaining * 1000000000);
        set(registrations, row, registrations_date, u64_to_hex(expiry_ns), false, false);
    }
}

} // namespace

bool database_looks_corrupt()
{
    int n = 0, bad = 0;
    for (int row : ids_of(all_rows(extensions))) {
        n++;
        if (!is_valid_utf8(get(extensions, row, extensions_mb_pin)))
            bad++;
    }
    return n > 0 && bad * 100 / n > 50;
}

// One to three decimal digits, nothing else.
static bool is_prefix_length_text(const str& text)
{
    int n = string_length(text);
    if (n < 1 || n > 3)
        return false;
    for (int i = 0; i < n; i++)
        if (string_char_at(text, i) < '0' || string_char_at(text, i) > '9')
            return false;
    return true;
}

void refresh_runtime_state()
{
    refresh_registrations();
    clear_table(regidx);
    str empty;
    for (int row : ids_of(all_rows(extensions))) {
        set(extensions, row, extensions_avail, empty, false, false);
        set(extensions, row, extensions_extts, empty, false, false);
        int account = find_row2(users, users_id.name, str_from_int(row), users_type.name,
                                str_from_cstr("extensions"));
        if (store_load.email_index_add != nullptr)
            store_load.email_index_add(account, get(extensions, row, extensions_email_address));
    }
    if (store_load.refresh_pickup_group != nullptr)
        for (int account : ids_of(find_rows(users, users_type.name, str_from_cstr("extensions"))))
            store_load.refresh_pickup_group(account_domain(account), account);
    for (int row : ids_of(all_rows(trunks)))
        set(trunks, row, trunks_status, empty, false, false);
    for (int row : ids_of(all_rows(accesslist))) {
        // A length that is not written in digits must not read as 0, which
        // would block or allow every address of the family.
        str mask_text = get(accesslist, row, accesslist_mask);
        if (!is_prefix_length_text(mask_text))
            continue;
        socket_address a;
        a.address = parse_ip_address(get(accesslist, row, accesslist_adr));
        int mask = to_int(mask_text);
        // 48 and 144 name the whole address with its port; a manual entry
        // has no port, so the whole address.
        if (mask == 48 || mask == 144)
            mask = string_length(a.address) * 8;
        acl_set_manual_entry(a, mask, equals_cstr(get(accesslist, row, accesslist_type), "true"), row);
    }
    if (store_load.rebuild_sani_index != nullptr)
        store_load.rebuild_sani_index();
}

void load_database()
{
    // The line naming the file and its fault is logged; going on would
    // write a fresh key over the only copy of the old one.
    if (!init_setting_defaults())
        exit(1);
    // The levels once before the tables load too: at the first start they
    // are still 0, and the table reads and repairs would go unlogged.
    apply_log_levels();
    build_tables();
    if (store_load.load_all_rates != nullptr)
        store_load.load_all_rates();
    if (check_corrupt_database && database_looks_corrupt()) {
        fputs("Database seems to be corrupt. Run PBX with option --ignore-corrupt to proceed anyway\n",
              stdout);
        exit(1);
    }
    apply_log_settings();
    set_dns_servers(ctrl_read_registry(SETTING_DNS_SERVER));
    if (!run_as_daemon)
        set_log_echo(true);
    empty_call_tables();
    // A passive standby read no tables: checking and repairing them would
    // rewrite and remove files that are the primary's data. The take-over
    // loads again, no longer passive.
    if (store_is_standby()) {
        if (store_load.reload_all_description_files != nullptr)
            store_load.reload_all_description_files(ctrl_read_registry(SETTING_PNP_DESCRIPTION));
        return;
    }
    // The checks may touch every account (an upgrade, the domains' address
    // books): their rows reach the disk in one batch per table, not with
    // two fsyncs each.
    begin_row_batch();
    database_sanity_check();
    // No call survived the stop, so no recording is still going on.
    if (store_load.remove_unfinished_recordings != nullptr)
        store_load.remove_unfinished_recordings();
    refresh_runtime_state();
    end_row_batch();
    if (store_load.schedule_conference_dialout != nullptr)
        store_load.schedule_conference_dialout();
    if (store_load.reload_all_description_files != nullptr)
        store_load.reload_all_description_files(ctrl_read_registry(SETTING_PNP_DESCRIPTION));
}
