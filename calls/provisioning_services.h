// What phone provisioning asks of its sibling folders (the script host
// for model defaults, legacy button conversion, time-zone texts and phone
// models; the web pages for the domain's web address; the star codes for
// account lists; the syslog receiver for phones' addresses):
// provisioning/ and script/ may not include each other, so each owner's
// <folder>_install() fills its entries here. Every entry starts null and
// a null entry gives the empty result. Control side, under ctrl_run_mutex.
#pragma once
#include <vector>
#include "core/str.h"

struct button;

struct provisioning_services {
    // script/: the model script's buttons document (JSON) for a vendor and
    // model; flag is passed to the script unchanged. Null: empty.
    str (*js_get_buttons)(const str& vendor, const str& model, bool flag) = nullptr;
    // script/: the model script's list of vendors and models. Null: empty.
    str (*js_get_vendor_and_models)() = nullptr;
    // script/: the legacy list name of a vendor and model. Null: empty.
    str (*js_upgrade_vendor_model)(const str& vendor, const str& model) = nullptr;
    // script/: a legacy button list of the domain converted to a buttons
    // document (text or bytes). Null: empty.
    str (*js_upgrade_buttons)(int domain, const std::vector<button>& buttons, const str& vendor,
                              const str& model) = nullptr;
    // script/: the "timezone" template text in the flavour for the phone at
    // server_address (the template's "ip") and the zone. Null: empty.
    str (*js_timezones)(const str& flavour, const str& server_address, const str& zone) = nullptr;
    // web/: the translation of entry in the translations of file_name for
    // the language; "" when there is none. Null: "".
    str (*lookup_translation)(const str& file_name, const str& entry, const str& language) = nullptr;
    // web/: one time-zone parameter text ("gmt-offset", "dst-snom", ...)
    // of the zone for the phone at the raw address. Null: "".
    str (*timezone_parameter)(const str& zone, const str& parameter, const str& phone_address) = nullptr;
    // script/: vendor, model and version of the phone with this MAC and
    // user agent (js_model_http); false when unknown. Null: false.
    bool (*js_model_http)(const str& mac, const str& user_agent, str& vendor, str& model, str& version) = nullptr;
    // script/: the DHCP, TFTP and SIP model hooks (script/phone_models.h);
    // false when the script gave no answer. Null: false.
    bool (*js_model_dhcp)(const str& mac, const str& vendor_class, const str& host_name, const str& ip,
                          str& vendor, str& model, str& version) = nullptr;
    bool (*js_model_tftp)(const str& file_name, const str& user, str& vendor, str& model, str& version, str& mac,
                          str& response, str& encoding, bool& show) = nullptr;
    bool (*js_model_sip)(const str& mac, const str& vendor_in, const str& model_in, const str& version_in,
                         str& vendor, str& model, str& version, str& url, bool& notify, bool& contact) = nullptr;
    // features/: whether the account is named in the blank-separated list
    // ("*", "a-b" ranges, name patterns); an empty list gives the default.
    // Null: the default.
    bool (*account_in_list)(int account, const str& list, bool default_value) = nullptr;
    // features/: whether the agent is logged in to the agent group, and to
    // any agent group of its domain. Null: false.
    bool (*acd_agent_logged_in)(int agent, int group) = nullptr;
    bool (*acd_agent_logged_in_any)(int agent) = nullptr;
    // web/: the domain's web address (scheme, host, port) as the links of
    // the pages use it; false when it has none. Null: false.
    bool (*domain_web_address)(int domain, str& scheme, str& host, str& port) = nullptr;
    // web/: the scheme and port web links use for the certificate kind and
    // name. Null: "http" and no port.
    void (*use_https_scheme)(const str& kind, const str& name, str& scheme, str& port) = nullptr;
    // services/: the phone at the raw address may (may no longer) send
    // syslog for the account. Null: nothing.
    void (*syslog_enable_device)(int account, const str& address) = nullptr;
    void (*syslog_disable_device)(int account, const str& address) = nullptr;
};
extern provisioning_services provisioning_hooks;

// How the system writes its own address text towards phones (the SIP
// address representation); the address itself when no rule applies.
str provisioning_address_text(const str& address);
