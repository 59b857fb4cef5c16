#include "script/script_install.h"

#include <map>
#include <vector>

#include "calls/control/admission.h"
#include "calls/control/call_hooks.h"
#include "calls/feature_services.h"
#include "calls/presence/presence_hooks.h"
#include "calls/presence/registrar.h"
#include "calls/provisioning_services.h"
#include "calls/web_services.h"
#include "config/config_hooks.h"
#include "config/trunk_loader.h"
#include "calls/messaging/audio_commands.h"
#include "calls/script_services.h"
#include "core/records.h"
#include "calls/maintenance_services.h"
#include "script/admin_hooks.h"
#include "script/engine.h"
#include "script/messaging_hooks.h"
#include "script/events.h"
#include "script/hooks.h"
#include "script/mariadb/mariadb_client.h"
#include "script/phone_models.h"
#include "store/domain_archive_hooks.h"
#include "script/test_check_sync.h"
#include "script/trunk_scripts.h"

// Call control raises its events without a context; they go to the
// global one.
#define TELSRVD_GLOBAL_ACTION(function)                                         \
    static void global_##function(int call, int leg, int account)               \
    {                                                                           \
        function(js_global_context, call, leg, account);                        \
    }
TELSRVD_GLOBAL_ACTION(js_call_received)
TELSRVD_GLOBAL_ACTION(js_call_answered)
TELSRVD_GLOBAL_ACTION(js_call_missed)
TELSRVD_GLOBAL_ACTION(js_call_dialed_ringing)
TELSRVD_GLOBAL_ACTION(js_call_dialed_answered)
TELSRVD_GLOBAL_ACTION(js_call_dialed_missed)
TELSRVD_GLOBAL_ACTION(js_call_error_rejected)
TELSRVD_GLOBAL_ACTION(js_call_dialed)
TELSRVD_GLOBAL_ACTION(js_call_hungup)
TELSRVD_GLOBAL_ACTION(js_call_error_notavailable)
TELSRVD_GLOBAL_ACTION(js_call_error_invalid)
#undef TELSRVD_GLOBAL_ACTION

// The trunk-call code checks the code itself and takes the entries as
// pairs.
static void trunk_headers_entry(int trunk, int account, int call, bool clip, const str& uri,
                                const str& ani, const str& cnam, const str& number,
                                std::vector<str_pair>& headers)
{
    std::map<str, str> out;
    js_trunk_headers(trunk, account, call, clip, uri, ani, cnam, number, out);
    for (const auto& entry : out)
        headers.push_back({ entry.first, entry.second });
}

static void trunk_caller_id_entry(int trunk, const str& target_user, const str& to_user,
                                  const str& from_user, const str& pai_user, const str& ppi_user,
                                  const str& rpi_user, str& called, str& caller)
{
    js_trunk_caller_id(trunk, target_user, to_user, from_user, pai_user, ppi_user, rpi_user, called,
                       caller);
}

static void emit_callback_entry(const str& name, int account, int domain, const str& value)
{
    str event = name;
    append(event, nul_byte_str);
    js_emit_callback(js_global_context, c_str(event), account, domain, value);
}

static void oauth_code_entry(const char* event, int account, int domain, const str& code)
{
    js_oauth_code(js_global_context, event, account, domain, code);
}

static void bill_account_entry(int account, int domain, const str& action, const str& json)
{
    js_bill_account(account, domain, action, json);
}

static void eani_setting_entry(int domain, int account, const str& value)
{
    js_eani_change(domain, account, value, true);
}

static void guest_login_entry(int32_t connection_id, const str& body)
{
    js_guest_login(js_global_context, "guest-login", connection_id, body);
}

void script_install()
{
    maintenance_hooks.js_heap_bytes = [] { return js_heap_bytes; };
    web_service_hooks.js_run_script = js_run_script;
    web_service_hooks.js_reload_file = js_reload_file;

    call_hooks.js_call_received = global_js_call_received;
    call_hooks.js_call_answered = global_js_call_answered;
    call_hooks.js_call_missed = global_js_call_missed;
    call_hooks.js_call_dialed_ringing = global_js_call_dialed_ringing;
    call_hooks.js_call_dialed_answered = global_js_call_dialed_answered;
    call_hooks.js_call_dialed_missed = global_js_call_dialed_missed;
    call_hooks.js_call_error_rejected = global_js_call_error_rejected;
    call_hooks.js_call_dialed = global_js_call_dialed;
    call_hooks.js_call_hungup = global_js_call_hungup;
    call_hooks.js_call_error_notavailable = global_js_call_error_notavailable;
    call_hooks.js_call_error_invalid = global_js_call_error_invalid;
    call_hooks.js_emit_cdr = js_emit_cdr;
    call_hooks.js_trunk_headers = trunk_headers_entry;
    admission_hooks.js_trunk_caller_id = trunk_caller_id_entry;
    trunk_loader_hooks.trunk_removed = drop_trunk_script_context;

    registrar_hooks.js_check_sync = js_check_sync;
    presence_hooks.js_emit_dialog_state = js_emit_dialog_state;
    presence_hooks.js_hears_dialog_state = js_hears_dialog_state;

    provisioning_hooks.js_get_buttons = js_get_buttons;
    provisioning_hooks.js_get_vendor_and_models = js_get_vendor_and_models;
    provisioning_hooks.js_upgrade_vendor_model = js_upgrade_vendor_model;
    provisioning_hooks.js_upgrade_buttons = js_upgrade_buttons;
    provisioning_hooks.js_timezones = js_timezones;
    provisioning_hooks.js_model_http = js_model_http;
    provisioning_hooks.js_model_dhcp = js_model_dhcp;
    provisioning_hooks.js_model_tftp = js_model_tftp;
    provisioning_hooks.js_model_sip = js_model_sip;
    domain_archive_hooks.rps_update_macs = rps_update_macs;
    web_service_hooks.rps_reset_all = rps_reset_all;
    web_service_hooks.rps_add_domain_devices = rps_add_domain_devices;
    web_service_hooks.rps_add_account_devices = rps_add_account_devices;

    web_service_hooks.js_app_request = js_app_request;
    web_service_hooks.js_get_buttons = js_get_buttons;
    web_service_hooks.js_get_vendor_and_models = js_get_vendor_and_models;
    web_service_hooks.js_check_sync = js_check_sync;
    web_service_hooks.js_oauth_code = oauth_code_entry;
    // The REST test stubs (TELSRVD_TEST_REST_STUBS) answer it themselves.
    if (web_service_hooks.js_guest_login == nullptr)
        web_service_hooks.js_guest_login = guest_login_entry;
    web_service_hooks.js_emit_callback = emit_callback_entry;
    feature_hooks.js_qrcode = js_qrcode;
    // Messaging, caller-ID and voice.
    admission_hooks.js_lookup = js_lookup;
    web_service_hooks.js_sms_receive = js_sms_receive;
    web_service_hooks.js_sms_send = js_sms_send;
    feature_hooks.send_sms = send_sms;
    feature_hooks.js_sms_send_wav = js_sms_send_wav;
    feature_hooks.js_transcribe = js_transcribe;
    speech_hooks.js_load_speech = js_load_speech;
    // Certificates, billing, agent groups, emergency numbers and locations.
    web_service_hooks.js_acme_challenge = js_acme_challenge;
    maintenance_hooks.acme_refresh = acme_refresh;
    config_hooks.acme_create = acme_create;
    config_hooks.acme_delete = acme_delete;
    if (web_service_hooks.js_bill_account == nullptr)
        web_service_hooks.js_bill_account = js_bill_account;
    feature_hooks.js_bill_account = bill_account_entry;
    web_service_hooks.js_get_acd_info = js_get_acd_info;
    if (web_service_hooks.js_performance_email == nullptr)
        web_service_hooks.js_performance_email = js_performance_email;
    maintenance_hooks.js_sync_eani = js_sync_eani;
    if (web_service_hooks.js_eani_change == nullptr)
        web_service_hooks.js_eani_change = js_eani_change;
    config_hooks.eani_changed = eani_setting_entry;
    web_service_hooks.js_location_change = js_location_change;
    web_service_hooks.set_user_location = set_user_location;
    config_hooks.revoke_user_locations = revoke_user_locations;
    install_test_check_sync();
    mariadb_install_source();
}
