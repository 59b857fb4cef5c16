// Incoming SMS and MMS as entries of conversations (tables "chist", one
// row per conversation, and "chat", one row per message), the owner's
// clients told at once (a WebSocket event) or by a push; the sender number
// of outgoing SMS, the SMS copies of notification mails and SMS to lists
// of numbers. The SMS script sends and receives through feature_hooks
// (calls/feature_services.h). Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"
#include "features/email/mail_records.h"

// MMS content above this many bytes is refused ("MMS from %s to %s is
// too large (%d bytes)", APP level 3) and not stored.
constexpr int MAX_MMS_CONTENT = 1 << 20;

// An SMS from a number to a number: the conversation (n = from, e = to,
// any domain) or the account whose SMS number is to owns it. An extension
// gets it; an agent group gives it to the conversation's last agent when
// that one has a WebSocket connection open, else to the agent of the
// lowest such connection. Anything else is logged ("SMS from %s to %s
// could not be delivered to an account", APP level 3) and dropped.
void receive_sms(const str& from, const str& to, const str& text);
// The same for an MMS, whose media is stored as received.
void receive_mms(const str& from, const str& to, const str& text, const str& content_type,
                 const str& content);
// Stores an incoming entry of the conversation (n, e) of the owner's
// domain, creating it; marks it unread, sends {"action":"chat",...} to
// every WebSocket connection of the owner and a push to each of its apps
// that has none open (unless its `use_app` is "false").
void add_chat_entry(int owner, int agent, const str& n, const str& e, const str& text,
                    const str& content_type, const str& content);
// The number SMS of the domain come from: the user's `sani` (user not 0),
// else the domain's `sms_ani`, else setting 367 in global form; empty when
// the domain's `sms_enabled` is "false", or is not "true" and setting 368
// is not "true".
str sms_sender_number(int domain, int user);
// Each non-empty "sms" header of a notification mail goes as SMS to every
// cell phone of the account (with the audio link when there is one) and
// leaves the list. Nothing when an extension's `sms_enabled` is "false" or
// the domain has no sender number.
void send_mail_sms_header(int account, mail_header_list& headers, const str& audio_link);
// The text as SMS to each blank-separated number (in canonical form).
void send_sms_to_numbers(int domain, const str& numbers, const str& text);
// One SMS handed to the SMS script (with the link to a message's audio
// when there is one). Without the script nothing is sent, and the first
// such SMS logs "No SMS script is running: SMS are not sent" (APP level 5).
void send_sms_message(int domain, const str& from, const str& to, const str& text,
                      const str& audio_link);
