#include "integrations/integrations_install.h"

#include "integrations/action_url.h"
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
    crm_install();
    carddav_install();
    pms_install_hooks();
    pms_install_source();
}
