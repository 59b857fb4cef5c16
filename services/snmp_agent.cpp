// The SNMP agent: a compact BER reader for the one request it understands
// and a writer for its answer.
#include "services/snmp_agent.h"

#include "calls/control/teardown.h"
#include "calls/messaging/server_messages.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/pool.h"
#include "core/records.h"
#include "core/resultset.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/process_counters.h"
#include "runtime/resource_usage.h"
#include "runtime/startup_options.h"
#include "runtime/timer.h"
#include "runtime/udp_socket.h"
#include "services/load_sampling.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// Answers SNMPv1 GET requests with 32-bit integers taken from tables and counters. snmp_on_packet
// passes a datagram to snmp_build_response, which checks source, community and request type, then
// walks the bindings. snmp_get_value resolves each identifier and appends its value to the list
// that the answer is wrapped around. Reading goes through read_element, which keeps every element
// inside its bounds; writing goes from the inside out, because BER puts an element's length before
// its content.
constexpr const char* DEFAULT_COMMUNITY = "quorin";

void log_snmp(int level, const str& line, const str& detail)
{
    log_add_message_global(LOG_SNMP, level, 0, line, detail);
}

// The level is tested before the line is built. format must have exactly one placeholder, for the
// integer.
void log_snmp_int(int level, const char* format, int32_t a)
{
    if (!log_enabled(LOG_SNMP, level))
        return;
    str line;
    str_format1(line, format, format_arg_int(a));
    log_snmp(level, line, empty_str);
}

int rows_where(table& t, const str& column, const str& value)
{
    return static_cast<int>(resultset_size(find_rows(t, column, value)));
}

// Keeps the low 32 bits, so a large counter wraps instead of saturating: 4294967301 becomes 5, and
// 2147483648 comes out as -2147483648.
int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Values that need nothing but their id. 14 and 15 are absent because snmp_get_value handles them
// itself, with a trunk number; an id without a case reads as 0.
int32_t simple_value(uint32_t id)
{
    switch (id) {
    case 1: return row_count(cobjs);
    case 2: return row_count(registrations);
    case 3: return row_count(messages);
    case 4: return low32(unanswered_calls);
    case 5: return low32(answered_calls);
    case 6: return cpu_last_sample();
    case 7: return low32(counter_value(emails_sent));
    case 8: return low32(counter_value(emails_dropped));
    case 10: return low32(counter_value(sip_receive));
    case 11: return low32(counter_value(sip_transmit));
    case 12: return low32(static_cast<int64_t>(pool_sys_bytes_taken()));
    case 13: return row_count(legs);
    case 16:
        // A start time of 0 counts as not set and gives 0 instead of a difference from the clock's
        // origin.
        return start_monotonic_time == 0
                   ? 0
                   : low32(ns_diff_seconds(ctrl_timer_queue.clock(), start_monotonic_time));
    case 17: return rtp_timeout_count;
    case 18: return call_timeout_count;
    case 19: return rows_where(registrations, registrations_event.name, empty_str);
    default: return 0; // 9
    }
}

uint8_t byte_at(const str& s, int i) { return static_cast<uint8_t>(string_char_at(s, i)); }

// The element of tag and content, its length in the shortest form.
void append_element(str& out, uint8_t tag, const str& content)
{
    append_char(out, tag);
    snmp_append_length(out, string_length(content));
    append(out, content);
}

} // namespace

// Writes the shortest BER length form: 127 is 7f, 200 is 81 c8 and 300 is 82 01 2c. The longest
// form has two bytes, so length must lie between 0 and 65535.
void snmp_append_length(str& out, int length)
{
    if (length < 128) {
        append_char(out, static_cast<uint8_t>(length));
    } else if (length < 256) {
        append_char(out, 0x81);
        append_char(out, static_cast<uint8_t>(length));
    } else {
        append_char(out, 0x82);
        append_char(out, static_cast<uint8_t>(length >> 8));
        append_char(out, static_cast<uint8_t>(length));
    }
}

// The content bytes of a BER INTEGER, without tag and length. 127 is 7f, but 128 needs 00 80,
// since 80 alone would read as -128; -1 shrinks to ff.
str snmp_int_bytes(int32_t value)
{
    uint8_t b[4] = { static_cast<uint8_t>(static_cast<uint32_t>(value) >> 24),
                     static_cast<uint8_t>(static_cast<uint32_t>(value) >> 16),
                     static_cast<uint8_t>(static_cast<uint32_t>(value) >> 8),
                     static_cast<uint8_t>(value) };
    // X.690 8.3.2: drop a leading byte while it and the next byte's top bit
    // say the same.
    int start = 0;
    // Stopping at 3 keeps at least one byte, so 0 is written as 00, and keeps b[start + 1] inside
    // the array.
    while (start < 3 && ((b[start] == 0x00 && (b[start + 1] & 0x80) == 0) ||
                         (b[start] == 0xff && (b[start + 1] & 0x80) != 0)))
        start++;
    return str_from_bytes(b + start, 4 - start);
}

// oid_element is the complete element with tag and length; it goes back just as it was received.
// The binding is added to the end of bindings, so repeated calls build up the list.
void snmp_append_varbind(str& bindings, const str& oid_element, int32_t value)
{
    str inner = oid_element;
    append_element(inner, 0x02, snmp_int_bytes(value));
    append_element(bindings, 0x30, inner);
}

// Takes one sub-identifier off the front of content, seven bits per byte with the top bit set on
// all but the last: 82 37 gives 2 * 128 + 55 = 311. Empty content gives 0, which callers use to
// notice a missing number.
uint32_t snmp_read_subid(str& content)
{
    uint32_t value = 0;
    int n = string_length(content);
    int i = 0;
    while (i < n) {
        uint8_t b = byte_at(content, i++);
        value = value << 7 | (b & 0x7f);
        if ((b & 0x80) == 0)
            break;
    }
    content = substr_from(content, i);
    return value;
}

// Appends the value for one identifier. False means nothing was appended and the caller logs the
// identifier; id 0 also appends nothing but returns true, having logged its own line.
bool snmp_get_value(const str& oid_element, str& bindings)
{
    if (string_length(oid_element) < 2 || byte_at(oid_element, 0) != 0x06)
        return false;
    int length = byte_at(oid_element, 1);
    // Clips the stated length to the bytes at hand: a 9 with 5 bytes behind it becomes 5.
    if (length > string_length(oid_element) - 2)
        length = string_length(oid_element) - 2;
    str content = substr(oid_element, 2, length);
    // BER packs the first two numbers into one, 1 * 40 + 3 = 43, so this is 1.3.6.1.4.1 followed
    // by the enterprise number and 1.
    const uint32_t root[] = { 43, 6, 1, 4, 1, SNMP_ENTERPRISE, 1 };
    for (uint32_t want : root)
        if (snmp_read_subid(content) != want)
            return false;
    // An identifier that ends at the root reads as id 0. For ids other than 14 and 15, whatever
    // follows the id is not looked at.
    uint32_t id = snmp_read_subid(content);
    if (id > static_cast<uint32_t>(SNMP_MAX_ID))
        return false;
    if (id == 0) {
        log_snmp_int(8, "SNMP: Unknown ID %d", 0);
        return true;
    }
    int32_t value;
    if (id == 14 || id == 15) {
        uint32_t trunk = snmp_read_subid(content);
        int t = static_cast<int>(trunk);
        // 0 also covers a missing trunk number. The upper bound comes before row_exists because a
        // larger value would not fit the int t.
        if (trunk == 0 || trunk > 0x7fffffff || !row_exists(trunks, t)) {
            if (log_enabled(LOG_SNMP, 8)) {
                str line;
                str_format2(line, "SNMP: Invalid trunk %d for SNMP id %d", format_arg_int(t),
                            format_arg_int(static_cast<int32_t>(id)));
                log_snmp(8, line, empty_str);
            }
            return false;
        }
        if (id == 14) {
            value = rows_where(legs, legs_trunk.name, str_from_int(t));
        } else {
            str type = get(trunks, t, trunks_type);
            // Only trunks of these two types answer id 15; for others the identifier is refused
            // instead of being given a number.
            if (!equals_cstr(type, "register") && !equals_cstr(type, "options")) {
                log_snmp_int(8, "SNMP: Invalid trunk type for SNMP id %d", static_cast<int32_t>(id));
                return false;
            }
            value = to_int(get(trunks, t, trunks_status));
        }
    } else {
        value = simple_value(id);
    }
    snmp_append_varbind(bindings, oid_element, value);
    return true;
}

namespace {

// One element at pos within [pos, end): its tag, and its content as
// [content, content + length). Definite lengths in the short form or the
// long form of one or two bytes (X.690 8.1.3); false when the element
// does not fit.
bool read_element(const str& p, int pos, int end, uint8_t& tag, int& content, int& length)
{
    // Tag and first length byte must both be there before they are read. For 30 82 01 2c the
    // length is 300 and the content starts at pos + 4; a first byte of 80, or above 82, is
    // refused.
    if (pos + 2 > end)
        return false;
    tag = byte_at(p, pos);
    int first = byte_at(p, pos + 1);
    content = pos + 2;
    if (first < 0x80) {
        length = first;
    } else if (first == 0x81 && pos + 3 <= end) {
        length = byte_at(p, pos + 2);
        content = pos + 3;
    } else if (first == 0x82 && pos + 4 <= end) {
        length = byte_at(p, pos + 2) << 8 | byte_at(p, pos + 3);
        content = pos + 4;
    } else {
        return false;
    }
    return content + length <= end;
}

void log_refused(const char* text, const str& detail)
{
    if (log_enabled(LOG_SNMP, 5))
        log_snmp(5, str_from_cstr(text), detail);
}

} // namespace

// Returns false with response untouched when the packet gets no answer. The checks run in order:
// source, outer tag, version and community, then request type; response is assigned only at the
// very end.
bool snmp_build_response(const str& packet, const socket_address& source, str& response)
{
    str trusted = trim(ctrl_read_registry(SETTING_SNMP_TRUSTED_IP), blank_chars);
    // An empty list refuses every source, so the agent stays silent until the setting is filled.
    if (string_is_empty(trusted) || !address_in_list(source.address, trusted)) {
        if (log_enabled(LOG_SNMP, 5)) {
            str line;
            str_format1(line, "SNMP: Received packet from non-trusted source %s",
                        format_arg_string(format_ip_port(source)));
            log_snmp(5, line, empty_str);
        }
        return false;
    }
    int n = string_length(packet);
    if (n == 0)
        return false;
    if (byte_at(packet, 0) != 0x30) {
        log_refused("SNMP: Not a SNMP PDU (packet ignored)", empty_str);
        return false;
    }
    str community = ctrl_read_registry(SETTING_IP_SNMP_COMMUNITY);
    int cl = string_length(community);
    // The message's own length is not checked: its content runs to the
    // end of the datagram.
    uint8_t tag;
    int at, length;
    // The content's start if the outer header cannot be read as fitting the datagram: right behind
    // a tag and a single length byte.
    int message = 2;
    if (read_element(packet, 0, n, tag, at, length))
        message = at;
    // 02 01 00 is the integer 0, the version number of SNMPv1. The size test comes first: 3
    // version bytes, 2 for the community's header and cl for its text. On success at and length
    // describe the community, and the next step starts from its end.
    bool community_ok = n >= message + 5 + cl && equals(substr(packet, message, 3), str_from_bytes("\x02\x01\x00", 3)) &&
                        read_element(packet, message + 3, n, tag, at, length) && tag == 0x04 && length == cl &&
                        equals(substr(packet, at, length), community);
    if (!community_ok) {
        // The community is a password: the line shows only its length.
        if (log_enabled(LOG_SNMP, 5)) {
            str line;
            str_format1(line, "SNMP: Expecting SNMPv1 community \"%s\" (packet ignored)",
                        format_arg_string(str_fill_char('*', cl)));
            log_snmp(5, line, empty_str);
        }
        return false;
    }
    int p = at + length;
    if (p >= n || byte_at(packet, p) != 0xa0) {
        log_refused("SNMP: Expecting GET (packet ignored)", log_enabled(LOG_SNMP, 9) ? hex_encode(packet, false) : empty_str);
        return false;
    }
    // The PDU's length is not checked either.
    int pdu_end = n;
    if (read_element(packet, p, n, tag, at, length))
        p = at;
    else
        p += 2;
    // request-id, copied whole; then error-status and error-index, unread.
    int id_at = p;
    if (!read_element(packet, p, pdu_end, tag, at, length))
        return false;
    // Copied with tag and length, so the answer carries the client's request-id byte for byte.
    str request_id = substr(packet, id_at, at + length - id_at);
    p = at + length;
    for (int skip = 0; skip < 2; skip++) {
        if (!read_element(packet, p, pdu_end, tag, at, length))
            return false;
        p = at + length;
    }
    str bindings;
    if (read_element(packet, p, pdu_end, tag, at, length)) {
        int end = at + length;
        p = at;
        int b_at, b_length;
        // Each element takes at least two bytes, so p moves forward and the loop ends when nothing
        // more fits before end.
        while (read_element(packet, p, end, tag, b_at, b_length)) {
            int o_at, o_length;
            uint8_t o_tag;
            // The binding's first element is the identifier; its NULL
            // value is dropped.
            if (tag == 0x30 && read_element(packet, b_at, b_at + b_length, o_tag, o_at, o_length)) {
                str oid = substr(packet, b_at, o_at + o_length - b_at);
                // The lookup stands before the log test so that it runs at any log level. A
                // refused identifier is left out of the answer, and the remaining bindings are
                // still served.
                if (!snmp_get_value(oid, bindings) && log_enabled(LOG_SNMP, 8)) {
                    str line;
                    str_format1(line, "SNMP: Received unknown object identifier %s",
                                format_arg_string(hex_encode(oid, false)));
                    log_snmp(8, line, empty_str);
                }
            }
            p = b_at + b_length;
        }
    }
    // Each level is finished before the next wraps it. The six constant bytes are error-status 0
    // and error-index 0; the tag 0xa2 marks a response where the request had 0xa0.
    str pdu = request_id;
    append_bytes(pdu, "\x02\x01\x00\x02\x01\x00", 6);
    append_element(pdu, 0x30, bindings);
    str body = str_from_bytes("\x02\x01\x00", 3);
    append_element(body, 0x04, community);
    append_element(body, 0xa2, pdu);
    response = str();
    append_element(response, 0x30, body);
    return true;
}

void snmp_on_packet(udp_socket& socket, const str& packet, const socket_address& source)
{
    resource_usage scope;
    resource_usage_begin2(scope, S("SNMP"), packet);
    str response;
    // A refused packet gets no reply at all, and nothing is sent unless the destination could be
    // set.
    if (snmp_build_response(packet, source, response) && udp_set_destination(socket, source))
        udp_send(socket, response);
    resource_usage_end(scope);
}

// Warns only when a source list is set too: with an empty list no request is answered, whatever
// the community.
void snmp_check_community()
{
    if (equals_cstr(ctrl_read_registry(SETTING_IP_SNMP_COMMUNITY), DEFAULT_COMMUNITY) &&
        !string_is_empty(trim(ctrl_read_registry(SETTING_SNMP_TRUSTED_IP), blank_chars)) &&
        log_enabled(LOG_SNMP, 1))
        log_snmp(1, S("SNMP: The community is the built-in default; set ip_snmp_community"), empty_str);
}
