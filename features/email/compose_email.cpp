// The last step of every mail: envelope, headers and server, then the queue.
#include "features/email/compose_email.h"

#include "config/settings.h"
#include "core/encoding.h"
#include "core/mail_address.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "features/email/email_log.h"
#include "features/email/mail_queue.h"
#include "features/email/mail_senders.h"
#include "features/email/mail_text.h"
#include "formats/mime.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

// RFC 5322 3.6.4: every mail names itself, once, so a retry of the same
// queued mail keeps its id. The right side is the sender's domain.
void add_message_id(mail_header_list& headers, const str& sender)
{
    // The names are compared without case, so a caller's "message-id" counts as present and its
    // value goes out untouched.
    for (const str_pair& h : headers)
        if (equals_nocase_cstr(h.first, "message-id"))
            return;
    str display, address;
    // "localhost" stays as the right side when the sender does not parse or its address has
    // nothing after the "@", so the id keeps the form <left@right> either way.
    str host = str_from_cstr("localhost");
    if (parse_email_address(sender, display, address) && !string_is_empty(field(address, 1, '@')))
        host = field(address, 1, '@');
    str id;
    str_format2(id, "<%s@%s>", format_arg_string(to_lower(random_alnum(24))), format_arg_string(host));
    set_mail_header(str_from_cstr("Message-ID"), id, headers, 1);
}

} // namespace

// One pass over a private copy of the headers splits it in two: the lines to send, and the
// envelope pairs read from the address lines. The server is chosen last, and nothing reaches the
// queue before the final call, so each early return leaves no trace but its log line.
bool compose_email(int domain, const str& sender, const str& recipient, const str& body,
                   const mail_header_list& headers)
{
    if (string_is_empty(sender) || string_is_empty(recipient)) {
        email_log_cstr(8, domain, "Dont send email because To/From header is empty");
        return false;
    }
    mail_header_list copy = headers;
    set_mail_header(str_from_cstr("From"), sender, copy, 1);
    set_mail_header(str_from_cstr("To"), recipient, copy, 1);
    // Runs after From and To are set, so a generated id lands behind them at the end of the list.
    add_message_id(copy, sender);
    email_message m;
    mail_header_list sent;
    for (const str_pair& h : copy) {
        str name = to_lower(h.first);
        bool from = equals_cstr(name, "from");
        bool to = equals_cstr(name, "to");
        bool bcc = equals_cstr(name, "bcc");
        // A Bcc line is held back from the sent headers but still goes through the address code
        // below, so the hidden recipient gets an envelope entry without being shown to the others.
        if (!bcc)
            sent.push_back(h);
        if (!from && !to && !bcc && !equals_cstr(name, "cc"))
            continue;
        str display, address;
        // An address line that does not parse is skipped for the envelope only; it was already
        // added to the sent headers above.
        if (!parse_email_address(normalize_email_address(h.second), display, address))
            continue;
        str_pair pair;
        pair.first = h.first;
        pair.second = format_mail_address(str(), address);
        if (from) {
            // From may stand anywhere in the list, and is appended last when the caller gave none,
            // so it is put in front instead of pushed back. The other pairs keep their header
            // order.
            m.envelope.insert(m.envelope.begin(), pair);
        } else {
            m.envelope.push_back(pair);
            if (to)
                m.to.push_back(pair.second);
        }
    }
    m.domain = static_cast<uint32_t>(domain);
    m.body = body;
    m.headers.swap(sent);
    str server = trim(ctrl_read_registry(SETTING_EMAIL_SMTP), blank_chars);
    // Domain 0 is the system itself and has no server of its own, so it is tested before the
    // domain's row is read.
    if (domain != 0 && !equals_cstr(ctrl_read_registry(SETTING_EMAIL_GLOBAL), "true")) {
        str own = trim(get(domains, domain, domains_email_smtp), blank_chars);
        if (!string_is_empty(own))
            server = own;
    }
    // Tested after the domain's choice: a domain with its own server can send even while the
    // system setting is blank.
    if (string_is_empty(server)) {
        email_log_cstr(5, domain, "SMTP: No email server specified");
        return false;
    }
    schedule_email(smtp_connection_for(server), m);
    return true;
}

// The same boundary has to appear before both parts, in the closing line and in content_type, or a
// reader could not split the body; so it is made once here and the type is handed back with the
// body.
str html_mail_body(const str& html, str& content_type)
{
    str boundary = make_mime_boundary();
    str body;
    // RFC 2046 5.1.4: the richest form comes last.
    mime_base64_part(body, boundary, str_from_cstr("text/plain;charset=\"utf-8\""),
                     base64_encode(html_mail_text(html), 18), nullptr, str());
    mime_base64_part(body, boundary, str_from_cstr("text/html;charset=\"utf-8\""),
                     base64_encode(html_numeric_entities(html), 18), nullptr, str());
    mime_final_boundary(body, boundary);
    str_clear(content_type);
    str_format1(content_type, "multipart/alternative;boundary=\"%s\"", format_arg_string(boundary));
    return body;
}

// The inner entity is built first because the part header needs its type. It has a boundary of its
// own, distinct from the outer one passed in, and the outer closing line is left to the caller.
void mime_alternative_part(str& out, const str& boundary, const str& html)
{
    str content_type;
    str inner = html_mail_body(html, content_type);
    mime_boundary_line(out, boundary);
    mime_part_header(out, content_type, inner, 0);
}

// Body and headers belong together: the list is changed in place to carry the boundary used in the
// returned body, so both must go into the same mail.
str html_mail(const str& html, mail_header_list& headers, const str& subject, bool replace_subject)
{
    str content_type;
    str body = html_mail_body(html, content_type);
    set_mail_header(str_from_cstr("Content-Type"), content_type, headers, 1);
    remove_mail_header(headers, str_from_cstr("Content-Transfer-Encoding"));
    set_mail_header(str_from_cstr("Subject"), subject, headers, replace_subject ? 1 : 0);
    return body;
}

void mime_base64_part(str& out, const str& boundary, const str& content_type,
                      const str& base64_text, const char* header_name, const str& header_value)
{
    static const str encoding = str_from_cstr("Content-Transfer-Encoding");
    static const str base64 = str_from_cstr("base64");
    mime_boundary_line(out, boundary);
    mime_header_line(out, encoding, base64);
    // Null is tested before the first character is read, so a caller without an extra header may
    // pass either nullptr or "".
    if (header_name != nullptr && *header_name != '\0')
        mime_header_line(out, str_from_cstr(header_name), header_value);
    mime_part_header(out, content_type, base64_text, 1);
}
