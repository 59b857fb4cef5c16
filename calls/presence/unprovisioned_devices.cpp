#include "calls/presence/unprovisioned_devices.h"

#include "calls/messaging/registration_messages.h"
#include "calls/messaging/sip_action_commands.h"
#include "calls/presence/registrar.h"
#include "config/settings.h"
#include "core/constants.h"
#include "core/encoding.h"
#include "core/ip_address.h"
#include "core/setting_names.h"
#include "net/access_list.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

std::map<str, unprovisioned_device> unprovisioned_devices;

namespace {

constexpr int FORGET_GRACE_S = 10;

int granted_lifetime()
{
    // Unlike an account's registration, no fallback to 30 s: 0 is granted
    // as 0 and the entry goes 10 s later.
    return to_int(ctrl_read_registry(SETTING_MIN_EXPIRES));
}

str from_user(const str& from)
{
    name_addr na;
    name_addr_from_text(na, from);
    return sip_uri_user(name_addr_uri_const(na));
}

bool is_hex_digit(int c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// 12 hex digits that decode to a MAC discovery has seen.
bool discovered_mac(const str& user)
{
    if (string_length(user) != 12)
        return false;
    for (int i = 0; i < 12; i++)
        if (!is_hex_digit(string_char_at(user, i)))
            return false;
    str mac = hex_decode(user);
    return string_length(mac) == 6 && registrar_hooks.device_known != nullptr &&
           registrar_hooks.device_known(mac);
}

void close_acl_entry(unprovisioned_device& entry)
{
    if (entry.acl_source.port == 0)
        return;
    int bytes = string_length(entry.acl_source.address);
    acl_remove_entry(entry.acl_source, 8 * bytes + 16, entry.acl_transport);
    entry.acl_source = socket_address{};
    entry.acl_transport = 0;
}

// The "macs" row of the MAC asks for a re-sync: mark it done, then send.
void resync_if_asked(const str& mac, const unprovisioned_device& entry)
{
    int row = find_row(macs, macs_adr.name, mac);
    if (row <= 0 || !equals_cstr(get(macs, row, macs_check_sync), "false"))
        return;
    set(macs, row, macs_check_sync, str_from_cstr("true"), true, false);
    send_device_check_sync(entry);
}

void forget_by_timer(const str& mac) { forget_unprovisioned_device(mac); }

} // namespace

bool unprovisioned_device_register(const register_request& r)
{
    str user = from_user(r.from);
    if (!string_is_empty(r.event_package) || !discovered_mac(user))
        return false;
    int lifetime = granted_lifetime();
    post_register_response(r, r.cseq, 200, str_from_cstr("Ok"), lifetime);
    unprovisioned_device& entry = unprovisioned_devices[user];
    arm_unprovisioned_device_timer(entry, user, lifetime + FORGET_GRACE_S);
    entry.call_id = r.call_id;
    entry.user_agent = r.user_agent;
    entry.address = format_ip_address(r.source.address, true);
    int bytes = string_length(r.source.address);
    if (r.source.port != 0 && (bytes == 4 || bytes == 16) && lifetime > 0) {
        int transport = equals_cstr(r.transport, "udp") ? ACL_TRANSPORT_UDP : ACL_TRANSPORT_TCP;
        // A new source replaces the old opening rather than adding to it.
        if (entry.acl_source.port != 0 && (entry.acl_source.port != r.source.port ||
                                          !equals(entry.acl_source.address, r.source.address)))
            close_acl_entry(entry);
        acl_add_address(r.source, 8 * bytes + 16, true, transport, lifetime,
                        str_from_cstr("REGISTER"));
        entry.acl_source = r.source;
        entry.acl_transport = transport;
    }
    resync_if_asked(user, entry);
    return true;
}

void unprovisioned_device_refresh(const str& call_id)
{
    int lifetime = granted_lifetime();
    for (auto& [mac, entry] : unprovisioned_devices) {
        if (!equals(entry.call_id, call_id))
            continue;
        arm_unprovisioned_device_timer(entry, mac, lifetime + FORGET_GRACE_S);
        resync_if_asked(mac, entry);
    }
}

bool check_sync_unprovisioned_device(const str& mac)
{
    auto it = unprovisioned_devices.find(mac);
    if (it == unprovisioned_devices.end())
        return false;
    send_device_check_sync(it->second);
    return true;
}

bool unprovisioned_device_known(const str& mac)
{
    return unprovisioned_devices.find(mac) != unprovisioned_devices.end();
}

void send_device_check_sync(const unprovisioned_device& entry)
{
    str event;
    if (registrar_hooks.js_check_sync != nullptr)
        event = registrar_hooks.js_check_sync(entry.user_agent, false);
    if (string_is_empty(event))
        event = str_from_cstr("check-sync");
    post_send_notify(entry.call_id, event, str(), str());
}

void arm_unprovisioned_device_timer(unprovisioned_device& entry, const str& mac, int seconds)
{
    callback(entry.forget_timer, ctrl_timer_queue, (int64_t)seconds * 1000000000LL,
             callback_argument_str(forget_by_timer, mac));
}

void forget_unprovisioned_device(const str& mac)
{
    auto it = unprovisioned_devices.find(mac);
    if (it == unprovisioned_devices.end())
        return;
    close_acl_entry(it->second);
    clear(it->second.forget_timer);
    unprovisioned_devices.erase(it);
}
