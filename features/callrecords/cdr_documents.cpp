// SOAP, JSON and mail forms of a leg's call record.
#include "features/callrecords/cdr_documents.h"

#include <vector>

#include "calls/control/call_log.h"
#include "calls/messaging/sip_client_send.h"
#include "calls/messaging/soap_envelope.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "core/timezone.h"
#include "crypto/hash.h"
#include "features/callrecords/cdr_fields.h"
#include "features/callrecords/leg_cdr.h"
#include "features/email/mail_senders.h"
#include "features/email/notifications.h"
#include "formats/mime.h"
#include "net/web_client.h"
#include "runtime/log.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"

namespace {

// 18 groups of four: lines of 72 characters.
constexpr int MAIL_BASE64_GROUPS = 18;

str compact_utc(const str& time) { return cdr_time_compact(time_text_seconds(time), str()); }

str readable(const str& time, const str& zone)
{
    return string_is_empty(time) ? str() : cdr_date_time(time_text_seconds(time), zone);
}

// str_format writes its target afresh, so each line goes through a local.
void element(str& out, const char* name, const str& value)
{
    str text;
    str_format(text, "<%s>%s</%s>", 3, format_arg_cstr(name), format_arg_string(xml_escape(value)),
               format_arg_cstr(name));
    append(out, text);
}

// Subjects and header values carry outside text: a CR or LF would start
// a header of its own.
str header_safe(const str& text)
{
    str out = text;
    for (int i = 0; i < string_length(out); i++)
        if (string_char_at(out, i) == '\r' || string_char_at(out, i) == '\n')
            set_char_at(out, i, ' ');
    return out;
}

void ignore_reply(const str&, const str&, const str&, int, const str&, const header_list&) {}

void post_document(const leg_cdr& v, bool secure, const str& rest, const str& body,
                   const header_list& headers, int attempts)
{
    str url = S(secure ? "https://" : "http://");
    append(url, rest);
    str scheme, host, path;
    parse_url(url, scheme, host, path);
    if (call_log_wanted(LOG_SOAP, 9, v.domain)) {
        str line;
        str_format(line, "SOAP: Store CDR in %s", 1, format_arg_string(url));
        call_log(LOG_SOAP, 9, v.domain, line, body);
    }
    http_client_request(v.domain, str_from_int(v.call), scheme, host, path, S("POST"), body, headers,
                        ignore_reply, attempts);
}

void base64_part(str& out, const str& boundary, const char* type, const str& content)
{
    mime_boundary_line(out, boundary);
    mime_header_line(out, S("Content-Transfer-Encoding"), S("base64"));
    mime_part_header(out, S(type), base64_encode(content, MAIL_BASE64_GROUPS), 0);
}

str mail_body(const str& boundary, const char* first_type, const str& text, const str& report,
              bool with_report)
{
    str body = S("This is a multi-part message in MIME format.\r\n\r\n");
    base64_part(body, boundary, first_type, text);
    if (with_report)
        base64_part(body, boundary, "text/plain", report);
    mime_final_boundary(body, boundary);
    return body;
}

void connect_block(str& out, const str& connect, int64_t talk)
{
    str text;
    str_format(text, "Connect: %s\r\nDurationHHMMSS: %s\r\nDurationSec: %d\r\n", 3,
               format_arg_string(compact_utc(connect)), format_arg_string(cdr_hhmmss(talk)),
               format_arg_long_as_int(talk));
    append(out, text);
}

void optional_line(str& out, const char* name, const str& value)
{
    if (string_is_empty(value))
        return;
    str text;
    str_format(text, "%s: %s\r\n", 2, format_arg_cstr(name), format_arg_string(header_safe(value)));
    append(out, text);
}

} // namespace

str cdr_hhmmss(int64_t seconds)
{
    if (seconds < 0)
        seconds = 0;
    str out;
    str_format(out, "%d:%02d:%02d", 3, format_arg_long_as_int(seconds / 3600),
               format_arg_long_as_int(seconds % 3600 / 60), format_arg_long_as_int(seconds % 60));
    return out;
}

str soap_trunk_cdr_body(const leg_cdr& v)
{
    str zone = get_domain_timezone(v.domain);
    bool answered = !string_is_empty(v.connect);
    bool recorded = !v.rec_files.empty();
    str out = S("<sns:CDR>");
    element(out, "PrimaryCallID", v.record_id);
    element(out, "CallID", v.call_id);
    element(out, "From", v.from);
    element(out, "To", v.to);
    element(out, "Direction", S(leg_cdr_letter(v)));
    element(out, "Type", v.type);
    if (!string_is_empty(v.iu))
        element(out, "AccountNumber", account_address(to_int(v.iu)));
    element(out, "RemoteParty", v.cr);
    element(out, "LocalParty", v.cl);
    element(out, "TrunkName", v.trunk_name);
    element(out, "TrunkID", v.trunk);
    if (!string_is_empty(v.cc))
        element(out, "Cost", v.cc);
    if (!string_is_empty(v.cmc))
        element(out, "CMC", v.cmc);
    element(out, "Domain", v.domain_name);
    element(out, "LocalTime", cdr_time_compact(time_text_seconds(v.start), zone));
    element(out, "TimeStart", compact_utc(v.start));
    if (!string_is_empty(v.dr))
        element(out, "RingDuration", str_from_long(ms_text_seconds(v.dr)));
    if (!string_is_empty(v.dh))
        element(out, "HoldDuration", str_from_long(ms_text_seconds(v.dh)));
    if (v.extension != 0)
        element(out, "Extension", account_address(v.extension));
    if (answered) {
        element(out, "TimeConnected", compact_utc(v.connect));
        element(out, "DurationHHMMSS", cdr_hhmmss(v.talk));
        element(out, "Duration", str_from_long(v.talk));
    }
    element(out, "TimeEnd", compact_utc(v.end));
    if (!string_is_empty(v.source))
        element(out, "IPAdr", v.source);
    if (!string_is_empty(v.idle))
        element(out, "IdleDuration", v.idle);
    if (recorded)
        element(out, "RecordLocation", join_blanks(v.rec_files));
    element(out, "RecordingId", join_blanks(v.rec_ids));
    if (recorded)
        element(out, "RecordUser", join_blanks(v.rec_groups));
    if (!string_is_empty(v.stat))
        element(out, "Quality", v.stat);
    append_cstr(out, "</sns:CDR>");
    return out;
}

str json_call_data_record(const leg_cdr& v)
{
    str zone = get_domain_timezone(v.domain);
    str records = S("[\"");
    append(records, json_escape(join_blanks(v.rec_ids)));
    append_cstr(records, "\"]");
    const struct {
        const char* name;
        str value;
        bool raw; // already JSON
    } members[] = {
        { "action", S("call-data-record"), false },
        { "System", md5_hex(push_installation_code()), false },
        { "PrimaryCallID", v.record_id, false },
        { "CallID", v.call_id, false },
        { "From", v.from, false },
        { "To", v.to, false },
        { "Direction", S(leg_cdr_letter(v)), false },
        { "RemoteParty", v.cr, false },
        { "LocalParty", v.cl, false },
        { "TrunkName", v.trunk_name, false },
        { "TrunkID", v.trunk, false },
        { "Cost", v.cc, false },
        { "CMC", v.cmc, false },
        { "Domain", v.domain_name, false },
        { "TimeStart", readable(v.start, str()), false },
        { "TimeConnected", readable(v.connect, str()), false },
        { "TimeEnd", readable(v.end, str()), false },
        { "LocalTime", readable(v.start, zone), false },
        { "DurationHHMMSS", cdr_hhmmss(v.talk), false },
        { "Duration", str_from_long(v.talk), false },
        { "RecordLocation", join_blanks(v.rec_files), false },
        { "RecordIds", records, true },
        { "RecordUsers", join_blanks(v.rec_groups), false },
        { "Type", v.type, false },
        { "Extension", v.extension == 0 ? str() : account_name(v.extension), false },
        { "ExtensionName", v.extension == 0 ? str() : account_display_name(v.extension), false },
        { "IdleDuration", v.idle, false },
        { "RingDuration", str_from_long(ms_text_seconds(v.dr)), false },
        { "HoldDuration", str_from_long(ms_text_seconds(v.dh)), false },
        { "IvrDuration", str_from_long(ms_text_seconds(v.dw)), false },
        { "AccountNumber", string_is_empty(v.iu) ? str() : account_name(to_int(v.iu)), false },
        { "IPAdr", v.source, false },
        { "Quality", v.stat, false },
    };
    str out = S("{");
    bool first = true;
    for (const auto& m : members) {
        if (!first)
            append_cstr(out, ",\r\n");
        first = false;
        append_char(out, '"');
        append_cstr(out, m.name);
        append_cstr(out, "\":");
        if (m.raw) {
            append(out, m.value);
        } else {
            append_char(out, '"');
            append(out, json_escape(m.value));
            append_char(out, '"');
        }
    }
    append_cstr(out, "}");
    return out;
}

str trunk_cdr_mail_text(const leg_cdr& v)
{
    str zone = get_domain_timezone(v.domain);
    str out;
    int threshold = to_int(ctrl_read_registry(SETTING_MOS_THRESHOLD));
    if (v.mos10 != 127 && v.mos10 < threshold)
        append_cstr(out, "Alert: true\r\n");
    str head;
    str_format(head,
               "From: %s\r\nTo: %s\r\nPrimary-CID: %s\r\nCall-ID: %s\r\nDirection: %s\r\nType: %s\r\n"
               "Remote: %s\r\nLocal: %s\r\nTrunkName: %s\r\nTrunkID: %s\r\nDomain: %s\r\n"
               "LocalTime: %s\r\nStart: %s\r\n",
               13, format_arg_string(header_safe(v.from)), format_arg_string(header_safe(v.to)),
               format_arg_string(header_safe(v.record_id)), format_arg_string(header_safe(v.call_id)),
               format_arg_cstr(leg_cdr_letter(v)), format_arg_string(header_safe(v.type)),
               format_arg_string(header_safe(v.cr)), format_arg_string(header_safe(v.cl)),
               format_arg_string(header_safe(v.trunk_name)), format_arg_string(header_safe(v.trunk)),
               format_arg_string(v.domain_name),
               format_arg_string(cdr_time_compact(time_text_seconds(v.start), zone)),
               format_arg_string(compact_utc(v.start)));
    append(out, head);
    if (!string_is_empty(v.connect))
        connect_block(out, v.connect, v.talk);
    str end;
    str_format(end, "End: %s\r\n", 1, format_arg_string(compact_utc(v.end)));
    append(out, end);
    optional_line(out, "AccountNumber", v.iu);
    optional_line(out, "Cost", v.cc);
    optional_line(out, "IPAdr", v.source);
    optional_line(out, "RecordLocation", join_blanks(v.rec_files));
    optional_line(out, "RecordUsers", join_blanks(v.rec_groups));
    optional_line(out, "RecordAgents", join_blanks(v.rec_extensions));
    optional_line(out, "CMC", v.cmc);
    return out;
}

void send_soap_trunk_cdr(const leg_cdr& v, bool secure, const str& rest)
{
    header_list headers;
    header_list_append(headers, S("SOAPAction"), S("Trunk-CDR"));
    header_list_append(headers, S("Content-Type"), S("text/xml"));
    post_document(v, secure, rest, soap_envelope(soap_trunk_cdr_body(v)), headers, 1);
}

void send_json_call_data_record(const leg_cdr& v, bool secure, const str& rest)
{
    header_list headers;
    header_list_append(headers, S("Content-Type"), S("application/json"));
    post_document(v, secure, rest, json_call_data_record(v), headers, 10);
}

void send_trunk_cdr_mail(const leg_cdr& v, const str& rest)
{
    str subject;
    str_format(subject, "Trunk CDR for call with %s", 1, format_arg_string(header_safe(v.cr)));
    str boundary = make_mime_boundary();
    str type;
    str_format(type, "multipart/mixed;boundary=\"%s\"", 1, format_arg_string(boundary));
    str body = mail_body(boundary, "text/plain", trunk_cdr_mail_text(v), v.stat, true);
    send_text_email_inline(rest, subject, body, type, str(), true);
}

str user_cdr_mail_text(int row)
{
    auto col = [row](const table_column& c) { return paged_get(cdre, row, c.name); };
    int domain = to_int(col(cdre_d));
    int account = to_int(col(cdre_u));
    str zone = get_domain_timezone(domain);
    str start = col(cdre_s), connect = col(cdre_c), end = col(cdre_e);
    str out;
    str_format(out,
               "From: %s\r\nTo: %s\r\nDirection: %s\r\nType: %s\r\nDomain: %s\r\nExtension: %s\r\n"
               "Redirect: %s\r\nLocalTime: %s\r\nStart: %s\r\n",
               9, format_arg_string(header_safe(col(cdre_f))), format_arg_string(header_safe(col(cdre_t))),
               format_arg_cstr(equals_cstr(col(cdre_o), "I") ? "O" : "I"),
               format_arg_string(header_safe(col(cdre_y))), format_arg_string(domain_name(domain)),
               format_arg_string(header_safe(account_name_addr(account, str()))),
               format_arg_string(header_safe(col(cdre_r))),
               format_arg_string(cdr_time_compact(time_text_seconds(start), zone)),
               format_arg_string(compact_utc(start)));
    if (!string_is_empty(connect))
        connect_block(out, connect, time_text_seconds(end) - time_text_seconds(connect));
    str end_line;
    str_format(end_line, "End: %s\r\n", 1, format_arg_string(compact_utc(end)));
    append(out, end_line);
    optional_line(out, "IPAdr", col(cdre_p));
    optional_line(out, "CMC", col(cdre_cmc));
    optional_line(out, "Idle", col(cdre_idle));
    return out;
}

void cdr_mail(int row)
{
    if (!paged_row_exists(cdre, row))
        return;
    str party = equals_cstr(paged_get(cdre, row, cdre_o.name), "I") ? paged_get(cdre, row, cdre_t.name)
                                                                     : paged_get(cdre, row, cdre_f.name);
    str subject;
    str_format(subject, "CDR for call with %s", 1, format_arg_string(header_safe(party)));
    str report = paged_get(cdre, row, cdre_vq.name);
    str boundary = make_mime_boundary();
    str type;
    str_format(type, "multipart/mixed;boundary=\"%s\"", 1, format_arg_string(boundary));
    str body = mail_body(boundary, "text/plain;charset=\"us-ascii\"", user_cdr_mail_text(row), report,
                         !string_is_empty(report));
    mail_header_list headers;
    set_mail_header(S("Content-Type"), type, headers, 1);
    set_mail_header(S("Subject"), subject, headers, 1);
    send_email_to_user(to_int(paged_get(cdre, row, cdre_u.name)), body, headers);
}
