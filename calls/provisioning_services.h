// What phone provisioning asks of its sibling folders (the script host
// for model defaults, legacy button conversion and time-zone texts):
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
};
extern provisioning_services provisioning_hooks;
