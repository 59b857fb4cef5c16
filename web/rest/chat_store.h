// The chat message store: one message an account sends is filed in the
// sender's conversation ("chist"/"chat" rows) and delivered to a local
// extension of the same domain (its own copy, a WebSocket event to each of
// its open connections, a push to its apps that are not connected) or to
// an outside number as SMS or MMS. The push relay request lives here too.
// Control side, under ctrl_run_mutex.
//
// Attachments are kept with their own random 16-character name (from the
// kernel's secure source): public MMS links carry it, so it must not be
// guessable.
#pragma once
#include "core/str.h"

// The sender's copy id, or 0 when nothing was stored: a content type other
// than "application/json" or "multipart/related"; a "@<id>" destination
// that is no extension of the domain; an outside number without an SMS
// source number for the sender.
int store_chat_message(int domain, int sender, const str& destination, const str& content_type,
                       const str& body);
// Deletes the conversation's oldest messages beyond setting 396
// (chat_history_length; a value below 1 counts as its default, 100).
void trim_chat_history(int conversation);
// POSTs the relay request for one app installation to setting 402
// (push_url); nothing for an empty token or while no address is set (no
// relay is built in). The reply is not read.
void send_push_notification(const str& token, const str& text, const str& chat_destination,
                            const str& title);
// A content type made safe for a header line: CR, LF and other control
// bytes removed.
str chat_header_safe_type(const str& type);
// One message as the chat resource lists it: id, the message JSON as a
// string ("meta"), direction and, with an attachment, its link under the
// account and its type.
str chat_message_json(int message, int domain, int account);
