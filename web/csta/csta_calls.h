// CSTA call control (ECMA-323): the requests that act on calls of the
// session's domain. None speaks SIP: each maps callID and deviceID onto a
// leg and calls what a phone's own action reaches (on_hold, on_refer,
// hangup_call, disconnect_other_legs, dial_number, click-to-dial, NOTIFY
// "talk"/"hold"). A positive answer says the request went to call control,
// not that it succeeded there; events report the outcome.
//
// Identifiers: a callID is a leg's "cid"; a deviceID names an account of
// the session's domain by the text before its first "@".
//
// Rights: a session opened by an account's login acts only where it could
// watch: the named device, and the account of the leg acted on (for a leg
// without one, some party of its call), must be the session's account or
// one whose dialog_subscribe lets it watch; else "privilegeViolation" and
// "CSTA: %s may not act on %s" (CSTA 5). Domain logins and trusted peers
// act on the whole domain. Checks run in this order: the connection
// resolves, the rights, then the request's own checks.
//
// Control side, main loop, under ctrl_run_mutex; shared with the SOAP
// carrier.
#pragma once
#include "core/str.h"

// The leg of callID for the device (its name, already cut at "@"), or 0:
// for an extension the first leg of that cid in the domain; for an IVR
// node the first leg of that cid whose call the node holds ("iu").
int csta_find_call_of_device(int domain, const str& call_id, const str& account_name);

// Whether the session's account may act on device (an account id, 0 for
// none) and on leg (0 for none); when not, answer, status and error hold
// "privilegeViolation" and the line is logged.
bool csta_may_act(int domain, int account, int device, const str& device_text, int leg, int& status, str& error,
                  str& answer, const str& header);
// Set by the link around a request of a session that keeps domain-wide
// rights although it names an account (a trusted peer).
void csta_set_domain_rights(bool on);

// Request operations of the shape of csta_link.h.
void csta_alternate_call(int domain, int account, const str& header, const str& content, int& status,
                         str& error, str& answer);
void csta_answer_call(int domain, int account, const str& header, const str& content, int& status, str& error,
                      str& answer);
void csta_clear_connection(int domain, int account, const str& header, const str& content, int& status,
                           str& error, str& answer);
void csta_consultation_call(int domain, int account, const str& header, const str& content, int& status,
                            str& error, str& answer);
void csta_deflect_call(int domain, int account, const str& header, const str& content, int& status, str& error,
                       str& answer);
void csta_generate_digits(int domain, int account, const str& header, const str& content, int& status,
                          str& error, str& answer);
void csta_hold_call(int domain, int account, const str& header, const str& content, int& status, str& error,
                    str& answer);
// The session's account calls when it has one; an "ani" in privateData
// goes through the domain's caller-number policy for the calling account
// (refused: ignored, "MakeCall: ANI %s not allowed", CSTA 5).
void csta_make_call(int domain, int account, const str& header, const str& content, int& status, str& error,
                    str& answer);
void csta_reconnect_call(int domain, int account, const str& header, const str& content, int& status,
                         str& error, str& answer);
void csta_retrieve_call(int domain, int account, const str& header, const str& content, int& status,
                        str& error, str& answer);
void csta_single_step_transfer_call(int domain, int account, const str& header, const str& content,
                                    int& status, str& error, str& answer);
void csta_transfer_call(int domain, int account, const str& header, const str& content, int& status,
                        str& error, str& answer);
void csta_directed_pickup_call(int domain, int account, const str& header, const str& content, int& status,
                               str& error, str& answer);

// The answer documents with content, unframed.
str csta_consultation_call_response(const str& call_id, const str& device);
str csta_transfer_call_response(const str& call_id, const str& device);
str csta_make_call_response(const str& call_id, const str& device);
str csta_single_step_transfer_call_response(const str& call_id, const str& device);
