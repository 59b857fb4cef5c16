// CSTA call-state notifications: the dialog list of an extension or an IVR
// node turned into call events for the account's monitors, the PlayMessage
// request, and the StopEvent and DtmfDetectedEvent reports.
//
// An entry of the list gives, by its state and flags (dialog_state.h):
//   terminated                 ConnectionClearedEvent
//   trying/early, initiator    OriginatedEvent, then DeliveredEvent "ringing"
//   trying/early, recipient    DeliveredEvent "ringing"
//   confirmed, not rendering   HeldEvent               (extensions only)
//   confirmed, resume          RetrievedEvent          (extensions only)
//   confirmed                  EstablishedEvent
// The calling and called device are the user parts of the remote and local
// identity in the domain's national form. An extension's walk stops at the
// first entry without a call id (do-not-disturb stands for all its calls);
// terminated entries after it are still cleared, so calls that end under
// do-not-disturb are not left open at the application.
//
// A monitor's "m" holds the id of a PlayMessage not yet reported; the
// first end of playback or digit of the call reports it once (StopEvent).
// Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct dialog_list;

void csta_notify_extension(int account, const dialog_list& list);
void csta_notify_ivr_node(int account, const dialog_list& list);

// The request operation of "playmessage" (csta_link.h shape). For an IVR
// node: "invalidCallID" unless a leg of the session's domain with that
// call id belongs to a call the node holds. An audio text with an item that
// is no safe relative name plays nothing ("CSTA PlayMessage: Audio %s
// refused", CSTA 5) and arms no monitor.
void csta_play_message(int domain, int account, const str& header, const str& content, int& status,
                       str& error, str& answer);
// The end of playback or a handled digit of the call object.
void csta_stop_event(int call);
// A key an IVR node's patterns did not take.
void csta_dtmf_detected_event(int node, int call, const str& digit);
