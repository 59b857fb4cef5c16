// Who a mail comes from and goes to: the sender rule of a domain, the
// header list's editor, and the two entry points through which the
// notifications mail an account or a plain address. Every mail leaves
// through compose_email (compose_email.h). Log lines go to EMAIL with the
// domain. Control side, under ctrl_run_mutex.
#pragma once
#include <vector>
#include "core/str.h"
#include "features/email/mail_records.h"

// The sender text of the domain: setting 272 when setting 277 is "true",
// else the domain's email_from, or setting 272 when that is empty.
str mail_sender_text(int domain);
// Sets "email_source" to the sender's bare address (empty when it does
// not parse) and "domain" to the domain's name.
void email_source(int domain, template_vars& variables);
// The first entry named name (A to Z without case) gets the value when
// replace is non-zero, else stays; without one (name, value) is appended
// with the name as given.
void set_mail_header(const str& name, const str& value, mail_header_list& headers, int replace);
// Removes every entry named name (without case).
void remove_mail_header(mail_header_list& headers, const str& name);
// One mail per valid entry of the account's ";" list (`email` of hunt
// and paging groups, `email_address` otherwise). False when the account
// has no domain, the sender or the list is empty, or a mail could not be
// queued; invalid entries are skipped.
bool send_email_to_user(int account, const str& body, const mail_header_list& headers);
// One mail to the address (not split). False when the sender or the
// address does not parse, or the mail could not be queued.
bool send_email_to_address(int domain, const str& address, const str& body,
                           const mail_header_list& headers);
// The canonical texts of the entries of a ";" list that parse (each
// trimmed of blanks, tabs, CR and LF first), in order; the others are
// skipped without a word.
std::vector<str> mail_recipients(const str& list);
