// The legacy button row files, read once.
#include "provisioning/buttons/legacy_buttons.h"

#include "core/files.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "store/row_file.h"

std::map<int32_t, std::vector<button>> legacy_button_profiles;
std::map<std::pair<int32_t, int32_t>, int32_t> legacy_list_by_owner;
std::map<int32_t, std::map<str, int32_t>> legacy_list_by_name;

namespace {

bool legacy_loaded = false;

std::map<str, str> read_row(const char* directory, int id)
{
    str path;
    str_format2(path, "%s/%d.xml", format_arg_cstr(directory), format_arg_int(id));
    std::map<str, str> values;
    parse_row_text(read_file(path, true), values);
    return values;
}

str value_of(const std::map<str, str>& values, const char* name)
{
    auto it = values.find(S(name));
    return it == values.end() ? str() : it->second;
}

} // namespace

void load_legacy_button_tables()
{
    // Set first: a load that fails half-way is not tried again either.
    if (legacy_loaded)
        return;
    legacy_loaded = true;
    std::vector<int> ids;
    list_row_ids(S("buttons"), ids);
    for (int id : ids) {
        std::map<str, str> values = read_row("buttons", id);
        int profile = to_int(value_of(values, "profile"));
        if (profile <= 0)
            continue;
        button b;
        b.number = value_of(values, "number");
        b.type = value_of(values, "type");
        b.parameter = value_of(values, "parameter");
        b.label = value_of(values, "label");
        b.pickup = value_of(values, "prefix");
        legacy_button_profiles[profile].push_back(b);
    }
    ids.clear();
    list_row_ids(S("button_lists"), ids);
    for (int id : ids) {
        std::map<str, str> values = read_row("button_lists", id);
        int domain = to_int(value_of(values, "domain"));
        int user = to_int(value_of(values, "user"));
        legacy_list_by_owner[std::make_pair(user, domain)] = id;
        legacy_list_by_name[domain][value_of(values, "name")] = id;
    }
}
