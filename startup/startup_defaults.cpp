// Start-up's remaining operations: the in-process restart, and buttons and
// music on hold at start.
#include "startup/startup_defaults.h"

#include <vector>

#include "calls/control/call_callbacks.h"
#include "calls/control/coline_legs.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/presence/pickup_state.h"
#include "calls/presence/registration_contacts.h"
#include "core/format.h"
#include "core/setting_names.h"
#include "core/store_hooks.h"
#include "services/failover.h"
#include "provisioning/buttons/button_profiles.h"
#include "runtime/log.h"
#include "startup/startup_services.h"

// The table store is reached through its hook record (core/store_hooks.h).
static str column(const char* name)
{
    return str_from_cstr(name);
}

// The tables by name; the store answers null (and every operation on it
// refuses) until it is installed.
static table* store_table(const char* name)
{
    return store_hooks.find_table(str_from_cstr(name));
}

// --- restart ---

void system_restart()
{
    table* legs = store_table("legs");
    std::vector<int> leg_ids;
    for (int id = store_hooks.first(legs); id != 0; id = store_hooks.next_row(legs, id))
        leg_ids.push_back(id);
    store_hooks.clear_table(legs);
    store_hooks.clear_table(store_table("cobjs"));
    clear_call_callbacks();
    for (int id : leg_ids)
        release_colines_of_leg(id);
    post_reset();
    failover_load_config();
    store_hooks.load_database();
    http_set_port();
    open_tftp_port();
    open_sip_udp_port();
    send_notification(-1, SETTING_EMAIL_RESTART_SYSTEM, str_from_cstr("Restart"), str_from_cstr("System restart"));
    if (log_enabled(LOG_GENERAL, 0))
        log_add_message_global(LOG_GENERAL, 0, 0, str_from_cstr("Restart"), empty_str);
}

// --- buttons and music on hold ---

void load_buttons()
{
    static const str user_column = column("user");
    static const str buttons_column = column("buttons");
    static const str templ_column = column("templ");
    static const str domain_column = column("domain");
    static const str defaults_column = column("defaults");
    table* macs = store_table("macs");
    table* btmpl = store_table("btmpl");
    table* domains = store_table("domains");
    for (int id = store_hooks.first(macs); id != 0; id = store_hooks.next_row(macs, id)) {
        update_device_index(id, empty_str, store_hooks.get(macs, id, user_column));
        load_account_buttons(id, store_hooks.get(macs, id, buttons_column),
                             to_int(store_hooks.get(macs, id, templ_column)));
    }
    for (int id = store_hooks.first(btmpl); id != 0; id = store_hooks.next_row(btmpl, id)) {
        int domain = to_int(store_hooks.get(btmpl, id, domain_column));
        if (!store_hooks.row_exists(domains, domain))
            continue;
        load_domain_buttons(id, store_hooks.get(btmpl, id, buttons_column));
        set_model_button_defaults(domain, id, store_hooks.get(btmpl, id, defaults_column));
    }
}

void install_default_moh()
{
    table* mohs = store_table("mohs");
    if (store_hooks.first(mohs) != 0)
        return;
    static const char* const names[] = { "moh.wav", "moh2.wav", "moh3.wav" };
    for (const char* name : names) {
        int id = store_hooks.create_row(mohs, true);
        store_hooks.set(mohs, id, column("name"), str_from_cstr(name), true, false);
        store_hooks.set(mohs, id, column("type"), str_from_cstr("file"), true, false);
        store_hooks.set(mohs, id, column("file"), str_from_cstr("moh.wav"), true, false);
    }
}

