// What phones and clients learn of a mailbox: the message summary kept in
// `vm_indicator` (RFC 3842 message-summary bodies), its delivery to the
// registrations that want it, the WebSocket event and app push of a new
// voicemail, and the feature-event documents (ECMA-323 edition 3) of an
// extension. Control side, under ctrl_run_mutex; NOTIFYs and HTTP posts
// are only queued.
#pragma once
#include "core/str.h"
#include "net/header_list.h"

// Recounts the account's voicemail into "new/saved (new urgent/saved
// urgent)" and stores it when it differs (which notifies the phones).
void update_mwi_state(int account);
// The message-summary body of the stored `vm_indicator`, lines ended by
// CR LF; counts nothing itself.
str mwi_notify_body(int account);
// Delivers the body; row 0: every receiver of the account for the event
// (subscriptions, and for "message-summary" the phones that setting 205
// or a user-agent pattern selects), in ascending row id.
void send_mwi_notify(int account, int row, const str& event, const str& content_type,
                     const str& body);
// The summary to the receivers (row 0: all, with the lamp, the `cfr`
// extension and the app pushes; else that subscription and the account's
// WebSocket clients only).
void notify_new_voicemail(int account, int row);
// One push to the relay at setting 402; nothing when the token or the
// setting is empty.
void push_new_voicemail(const str& token, const str& text, const str& name_addr);
void on_voicemail_push_reply(const str& tag, const str& host, const str& upload_file, int code,
                             const str& body, const header_list& headers);
// Logs the status of a mailbox web request ("Mailbox: Received http code %d").
void mailbox_web_callback(const str& tag, const str& host, const str& upload_file, int code,
                          const str& body, const header_list& headers);

// The ECMA-323 namespace of every feature-event document.
extern const char* const FEATURE_EVENT_NAMESPACE;
// The documents whose flag is set, in the order do not disturb, forward
// all, busy, no answer; out_type gets the content type ("" for none). A
// single document goes unchanged, several as one multipart/mixed body.
str feature_event_body(int account, int dnd, int cfa, int cfb, int cfn, str& out_type);
// Sends feature_event_body to the extension's "as-feature-event"
// subscribers (row 0) or that one subscription. Nothing for other accounts.
void as_feature_event_body(int account, int dnd, int cfa, int cfb, int cfn, int row);
// (T + 2) / 5 whole rings for a no-answer time of T seconds.
int feature_ring_count(const str& timeout_seconds);
// The "domain-state" JSON of the account's domain: at most 100 accounts the
// requester may watch, ascending id.
str extension_information(int account);
// The account's last call record handed to the call-record mail; false
// when it has none.
bool mail_last_call_record(int account);
// The call-record mail of a "cdre" row (features/callrecords/cdr_documents.cpp).
void cdr_mail(int cdre_row);
// Installs the hooks of accounts and the registrar.
void message_waiting_install();
