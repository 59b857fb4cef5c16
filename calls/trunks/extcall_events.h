// The external-call service's answers to what happens on its legs and to
// the caller's keys. Control side, under ctrl_run_mutex, within one
// call-control event; each handler works on the record of that event.
//
// PINs: the domain's "mb_fail_count" wrong PINs are tolerated (3 when it
// is empty or 0); the next plays "wrong_pin" and ends the call, logged
// once with the account and the caller's address, and each wrong PIN
// counts towards the address's blacklisting. The count lives in the call
// object's "i4". Digits, codes and PINs are never logged.
//
// The state lives in the call object's columns (extcall.h), the count of
// wrong PINs in "i4".
#pragma once
#include "core/str.h"

struct extcall;
struct leg_response;

// A number dialled (client code, the plan's code or PIN, then the number),
// or an empty number: outside-line access by extension, PIN or caller ID.
void extcall_on_dial(extcall& record, const str& number);
// A 180..199 on the trunk leg: "ringing2" (joined in early media) when its
// body counts, else "ringing1" from "noise".
void extcall_on_ringing(extcall& record, bool has_body, const str& early_media);
// A 2xx: the call connected ("sc" 200).
void extcall_on_answered(extcall& record);
// A final failure (300 and above) on the leg named by leg_ref: where the
// trunk's policy fails over, the next dial-plan entry; else the next of
// the further numbers; else the call ends with the far end's code (or, for
// a caller already connected, "busy" on 486 and "error" otherwise). A
// failure on a leg without a trunk (the caller's own) is read on the
// call's other leg.
void extcall_on_failed(extcall& record, int code, const str& reason, const str& leg_ref);
// A leg ended: the caller (487 for the call), or the far end of a
// connected call ("busy", the end, or a star-code call on a confirmed cell
// leg).
void extcall_on_hangup(extcall& record, int ended_leg, int first_leg);
// The end of a played prompt: the next item, else the state's next step.
void extcall_on_play_end(extcall& record);
// "hang-up", "send-input", "request-timeout" (the timed-out trunk leg is
// ended first, then the failure goes on from it), "max_call_duration".
void extcall_on_timeout(extcall& record, const str& type, const str& argument, int timer_leg);
// Number entry ("numw") or PIN entry ("enter_pin") on an answered call.
void extcall_connected(extcall& record);
void extcall_ask_pin(extcall& record);
// The "cmc" of the account's address-book entry for the number; "".
str address_book_client_code(int domain, int account, const str& number);

// One DTMF event (or the "#" of the number-entry timer).
void extcall_on_dtmf(extcall& record, const str& digits);
// Whether digits typed so far are a whole number in the numbering style:
// '#' complete, 'T' complete unless another digit follows, ' ' not yet.
char number_complete(const str& digits, const str& style);
// Whether a client matter code is accepted for the account (its domain's
// "cmcmode": a length, "#" for any, else the address book's codes).
bool client_code_valid(int account, const str& code);

// Puts the handlers into the "extcall" slot (from extcall_install).
struct call_service;
void extcall_events_install(call_service& service);
