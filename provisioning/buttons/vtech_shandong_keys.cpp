// The VTech programmable keys and auto-dial entries, and the Shandong
// phone-book entries: lines of a name, "=" and a value, so every inserted
// value loses its CR and LF.
#include "provisioning/buttons/key_renderers.h"

#include <map>
#include <vector>

#include "config/accounts.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "provisioning/buttons/key_frame.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

str at_domain(const str& user, int domain)
{
    str out;
    str_format2(out, "%s@%s", format_arg_string(user), format_arg_string(domain_name(domain)));
    return out;
}

// One more than the multicast paging groups of the domain before the
// group (all of them when the group is not one).
int multicast_zone(int domain, int group)
{
    int before = 0, all = 0;
    bool found = false;
    for (int id : find_rows2(users, users_domain.name, str_from_int(domain), users_type.name, S("hoots"))) {
        if (!string_is_empty(get(users, id, users_disabled)) && !equals_cstr(get(users, id, users_disabled), "false"))
            continue;
        int row = to_int(get(users, id, users_id));
        if (!equals_cstr(get(hoots, row, hoots_mode), "multicast"))
            continue;
        if (id == group)
            found = true;
        else if (!found)
            before++;
        all++;
    }
    return (found ? before : all) + 1;
}

} // namespace

str render_vtech_buttons(int account, const str& mac)
{
    key_frame f;
    key_frame_load(account, mac, f);
    std::vector<str> chunks;
    for (const button& b : f.list) {
        const str& t = b.type;
        str feature;
        std::map<str, str> extra;
        auto blf = [&](const str& user) {
            feature = S("busy lamp field");
            extra[S("blf")] = at_domain(user, f.domain);
        };
        if (equals_cstr(t, "private"))
            feature = S("line");
        else if (is_watching_key(t, false))
            blf(b.parameter);
        else if (equals_cstr(t, "prefix")) {
            feature = S("prefix dial");
            extra[S("prefix")] = b.parameter + S("%N");
        } else if (equals_cstr(t, "page")) {
            int group = find_account(f.domain, b.parameter);
            if (is_multicast_paging_group(group)) {
                feature = S("multicast page");
                extra[S("multicast_zone")] = str_from_int(multicast_zone(f.domain, group));
            } else if (group != 0) {
                blf(b.parameter);
            }
        } else if (equals_cstr(t, "speed")) {
            feature = S("quick dial");
            extra[S("quick_dial")] = b.parameter;
        } else if (equals_cstr(t, "intercom"))
            blf(key_feature(f.domain, KEY_CODE_INTERCOM) + b.parameter);
        else if (equals_cstr(t, "vm"))
            blf(key_feature(f.domain, KEY_CODE_GOVM) + b.parameter);
        else if (equals_cstr(t, "ldap"))
            feature = S("dir");
        else if (equals_cstr(t, "dnd"))
            feature = S("dnd");
        else if (equals_cstr(t, "login"))
            blf(key_feature(f.domain, KEY_CODE_AGENT_TOGGLE) + b.parameter);
        else if (equals_cstr(t, "redirect"))
            feature = S("cfwd all");
        else if (equals_cstr(t, "group"))
            blf(key_feature(f.domain, KEY_CODE_PICKUP));
        else if (equals_cstr(t, "cell"))
            blf(key_feature(f.domain, KEY_CODE_C3) + account_name(account));
        else if (equals_cstr(t, "redial"))
            feature = S("redial");
        else if (equals_cstr(t, "dtmf")) {
            feature = S("in call dtmf");
            extra[S("incall_dtmf")] = b.parameter;
        } else if (equals_cstr(t, "vtech")) {
            for (const str& item : split(b.parameter, ';')) {
                std::vector<str> parts = split(item, '=');
                if (parts.size() < 2)
                    continue;
                if (equals_cstr(parts[0], "feature"))
                    feature = parts[1];
                else
                    extra[parts[0]] = parts[1];
            }
        } else
            feature = S("unassigned");
        str number = line_value(b.number);
        str chunk;
        str_format4(chunk, "pfk.%s.account = %s\npfk.%s.feature = %s\n", format_arg_string(number),
                    format_arg_string(str_from_int(to_int(b.identity) + 1)), format_arg_string(number),
                    format_arg_string(line_value(feature)));
        for (const auto& e : extra) {
            str line;
            str_format3(line, "pfk.%s.%s = %s\n", format_arg_string(number), format_arg_string(line_value(e.first)),
                        format_arg_string(line_value(e.second)));
            append(chunk, line);
        }
        chunks.push_back(chunk);
    }
    return join_key_chunks(chunks);
}

namespace {

// One line of the format per key, of its number and parameter.
str number_parameter_lines(int account, const str& mac, const char* format)
{
    key_frame f;
    key_frame_load(account, mac, f);
    std::vector<str> chunks;
    for (const button& b : f.list) {
        str chunk;
        str_format2(chunk, format, format_arg_string(line_value(b.number)), format_arg_string(line_value(b.parameter)));
        chunks.push_back(chunk);
    }
    return join_key_chunks(chunks);
}

} // namespace

str render_vtech_buttons2(int account, const str& mac)
{
    return number_parameter_lines(account, mac, "autodial_settings.cfg.autodial_%s=%s");
}

// The number stands where the phone-book entry's index goes.
str render_shandong_buttons(int account, const str& mac)
{
    return number_parameter_lines(account, mac, "pb_num%s=%s\n");
}
