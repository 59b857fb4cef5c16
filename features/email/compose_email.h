// A finished mail (sender, one recipient, body, headers) becomes a queued
// mail record on the connection of its server. Control side, under
// ctrl_run_mutex.
#pragma once
#include "core/str.h"
#include "features/email/mail_records.h"

// Sender and recipient are canonical address texts. "From" and "To" are
// set in a copy of the headers (in their place, or appended); the envelope
// is taken from From, To, Cc and Bcc in order (From first); "Bcc" lines
// are never sent. The server is setting 275, or the domain's email_smtp
// unless setting 277 is "true". False, with nothing queued, for an empty
// sender or recipient ("Dont send email because To/From header is empty")
// or no server ("SMTP: No email server specified").
bool compose_email(int domain, const str& sender, const str& recipient, const str& body,
                   const mail_header_list& headers);

// The body of a notification mail: one multipart/alternative entity of a
// text/plain part made from the HTML (html_mail_text) and the HTML part
// (every non-ASCII character as a numeric entity), each UTF-8 in Base64
// lines of 72. content_type receives the entity's type with its boundary.
str html_mail_body(const str& html, str& content_type);
// The same entity as one part of an outer multipart body (the mails with
// inline images or attachments): its boundary line, then the entity.
void mime_alternative_part(str& out, const str& boundary, const str& html);
// The single-entity mail: the body of html_mail_body, its "Content-Type"
// (replacing; a transfer encoding a template set is dropped, since a
// multipart entity is never encoded), then "Subject" (replacing only when
// replace_subject is set: a subject the template set wins otherwise).
str html_mail(const str& html, mail_header_list& headers, const str& subject, bool replace_subject);
// One Base64 part of a multipart mail body: its boundary line, the
// "Content-Transfer-Encoding" line, the header line (name, value) when the
// name is not empty, then the content type and the Base64 text.
void mime_base64_part(str& out, const str& boundary, const str& content_type,
                      const str& base64_text, const char* header_name, const str& header_value);
