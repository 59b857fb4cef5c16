/*
 * Turns trunk rows into the flat list of values that the server side receives, and keeps that side
 * in step with the table. init_trunks installs trunks_changed as the table's change hook and then
 * sends the rows already there; later changes arrive through the hook. Both paths, and
 * load_domain_trunks, end in load_trunk, which fills the array with trunk_setup_values and hands
 * it to the installed sender. The function pointers in trunk_loader_hooks are the only way out,
 * and each is tested for null before use.
 */
#include "config/trunk_loader.h"

#include <set>
#include <string>
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "store/table_walk.h"

trunk_loader_hook_record trunk_loader_hooks;

static bool is_flag(const str& type, const char* word) { return equals_cstr(type, word); }

// The position in the array is the meaning of a value, so a new one must be placed where the
// receiver of the command expects it, and TRUNK_SETUP_VALUES must grow with it. The count is 6
// values up to the account, 25 from the column list and 14 after it, 45 in all; one more would
// write past the array.
void trunk_setup_values(int trunk, str (&v)[TRUNK_SETUP_VALUES])
{
    for (str& s : v)
        s = str();
    int domain = to_int(get(trunks, trunk, trunks_domain));
    str type = get(trunks, trunk, trunks_type);
    int i = 0;
    v[i++] = str_from_int(domain);
    v[i++] = str_from_int(trunk);
    v[i++] = get(trunks, trunk, trunks_name);
    v[i++] = get(trunks, trunk, trunks_reg_display);
    v[i++] = type;
    // Other trunk types send an empty account even when the column still holds one.
    v[i++] = is_flag(type, "register") || is_flag(type, "options") ? get(trunks, trunk, trunks_reg_account) : str();
    for (const table_column* c : { &trunks_reg_registrar, &trunks_reg_user, &trunks_reg_pass, &trunks_outbound_proxy,
                                   &trunks_expires, &trunks_fraction, &trunks_minimum, &trunks_reg_keep,
                                   &trunks_request_timeout, &trunks_rfcrtp, &trunks_analog, &trunks_dial_extension,
                                   &trunks_prack, &trunks_ice, &trunks_dtmf, &trunks_use_uuid, &trunks_reregister_dns,
                                   &trunks_use_history, &trunks_uuid, &trunks_interoffice, &trunks_dir, &trunks_dis,
                                   &trunks_require, &trunks_other_headers, &trunks_aadr })
        v[i++] = get(trunks, trunk, *c);

    str domain_key = str_from_int(domain);
    str aliases;
    resultset names = find_rows(domain_alias, domain_alias_domain.name, domain_key);
    // The blank goes in only when something precedes it, so the list has none at its ends and a
    // domain without aliases gives an empty text.
    for (int row : names) {
        if (!string_is_empty(aliases))
            append_char(aliases, ' ');
        append(aliases, get(domain_alias, row, domain_alias_name));
    }
    v[i++] = aliases;

    // "+" numbers reach the trunk whichever trunk they are bound to.
    std::set<std::string> numbers;
    str trunk_key = str_from_int(trunk);
    resultset users = find_rows(user_alias, user_alias_domain.name, domain_key);
    for (int row : users) {
        str name = get(user_alias, row, user_alias_name);
        bool plus = string_length(name) > 0 && str_peek(name)[0] == '+';
        // The set sorts the numbers and drops repeats, so the text does not depend on the order of
        // the rows. With trunk 7, "200" bound to 7 and "+4930" bound to 9 give "+4930 200".
        if (plus || equals(get(user_alias, row, user_alias_trunk), trunk_key))
            numbers.insert(std::string(str_peek(name), static_cast<size_t>(string_length(name))));
    }
    str routed;
    for (const std::string& n : numbers) {
        if (!string_is_empty(routed))
            append_char(routed, ' ');
        append_cstr(routed, n.c_str());
    }
    v[i++] = routed;

    str country = get(trunks, trunk, trunks_country_code);
    // The country code decides for both: without one on the trunk, the trunk's own area code is
    // ignored and the domain's pair is used.
    str area = string_is_empty(country) ? get(domains, domain, domains_area_code) : get(trunks, trunk, trunks_area_code);
    // One zero goes, not a run of them: "030" becomes "30", "0030" becomes "030".
    if (string_length(area) > 0 && str_peek(area)[0] == '0')
        area = substr_from(area, 1);
    v[i++] = area;
    v[i++] = string_is_empty(country) ? get(domains, domain, domains_country_code) : country;
    v[i++] = get(trunks, trunk, trunks_glob);
    v[i++] = get(trunks, trunk, trunks_cid_update);
    v[i++] = get(trunks, trunk, trunks_rtp_begin);
    v[i++] = get(trunks, trunk, trunks_rtp_end);
    v[i++] = get(trunks, trunk, trunks_rtcpxr);
    v[i++] = get(trunks, trunk, trunks_behind_nat);
    // Passed through to_int, so this value is number text whatever the column holds.
    v[i++] = str_from_int(to_int(get(trunks, trunk, trunks_sip_port)));
    v[i++] = get(trunks, trunk, trunks_contact_hdr);
    v[i++] = get(trunks, trunk, trunks_use_sdes);
    v[i++] = get(trunks, trunk, trunks_ignore_18x_sdp);
}

void load_trunk(int trunk)
{
    // Without a sender the values are not even gathered.
    if (trunk_loader_hooks.post_setup_trunk == nullptr || !row_exists(trunks, trunk))
        return;
    str values[TRUNK_SETUP_VALUES];
    trunk_setup_values(trunk, values);
    trunk_loader_hooks.post_setup_trunk(values, TRUNK_SETUP_VALUES);
}

void load_domain_trunks(int domain)
{
    resultset rows = find_rows(trunks, trunks_domain.name, str_from_int(domain));
    for (int trunk : rows)
        load_trunk(trunk);
}

// A row with a name is sent again. A row that has lost its name is withdrawn from the server side
// but keeps its script state; trunk_removed is called only when the row itself is gone.
static void trunks_changed(table&, int trunk)
{
    if (row_exists(trunks, trunk) && !string_is_empty(get(trunks, trunk, trunks_name))) {
        load_trunk(trunk);
        return;
    }
    if (trunk_loader_hooks.post_delete_trunk != nullptr)
        trunk_loader_hooks.post_delete_trunk(str_from_int(trunk));
    if (!row_exists(trunks, trunk) && trunk_loader_hooks.trunk_removed != nullptr)
        trunk_loader_hooks.trunk_removed(trunk);
}

void init_trunks()
{
    // The sender has to be installed before this runs, or the loop below sends nothing and a trunk
    // reaches the server side only when it next changes or its domain is reloaded.
    set_change_hook(trunks, trunks_changed);
    for (int trunk = first(trunks); trunk > 0; trunk = next_row(trunks, trunk))
        load_trunk(trunk);
}
