// Call-record report mails: the domain's list of calls over some days
// (tables "cdr", "cdrt", "cdre"), and the reports of single accounts: an
// extension's own calls ("cdre"), the calls of other accounts ("cdri") and
// an agent group's statistics. Each renders its template; the table goes
// inline, or attached as "cdr.htm" (format "html") or "cdr.txt" ("txt").
// Rows are found through the indexed day, domain, account and call-id
// columns, never by scanning a table. Control side, under ctrl_run_mutex
// (the callers: the housekeeping schedules, a web form, REST).
#pragma once
#include <cstdint>
#include "core/str.h"

// The calls of the domain (0: of every domain) on the `days` dates that
// follow the local date of now - days * 86400 - shift seconds, rendered
// into "email_cdr.htm" with "date", "lang", "history", "inline",
// "total_calls" and "total_duration"; one mail per recipient that parses
// ("Sending CDR email to %s", EMAIL level 6). With the domain's
// `cdr_trunks` "true" only calls that used a trunk are listed.
void email_cdr_report(int domain, const str& recipients, int days, const str& format,
                      int64_t shift);
// The account's report: nothing for account 0; an agent group goes to
// email_queue_report, an account that is no extension to
// email_ivr_cdr_report; an extension gets its calls of the day 12 hours
// ago and the days before it, newest first ("email_usr_cdr.htm").
void email_account_cdr_report(int domain, int account, const str& recipients, int days,
                              const str& format);
// The calls recorded for an auto attendant, hunt group, IVR node ...
// ("cdri", "email_ivr_cdr.htm") in its domain.
void email_ivr_cdr_report(int account, const str& recipients, int days, const str& format);
// The agent group's statistics ("email_queue.htm"); nothing at all for an
// empty recipients text. "Sending queue email to %s" (EMAIL level 6).
void email_queue_report(int account, const str& recipients, int days, const str& format);
// A party of the account reports: the URI's user part (with "@" and the
// host when the host is not the domain's name and the URI does not carry
// user=phone), after the display name as "%s (%s)" unless that is empty or
// equal to it.
str format_report_party(int domain, const str& name_address);
