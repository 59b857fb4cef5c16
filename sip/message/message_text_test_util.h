// A plain-text printer of sip_message for tests and benchmarks: the header
// order and writers of the send form (name-addresses rebuilt, SDP written
// from its session, multipart bodies from the MIME builders), with the
// Content-Length filled in directly instead of leaving it to the sender.
#pragma once
#include "formats/mime.h"
#include "sip/message/sip_message.h"

inline void message_text_line(str& out, const char* name, const str& value)
{
    append_cstr(out, name);
    append_bytes(out, ": ", 2);
    append(out, value);
    append_bytes(out, "\r\n", 2);
}

inline str message_plain_text(sip_message& m)
{
    str out;
    reserve(out, 1024);
    if (m.is_request) {
        append(out, m.method);
        append_char(out, ' ');
        append(out, print_uri(m.request_uri));
        append_cstr(out, " SIP/2.0\r\n");
    } else {
        append_cstr(out, "SIP/2.0 ");
        append(out, str_from_int(m.status));
        append_char(out, ' ');
        append(out, m.reason);
        append_cstr(out, "\r\n");
    }
    for (const str& v : m.via)
        message_text_line(out, "Via", v);
    for (const name_addr& r : m.route)
        message_text_line(out, "Route", print_name_addr(r));
    for (const name_addr& r : m.record_route)
        message_text_line(out, "Record-Route", print_name_addr(r));
    for (const name_addr& r : m.path)
        message_text_line(out, "Path", print_name_addr(r));
    message_text_line(out, "From", print_name_addr(m.from));
    message_text_line(out, "To", print_name_addr(m.to));
    message_text_line(out, "Call-ID", m.call_id);
    str cseq = str_from_unsigned(m.cseq);
    append_char(cseq, ' ');
    append(cseq, m.cseq_method);
    message_text_line(out, "CSeq", cseq);
    if (m.is_request)
        message_text_line(out, "Max-Forwards", str_from_unsigned(m.max_forwards));
    for (const name_addr& c : m.contact)
        message_text_line(out, "Contact", print_name_addr(c));
    for (const name_addr& h : m.history_info)
        message_text_line(out, "History-Info", name_addr_text(h));
    for (const sip_header& h : m.extra_headers) {
        append(out, h.name);
        append_bytes(out, ": ", 2);
        append(out, h.value);
        append_bytes(out, "\r\n", 2);
    }
    if (!string_is_empty(m.expires))
        message_text_line(out, "Expires", m.expires);

    // SDP sessions become texts, written with their crypto lines.
    for (body_part& part : m.body_parts) {
        for (const sdp_session& s : part.sdp)
            part.texts.push_back(write_sdp(s, true));
        part.sdp.clear();
    }
    str content_type, body;
    if (m.body_parts.size() == 1 && !m.body_parts[0].texts.empty()) {
        content_type = m.body_parts[0].content_type;
        body = m.body_parts[0].texts[0];
    } else if (m.body_parts.size() >= 2) {
        if (string_is_empty(m.boundary))
            m.boundary = make_mime_boundary();
        for (const body_part& part : m.body_parts) {
            mime_boundary_line(body, m.boundary);
            if (!string_is_empty(part.content_disposition))
                mime_header_line(body, str_from_cstr("Content-Disposition"),
                                 part.content_disposition);
            if (!string_is_empty(part.content_id))
                mime_header_line(body, str_from_cstr("Content-ID"), part.content_id);
            for (const str& t : part.texts)
                mime_part_header(body, part.content_type, t, 1);
        }
        mime_final_boundary(body, m.boundary);
        content_type = str_from_cstr("multipart/mixed; boundary=") + m.boundary;
        message_text_line(out, "MIME-Version", str_from_cstr("1.0"));
    }
    if (!string_is_empty(content_type))
        message_text_line(out, "Content-Type", content_type);
    message_text_line(out, "Content-Length", str_from_int(string_length(body)));
    append_bytes(out, "\r\n", 2);
    append(out, body);
    return out;
}
