// LDAP messages: BER elements, the input loop, the dispatch, the response
// envelope and the DN value escaping.
#include "integrations/ldap/ldap_message.h"

#include "core/encoding.h"
#include "core/format.h"
#include "integrations/ldap/ldap_internal.h"
#include "integrations/ldap/ldap_search.h"
#include "integrations/ldap/ldap_session.h"
#include "net/connection.h"
#include "net/stream_input.h"
#include "runtime/clock.h"
#include "runtime/log.h"

// --- log calls -------------------------------------------------------------------

bool ldap_log_wanted(const connection& c, int level)
{
    return log_enabled(LOG_LDAP, level) ||
           (c.domain_id > 0 && log_enabled_domain(LOG_LDAP, level, c.domain_id));
}

void ldap_log(const connection& c, int level, const str& line, const str& detail)
{
    if (log_enabled(LOG_LDAP, level))
        log_add_message_global(LOG_LDAP, level, c.domain_id, line, detail);
    if (c.domain_id > 0 && log_enabled_domain(LOG_LDAP, level, c.domain_id))
        log_add_message_domain(LOG_LDAP, level, c.domain_id, line, detail);
}

void ldap_log_cstr(const connection& c, int level, const char* line)
{
    if (ldap_log_wanted(c, level))
        ldap_log(c, level, str_from_cstr(line), empty_str);
}

// --- BER -------------------------------------------------------------------------

// Header size and content length of the element at the front; false while
// the header is incomplete.
static bool read_header(const str& buffer, int& header, uint32_t& length)
{
    int n = string_length(buffer);
    if (n < 2)
        return false;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek_nonempty(buffer));
    uint8_t first = p[1];
    if ((first & 0x80) == 0) {
        header = 2;
        length = first;
        return true;
    }
    int count = first & 0x07;
    if (n < 2 + count)
        return false;
    uint32_t value = 0;
    for (int i = 0; i < count; i++)
        value = (value << 8) | p[2 + i]; // earlier bytes shift out: only the last four count
    header = 2 + count;
    length = value;
    return true;
}

int64_t ber_element_size(const str& buffer)
{
    int header = 0;
    uint32_t length = 0;
    if (!read_header(buffer, header, length))
        return -1;
    return header + static_cast<int64_t>(length);
}

bool ber_read_element(str& buffer, int& tag, str& content)
{
    int header = 0;
    uint32_t length = 0;
    if (!read_header(buffer, header, length))
        return false;
    if (header + static_cast<int64_t>(length) > string_length(buffer))
        return false;
    tag = string_char_at(buffer, 0);
    int whole = header + static_cast<int>(length);
    content = substr(buffer, header, static_cast<int>(length));
    buffer = substr_from(buffer, whole);
    return true;
}

void ber_append_element(str& out, int tag, const str& content)
{
    ber_append_header(out, tag, string_length(content));
    append(out, content);
}

void ber_append_header(str& out, int tag, int64_t length)
{
    uint32_t n = static_cast<uint32_t>(length);
    uint8_t header[6];
    int h = 0;
    header[h++] = static_cast<uint8_t>(tag);
    if (n < 128) {
        header[h++] = static_cast<uint8_t>(n);
    } else if (n < 256) {
        header[h++] = 0x81;
        header[h++] = static_cast<uint8_t>(n);
    } else if (n < 65536) {
        header[h++] = 0x82;
        header[h++] = static_cast<uint8_t>(n >> 8);
        header[h++] = static_cast<uint8_t>(n);
    } else {
        header[h++] = 0x84;
        header[h++] = static_cast<uint8_t>(n >> 24);
        header[h++] = static_cast<uint8_t>(n >> 16);
        header[h++] = static_cast<uint8_t>(n >> 8);
        header[h++] = static_cast<uint8_t>(n);
    }
    append_bytes(out, header, h);
}

str ber_encode_element(int tag, const str& content)
{
    str out;
    reserve(out, string_length(content) + 6);
    ber_append_element(out, tag, content);
    return out;
}

// --- responses -------------------------------------------------------------------

void ldap_append_response(str& out, const str& message_id, int tag, const str& content)
{
    str inner;
    reserve(inner, string_length(message_id) + string_length(content) + 12);
    ber_append_element(inner, 0x02, message_id);
    ber_append_element(inner, tag, content);
    ber_append_element(out, 0x30, inner);
}

str ldap_result_content(int code, const str& message)
{
    str out;
    uint8_t code_byte = static_cast<uint8_t>(code);
    ber_append_element(out, 0x0A, str_from_bytes(&code_byte, 1));
    ber_append_element(out, 0x04, empty_str);
    ber_append_element(out, 0x04, message);
    return out;
}

void ldap_send_result(connection& c, const str& message_id, int tag, int code, const str& message)
{
    str out;
    ldap_append_response(out, message_id, tag, ldap_result_content(code, message));
    send(c, out);
}

// --- the input loop --------------------------------------------------------------

static void close_oversized(connection& c, int64_t size)
{
    if (ldap_log_wanted(c, 4)) {
        str line;
        str_format3(line, "LDAP: Message of %s bytes from %s is over the limit of %d bytes, closing the connection",
                    format_arg_i64(size), format_arg_record(tcp_peer_address(c.tcp)),
                    format_arg_int(LDAP_MESSAGE_MAX_BYTES));
        ldap_log(c, 4, line, empty_str);
    }
    str_clear(c.input);
    c.close_after_output = 1;
}

static void log_unprocessed(connection& c, int tag, const str& content)
{
    if (!ldap_log_wanted(c, 6))
        return;
    str line;
    str_format1(line, "Could not process LDAP request type %d", format_arg_int(tag));
    ldap_log(c, 6, line, hex_encode(content, false));
}

// A SEQUENCE { message id, operation, controls... }.
static void dispatch_message(connection& c, const str& message)
{
    str rest = message;
    int id_tag = 0, operation_tag = 0;
    str message_id, operation;
    if (!ber_read_element(rest, id_tag, message_id) || !ber_read_element(rest, operation_tag, operation)) {
        log_unprocessed(c, 0x30, message); // no message id or no operation: nothing to answer
        return;
    }
    int type = operation_tag & 0x1F;
    if (ldap_log_wanted(c, 9)) {
        str line;
        str_format2(line, "Processing LDAP request type %d (%d bytes)", format_arg_int(type),
                    format_arg_int(string_length(operation)));
        ldap_log(c, 9, line, empty_str);
    }
    switch (type) {
    case 0: ldap_bind(c, message_id, operation); return;
    case 2: ldap_unbind(c, message_id); return;
    case 3: ldap_search(c, message_id, operation); return;
    case 23: ldap_extended(c, message_id, operation); return;
    default: return; // modify, add, delete, compare, abandon...: never answered
    }
}

void ldap_on_input(connection& c)
{
    while (!c.close_after_output) {
        int64_t size = ber_element_size(c.input);
        if (size > LDAP_MESSAGE_MAX_BYTES) {
            close_oversized(c, size);
            return;
        }
        int tag = 0;
        str content;
        if (!ber_read_element(c.input, tag, content))
            return; // the rest comes with later input
        if (tag != 0x30) {
            log_unprocessed(c, tag, content);
            continue;
        }
        bool was_tls = c.tls != 0;
        dispatch_message(c, content);
        if (!was_tls && c.tls && !string_is_empty(c.input)) {
            // Bytes behind a StartTLS that came in the same read are the
            // client's first TLS records: they go through TLS like all
            // that follows.
            str records = c.input;
            str_clear(c.input);
            on_input(c, records, clock_now_ns());
            return;
        }
    }
}

// --- DN values -------------------------------------------------------------------

static bool always_escaped(uint8_t b)
{
    return b == '"' || b == '+' || b == ',' || b == ';' || b == '<' || b == '>' || b == '\\';
}

str dn_value_escape(const str& value)
{
    int n = string_length(value);
    if (n == 0)
        return value;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek_nonempty(value));
    bool needed = p[0] == ' ' || p[0] == '#' || p[n - 1] == ' ';
    for (int i = 0; i < n && !needed; i++)
        needed = always_escaped(p[i]) || p[i] == 0;
    if (!needed)
        return value;
    str out;
    reserve(out, n + 8);
    for (int i = 0; i < n; i++) {
        uint8_t b = p[i];
        bool edge_blank = b == ' ' && (i == 0 || i == n - 1);
        if (edge_blank || (b == '#' && i == 0) || always_escaped(b) || b == '=')
            append_char(out, '\\');
        append_char(out, b);
    }
    return out;
}

str dn_value_unescape_if_needed(const str& text)
{
    if (find_char(text, '\\') < 0)
        return text;
    int n = string_length(text);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek_nonempty(text));
    str out;
    reserve(out, n);
    for (int i = 0; i < n; i++) {
        if (p[i] == '\\' && i + 1 < n)
            i++;
        append_char(out, p[i]);
    }
    return out;
}
