// Two plain-text mails about a whole domain: the nightly status (accounts
// by type and registrations, attached as "att.txt") and the forwarding of
// a notice (an emergency call) to the domain's `e911_emails`. Control
// side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

// One mail per address of the ";" list that parses. The text:
//   "Status of <label> on <YYYY/MM/DD>\n\n" (two LF, on purpose: peers
//   read it so), "Domain Name: <label>\r\n\r\n", "Total: N\r\n\r\n", the
//   ten counts by type, "COlines: N\r\n\r\n", "Registrations: N\r\n";
// the label is "display (name)", or the name without a display; the date
// is the domain's local date 12 hours ago. Each mail logs "Sending CDR
// email to %s" (EMAIL, level 6).
void email_domain_status(int domain, const str& recipients);
// The subject and text (and attachment, may be empty) to every address of
// the domain's `e911_emails` that parses, each logged "Sending domain
// notification email to %s" (EMAIL, level 6). Nothing for a domain
// without the row or the column.
void email_domain_notification(int domain, const str& subject, const str& text,
                               const str& attachment);
// The status text itself (the attachment of email_domain_status).
str domain_status_text(int domain, const str& label, const str& date);
