/*
 * Keeps one TCP link per domain, frames what goes out and cuts what comes in back into messages.
 * Input runs from pms_poll_serve through pms_on_receive into the record's buffer, and
 * pms_receive_data hands each complete frame to the record or the UHLL handler. pms_send_uhll and
 * pms_send_record reopen a closed link before they send. A record has one timer for both the
 * keep-alive and the reconnect, so arming it for one gives up the other. Handlers can remove
 * records, so code that calls out looks the domain up again before it touches the link.
 */
#include "integrations/hotel/pms_link.h"

#include <vector>

#include "config/accounts.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/records.h"
#include "core/str_literal.h"
#include "core/timezone.h"
#include "integrations/hotel/pms_records.h"
#include "integrations/hotel/pms_uhll.h"
#include "runtime/control_loop.h"
#include "runtime/log.h"
#include "runtime/pollset.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_walk.h"

std::map<int, pms_connection> pms_connections;

namespace {

constexpr uint8_t STX = 0x02, ETX = 0x03;
constexpr int KEEP_ALIVE_S = 30, RECONNECT_S = 60;

void log_domain_line(int domain, int level, const char* format, const str& a)
{
    if (!pms_log_wanted(domain, level))
        return;
    str line;
    str_format1(line, format, format_arg_string(a));
    pms_log(domain, level, line);
}

// Logs the message without its framing: the bytes 0A FE 41 appear as 0AFE41, with no STX, ETX or
// check byte.
void log_send(int domain, const str& message)
{
    if (!pms_log_wanted(domain, 8))
        return;
    str line = S("PMS: Send ") + hex_encode(message, true);
    pms_log(domain, 8, line);
}

// The host must be an IP address (IPv6 in brackets) and the port a number:
// host names are not resolved on this link.
bool parse_link_address(const str& address, socket_address& out)
{
    str host = address_host_part(address);
    str port = address_port_part(address);
    bool bracketed = string_length(address) > 0 && string_char_at(address, 0) == '[';
    bool ip = bracketed ? contains_char(host, ':') : is_dotted_quad(host);
    int number = to_int(port);
    // The port must be a decimal number from 1 to 65535. On failure `out` stays as it was.
    if (!ip || !is_decimal_number(port) || number <= 0 || number > 65535)
        return false;
    out.address = parse_ip_address(host);
    out.port = number;
    return true;
}

// A cut at or past the end empties the buffer, as happens when a UHLL check byte has not arrived
// yet.
void cut_input(pms_connection& link, int from)
{
    link.input = from >= string_length(link.input) ? str() : substr_from(link.input, from);
}

} // namespace

bool pms_log_wanted(int domain, int level)
{
    return log_wanted(LOG_BILL, level, domain);
}

void pms_log(int domain, int level, const str& line)
{
    log_add_message_both(LOG_BILL, level, domain, line);
}

bool pms_is_record_link(const pms_connection& link)
{
    return equals_cstr(link.type, "gcpabx");
}

pms_connection* pms_find_connection(int domain)
{
    auto it = pms_connections.find(domain);
    return it == pms_connections.end() ? nullptr : &it->second;
}

void pms_connect(int domain, const str& address, const str& dmm, const str& type)
{
    if (domain == 0)
        return;
    auto it = pms_connections.find(domain);
    if (it == pms_connections.end()) {
        pms_connection& link = pms_connections[domain];
        link.domain = domain;
        link.address = address;
        link.dmm = dmm;
        link.type = type;
        if (pms_log_wanted(domain, 8)) {
            str line;
            str_format2(line, "PMS: Connecting to %s from domain %s", format_arg_string(address),
                        format_arg_string(domain_name(domain)));
            pms_log(domain, 8, line);
        }
        pms_send_link_start(link, address);
        return;
    }
    pms_connection& link = it->second;
    // The arguments may be the record's own fields (a reconnect): copy first.
    str new_address = address, new_dmm = dmm, new_type = type;
    link.address = new_address;
    link.dmm = new_dmm;
    link.type = new_type;
    if (pms_log_wanted(domain, 8)) {
        str line;
        str_format2(line, "PMS: Connection found at domain %s. Reconnecting to %s from the same domain.",
                    format_arg_string(domain_name(domain)), format_arg_string(new_address));
        pms_log(domain, 8, line);
    }
    pms_send_link_start(link, new_address);
}

void pms_send_link_start(pms_connection& link, const str& address)
{
    // The old connection goes before the address is parsed, so an unusable new address closes the
    // link too.
    tcp_connection_ref_release(link.connection);
    socket_address destination;
    if (!parse_link_address(address, destination)) {
        log_domain_line(link.domain, 4, "PMS: Address %s is not an IP address and port, link not opened",
                        address);
        return;
    }
    tcp_connect(link.connection, destination, 0, true);
    if (!tcp_is_open(link.connection)) {
        tcp_connection_ref_release(link.connection);
        return;
    }
    tcp_set_keepalive(link.connection, 60, 10, 6);
    // The link is open here, so pms_send_record arms the keep-alive instead of calling back into
    // pms_reconnect. A UHLL link sends nothing on opening; its keep-alive starts with the first
    // message sent.
    if (pms_is_record_link(link))
        pms_send_record(link, pms_link_start_record(link));
}

void pms_disconnect(int domain)
{
    pms_connection* link = pms_find_connection(domain);
    if (link == nullptr)
        return;
    log_domain_line(domain, 8, "PMS: Disconnecting uhll connection from domain %s", domain_name(domain));
    tcp_connection_ref_release(link->connection);
    pms_forget_connection(domain);
}

void pms_forget_connection(int domain)
{
    auto it = pms_connections.find(domain);
    if (it == pms_connections.end())
        return;
    // Disarmed before the erase, because the timer is a member of the record about to go.
    clear(it->second.timer);
    pms_connections.erase(it);
}

void pms_on_connect()
{
    for (int d = first(domains); d != 0; d = next_row(domains, d)) {
        str address = get(domains, d, domains_uhll_adr);
        if (!string_is_empty(address))
            pms_connect(d, address, get(domains, d, domains_uhll_dmm), get(domains, d, domains_uhll_type));
    }
}

void pms_reconnect(pms_connection& link)
{
    pms_connect(link.domain, link.address, link.dmm, link.type);
}

void pms_on_receive(pms_connection& link, const str& bytes)
{
    append(link.input, bytes);
    pms_receive_data(link);
}

// The record and its unframed input stay, only the connection goes. The reconnect timer replaces a
// pending keep-alive, which would otherwise reopen the link within 30 seconds.
void pms_on_close(pms_connection& link)
{
    tcp_connection_ref_release(link.connection);
    if (pms_log_wanted(link.domain, 6))
        pms_log(link.domain, 6, S("PMS: Connection closed"));
    pms_arm_timer(link, PMS_TIMER_RECONNECT);
}

void pms_receive_data(pms_connection& link)
{
    int domain = link.domain;
    while (!string_is_empty(link.input)) {
        const uint8_t* p = str_data(link.input);
        int length = string_length(link.input);
        int start = -1, end = -1;
        // Each STX moves the start, so a frame runs from the last STX before the closing ETX. In
        // "AB STX x STX msg ETX" the frame is msg. An ETX seen before any STX is skipped.
        for (int i = 0; i < length && end < 0; i++) {
            if (p[i] == STX)
                start = i + 1;
            else if (p[i] == ETX && start >= 0)
                end = i;
        }
        if (end < 0) {
            // Bytes before the last STX belong to no frame.
            if (start < 0) {
                link.input = str();
            } else {
                // The STX itself is kept, so later reads can complete this frame. The limit
                // applies to what is left after the cut.
                cut_input(link, start - 1);
                if (string_length(link.input) > PMS_INPUT_MAX) {
                    log_domain_line(domain, 4, "PMS: %s bytes without the end of a frame, dropped",
                                    str_from_int(string_length(link.input)));
                    link.input = str();
                }
            }
            return;
        }
        str frame = substr(link.input, start, end - start);
        // A UHLL frame ends with its check byte; a record frame right after
        // its ETX, so back-to-back records are all read.
        bool record = pms_is_record_link(link);
        // Cut before the handler runs, so a handler that reconnects or drops the link finds no
        // half-used frame in the buffer.
        cut_input(link, record ? end + 1 : end + 2);
        if (record)
            pms_handle_record(link, frame);
        else
            pms_receive_uhll(link, frame);
        // A handler may have removed the record.
        pms_connection* again = pms_find_connection(domain);
        // Just the address of `link` is compared, which works even when the record is gone. Going
        // round the loop would read the destroyed record.
        if (again != &link)
            return;
    }
}

uint8_t pms_check_byte(const str& message)
{
    // Starting from ETX folds that byte in. For CR LF, 03 xor 0D is 0E and 0E xor 0A is 04, the
    // last byte of the keep-alive. An empty message gives 03.
    uint8_t check = ETX;
    const uint8_t* p = str_data(message);
    for (int i = 0; i < string_length(message); i++)
        check ^= p[i];
    return check;
}

void pms_send_uhll(pms_connection& link, const str& message)
{
    str copy = message;
    int domain = link.domain;
    if (!tcp_is_open(link.connection))
        pms_reconnect(link);
    if (pms_find_connection(domain) != &link)
        return;
    // Armed after the reconnect, and even when that failed, so the keep-alive makes another
    // attempt 30 seconds later.
    pms_arm_timer(link, PMS_TIMER_KEEP_ALIVE);
    str frame;
    append_char(frame, STX);
    append(frame, copy);
    append_char(frame, ETX);
    append_char(frame, pms_check_byte(copy));
    log_send(domain, copy);
    tcp_send(link.connection, frame);
}

void pms_send_record(pms_connection& link, const str& record)
{
    str copy = record;
    int domain = link.domain;
    // On a closed record link the reconnect sends the link start through this same function. That
    // call arms the keep-alive and puts the link start ahead of this record.
    if (tcp_is_open(link.connection))
        pms_arm_timer(link, PMS_TIMER_KEEP_ALIVE);
    else
        pms_reconnect(link);
    if (pms_find_connection(domain) != &link)
        return;
    str frame;
    append_char(frame, STX);
    append(frame, copy);
    append_char(frame, ETX);
    log_send(domain, copy);
    tcp_send(link.connection, frame);
}

void pms_arm_timer(pms_connection& link, pms_timer_kind kind)
{
    // The callbacks get the domain id and not a pointer, so one that runs after the record is gone
    // finds nothing to touch.
    if (kind == PMS_TIMER_KEEP_ALIVE)
        callback(link.timer, ctrl_timer_queue, seconds_to_ns(KEEP_ALIVE_S),
                 callback_argument_int(pms_keep_alive_timer, link.domain));
    else
        callback(link.timer, ctrl_timer_queue, seconds_to_ns(RECONNECT_S),
                 callback_argument_int(pms_reconnect_timer, link.domain));
}

// pms_send_uhll arms the keep-alive again, so each firing schedules the next. Any other send in
// between pushes it out to 30 seconds from then.
void pms_keep_alive_timer(int domain)
{
    pms_connection* link = pms_find_connection(domain);
    if (link != nullptr)
        pms_send_uhll(*link, S("\r\n"));
}

void pms_reconnect_timer(int domain)
{
    pms_connection* link = pms_find_connection(domain);
    if (link != nullptr)
        pms_reconnect(*link);
}

void pms_date_time(const pms_connection& link, int year, int month, int day, int hours, int minutes,
                   int seconds, str& date, str& time)
{
    if (pms_is_record_link(link)) {
        date = str_from_int(year % 1000, 2) + str_from_int(month, 2) + str_from_int(day, 2);
        // Each part is padded to two digits: 9 h 5 min 7 s becomes 090507 here and 9:5:7 in the
        // UHLL form below.
        time = str_from_int(hours, 2) + str_from_int(minutes, 2) + str_from_int(seconds, 2);
        return;
    }
    str_format3(date, "%d/%d/%d", format_arg_int(month), format_arg_int(day), format_arg_int(year));
    str_format3(time, "%d:%d:%d", format_arg_int(hours), format_arg_int(minutes), format_arg_int(seconds));
}

void pms_date_time_now(const pms_connection& link, str& date, str& time)
{
    local_time t = get_localtime3(static_cast<int64_t>(time_now() / 1000), get_domain_timezone(link.domain));
    pms_date_time(link, t.year, t.month, t.day, t.hours, t.minutes, t.seconds, date, time);
}

void pms_poll_add(pollset& set)
{
    for (auto& [domain, link] : pms_connections) {
        int fd = tcp_fd(link.connection);
        // Output is watched just while bytes are queued. An idle socket is nearly always writable
        // and would wake the loop for nothing.
        if (fd >= 0)
            pollset_add(set, fd, true, tcp_has_pending_output(link.connection));
    }
}

void pms_poll_serve(const pollset& set, int64_t)
{
    // Handlers may connect or remove links: walk the ids, look each up again.
    std::vector<int> ids;
    for (const auto& entry : pms_connections)
        ids.push_back(entry.first);
    for (int domain : ids) {
        pms_connection* link = pms_find_connection(domain);
        if (link == nullptr)
            continue;
        int fd = tcp_fd(link->connection);
        if (fd < 0)
            continue;
        if (pollset_writable(set, fd) && tcp_has_pending_output(link->connection))
            tcp_send(link->connection, str());
        if (!pollset_readable(set, fd))
            continue;
        // An empty result means the connection has ended. After either handler `link` is not used
        // again, since the record may be gone.
        str bytes = tcp_receive(link->connection);
        if (string_is_empty(bytes))
            pms_on_close(*link);
        else
            pms_on_receive(*link, bytes);
    }
}

void pms_install_source()
{
    control_loop_set_source(CONTROL_PMS, control_source{ pms_poll_add, pms_poll_serve });
}
