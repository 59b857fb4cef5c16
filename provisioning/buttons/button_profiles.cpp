// Button profiles: model defaults, resolution of a device's keys, JSON.
#include "provisioning/buttons/button_profiles.h"

#include "calls/control/call_hooks.h"
#include "calls/presence/pickup_state.h"
#include "calls/provisioning_services.h"
#include "calls/trunks/number_forms.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "provisioning/buttons/legacy_buttons.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

// Builds the key lists of phones and converts them to and from JSON. A device's own keys come
// first, with those of type "default" filled from its template or the model defaults; a device
// without own keys gets the model defaults, then, if a setting allows, keys migrated from the
// legacy tables. Model defaults hold only a template row and key numbers, so the keys themselves
// are looked up in template_buttons on each use. Variables are filled into the lists handed out,
// and the stored profiles keep their placeholders.
const char* const button_type_names[] = {
    "local", "none", "private", "attendant", "hunt", "queue", "extension", "conference", "flag", "park",
    "ivrnode", "coline", "page", "prefix", "speed", "intercom", "ldap", "dnd", "login", "redirect",
    "group", "cell", "url", "transfer", "hold", "mute", "redial", "record", "dtmf", "minibrowser",
    "vm", "kelvo", "yealink", "grandstream", "vtech", "auerswald",
};
const int button_type_count = sizeof(button_type_names) / sizeof(button_type_names[0]);
const str dialog_direction_initiator = str_from_cstr("initiator");
const str dialog_direction_recipient = str_from_cstr("recipient");

// Domain, then "vendor model" key, to the template row and key numbers that
// set_model_button_defaults recorded.
std::map<int32_t, std::map<str, model_button_default>> model_button_defaults;

namespace {

// Writer and reader of model_button_defaults both build their key here, so a change to the form
// applies to both.
str model_key(const str& vendor, const str& model) { return vendor + S(" ") + model; }

void log_both(int category, int level, int domain, const str& line)
{
    log_add_message_both(category, level, domain, line);
}

button button_from_json(const json_value& item)
{
    static const str names[7] = { S("number"), S("type"),     S("parameter"), S("pickup"),
                                  S("label"),  S("identity"), S("mode") };
    button b;
    // Paired with names by index, so both arrays must keep the same order.
    str* fields[7] = { &b.number, &b.type, &b.parameter, &b.pickup, &b.label, &b.identity, &b.mode };
    for (int f = 0; f < 7; f++)
        *fields[f] = json_get_string(item, names[f]);
    return b;
}

// The domain's national form of the account's first cell phone number.
str cell_variable(int domain, int account)
{
    // The loop returns on its first pass; an account without a cell row gives an empty text, and
    // {cell} is then replaced by nothing.
    resultset rows = find_rows(cells, cells_user.name, str_from_int(account));
    for (int row : rows)
        return national_number_display(domain, get(cells, row, cells_number));
    return str();
}

} // namespace

// Adds to the list without clearing it. A document that is not an object with a "buttons" array
// leaves the list as it was.
void append_buttons_document(const str& document, std::vector<button>& list)
{
    json_value doc;
    json_parse(doc, document);
    static const str buttons_name = S("buttons");
    if (doc.kind != JSON_OBJECT || !json_has_array(doc, buttons_name))
        return;
    const json_value& array = json_get_array(doc, buttons_name);
    for (uint32_t i = 0; i < json_array_size(array); i++)
        list.push_back(button_from_json(json_array_at(array, i)));
}

str button_list_json(const std::vector<button>& list)
{
    str out = S("[");
    for (size_t i = 0; i < list.size(); i++) {
        const button& b = list[i];
        str item;
        // The 7 is the number of arguments and must match the %j places, which carry no quotes in
        // the text because %j supplies them. The result is a bare array, whereas
        // append_buttons_document expects an object holding "buttons".
        str_format(item, "{\"number\":%j,\"type\":%j,\"parameter\":%j,\"pickup\":%j,\"label\":%j,"
                         "\"identity\":%j,\"mode\":%j}",
                   7, format_arg_string(b.number), format_arg_string(b.type), format_arg_string(b.parameter),
                   format_arg_string(b.pickup), format_arg_string(b.label), format_arg_string(b.identity),
                   format_arg_string(b.mode));
        if (i > 0)
            append_char(out, ',');
        append(out, item);
    }
    append_char(out, ']');
    return out;
}

void set_model_button_defaults(int domain, int template_row, const str& defaults)
{
    std::map<str, model_button_default>& keys = model_button_defaults[domain];
    // Entries this template set earlier go first, so a model dropped from its defaults does not
    // linger. This happens before parsing, so defaults that are no array simply clear them. erase
    // returns the next iterator, hence no increment in that branch.
    for (auto it = keys.begin(); it != keys.end();) {
        if (it->second.template_row == template_row)
            it = keys.erase(it);
        else
            ++it;
    }
    json_value doc;
    json_parse(doc, defaults);
    if (doc.kind != JSON_ARRAY)
        return;
    static const str buttons_name = S("buttons");
    for (uint32_t i = 0; i < json_array_size(doc); i++) {
        const json_value& element = json_array_at(doc, i);
        str key = model_key(json_get_string(element, S("vendor")), json_get_string(element, S("model")));
        if (log_wanted(LOG_APP, 8, domain)) {
            str line;
            str_format1(line, "Set defaults for %s", format_arg_string(key));
            log_both(LOG_APP, 8, domain, line);
        }
        // Checked before keys[key], which would create an entry; another template's entry for the
        // model also stays untouched.
        if (!json_has_object(element, buttons_name))
            continue;
        // A model has one entry per domain, so the last template to name it takes it over. The
        // entry may therefore hold older numbers, which are cleared before the new ones are added.
        model_button_default& entry = keys[key];
        entry.template_row = template_row;
        entry.numbers.clear();
        const json_value& inner = json_get_object(element, buttons_name);
        if (!json_has_array(inner, buttons_name))
            continue;
        const json_value& array = json_get_array(inner, buttons_name);
        // Only the number of each key is kept: inner buttons numbered 1 and 2 are stored as "1"
        // and "2", whatever else they contain.
        for (uint32_t k = 0; k < json_array_size(array); k++)
            entry.numbers.push_back(json_get_string(json_array_at(array, k), S("number")));
    }
}

void model_default_buttons(int domain, const str& vendor, const str& model, std::vector<button>& list)
{
    if (string_is_empty(vendor) || string_is_empty(model))
        return;
    // find instead of [] keeps a mere lookup from adding an empty map for the domain.
    auto d = model_button_defaults.find(domain);
    if (d == model_button_defaults.end())
        return;
    auto entry = d->second.find(model_key(vendor, model));
    if (entry == d->second.end())
        return;
    auto source = template_buttons.find(entry->second.template_row);
    if (source == template_buttons.end())
        return;
    // The result follows the order of the recorded numbers, not of the template: numbers 2, 1, 9
    // against template keys 1, 2, 3 give keys 2 and 1. A number the template lacks is left out,
    // and the first key with a number wins.
    for (const str& number : entry->second.numbers) {
        for (const button& b : source->second) {
            if (equals(b.number, number)) {
                list.push_back(b);
                break;
            }
        }
    }
}

// Only the parameter of a key is filled in; label and the other fields keep their text. Every key
// in the list is treated, including those present before the caller added its own.
void resolve_button_variables(int domain, int account, std::vector<button>& list)
{
    std::vector<str_pair> variables(2);
    variables[0].first = S("cell");
    variables[0].second = cell_variable(domain, account);
    variables[1].first = S("account");
    variables[1].second = account_name(account);
    // Without the substitution service the parameters stay as written.
    if (call_hooks.substitute_variables == nullptr)
        return;
    for (button& b : list)
        b.parameter = call_hooks.substitute_variables(b.parameter, variables);
}

// Returns false only when the MAC has no row. True can still come with nothing added to the list.
bool load_model_buttons(int domain, int account, const str& mac, std::vector<button>& list)
{
    int row = find_row(macs, macs_adr.name, mac);
    if (row == 0)
        return false;
    str vendor = get(macs, row, macs_vendor);
    str model = get(macs, row, macs_model);
    auto own = device_buttons.find(row);
    if (own != device_buttons.end() && !own->second.empty()) {
        // A copy, because the loops below overwrite "default" keys and fill variables, and the
        // stored profile has to keep both for the next load.
        std::vector<button> result = own->second;
        int resolved = 0;
        std::vector<button> built;
        // Points at built unless the device has a template, so built must outlive its use. A
        // template that exists is used even when it has no keys; the model defaults are then not
        // consulted.
        const std::vector<button>* source = &built;
        auto templ = template_buttons.find(to_int(get(macs, row, macs_templ)));
        if (templ != template_buttons.end()) {
            source = &templ->second;
        } else {
            if (log_wanted(LOG_PROV, 7, domain)) {
                str line;
                str_format3(line, "Load model defaults for %s %s/%s", format_arg_string(mac), format_arg_string(vendor),
                            format_arg_string(model));
                log_both(LOG_PROV, 7, domain, line);
            }
            model_default_buttons(domain, vendor, model, built);
        }
        // With own keys 1 (default) and 2 (speed), and a source holding 1 and 2, key 1 is replaced
        // whole, its label included, and key 2 stays. A default key whose number the source lacks
        // keeps the type "default".
        for (button& b : result) {
            if (!equals_cstr(b.type, "default"))
                continue;
            for (const button& d : *source) {
                if (equals(d.number, b.number)) {
                    b = d;
                    resolved++;
                    break;
                }
            }
        }
        if (log_wanted(LOG_PROV, 9, domain)) {
            str line;
            str_format3(line, "Found a button profile for %s with %d entries and %s defaults", format_arg_string(mac),
                        format_arg_int(static_cast<int>(own->second.size())), format_arg_string(str_from_int(resolved)));
            log_both(LOG_PROV, 9, domain, line);
        }
        // Variables are filled before the keys join the list, so entries the caller already had
        // are not touched on this path.
        resolve_button_variables(domain, account, result);
        list.insert(list.end(), result.begin(), result.end());
        return true;
    }
    // Reached without own keys, whether the profile is missing or empty. The row's template
    // setting plays no part here.
    model_default_buttons(domain, vendor, model, list);
    resolve_button_variables(domain, account, list);
    // The whole list must be empty, so keys the caller passed in also prevent the migration.
    if (list.empty() && equals_cstr(ctrl_read_registry(SETTING_MIGRATE_BUTTONS), "true")) {
        if (log_wanted(LOG_PROV, 7, domain)) {
            str line;
            str_format3(line, "Migrating buttons for %s %s/%s", format_arg_string(mac), format_arg_string(vendor),
                        format_arg_string(model));
            log_both(LOG_PROV, 7, domain, line);
        }
        append_buttons_document(load_buttons_with_upgrade(domain, account, vendor, model), list);
        // The earlier call ran on an empty list, so the migrated keys still need filling, and none
        // is filled twice.
        resolve_button_variables(domain, account, list);
    }
    return true;
}

// An unknown MAC gives the JSON text false, distinct from the [] of a known device without keys.
// The template is the one passed in, not the one stored in the row, and the device's own keys are
// not looked at.
str buttons_to_json(int domain, int account, int template_row, const str& mac)
{
    int row = find_row(macs, macs_adr.name, mac);
    if (row == 0)
        return S("false");
    std::vector<button> list;
    auto templ = template_buttons.find(template_row);
    if (templ != template_buttons.end())
        list = templ->second;
    else
        model_default_buttons(domain, get(macs, row, macs_vendor), get(macs, row, macs_model), list);
    resolve_button_variables(domain, account, list);
    return button_list_json(list);
}

str load_buttons_with_upgrade(int domain, int account, const str& vendor, const str& model)
{
    // The lookups below read the legacy maps, so this call has to come first.
    load_legacy_button_tables();
    int list_id = 0;
    // The key is account first, then domain, the reverse of this function's parameters.
    auto owner = legacy_list_by_owner.find(std::make_pair(account, domain));
    if (owner != legacy_list_by_owner.end()) {
        list_id = owner->second;
    } else {
        // Next comes the account's "profile" setting; when it reads as 0, the legacy name for the
        // vendor and model is tried within the domain.
        list_id = to_int(get_account_setting(account, S("profile")));
        if (list_id == 0 && provisioning_hooks.js_upgrade_vendor_model != nullptr) {
            str old_name = provisioning_hooks.js_upgrade_vendor_model(vendor, model);
            auto names = legacy_list_by_name.find(domain);
            if (!string_is_empty(old_name) && names != legacy_list_by_name.end()) {
                auto named = names->second.find(old_name);
                if (named != names->second.end())
                    list_id = named->second;
            }
        }
    }
    // When none of the steps matched, list_id is still 0. Without a profile under that id, or
    // without the upgrade hook, the result is empty and the caller's list gains nothing.
    auto profile = legacy_button_profiles.find(list_id);
    if (profile == legacy_button_profiles.end() || provisioning_hooks.js_upgrade_buttons == nullptr)
        return str();
    return provisioning_hooks.js_upgrade_buttons(domain, profile->second, vendor, model);
}

void model_script_buttons(const str& vendor, const str& model, std::vector<button>& list)
{
    if (provisioning_hooks.js_get_buttons == nullptr)
        return;
    append_buttons_document(provisioning_hooks.js_get_buttons(vendor, model, false), list);
}

str model_script_buttons_json(int domain, const str& vendor, const str& model)
{
    std::vector<button> list;
    model_script_buttons(vendor, model, list);
    // No account belongs to this request, so 0 stands in for it when {cell} and {account} are
    // filled.
    resolve_button_variables(domain, 0, list);
    return button_list_json(list);
}
