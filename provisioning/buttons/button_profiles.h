// Function keys of provisioned phones, vendor-neutral: the type names, the
// per-model default keys of each domain, the resolution of one device's
// final key list, its JSON form and the migration of legacy lists. The
// record and the device and template lists are calls/presence's (`button`,
// `device_buttons`, `template_buttons`). Control side, under
// ctrl_run_mutex; missing rows and unparsable JSON read as empty.
#pragma once
#include <cstdint>
#include <map>
#include <vector>
#include "core/str.h"

struct button;

// The button types the renderers compare `type` with (exact, case
// sensitive); "default" is not one of them.
extern const char* const button_type_names[];
extern const int button_type_count;
// The two direction texts of the registrar's dialog documents.
extern const str dialog_direction_initiator; // "initiator"
extern const str dialog_direction_recipient; // "recipient"

// The defaults one template gives one model key ("vendor model").
struct model_button_default {
    int32_t template_row = 0;
    std::vector<str> numbers; // button numbers of the template, in order
};
// Domain id -> model key -> the defaults of the template that named it last.
extern std::map<int32_t, std::map<str, model_button_default>> model_button_defaults;

// Replaces the template's entries of the domain by those of the defaults
// document (a JSON array; anything else only erases). "Set defaults for %s"
// (APP 8) per element.
void set_model_button_defaults(int domain, int template_row, const str& defaults);
// Appends the domain's default buttons of the model key to list; nothing
// when vendor or model is empty or nothing is stored.
void model_default_buttons(int domain, const str& vendor, const str& model, std::vector<button>& list);
// Fills the variables {cell} and {account} into every parameter.
void resolve_button_variables(int domain, int account, std::vector<button>& list);
// The resolved keys of the device with the MAC (its "macs" `adr`, exact)
// appended to list; false, list untouched, when no row has it.
bool load_model_buttons(int domain, int account, const str& mac, std::vector<button>& list);
// The JSON array of what the device would get from the template; "false"
// for an unknown MAC.
str buttons_to_json(int domain, int account, int template_row, const str& mac);
// The legacy list of the account converted by the upgrade script (a
// buttons document), or "".
str load_buttons_with_upgrade(int domain, int account, const str& vendor, const str& model);
// The model script's buttons for the model, appended.
void model_script_buttons(const str& vendor, const str& model, std::vector<button>& list);
str model_script_buttons_json(int domain, const str& vendor, const str& model);

// A buttons document's "buttons" array appended to list, seven members each.
void append_buttons_document(const str& document, std::vector<button>& list);
// The seven-member JSON array of the list ("[]" when empty).
str button_list_json(const std::vector<button>& list);
