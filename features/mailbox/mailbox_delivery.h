// Delivery of stored messages outside the phone: the voicemail and fax
// mails (with the audio or the PDF attached), the optional MP3 copy made by
// an outside transcoding service, the mailbox web hooks, the signed audio
// link of the SMS copy, copies into other mailboxes, and the finishing of
// a message when the media side reports its file complete. Control side,
// under ctrl_run_mutex; mails and HTTP requests are only queued.
#pragma once
#include "core/str.h"
#include "net/header_list.h"

// Decides transcription and starts the delivery of the message row.
void check_voicemail_delivery(int message);
// Stores a non-empty text, then mails at once or asks the transcoding
// service (setting 389) for an MP3 first.
void finish_voicemail_delivery(int message, const str& text);
// The transcoding reply (tag: the message id): a 2xx body of at most ten
// times the WAV's size becomes "<name>.mp3" in the `mp3` column; the mail
// follows in every case.
void on_transcode_reply(const str& tag, const str& host, const str& upload_file, int code,
                        const str& body, const header_list& headers);
// Builds and queues the voicemail mail or mails, then the post-delivery
// marks of `vmail_option`.
void send_voicemail_email(int message);
// The fax mail with the PDF attached to each address of `email_address`.
void send_fax_email(int pages, int message);
// The mailbox web hook (call_hooks.send_action_url); nothing for "".
void send_mailbox_action_url(int domain, int message, const str& text, const str& url);
// "<base>/rest/user/<address>/message/<id>/<expiry>/<hash>.wav", valid for
// 1800 s; empty when the owner has no `web_pass` (anyone could sign one).
str message_audio_link(int domain, int owner, int message);
// The hash of the link: lower-case hex SHA-256 of "address:pass:id:expiry".
str message_audio_hash(const str& address, const str& pass, int message, const str& expiry);
// A new row for the target sharing the source's files; Call-ID kept or
// "<callid>#<target>". The copy arrives unheard and without "deleted".
int copy_message_to_mailbox(int target, int source, bool keep_callid, const str& delcopy);

// The media side's report of a finished file (WIRE_RECORDING_FILE): count is
// the page count of a fax.
void receive_recording_file(const str& count, const str& path);
// The MailboxFile request to the server of setting 188; nothing when empty.
void soap_mailbox_file(int domain, const str& callid, const str& path, const str& purpose);
// Its body, the SOAP envelope with its final CR LF.
str mailbox_file_body(const str& callid, const str& path, const str& purpose);

// Installs receive_recording_file in server_message_hooks.
void mailbox_delivery_install();
