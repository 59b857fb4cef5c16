/*
 * Connects provisioning to the rest of the program by storing its functions in the hook records of
 * other modules, among them web services, scripts, network input, presence and the registrar.
 * Those modules then call provisioning through their own records. Where a hook's arguments do not
 * fit the provisioning function, a small adapter in the anonymous namespace converts them.
 * provisioning_install also registers the memory counters and calls the set-up of the TFTP
 * sources.
 */
#include "provisioning/provisioning_install.h"

#include "calls/control/call_hooks.h"
#include "calls/control/ring_melodies.h"
#include "calls/messaging/server_messages.h"
#include "calls/presence/presence_hooks.h"
#include "calls/presence/registrar.h"
#include "calls/script_services.h"
#include "calls/web_services.h"
#include "net/connection.h"
#include "net/listen_ports.h"
#include "net/stream_input.h"
#include "config/config_hooks.h"
#include "provisioning/discovery.h"
#include "provisioning/pnp_records.h"
#include "provisioning/tftp_server.h"
#include "provisioning/ftp_server.h"
#include "calls/feature_services.h"
#include "runtime/meminfo.h"
#include "provisioning/file_delivery.h"
#include "provisioning/buttons/button_profiles.h"
#include "provisioning/buttons/feature_lamps.h"
#include "provisioning/pnp_match.h"
#include "provisioning/pnp_models.h"
#include "provisioning/plug_and_play.h"
#include "provisioning/pnp_history.h"
#include "provisioning/template_values.h"
#include "provisioning/ring_tones.h"
#include "store/domain_archive_hooks.h"

namespace {

bool authenticate_entry(int domain, const str& file, const str& scheme, const str& user_agent,
                        std::map<str, str>& parameters, pnp_file_answer& out)
{
    // The answer record is spread over separate output arguments, so pnp_authenticate writes
    // straight into the fields of out, and its return value is passed on unchanged.
    return pnp_authenticate(domain, file, scheme, user_agent, out.template_name, out.auth_required, out.mac,
                            out.match, out.digest, parameters);
}

str load_file_entry(int domain, int account, const std::vector<int>& accounts, const str& template_name,
                    std::map<str, str>& parameters)
{
    // The accounts arrive const, so pnp_load_file gets a local copy, and nothing it does to that
    // list reaches the caller. The parameters, in contrast, are passed by reference, and changes
    // to them are visible to the caller.
    std::vector<int> list = accounts;
    return pnp_load_file(domain, account, list, template_name, parameters);
}

// Hands out the address of the live map, not a snapshot, so declarations loaded after installation
// show up without installing the hook again.
const std::map<str, pnp_parameter>* parameter_catalogue() { return &pnp_parameter_decls; }

// The script function pnpFile: its attributes are the request parameters,
// and its loop index is 0 as for TFTP; what the script gets is the text,
// so the secret ranges are not kept.
str expand_for_script(int domain, const str& text, const str& file_name, const str& encoding,
                      const std::vector<int>& accounts, const std::map<str, str>& attributes, int loop_index,
                      std::map<str, int>&)
{
    // Expansion writes request parameters as it runs. The script's attributes are const, so it
    // works on a copy, and those writes are dropped on return.
    pnp_request_parameters parameters = attributes;
    pnp_secret_ranges secrets;
    return pnp_expand_template(domain, text, file_name, encoding, accounts, parameters, loop_index, secrets);
}

} // namespace

// Most hooks are overwritten whatever they held. pnp_parameter_catalogue and device_known are set
// only while null, so a fixed test value survives only if it was stored before this runs.
void provisioning_install()
{
    web_service_hooks.pnp_http_request = pnp_http_request;
    web_service_hooks.is_provisioning_user_agent = [](const str& word) {
        // An exact lookup in a set of lower-case entries: a word in mixed case does not match, so
        // the caller has to lower it first.
        return pnp_user_agent_prefixes.count(word) != 0;
    };
    web_service_hooks.pnp_authenticate = authenticate_entry;
    web_service_hooks.pnp_device_accounts = pnp_device_accounts;
    web_service_hooks.extract_mac_address = extract_mac_address;
    web_service_hooks.pnp_load_file = load_file_entry;
    web_service_hooks.reload_pnp_models = reload_pnp_models;
    web_service_hooks.is_pnp_template_file = is_pnp_template_file;
    script_service_hooks.pnp_expand_template = expand_for_script;
    // A test build's fixed catalogue (TELSRVD_TEST_PNP_CATALOGUE, put in by
    // web_install) stays in place.
    if (web_service_hooks.pnp_parameter_catalogue == nullptr)
        web_service_hooks.pnp_parameter_catalogue = parameter_catalogue;
    web_service_hooks.pnp_history_json = pnp_history_json;
    web_service_hooks.pnp_history_entry = pnp_history_entry;
    web_service_hooks.pnp_history_content_type = pnp_history_content_type;
    web_service_hooks.pnp_history_reset = pnp_history_reset;
    call_hooks.pbx_host_for_domain = pbx_host_for_domain;
    stream_input_hooks.ftp_input = ftp_input;
    connection_hooks.ftp_close_data_listener = ftp_close_data_listener;
    listen_port_hooks.tftp = tftp_on_receive;
    tftp_install_sources();
    // The counters are registered as functions, not as values, so each figure can be computed when
    // it is wanted instead of being frozen at start-up.
    meminfo_set_counter(MEMINFO_PNP_ENTRIES, pnp_entry_count);
    meminfo_set_counter(MEMINFO_PNP_USER_AGENT, pnp_user_agent_count);
    meminfo_set_counter(MEMINFO_RINGTONE_ENTRIES, ringtone_count);
    feature_hooks.user_agent_pattern_match = user_agent_pattern_match;
    // The same function goes into the archive hooks and the web hooks, so a change to
    // set_model_button_defaults affects both routes.
    domain_archive_hooks.set_model_button_defaults = set_model_button_defaults;
    web_service_hooks.set_model_button_defaults = set_model_button_defaults;
    web_service_hooks.buttons_to_json = buttons_to_json;
    web_service_hooks.load_buttons_with_upgrade = load_buttons_with_upgrade;
    presence_hooks.notify_button_user_state = notify_button_user_state;
    ring_melody_hooks.default_melody = default_ringtone;
    ring_melody_hooks.intercom_melody = intercom_ringtone;
    web_service_hooks.ringtones_json = ringtones_json;
    web_service_hooks.ring_melody_names = ring_melody_names;
    web_service_hooks.record_http_device = record_http_device;
    web_service_hooks.device_info = device_info;
    web_service_hooks.discovered_phones = discovered_phone_list;
    server_message_hooks.record_sip_device = record_sip_device;
    config_hooks.forget_device = forget_device;
    // A test build's fixed MAC list (TELSRVD_TEST_DEVICES) stays in place.
    if (registrar_hooks.device_known == nullptr)
        registrar_hooks.device_known = device_known;
    web_service_hooks.load_ringtones = load_ringtones;
}
