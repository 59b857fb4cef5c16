// The system's notifications (trunk changes, restarts, blacklisted
// addresses, emergency calls, ...) by mail and SMS under one hourly limit
// per kind, and the senders of plain text mails. Every mail here belongs
// to domain 0 and comes from setting 272. Control side, under
// ctrl_run_mutex.
#pragma once
#include "core/str.h"
#include "features/email/mail_records.h"

// One notification of the kind setting (43-61), whose value chooses the
// channels: "false" none (and not counted), "email" mail only, "sms" SMS
// only, anything else both. Each kind may send setting 280 notifications
// in a window of 3600 s (to the nearest second) that opens with the first
// one after the previous window; the rest are logged ("Already sent %d
// emails within one hour for type %s", EMAIL level 8) and dropped. Mail
// goes to the list of setting 257 and to the "admins" rows (those without
// domain; with domain above 0 also that domain's; below 0 all of them,
// each once); SMS to setting 361's entries and to the administrators'
// `phone` entries ("%s: text" with the system or domain name). An entry
// with "@" is a mail gateway: 16 bytes of subject, 140 of body.
void send_notification(int domain, int setting, const str& subject, const str& body,
                       const str& attachment);
void send_notification(int domain, int setting, const str& subject, const str& body);
// Forgets the windows (tests).
void notification_counters_clear();

// A plain text mail to each address of the ";" list: the text in lines of
// at most 72 columns and the subject behind the system name; with an
// attachment a two-part mail (send_text_email) whose second part is
// "att.txt".
void send_plain_email(const str& to, const str& subject, const str& text, const str& attachment);
// A "multipart/mixed" mail of the body and one attachment named
// file_name, both Base64; the headers get its Content-Type and the
// subject ("%s: %s" with setting 74 when that is set). Without a sender
// (setting 272 not an address): "No from address for sending text email"
// (EMAIL level 8) and nothing is queued.
void send_text_email(const str& to, const str& subject, const str& body, const str& body_type,
                     const str& attachment, const str& attachment_type, const str& file_name,
                     mail_header_list& headers);
// A one-part mail of the body as it is; the subject gets the system name
// when prefix is set. transfer_encoding may be empty.
void send_text_email_inline(const str& to, const str& subject, const str& body,
                            const str& content_type, const str& transfer_encoding, bool prefix);
