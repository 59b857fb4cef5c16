// Registration status reports of an extension (log line or mails, by its
// `log_register`) and the per-account history of contacts added and
// removed, kept in memory only. Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <vector>
#include "core/str.h"

struct registration_history_entry {
    uint64_t time_ms = 0; // wall clock
    bool registered = false;
    str ua;
    str adr;
    str contact;
    int registrations = 0; // rows left or reached after the event
};

// Oldest first; at most 61 entries per account. A deque: a busy account
// adds one and drops the oldest per new contact.
extern std::map<int, std::deque<registration_history_entry>> registration_history;

// Nothing for an account that is no extension. `log_register` N logs the
// message (REGISTER, level N); "email_admin"/"email_both" notify the
// administrator (setting 46), "email_user"/"email_both" mail the user,
// both through registration_mail_hooks.
void registration_status_email(int account, const str& message);
void add_registration_history(int account, uint64_t time_ms, bool registered, const str& ua,
                              const str& adr, const str& contact, int registrations);

// The account's history for REST clients, period and gap in seconds. A
// gap above 0 hides outages shorter than it (a removal that left no
// registration and the next new contact, or a last removal less than gap
// ago). Format "summary": {"registered":..,"total":..,"percent":..}, the
// seconds registered within the last period; period 0 means since the
// first entry, and a period that is still 0 gives percent 0. Any other
// format: the array of the entries within the period (time in seconds).
str registration_history_json(int account, int64_t period_s, int64_t gap_s, const str& format);
// {"registered":..,"extensions":{"<name>":<summary>,..}} over the accounts
// in ascending order; registered when every summary is (also for none).
str domain_registration_json(const std::vector<int>& accounts, int64_t period_s, int64_t gap_s);

struct registration_mail_services {
    // features/: the extension's status mail to its user. Null: no mail.
    void (*email_extension_status)(int account);
    // services/: the administrator's notification. Null: none.
    void (*send_notification)(int domain, int setting, const str& subject, const str& body,
                              const str& attachment);
};
extern registration_mail_services registration_mail_hooks;
