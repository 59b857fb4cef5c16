/*
 * Connects the agent groups to the folders that need them through function pointers, so those
 * folders can call in without including the acd headers. Apart from acd_install_calls, which
 * registers the call type, installing only stores pointers and touches no agent or call. It has to
 * run before one of these hooks is expected to reach the acd code.
 */
#include "features/acd/acd_install.h"

#include "calls/control/dialling.h"
#include "calls/maintenance_services.h"
#include "calls/presence/presence_hooks.h"
#include "calls/web_services.h"
#include "config/config_hooks.h"
#include "store/database_load.h"
#include "features/acd/acd_calls.h"
#include "features/acd/acd_events.h"
#include "features/acd/acd_login.h"
#include "features/acd/acd_members.h"
#include "features/acd/acd_queue_pages.h"
#include "features/acd/acd_status.h"

namespace {

void login_all(int agent) { acd_login_agent_all(agent); }
// The hooks pass the check as an int; any value other than 0 becomes true.
void logout_all(int agent, int check) { acd_logout_agent_all(agent, check != 0); }
void login_one(int agent, int group, int check) { acd_login_agent(agent, group, check != 0); }
void logout_one(int agent, int group, int check) { acd_logout_agent(agent, group, check != 0); }

} // namespace

void acd_install()
{
    dial_service_hooks.acd_agent_logged_in = acd_agent_logged_in;
    // The phone's agent-state feature event: "loggedon" and its opposite.
    presence_hooks.acd_login_agent_all = login_all;
    // The same adapter serves presence, the web server and maintenance, so a change to it affects
    // all three.
    presence_hooks.acd_logout_agent_all = logout_all;
    presence_hooks.acd_send_event = acd_send_event;
    config_hooks.agent_setting_changed = acd_agent_setting_changed;
    web_service_hooks.acd_is_manager = acd_is_manager;
    web_service_hooks.expand_extension_list = expand_extension_list;
    web_service_hooks.acd_agent_logged_in = acd_agent_logged_in;
    web_service_hooks.acd_agent_logged_in_any = acd_agent_logged_in_any;
    web_service_hooks.acd_is_agent_member = acd_is_agent_member;
    web_service_hooks.acd_agent_csta_state = acd_agent_csta_state;
    web_service_hooks.extension_in_call = extension_in_call;
    web_service_hooks.acd_login_agent = login_one;
    web_service_hooks.acd_logout_agent = logout_one;
    web_service_hooks.acd_login_agent_all = login_all;
    web_service_hooks.acd_logout_agent_all = logout_all;
    web_service_hooks.acd_status_json = acd_status_json;
    web_service_hooks.acd_calls_html = acd_calls_html;
    maintenance_hooks.acd_agent_list = acd_agent_list;
    maintenance_hooks.acd_logout_agent_all = logout_all;
    // Hands over the call handlers too, without which the "acd" call type would have no service in
    // call control.
    acd_install_calls();
    store_load.acd_update_escalation = acd_update_escalation;
}
