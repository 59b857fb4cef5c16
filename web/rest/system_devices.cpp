// /rest/system/prov_phones (the phones seen on the network and their
// assignment to an extension), /rest/system/getip (the local address and
// port a device at an address reaches us on) and the three syncrpc
// resources that announce the provisioned phones to the redirection
// services again.
//
// A phone list matches "macs" rows by 12 upper-case hex digits while an
// assignment stores the MAC as sent: both compare upper-cased without ':'
// here, so a row written "00:04:f2:..." is still shown as assigned.
#include "web/rest/rest_handlers.h"

#include <vector>

#include "calls/presence/registration_contacts.h"
#include "calls/presence/unprovisioned_devices.h"
#include "calls/web_services.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "net/interfaces.h"
#include "store/domain_archive_hooks.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_walk.h"
#include "web/pages/bulk_actions.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_sessions.h"

namespace {

// The destination that only picks the route when the path gives no IPv4
// address: a well-known public resolver. No packet is sent to it.
const char* const PUBLIC_ROUTE_PROBE = "8.8.8.8";

// Upper case without ':' or '-', for comparing MAC texts written either way.
str mac_key(const str& text)
{
    str out;
    // Both spellings end up the same: "00:04:13:aa:bb:cc" and "000413AABBCC" give "000413AABBCC".
    str upper = to_upper(text);
    for (int i = 0; i < string_length(upper); i++) {
        char ch = string_char_at(upper, i);
        if (ch != ':' && ch != '-')
            append_char(out, ch);
    }
    return out;
}

// Empty pieces are dropped, so doubled, leading or trailing spaces never produce a word of their
// own.
std::vector<str> words(const str& text)
{
    std::vector<str> out;
    for (const str& w : split(text, ' '))
        if (!string_is_empty(w))
            out.push_back(w);
    return out;
}

// Walks the table instead of searching for the text, because the stored spelling varies and both
// sides must pass through mac_key before they compare. The first match wins; 0 means no row.
int macs_row_of(const str& mac)
{
    str key = mac_key(mac);
    for (int row = first(macs); row != 0; row = next_row(macs, row))
        if (equals(mac_key(get(macs, row, macs_adr)), key))
            return row;
    return 0;
}

// Builds the object in three parts: seven escaped texts, the array of assigned addresses, and the
// provisional flag. The first format string leaves the brace open on purpose; the last append
// closes it.
str phone_json(const discovered_phone& p)
{
    str mac = hex_encode(p.mac, true);
    std::vector<str> assigned;
    // macs_user may hold several account numbers separated by spaces. Words that do not convert to
    // a positive number are left out of the array.
    if (int row = macs_row_of(mac); row != 0)
        for (const str& word : words(get(macs, row, macs_user)))
            if (int account = to_int(word); account > 0)
                assigned.push_back(account_address(account));
    str ip = p.ip;
    if (find_char(ip, ':') >= 0) {
        str bracketed = S("[");
        append(bracketed, ip);
        append_char(bracketed, ']');
        ip = bracketed;
    }
    str out;
    str_format7(out, "{\"vendor\":%j,\"model\":%j,\"version\":%j,\"mac\":%j,\"ip\":%j,\"hostname\":%j,\"vci\":%j",
                format_arg_string(p.vendor), format_arg_string(p.model), format_arg_string(p.version),
                format_arg_string(mac), format_arg_string(ip), format_arg_string(p.hostname),
                format_arg_string(p.vendor_class));
    append(out, S(",\"assigned\":"));
    append(out, rest_string_array(assigned));
    append(out, unprovisioned_device_known(mac) ? S(",\"provisional\":true}") : S(",\"provisional\":false}"));
    return out;
}

void list_phones(connection& c)
{
    std::vector<discovered_phone> phones;
    // Without the hook the list stays empty and the answer is "[]", not an error.
    if (web_service_hooks.discovered_phones != nullptr)
        phones = web_service_hooks.discovered_phones();
    str out = S("[");
    for (const discovered_phone& p : phones) {
        // The skip has to come before the comma below, or a phone without a vendor would leave a
        // stray separator.
        if (string_is_empty(p.vendor))
            continue;
        // The text starts as "[", length 1, so anything longer already holds an item.
        if (string_length(out) > 1)
            append_char(out, ',');
        append(out, phone_json(p));
    }
    append_char(out, ']');
    send_rest_json(c, out);
}

// Resolves the account, takes the password over from the old rows, replaces them with one new row,
// then opens plug and play and tells the other services. The answer is "true" whether or not
// anything was assigned, so a caller cannot tell the cases apart by the body.
void assign_phone(connection& c, const str& body)
{
    json_value value;
    json_parse(value, body);
    str mac = json_get_string(value, S("mac"));
    int domain = find_domain(json_get_string(value, S("domain")));
    int account = domain > 0 ? find_account(domain, json_get_string(value, S("extension"))) : 0;
    // This also catches a body that is not JSON, since its "mac" reads as empty. Nothing has been
    // changed up to this point.
    if (string_is_empty(mac) || account <= 0) {
        send_rest_json(c, S("true"));
        return;
    }
    str password;
    // The ids are collected first because next_row continues from the row just visited; deleting
    // inside the walk would pull that row away from under it.
    std::vector<int> old_rows;
    for (int row = first(macs); row != 0; row = next_row(macs, row))
        if (equals(get(macs, row, macs_adr), mac))
            old_rows.push_back(row);
    for (int row : old_rows) {
        // Password and user list must be read before delete_row. The index update takes the old
        // users and an empty new list, which removes the row's accounts from the index.
        password = get(macs, row, macs_pass);
        update_device_index(row, get(macs, row, macs_user), str());
        delete_row(macs, row);
    }
    // A fresh password is drawn only if the old rows supplied none, so reassigning a phone keeps
    // the one it had.
    if (string_is_empty(password))
        password = random_alnum(16);
    int row = create_row(macs, false);
    set(macs, row, macs_adr, mac, false, false);
    set(macs, row, macs_pass, password, false, false);
    set(macs, row, macs_macpin, json_get_string(value, S("pin")), false, false);
    set(macs, row, macs_user, str_from_int(account), false, false);
    set(macs, row, macs_domain, str_from_int(domain), false, false);
    set(macs, row, macs_vendor, json_get_string(value, S("vendor")), false, false);
    set(macs, row, macs_model, json_get_string(value, S("model")), false, false);
    set(macs, row, macs_version, json_get_string(value, S("version")), false, false);
    // Written once, after the last field is set, so the stored row is complete.
    write_row(macs, row, true);
    // The counterpart of the call in the loop above: no users before, the new account after.
    update_device_index(row, str(), str_from_int(account));
    int minutes = to_int(ctrl_read_registry(SETTING_PNP_DURATION));
    // Values below 1 become 10: a setting of "0" opens for 10 minutes, "30" for 30. The caller's
    // own session is passed along.
    open_plug_and_play(account, minutes < 1 ? 10 : minutes, find_http_session(c));
    if (domain_archive_hooks.rps_update_macs != nullptr)
        domain_archive_hooks.rps_update_macs(domain, mac, 1);
    check_sync_unprovisioned_device(mac);
    send_rest_json(c, S("true"));
}

// Takes the first word that is a number and ignores the rest: "x 8443 9443" gives 8443. A setting
// that is empty or has no number gives 0.
int first_numeric_port(int setting)
{
    for (const str& word : words(ctrl_read_registry(setting)))
        if (is_number(word))
            return to_int(word);
    return 0;
}

} // namespace

void rest_system_prov_phones(connection& c, const str& method, const str& body)
{
    // Rights come before the method, so a caller without them gets the denial even for a method
    // that is not supported.
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    if (equals_cstr(method, "GET"))
        list_phones(c);
    else if (equals_cstr(method, "POST") || equals_cstr(method, "PUT"))
        assign_phone(c, body);
    else
        rest_unsupported(c);
}

void rest_system_getip(connection& c, const str& method, const str&, const str& address, const str& scheme)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    // Writes are accepted and answered with an empty object; no address or port is looked up.
    if (equals_cstr(method, "POST") || equals_cstr(method, "PUT")) {
        send_rest_json(c, S("{}"));
        return;
    }
    if (!equals_cstr(method, "GET")) {
        rest_unsupported(c);
        return;
    }
    // Only a dotted IPv4 address is used as given. An empty address or one such as "fe80::1" goes
    // to the probe address, so the answer is then the local address on the public route.
    str destination = is_dotted_quad(address) ? parse_ip_address(address)
                                              : parse_ip_address(str_from_cstr(PUBLIC_ROUTE_PROBE));
    str local = get_ip_adr(destination);
    // Any scheme other than "tftp" and "https", including none, reads the HTTP port setting.
    int setting = equals_cstr(scheme, "tftp")    ? SETTING_IP_TFTP_PORT
                  : equals_cstr(scheme, "https") ? SETTING_IP_HTTPS_PORT
                                                 : SETTING_IP_HTTP_PORT;
    str out;
    str_format2(out, "{\"ip\":%j,\"port\":%j}", format_arg_string(format_ip_address(local, true)),
                format_arg_int(first_numeric_port(setting)));
    send_rest_json(c, out);
}

void rest_system_syncrpc(connection& c, const str& method, const str&)
{
    if (!rest_is_system_admin(c)) {
        rest_deny(c);
        return;
    }
    if (!equals_cstr(method, "POST")) {
        rest_unsupported(c, S("REST: Unsupported call"));
        return;
    }
    // An unset hook is skipped and the answer is still "true", so the reply does not prove that
    // anything was announced.
    if (web_service_hooks.rps_reset_all != nullptr)
        web_service_hooks.rps_reset_all();
    send_rest_json(c, S("true"));
}

void rest_domain_syncrpc(connection& c, int domain, const str& method, const str&)
{
    if (!rest_is_domain_admin(c, domain)) {
        rest_deny(c);
        return;
    }
    if (!equals_cstr(method, "POST")) {
        rest_unsupported(c, S("REST: Unsupported call"));
        return;
    }
    // The two hooks are independent: either may be unset without holding back the other. When both
    // are set, the devices are announced before the refresh.
    if (web_service_hooks.rps_add_domain_devices != nullptr)
        web_service_hooks.rps_add_domain_devices(domain);
    if (web_service_hooks.acme_refresh_domain != nullptr)
        web_service_hooks.acme_refresh_domain(domain);
    send_rest_json(c, S("true"));
}

void rest_user_syncrpc(connection& c, int user, const str& method, const str&)
{
    if (!rest_can_access_account(c, user)) {
        rest_deny(c);
        return;
    }
    if (!equals_cstr(method, "POST")) {
        rest_unsupported(c, S("REST: Unsupported call"));
        return;
    }
    // The domain is derived from the account, so the two arguments always belong together.
    if (web_service_hooks.rps_add_account_devices != nullptr)
        web_service_hooks.rps_add_account_devices(account_domain(user), user);
    send_rest_json(c, S("true"));
}
