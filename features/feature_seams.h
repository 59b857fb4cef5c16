// What the attendant and its neighbours ask of the other feature units:
// the notification mails (features/email/call_event_mails.cpp), the
// mailbox (features/mailbox/mailbox_leg.cpp), the call records and the
// hunt groups. Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

// Paging: announce_caller and hoot_request.
#include "features/paging/paging_leg.h"


// The mail to the extension about a black-listed caller it was spared,
// when the extension asks for it ("email_black_call").
void email_blacklisted_call(int account, int call, const str& caller);
// The same to the domain's "email_cdr" address, unless the domain's
// "email_dom_black_call" is "false".
void email_domain_blacklisted_call(int call, const str& number, int domain);

// The mailbox's record of one event of a call object (leg 0: the call's
// caller leg), its dial handler and its release, for the services that
// hand a call to the mailbox. own: the caller is known to be the mailbox's
// owner; greeting: a personal greeting number, 0 for the current greeting.
struct mailbox_leg;
mailbox_leg* mailbox_leg_create(int call, int leg);
void mailbox_on_dial(mailbox_leg* record, bool own, int greeting);
void mailbox_leg_destroy(mailbox_leg* record);
// Opens the owner's mailbox at one message (the PIN question first where
// the mailbox asks for it).
void mailbox_read_message(mailbox_leg* record, int message);
// The mailbox offers the caller the extension's cell phone.
bool mailbox_offer_cell_phone(int domain, int account, const str& caller);

// Call records: the extension's "lastcall" stamp.
void update_last_call(int account);
// Hunt groups: how a rung member sees the caller (mode "id", "original",
// ...); the display text the member's own address book gives.
str hunt_caller_display(int domain, int call, int member, const str& display, const str& mode);
