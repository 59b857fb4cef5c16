/*
 * Connects the integrations to the layers that call them: two hooks are assigned here and the rest
 * is left to the install functions, so those layers can reach an integration through a hook
 * record.
 */
#include "integrations/integrations_install.h"

#include "calls/web_services.h"
#include "integrations/action_url.h"
#include "integrations/activesync/activesync_client.h"
#include "integrations/carddav/carddav_client.h"
#include "integrations/crm/crm_client.h"
#include "integrations/hotel/pms_link.h"
#include "integrations/hotel/pms_postings.h"
#include "integrations/ldap/ldap_message.h"
#include "net/stream_input.h"

void integrations_install()
{
    stream_input_hooks.ldap_on_input = ldap_on_input;
    action_url_install();
    web_service_hooks.activesync_start = activesync_start_entry;
    crm_install();
    carddav_install();
    pms_install_hooks();
    pms_install_source();
}
