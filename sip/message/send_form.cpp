/*
 * Prints a SIP message as the sequence of records that the sender later completes. The printer
 * writes the start line and headers, turns the parsed SDP sessions into texts, and then chooses
 * between no body, a single text and a multipart body. SDP texts and a newly made boundary are
 * stored in the message, so printing changes it and a second print reuses them. Apart from that, a
 * table built from a setting on demand maps IPv4 addresses to the text to be shown for them.
 */
#include "sip/message/send_form.h"

#include <map>

#include "core/format.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "formats/mime.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/srv/srv_settings.h"
#include "runtime/log.h"
#include "runtime/record.h"
#include "sip/message/sip_message.h"

namespace {

// The flag is kept apart from the entries because an empty table is a valid result; without it an
// empty setting would be read again on every lookup.
struct representation_table {
    bool built = false;
    std::map<str, str> entries;
};

// Created on the first call and never freed, so it stays usable while other static objects are
// destroyed at exit.
representation_table& representations()
{
    static representation_table* table = new representation_table();
    return *table;
}

void build_representations(representation_table& t)
{
    t.entries.clear();
    t.built = true;
    str list = srv_read_registry(SETTING_IP_REPLACEMENT_LIST);
    for (int i = 0;; i++) {
        str item = word_by_set(list, i, blank_chars);
        if (string_is_empty(item))
            break;
        int slash = find_char(item, '/');
        if (slash < 0)
            continue;
        str address = trim(substr(item, 0, slash), blank_chars);
        str shown = trim(substr_from(item, slash + 1), blank_chars);
        if (!is_dotted_quad(address) || string_is_empty(shown))
            continue;
        // Assignment, not insert, so when an address is listed twice the later item replaces the
        // earlier one.
        t.entries[address] = shown;
        if (log_enabled(LOG_SIP, 5)) {
            str line;
            str_format2(line, "SIP IP address representation: %s -> %s",
                        format_arg_string(address), format_arg_string(shown));
            log_add_message_global(LOG_SIP, 5, 0, line, empty_str);
        }
    }
}

// One header line "Name: value\r\n" as a record.
void put_line(str& out, int code, const char* name, const str& value)
{
    str line = str_from_cstr(name);
    append_cstr(line, ": ");
    append(line, value);
    append(line, crlf_str);
    append(out, tlv_append(code, line));
}

const char* pick(bool compact, const char* short_name, const char* long_name)
{
    return compact ? short_name : long_name;
}

// Each SDP session of each part becomes a text of that part.
void sdp_to_text(sip_message& m, const str& transport)
{
    // A response is secure whatever its transport; a request only when the transport is exactly
    // "tls".
    bool secure = !m.is_request || equals_cstr(transport, "tls");
    bool relay = false;
    // The index and the table pointer are checked before call_port_at is used. A message without a
    // usable port number keeps relay false and has its own sessions written.
    if (m.port_number >= 0 && m.port_number < CALL_PORT_COUNT && call_ports != nullptr)
        relay = call_port_at(m.port_number).route.forward_flag != 0;
    for (body_part& part : m.body_parts) {
        if (part.sdp.empty())
            continue;
        for (const sdp_session& s : part.sdp) {
            // When the port forwards, the text held in its raw_remote_sdp goes out in place of the
            // parsed session, so the secure flag has no effect on it.
            if (relay)
                part.texts.push_back(call_port_at(m.port_number).sdp.raw_remote_sdp);
            else
                part.texts.push_back(write_sdp(s, secure));
        }
        part.content_type = str_from_cstr("application/sdp");
        // Marks the part as done: the next print finds no session, skips the part and uses the
        // stored text. Without this a reprint would append the text a second time.
        part.sdp.clear();
    }
}

// A boundary that also occurs inside a text could end that part too early for the receiver, so the
// candidate is searched for in every text of every part.
bool boundary_is_free(const sip_message& m, const str& candidate)
{
    for (const body_part& part : m.body_parts)
        for (const str& text : part.texts)
            if (find(text, candidate) >= 0)
                return false;
    return true;
}

void multipart_body(sip_message& m, str& content_type, str& body)
{
    // Runs only while the message has no boundary. The accepted candidate is kept in the message,
    // which is why sdp_to_text must have run before: the search covers only texts that already
    // exist.
    while (string_is_empty(m.boundary)) {
        str candidate = make_mime_boundary();
        if (boundary_is_free(m, candidate))
            m.boundary = candidate;
    }
    str_format1(content_type, "multipart/mixed; boundary=%s", format_arg_string(m.boundary));
    for (const body_part& part : m.body_parts) {
        mime_boundary_line(body, m.boundary);
        if (!string_is_empty(part.content_disposition))
            mime_header_line(body, str_from_cstr("Content-Disposition"), part.content_disposition);
        if (!string_is_empty(part.content_id))
            mime_header_line(body, str_from_cstr("Content-ID"), part.content_id);
        for (const str& text : part.texts)
            mime_part_header(body, part.content_type, text, 1);
    }
    mime_final_boundary(body, m.boundary);
}

} // namespace

str sip_address_representation(const str& address)
{
    representation_table& t = representations();
    if (!t.built)
        build_representations(t);
    auto it = t.entries.find(address);
    return it == t.entries.end() ? address : it->second;
}

// Only the flag is reset. The old entries stay until the next lookup, which clears them before it
// reads the setting.
void mark_ip_replacement_stale()
{
    representations().built = false;
}

str keep_alive_tlv(const str& bytes)
{
    return tlv_append(SEND_FORM_FIXED_LINE, bytes);
}

// The order of the steps is the record order the receiver relies on. The message is changed on the
// way, so a caller that still needs the parsed SDP sessions has to keep a copy.
str print_sip_message(sip_message& m, const str& transport)
{
    // Read for each message, so a changed setting applies from the next print on.
    bool compact = equals_nocase_cstr(srv_read_registry(SETTING_SHORT_HEADER), "true");
    str out;

    str start;
    if (m.is_request)
        str_format2(start, "%s %s SIP/2.0\r\n", format_arg_string(m.method),
                    format_arg_string(print_uri(m.request_uri)));
    else
        str_format2(start, "SIP/2.0 %d %s\r\n", format_arg_int(m.status),
                    format_arg_string(m.reason));
    append(out, tlv_append(SEND_FORM_START_LINE, start));

    for (const str& v : m.via)
        put_line(out, SEND_FORM_LINE, pick(compact, "v", "Via"), v);
    for (const name_addr& r : m.route)
        put_line(out, SEND_FORM_LINE, "Route", print_name_addr(r));
    for (const name_addr& r : m.record_route)
        put_line(out, SEND_FORM_LINE, "Record-Route", print_name_addr(r));
    for (const name_addr& r : m.path)
        put_line(out, SEND_FORM_LINE, "Path", print_name_addr(r));

    // Code 59 lines are copied as they are, so a placeholder in From, To or Call-ID would not be
    // filled. Via, Route and Contact use the other code for that reason.
    put_line(out, SEND_FORM_FIXED_LINE, pick(compact, "f", "From"), print_name_addr(m.from));
    put_line(out, SEND_FORM_FIXED_LINE, pick(compact, "t", "To"), print_name_addr(m.to));
    put_line(out, SEND_FORM_FIXED_LINE, pick(compact, "i", "Call-ID"), m.call_id);
    str cseq;
    str_format2(cseq, "%u %s", format_arg_unsigned(m.cseq), format_arg_string(m.cseq_method));
    put_line(out, SEND_FORM_FIXED_LINE, "CSeq", cseq);
    if (m.is_request)
        put_line(out, SEND_FORM_FIXED_LINE, "Max-Forwards", str_from_unsigned(m.max_forwards));
    for (const name_addr& c : m.contact)
        put_line(out, SEND_FORM_LINE, pick(compact, "m", "Contact"), print_name_addr(c));
    for (const name_addr& h : m.history_info)
        put_line(out, SEND_FORM_FIXED_LINE, "History-Info", print_name_addr(h));
    // Built by hand because put_line takes the name as a C string, while these names are str
    // values. They keep the name they have, also in compact mode.
    for (const sip_header& h : m.extra_headers) {
        str line = h.name;
        append_cstr(line, ": ");
        append(line, h.value);
        append(line, crlf_str);
        append(out, tlv_append(SEND_FORM_LINE, line));
    }
    if (!string_is_empty(m.expires))
        put_line(out, SEND_FORM_FIXED_LINE, "Expires", m.expires);

    // Has to come before the body is chosen: the code below looks only at texts and at the content
    // type, and both are set here for SDP parts.
    sdp_to_text(m, transport);
    str content_type, body;
    // With no part, or one without a text, both strings stay empty: no Content-Type line is
    // written and the body record is empty.
    if (m.body_parts.size() < 2) {
        if (m.body_parts.size() == 1 && !m.body_parts[0].texts.empty()) {
            content_type = m.body_parts[0].content_type;
            body = m.body_parts[0].texts[0];
        }
    } else {
        append(out, tlv_append(SEND_FORM_FIXED_LINE, str_from_cstr("MIME-Version: 1.0\r\n")));
        multipart_body(m, content_type, body);
    }
    if (!string_is_empty(content_type))
        put_line(out, SEND_FORM_FIXED_LINE, pick(compact, "c", "Content-Type"), content_type);
    // Only the name goes out, because the length is not known yet: filling "{x-pre-ipv}" with
    // "IP4" shortens the body by 8 bytes.
    append(out, tlv_append(SEND_FORM_LENGTH_NAME,
                           str_from_cstr(compact ? "l" : "Content-Length")));
    append(out, tlv_append(SEND_FORM_BODY, body));
    append(out, tlv_append(SEND_FORM_CSEQ_METHOD, m.cseq_method));
    return out;
}
