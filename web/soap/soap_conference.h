// The SOAP operations on scheduled conferences and the call referral. Each
// takes the raw content of its operation element and returns the whole
// answer document. Failures show only in the "Index" (0 from the booking,
// the request's "Id" echoed by the others) and in the SOAP log (level 5,
// no domain). Bookings are "schedules" rows kept by the conference service
// of features/, reached through web_service_hooks; a null entry books,
// mails and queues nothing. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

// Books "Room" for the moderator "Extension" (the alias exactly as
// stored) with "no_mod" and "no_change"; answers the new row id, or 0
// when a required parameter is empty ("Invalid SOAP message"), the domain
// or the moderator is unknown, or the booking service refused.
str ScheduleConference(const str& content);
// Changes the moderator's booking "Id": times in the moderator's zone (a
// time that does not parse changes nothing), then the dial-out decision,
// then each given column written at once; "Numbers" dials for this
// request only. Answers "Id".
str ModifyConference(const str& content);
// Deletes the booking "Id" of the moderator "Extension" with its recording
// and dial-out calls. Answers "Id".
str DeleteConference(const str& content);
// Transfers the call of the lowest leg of the account "User" to
// "Destination" as a REFER without Replaces would; element names are
// compared with their case. Always the empty response element.
str ReferCallRequest(const str& content);
