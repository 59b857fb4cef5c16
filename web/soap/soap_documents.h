// The documents the system posts to application servers: IVRInput from IVR
// nodes and ACDWelcome or a JSON object from agent groups (the features
// reach them through feature_services), and the four documents of the
// same family that no event sends yet. Each SOAP document is one "sns"
// element inside soap_envelope, its fields child elements without a
// prefix, no white space. Every value is written xml_escape'd: a "&" in a
// state or an agent name must not break the document. Pure text; no lock.
#pragma once
#include "core/str.h"

struct acd_entry;

// "sns:IVRInput": CallID, Output, From, To, IpAdr.
str soap_ivr_input_request(const str& call_id, const str& output, const str& from, const str& to,
                           const str& address);
// "sns:ACDWelcome": Queue, then Element with CallID, From, To, Duration,
// State, and Extension, Agent, Reason each only when not empty.
str soap_acd_welcome_request(const str& queue, const acd_entry& entry);
// {"acd","callid","from","to","duration","state","extension","agent",
// "reason"} on one line; duration a bare number, the rest strings.
str acd_call_state_json(const str& queue, const acd_entry& entry);

// "sns:ACDAvailable": CallID, From, To, Queue, Agent.
str soap_acd_available_request(const str& call_id, const str& queue, const str& agent, const str& from,
                               const str& to);
// "sns:CallingCardLogin": CallID, UniqueID, Account, From, To.
str soap_calling_card_login_request(const str& call_id, const str& unique_id, const str& account,
                                    const str& from, const str& to);
// "sns:CallingCardCredit": CallID, UniqueID, Account, From, To,
// Destination, then Parameter1..3 each only when not empty.
str soap_calling_card_credit_request(const str& call_id, const str& unique_id, const str& account,
                                     const str& destination, const str& from, const str& to,
                                     const str& parameter1, const str& parameter2, const str& parameter3);
// "sns:CallingCardCDR": CallID, UniqueID, From, To, Destination, then
// Duration only when not empty.
str soap_calling_card_cdr_request(const str& call_id, const str& unique_id, const str& destination,
                                  const str& from, const str& to, const str& duration);
