// Eight CSTA requests carried in SOAP: MakeCall, ClearCall, DirectedPickup,
// TransferCall and the do-not-disturb and forwarding pairs. They act on
// the devices of the session's "domain" (no CSTA session, no monitor) and
// answer in their own one-line envelope: prefix "SOAP-ENV" for the SOAP
// 1.1 envelope namespace written without its final slash, prefix "csta"
// for ECMA-323 edition 4. Strict SOAP stacks that compare the envelope
// namespace reject these answers; clients that speak this API read them
// as text.
//
// Every operation sets status, reason and answer: 200 "Ok" on success;
// 500 with "Internal Server Error" (call requests) or the error name
// (do-not-disturb and forwarding) and the fault document otherwise.
// The settings side is shared with the CSTA link (csta_features.h).
//
// Control side, main loop, under ctrl_run_mutex, called by soap_request.
#pragma once
#include "core/str.h"

struct http_session;

// No registration check: answers the call object's id as callID.
void csta_soap_make_call(int domain, int account, const str& content, int& status, str& reason, str& answer);
// calltobecleared is a call object id of the domain.
void csta_soap_clear_call(int domain, int account, const str& content, int& status, str& reason, str& answer);
// Dials the domain's "code_pickup" followed by ringinguser for the
// requesting device.
void csta_soap_directed_pickup(int domain, int account, const str& content, int& status, str& reason,
                               str& answer);
// The party that stays in the call is connected to transferredto.
void csta_soap_transfer_call(int domain, int account, const str& content, int& status, str& reason,
                             str& answer);
void csta_soap_get_do_not_disturb(int domain, int account, const str& content, int& status, str& reason,
                                  str& answer);
void csta_soap_set_do_not_disturb(http_session& session, int domain, int account, const str& content,
                                  int& status, str& reason, str& answer);
void csta_soap_get_forwarding(int domain, int account, const str& content, int& status, str& reason,
                              str& answer);
void csta_soap_set_forwarding(http_session& session, int domain, int account, const str& content, int& status,
                              str& reason, str& answer);

// The documents: the envelope around a body, the fault of an error name,
// "<csta:X></csta:X>" for a response name, and one forwarding item
// (ringCount only when not 0).
str csta_soap_envelope(const str& body);
str csta_soap_fault(const str& error);
str csta_soap_empty_response(const str& name);
str csta_soap_forward_list_item(const str& type, const str& status, const str& destination, int ring_count);
