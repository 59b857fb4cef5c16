// Phones seen on the network before anyone provisioned them: DHCP
// broadcasts, SIP "ua-profile" subscriptions and HTTP, TFTP and FTP file
// requests feed one in-memory map, and the model script names their vendor,
// model and version. Browser clients hear of every change. Memory only:
// empty at start, never saved. Tests probe the map through the test route
// "/test/discovered" (web/server/test_routes.cpp).
//
// Control side, under ctrl_run_mutex (main loop, message handlers,
// connection handlers and the expiry timers on the control timer queue).
#pragma once
#include <map>
#include <vector>
#include "core/str.h"
#include "runtime/timer.h"

struct socket_address;
struct discovered_phone;

struct discovered_device {
    str mac;      // raw MAC bytes, equal to the key
    str ip;       // raw address (4 or 16 bytes)
    str hostname; // DHCP option 12
    str vci;      // DHCP option 60, else option 125 (enterprise 3561, sub-option 3)
    str vendor;
    str model;
    str version;
    str url;      // profile URL template of the SIP model hook
    bool model_asked = false;
    bool notify = false;
    bool contact = false;
    timeout expiry; // fires forget_device with the raw MAC
};

// Never more than DISCOVERED_DEVICES_MAX entries, keyed by the raw MAC.
constexpr int DISCOVERED_DEVICES_MAX = 256;
extern std::map<str, discovered_device>& discovered_devices;

// One datagram of the DHCP monitor socket: records a booting phone or
// refreshes its lease. Anything that is no well-formed Ethernet DHCP
// request is dropped without a line.
void dhcp_snoop_packet(const str& packet, const socket_address& source);
// Message 82: a "ua-profile" SUBSCRIBE or REGISTER (address text, 12 hex
// digits). Asks the SIP model hook once per entry and may answer the
// subscription with the profile URL (command 81).
void record_sip_device(const str& ip, const str& mac, const str& vendor, const str& model, const str& version);
// A provisioning file fetched over HTTP by a phone without a "macs" row
// (12 hex digits, raw address).
void record_http_device(const str& mac, const str& user_agent, const str& address);
// A TFTP or FTP request: the TFTP model hook's mac, response (template text)
// and encoding come back whatever is recorded; false when the hook did not
// answer.
bool record_tftp_device(const str& file_name, const str& user, const str& address, str& mac, str& response,
                        str& encoding);
// The file a TFTP or FTP request gets from the model hook's answer: the
// template expanded for domain 0 with "mac" and the device's "rps" (unless
// mac is empty or all zeros) and "ip" (raw address); logged as "TFTP:
// Generated %s for %s". A file that holds a password is empty unless the
// device's plug-and-play window is open (pnp_window_open).
str render_tftp_device_file(const str& file_name, const str& mac, const str& response, const str& encoding,
                            const str& address);
bool device_known(const str& raw_mac);
// By 12 hex digits; the outputs stay untouched when the MAC is unknown.
bool device_info(const str& mac, str& vendor, str& model, str& version);
// Every entry in ascending order of the MAC bytes, for the system
// administrator's phone list (the address as text).
std::vector<discovered_phone> discovered_phone_list();
// Removes the entry (and its timer) and tells the browsers; nothing when
// the MAC is unknown.
void forget_device(const str& raw_mac);
// {"prov":"true"} to every WebSocket connection.
void notify_provisioning_change();

str strip_trailing_nul(const str& text);
// "00:04:13:AA:BB:CC".
str format_mac_colons(const str& raw_mac);
// Longest lease the expiry takes: the seconds must fit a nanosecond delay.
constexpr int64_t DHCP_LEASE_MAX_S = 0x7fffffffLL;
