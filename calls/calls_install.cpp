#include "calls/calls_install.h"
#include "calls/control/call_callbacks.h"
#include "calls/control/coline_legs.h"
#include "calls/messaging/ctrl_dispatch.h"
#include "calls/messaging/test_admin_mail.h"
#include "calls/messaging/test_call_policy.h"

#include "calls/messaging/dialog_commands.h"
#include "calls/messaging/packet_commands.h"
#include "calls/messaging/server_messages.h"
#include "calls/messaging/settings_commands.h"
#include "calls/messaging/sip_action_commands.h"
#include "calls/messaging/test_mwi.h"
#include "calls/messaging/trunk_commands.h"
#include "calls/presence/dialog_state.h"
#include "calls/presence/pickup_state.h"
#include "calls/presence/registrar.h"
#include "calls/presence/registration_contacts.h"
#include "calls/presence/test_devices.h"
#include "calls/presence/unprovisioned_devices.h"
#include "calls/trunks/extcall.h"
#include "calls/trunks/number_format.h"
#include "calls/trunks/number_forms.h"
#include "config/config_hooks.h"
#include "config/domain_admin.h"
#include "calls/presence/registrar.h"
#include "config/settings_hooks.h"
#include "config/trunk_loader.h"
#include "core/phone_number.h"
#include "net/connection.h"
#include "net/web_client.h"
#include "net/plain_client.h"
#include "net/sip_input.h"
#include "runtime/inbox.h"
#include "store/database_load.h"
#include "store/domain_archive_hooks.h"
#include "store/schema.h"

// The HTTP, plain and tunnel clients resolve names through WIRE_DNS_REQUEST
// (answered by WIRE_DNS_ANSWER with their key); the hooks pass the
// requester's id before the type, the sender takes the type first.
static void post_client_dns_request(const str& name, const str& id, const str& qtype)
{
    post_dns_request(name, qtype, id);
}

void calls_install()
{
    settings_hooks.post_setting = post_setting;
    settings_hooks.post_sip_filter = post_sip_filter;
    trunk_loader_hooks.post_setup_trunk = post_setup_trunk;
    trunk_loader_hooks.post_delete_trunk = post_delete_trunk;
    connection_hooks.publish_user_state = publish_user_state;
    // The control side's SIP of a call port joins the port's capture.
    sip_input_hooks.post_pcap_add_sip = post_pcap_add_sip;
    store_calls.clear_call_callbacks = clear_call_callbacks;
    canonical_number_hook = canonical_number;
    inbox_install_dispatchers(nullptr, ctrl_dispatch);
    store_calls.release_colines_of_leg = release_colines_of_leg;
    domain_archive_hooks.update_device_index = update_device_index;
    domain_archive_hooks.load_account_buttons = load_account_buttons;
    domain_archive_hooks.load_domain_buttons = load_domain_buttons;
    domain_archive_hooks.refresh_pickup_group = refresh_pickup_group;
    store_load.refresh_pickup_group = refresh_pickup_group;
    registrar_hooks.unprovisioned_device_register = unprovisioned_device_register;
    registrar_hooks.unprovisioned_device_refresh = unprovisioned_device_refresh;
    // Aliases filled at the start-up upgrade and at a domain import show
    // numbers as the domain's users read them.
    store_load.format_number_national = format_number_national;
    domain_archive_hooks.format_number_national = format_number_national;
    config_hooks.user_deleted = presence_user_deleted;
    config_hooks.feature_lamp_setting = feature_lamp_setting;
    registrar_hooks.password_is_strong = password_is_strong;
    extcall_install();
    // The clients' host names: WIRE_DNS_REQUEST, answered by WIRE_DNS_ANSWER.
    dns_requests.post_dns_request = post_client_dns_request;
    plain_client_hooks.post_dns_request = post_client_dns_request;
    // Test builds: message-waiting NOTIFYs for the end-to-end REGISTER tests,
    // administrator mails (WIRE_ADMIN_EMAIL) logged, and the call policy;
    // each looks at the messages around the one dispatch entry.
    bool mwi = install_test_mwi();
    bool admin_mail = install_test_admin_mail();
    install_test_call_policy(mwi || admin_mail);
    install_test_devices();
}
