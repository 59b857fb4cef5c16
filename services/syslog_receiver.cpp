// The syslog receiver's device table and buffers.
#include "services/syslog_receiver.h"

#include "config/settings.h"
#include "core/encoding.h"
#include "core/ip_address.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "core/resultset.h"
#include "runtime/clock.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

// Takes log datagrams from enabled phone addresses and keeps them as parsed entries in a bounded
// list per account. A packet passes the device lookup, the priority prefix check and the facility
// check, then a copy goes to every account enabled for the sender. Two maps are the shared state:
// enabling and disabling change the first, reception fills the second and the JSON output reads
// it. An address has to be enabled before its packets count, and disabling it leaves the entries
// already kept.
std::map<str, std::set<int>>& syslog_devices = *new std::map<str, std::set<int>>;
// Both maps are allocated once and not deleted, so they stay valid while other static objects are
// destroyed at exit.
std::map<int, std::list<syslog_entry>>& syslog_buffers = *new std::map<int, std::list<syslog_entry>>;

namespace {

constexpr int SYSLOG_DEFAULT_MAX = 100;

bool is_raw_address(const str& address)
{
    int n = string_length(address);
    return n == 4 || n == 16;
}

// The message start after "<d>", "<dd>" or "<ddd>" (the forms tried in
// that order, each with at least one byte after ">"); 0 when none fits.
int message_start(const str& p, int& priority)
{
    int n = string_length(p);
    if (n < 4 || string_char_at(p, 0) != '<')
        return 0;
    // For "<14>hello" one digit fails because index 2 holds '4', two digits find '>' at index 3,
    // and the message starts at 4. With "<14>" alone nothing follows the '>', so no form fits.
    for (int digits = 1; digits <= 3; digits++) {
        int close = digits + 1;
        if (n <= close + 1 || string_char_at(p, close) != '>')
            continue;
        priority = 0;
        for (int i = 1; i <= digits; i++) {
            uint8_t c = static_cast<uint8_t>(string_char_at(p, i));
            if (!is_ascii_digit(c))
                return 0;
            priority = priority * 10 + (c - '0');
        }
        return close + 1;
    }
    return 0;
}

} // namespace

bool is_ascii_digit(uint8_t byte) { return byte >= '0' && byte <= '9'; }

int syslog_max_size()
{
    str value = trim(ctrl_read_registry(SETTING_SYSLOG_MAX_SIZE), blank_chars);
    if (!is_number(value))
        return SYSLOG_DEFAULT_MAX;
    int n = to_int(value);
    return n < 0 ? SYSLOG_DEFAULT_MAX : n;
}

void syslog_receive(const str& address, const str& packet)
{
    auto device = syslog_devices.find(address);
    if (device == syslog_devices.end())
        return;
    int priority = 0;
    int start = message_start(packet, priority);
    if (start == 0)
        return;
    syslog_entry e;
    // Priority 14 splits into facility 1 and level 6; 191 gives 23 and 7, the highest accepted,
    // and 192 gives facility 24 and is dropped.
    e.facility = priority / 8;
    e.level = priority % 8;
    if (e.facility > 23)
        return;
    e.time = time_now();
    e.msg = substr_from(packet, start);
    size_t bound = static_cast<size_t>(syslog_max_size());
    for (int account : device->second) {
        std::list<syslog_entry>& buffer = syslog_buffers[account];
        // Trimming happens before the append, so a full buffer settles at one entry more than the
        // setting: 3 for a setting of 2. The loop also shrinks a long buffer after the setting was
        // lowered.
        while (buffer.size() > bound)
            buffer.pop_front();
        buffer.push_back(e);
    }
}

void syslog_on_packet(const socket_address& source, const str& packet) { syslog_receive(source.address, packet); }

void syslog_enable_device(int account, const str& address)
{
    if (account != 0 && is_raw_address(address))
        syslog_devices[address].insert(account);
}

void syslog_disable_device(int account, const str& address)
{
    if (account == 0 || !is_raw_address(address))
        return;
    auto device = syslog_devices.find(address);
    if (device == syslog_devices.end())
        return;
    device->second.erase(account);
    if (device->second.empty())
        syslog_devices.erase(device);
}

void syslog_apply_setting(int account, const str& value)
{
    bool on = equals_cstr(value, "true");
    resultset rows = find_rows2(registrations, registrations_fuser.name, str_from_int(account),
                                registrations_event.name, empty_str);
    for (int row : rows) {
        // "transport:address:port", the address possibly in brackets.
        str adr = get(registrations, row, registrations_adr);
        // The first colon ends the transport, so the colons inside a bracketed IPv6 address stay
        // with the part passed on.
        int colon = find_char(adr, ':');
        if (colon < 0)
            continue;
        str address = parse_ip_address(address_host_part(substr_from(adr, colon + 1)));
        if (on)
            syslog_enable_device(account, address);
        else
            syslog_disable_device(account, address);
    }
}

str syslog_json(int account)
{
    str out;
    append_char(out, '[');
    // Looked up with find, since operator[] would create an empty buffer for an account that is
    // only being read.
    auto buffer = syslog_buffers.find(account);
    if (buffer != syslog_buffers.end()) {
        bool first = true;
        for (const syslog_entry& e : buffer->second) {
            if (!first)
                append_char(out, ',');
            first = false;
            append_cstr(out, "{\"time\":");
            append(out, str_from_ulong(e.time));
            append_cstr(out, ",\"level\":");
            append(out, str_from_int(e.level));
            append_cstr(out, ",\"facility\":");
            append(out, str_from_int(e.facility));
            append_cstr(out, ",\"msg\":\"");
            append(out, json_escape(e.msg));
            append_cstr(out, "\"}");
        }
    }
    append_char(out, ']');
    return out;
}

void syslog_reset()
{
    syslog_devices.clear();
    syslog_buffers.clear();
}
