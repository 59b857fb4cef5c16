// The documents a leg's call record is pushed out as: the SOAP Trunk-CDR,
// the JSON call-data-record, the trunk CDR mail, and the user's CDR mail
// of one extension record. Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

struct leg_cdr;

// Talk seconds as H:MM:SS (95 gives 0:01:35).
str cdr_hhmmss(int64_t seconds);
// The <sns:CDR> element, every text escaped.
str soap_trunk_cdr_body(const leg_cdr& v);
// The call-data-record object, every member a string, "," CR LF between.
str json_call_data_record(const leg_cdr& v);
// The text of the trunk mail's first part.
str trunk_cdr_mail_text(const leg_cdr& v);
// "http://" or "https://" + rest: posted with one attempt (SOAP) or ten
// (JSON); the reply is not looked at.
void send_soap_trunk_cdr(const leg_cdr& v, bool secure, const str& rest);
void send_json_call_data_record(const leg_cdr& v, bool secure, const str& rest);
// The trunk CDR mail to the ';' list in rest.
void send_trunk_cdr_mail(const leg_cdr& v, const str& rest);
// The text of the user's mail of one "cdre" row.
str user_cdr_mail_text(int row);
// Mails the "cdre" row to the user of its account; nothing for a row
// that is gone.
void cdr_mail(int row);
