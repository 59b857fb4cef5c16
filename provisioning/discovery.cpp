#include "provisioning/discovery.h"

#include <vector>

#include "calls/control/call_hooks.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/provisioning_services.h"
#include "calls/web_services.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "config/settings.h"
#include "core/str_literal.h"
#include "net/connection.h"
#include "net/interfaces.h"
#include "net/listen_ports.h"
#include "provisioning/plug_and_play.h"
#include "provisioning/pnp_records.h"
#include "runtime/log.h"
#include "runtime/resource_usage.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

std::map<str, discovered_device>& discovered_devices = *new std::map<str, discovered_device>;

namespace {

constexpr int64_t SIGHTING_LIFETIME_S = 604800; // 7 days
const uint8_t dhcp_cookie[4] = { 99, 130, 83, 99 };

bool recording_allowed() { return !equals_cstr(ctrl_read_registry(SETTING_LIST_NEW_MACS), "false"); }

void arm_expiry(discovered_device& d, int64_t seconds)
{
    callback(d.expiry, ctrl_timer_queue, seconds * 1000000000LL, callback_argument_str(forget_device, d.mac));
}

int device_row(const str& mac_text) { return find_row(macs, macs_adr.name, mac_text); }

uint8_t byte_at(const str& s, int i) { return static_cast<uint8_t>(string_char_at(s, i)); }

// The fields one DHCP datagram gives.
struct dhcp_fields {
    str mac;
    int type = 0;
    str requested;
    str hostname;
    str vendor_class;
    str product_class;
    int64_t lease_s = 0;
};

// Option 125 (RFC 3925): enterprise 3561 carries the product class as
// sub-option 3 of its data.
void read_vendor_options(const str& value, dhcp_fields& f)
{
    if (string_length(value) < 6 || byte_at(value, 0) != 0 || byte_at(value, 1) != 0 || byte_at(value, 2) != 13 ||
        byte_at(value, 3) != 233)
        return;
    str data = substr(value, 5, byte_at(value, 4));
    int n = string_length(data);
    for (int i = 0; i + 1 < n;) {
        int code = byte_at(data, i), length = byte_at(data, i + 1);
        if (code == 3)
            f.product_class = strip_trailing_nul(substr(data, i + 2, length));
        i += length + 2;
    }
}

// False for anything that is no Ethernet BOOTP request with the cookie.
bool read_dhcp(const str& packet, dhcp_fields& f)
{
    int n = string_length(packet);
    if (n < 240 || byte_at(packet, 0) != 1 || byte_at(packet, 1) != 1)
        return false;
    for (int i = 0; i < 4; i++)
        if (byte_at(packet, 236 + i) != dhcp_cookie[i])
            return false;
    // The hardware length is the sender's word: only a 6-byte MAC is a MAC.
    if (byte_at(packet, 2) != 6)
        return false;
    f.mac = substr(packet, 28, 6);
    for (int i = 240; i + 1 < n;) {
        int code = byte_at(packet, i), length = byte_at(packet, i + 1);
        if (code == 255)
            break;
        str value = substr(packet, i + 2, length);
        switch (code) {
        case 53:
            if (string_length(value) > 0)
                f.type = byte_at(value, 0);
            break;
        case 50:
            f.requested = value;
            break;
        case 12:
            f.hostname = strip_trailing_nul(value);
            break;
        case 51:
            // RFC 2132 9.2: four bytes; anything else is no lease time.
            if (string_length(value) == 4) {
                f.lease_s = 0;
                for (int k = 0; k < 4; k++)
                    f.lease_s = (f.lease_s << 8) | byte_at(value, k);
            }
            break;
        case 60:
            f.vendor_class = strip_trailing_nul(value);
            break;
        case 125:
            read_vendor_options(value, f);
            break;
        default:
            break;
        }
        i += length + 2;
    }
    if (string_is_empty(f.vendor_class))
        f.vendor_class = f.product_class;
    return true;
}

void copy_device_row(const str& mac_text, discovered_device& d)
{
    int row = device_row(mac_text);
    if (row == 0)
        return;
    d.vendor = get(macs, row, macs_vendor);
    d.model = get(macs, row, macs_model);
    d.version = get(macs, row, macs_version);
}

// "host" or "host:port" unless the port is the scheme's own or none.
str host_with_port(const str& host, int port, int default_port)
{
    if (port == 0 || port == default_port)
        return host;
    str out;
    str_format2(out, "%s:%d", format_arg_string(host), format_arg_int(port));
    return out;
}

str expand_url(const str& url, const std::vector<str_pair>& variables)
{
    if (call_hooks.substitute_variables != nullptr)
        return call_hooks.substitute_variables(url, variables);
    str out = url;
    return out;
}

// HTTP, TFTP and FTP sightings overwrite what the entry says of the phone.
void overwrite_sighting(const str& raw_mac, const str& address, const str& vendor, const str& model,
                        const str& version)
{
    discovered_device& d = discovered_devices[raw_mac];
    d.mac = raw_mac;
    d.vendor = vendor;
    d.model = model;
    d.version = version;
    d.ip = address;
    arm_expiry(d, SIGHTING_LIFETIME_S);
    notify_provisioning_change();
}

} // namespace

str strip_trailing_nul(const str& text)
{
    int n = string_length(text);
    if (n > 0 && byte_at(text, n - 1) == 0)
        return substr(text, 0, n - 1);
    return text;
}

str format_mac_colons(const str& raw_mac)
{
    str hex = hex_encode(raw_mac, true);
    str out;
    for (int i = 0; i + 1 < string_length(hex); i += 2) {
        if (i > 0)
            append_char(out, ':');
        append(out, substr(hex, i, 2));
    }
    return out;
}

void notify_provisioning_change()
{
    static const str message = S("{\"prov\":\"true\"}");
    std::vector<int32_t> ids;
    for (const auto& [id, c] : connection_map)
        if (c.protocol == CONNECTION_WEBSOCKET)
            ids.push_back(id);
    // A send may end a connection; each is looked up again.
    for (int32_t id : ids) {
        connection* c = find_connection(id);
        if (c != nullptr)
            send_websocket(*c, 1, message);
    }
}

void forget_device(const str& raw_mac)
{
    auto it = discovered_devices.find(raw_mac);
    if (it == discovered_devices.end())
        return;
    discovered_devices.erase(it);
    notify_provisioning_change();
}

bool device_known(const str& raw_mac) { return discovered_devices.count(raw_mac) != 0; }

bool device_info(const str& mac, str& vendor, str& model, str& version)
{
    auto it = discovered_devices.find(hex_decode(mac));
    if (it == discovered_devices.end())
        return false;
    vendor = it->second.vendor;
    model = it->second.model;
    version = it->second.version;
    return true;
}

void dhcp_snoop_packet(const str& packet, const socket_address&)
{
    static const str label = S("DHCP");
    resource_usage scope;
    resource_usage_begin(scope, label);
    dhcp_fields f;
    bool request = read_dhcp(packet, f) && (f.type == 3 || f.type == 5 || f.type == 8);
    str address = string_is_empty(f.requested) ? substr(packet, 12, 4) : f.requested;
    if (request && string_length(address) == 4 && !equals_bytes(address, "\0\0\0\0", 4)) {
        if (f.lease_s > DHCP_LEASE_MAX_S)
            f.lease_s = DHCP_LEASE_MAX_S;
        auto known = discovered_devices.find(f.mac);
        if (known != discovered_devices.end()) {
            if (f.lease_s > 0)
                arm_expiry(known->second, f.lease_s);
        } else if (recording_allowed() && static_cast<int>(discovered_devices.size()) < DISCOVERED_DEVICES_MAX) {
            discovered_device& d = discovered_devices[f.mac];
            str mac_text = hex_encode(f.mac, true);
            copy_device_row(mac_text, d);
            if ((string_is_empty(d.vendor) || string_is_empty(d.model)) && provisioning_hooks.js_model_dhcp != nullptr) {
                str vendor, model, version;
                provisioning_hooks.js_model_dhcp(mac_text, f.vendor_class, f.hostname, format_ip_address(address, false),
                                                 vendor, model, version);
                d.vendor = vendor;
                d.model = model;
                d.version = version;
            }
            d.mac = f.mac;
            d.hostname = f.hostname;
            d.ip = address;
            d.vci = f.vendor_class;
            if (f.lease_s > 0)
                arm_expiry(d, f.lease_s);
            notify_provisioning_change();
        }
    }
    resource_usage_end(scope);
}

void record_sip_device(const str& ip, const str& mac, const str& vendor, const str& model, const str& version)
{
    if (!recording_allowed() || static_cast<int>(discovered_devices.size()) > DISCOVERED_DEVICES_MAX - 1)
        return;
    str key = hex_decode(mac);
    if (string_length(key) != 6)
        return;
    auto it = discovered_devices.find(key);
    if (it == discovered_devices.end()) {
        discovered_device& d = discovered_devices[key];
        d.vendor = vendor;
        d.model = model;
        d.version = version;
        d.mac = key;
        d.ip = parse_ip_address(ip);
        arm_expiry(d, SIGHTING_LIFETIME_S);
        it = discovered_devices.find(key);
    }
    discovered_device& d = it->second;
    if (!d.model_asked) {
        d.model_asked = true;
        str v, m, ver, url;
        bool notify = false, contact = false;
        if (provisioning_hooks.js_model_sip != nullptr &&
            provisioning_hooks.js_model_sip(mac, vendor, model, version, v, m, ver, url, notify, contact)) {
            // The hook may have run anything; look the entry up again.
            auto again = discovered_devices.find(key);
            if (again == discovered_devices.end())
                return;
            discovered_device& e = again->second;
            e.vendor = v;
            e.model = m;
            e.version = ver;
            e.url = url;
            e.notify = notify;
            e.contact = contact;
            notify_provisioning_change();
        }
    }
    auto again = discovered_devices.find(key);
    if (again == discovered_devices.end())
        return;
    const discovered_device& e = again->second;
    if (string_is_empty(e.url) || (!e.notify && device_row(mac) != 0))
        return;
    str own = format_ip_address(get_ip_adr(e.ip), false);
    std::vector<str_pair> variables = {
        { S("ip"), own },
        { S("mac"), mac },
        { S("http"), host_with_port(own, get_http_port(false, e.ip), 80) },
        { S("https"), host_with_port(own, get_http_port(true, e.ip), 443) },
    };
    post_subscription_timeout(mac, expand_url(e.url, variables), e.contact);
}

void record_http_device(const str& mac, const str& user_agent, const str& address)
{
    if (string_is_empty(user_agent) || !recording_allowed() ||
        static_cast<int>(discovered_devices.size()) > DISCOVERED_DEVICES_MAX - 1)
        return;
    str vendor, model, version;
    if (provisioning_hooks.js_model_http == nullptr ||
        !provisioning_hooks.js_model_http(mac, user_agent, vendor, model, version) || string_is_empty(vendor))
        return;
    str key = hex_decode(mac);
    if (string_length(key) != 6 || equals_bytes(key, "\0\0\0\0\0\0", 6))
        return;
    overwrite_sighting(key, address, vendor, model, version);
}

bool record_tftp_device(const str& file_name, const str& user, const str& address, str& mac, str& response,
                        str& encoding)
{
    str vendor, model, version;
    bool show = false;
    if (provisioning_hooks.js_model_tftp == nullptr ||
        !provisioning_hooks.js_model_tftp(file_name, user, vendor, model, version, mac, response, encoding, show))
        return false;
    if (string_is_empty(mac) || equals_cstr(mac, "000000000000") || !show || !recording_allowed())
        return true;
    str key = hex_decode(mac);
    if (string_length(key) != 6 || equals_bytes(key, "\0\0\0\0\0\0", 6) ||
        static_cast<int>(discovered_devices.size()) >= DISCOVERED_DEVICES_MAX)
        return true;
    overwrite_sighting(key, address, vendor, model, version);
    return true;
}

std::vector<discovered_phone> discovered_phone_list()
{
    std::vector<discovered_phone> out;
    for (const auto& [mac, d] : discovered_devices) {
        discovered_phone p;
        p.mac = d.mac;
        p.ip = string_is_empty(d.ip) ? str() : format_ip_address(d.ip, false);
        p.hostname = d.hostname;
        p.vendor_class = d.vci;
        p.vendor = d.vendor;
        p.model = d.model;
        p.version = d.version;
        out.push_back(p);
    }
    return out;
}

str render_tftp_device_file(const str& file_name, const str& mac, const str& response, const str& encoding,
                            const str& address)
{
    pnp_request_parameters parameters;
    if (!string_is_empty(mac) && !equals_cstr(mac, "000000000000")) {
        parameters[S("mac")] = mac;
        int row = find_row(macs, macs_adr.name, mac);
        str rps = row == 0 ? str() : get(macs, row, macs_rps);
        if (!string_is_empty(rps))
            parameters[S("rps")] = rps;
    }
    parameters[S("ip")] = address;
    pnp_secret_ranges secrets;
    str content = pnp_expand_template(0, response, file_name, encoding, {}, parameters, 0, secrets);
    // Nobody proves who he is over TFTP: a device's passwords go out only
    // while an administrator holds its plug-and-play window open.
    int device = string_is_empty(mac) ? 0 : find_row(macs, macs_adr.name, mac);
    if (!secrets.empty() && (device == 0 || !pnp_window_open(device))) {
        if (log_enabled(LOG_PROV, 4)) {
            str line;
            str_format2(line, "TFTP: %s for %s holds passwords and the plug-and-play window is closed, refused",
                        format_arg_string(file_name), format_arg_string(mac));
            log_add_message_global(LOG_PROV, 4, 0, line, empty_str);
        }
        return str();
    }
    if (log_enabled(LOG_PROV, 8)) {
        str line;
        str_format2(line, "TFTP: Generated %s for %s", format_arg_string(file_name), format_arg_string(mac));
        log_add_message_global(LOG_PROV, 8, 0, line, content);
    }
    return content;
}
