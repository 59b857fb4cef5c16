// Emergency calls: recognising a domain's emergency numbers, the notice
// that goes out before such a call leaves (mail to the domain's emergency
// addresses, the system notification, the action requests, a page), and
// the mark the trunk side reads to present the caller's identity even
// when the extension blocks it. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

// True when number equals, after normalize_phone_number, one of the
// domain's "e911" fields (separated by runs of blanks); index is then the
// field's position from 0. An empty list matches nothing.
bool find_emergency_number(int domain, const str& number, int& index);

// Sends the notice for the call (its "to" user is the dialled number, its
// "from" user the caller's number) and sets destination to the number
// that is to be dialled: the caller's "edest" at the index, else the
// domain's, else the first field of either, else the dialled number; a
// destination other than the dialled number is shown on the caller's leg.
// Marks the call "priority" "911" and clears the caller's "dnd" and "cfa"
// so that a call-back gets through. account 0: nobody known is calling.
// No channel that is not configured, or fails, stops the call.
void emergency_call_notice(int call, int leg, int domain, int account, int index,
                           str& destination);

// The call's "priority" is "911".
bool is_emergency_call(int call);

// What the notice needs of the folders above calls/; a null entry leaves
// that channel out.
struct emergency_notice_services {
    // A mail to every address of the domain's "e911_emails".
    void (*email_domain_notification)(int domain, const str& subject, const str& body,
                                      const str& attachment) = nullptr;
    // The notification of that type setting (51) within its hourly limit.
    void (*send_notification)(int domain, int setting, const str& subject, const str& body,
                              const str& attachment) = nullptr;
    // Plays the file to the paging group.
    void (*hoot_request)(int group, int domain, const str& group_name, const str& file,
                         int flag) = nullptr;
};
extern emergency_notice_services emergency_hooks;
