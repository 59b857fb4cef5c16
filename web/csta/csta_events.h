// CSTA events (ECMA-323) to the monitors of a device: delivery of one
// document to the session that owns a monitor, the event documents, and
// the two call-id sets that hold DeliveredEvent and EstablishedEvent to one
// per call.
//
// Every event operation takes a set of monitor rows (csta_sessions.h),
// builds its document once per monitor, in ascending row order, and hands
// each copy to csta_send_to_monitor; a copy that is dropped does not stop
// the others. Documents: the XML declaration, the root with the edition's
// namespace, the child lines, the closing tag, joined by CR LF without a
// final line end. Texts are XML-escaped except DeliveredEvent's
// localConnectionInfo, which callers fill with fixed words.
//
// Call-id sets: a call id joins csta_delivered_calls with its first
// DeliveredEvent and csta_established_calls with its first EstablishedEvent;
// ConnectionClearedEvent takes it out of both, and so does call control
// when it removes a leg (csta_forget_call_id), so ids of calls that never
// saw a clearing do not stay for ever.
//
// Control side, under ctrl_run_mutex (send asserts it).
#pragma once
#include <set>
#include "core/resultset.h"
#include "core/str.h"

extern std::set<str> csta_delivered_calls;
extern std::set<str> csta_established_calls;

// Delivers one document to the session of the monitor, framed with the
// invoke id "9999": deferred behind the answer while the connection is in
// a request, else written at once (held and logged "Output suspended"
// while the connection is slowed down). Every failure is a log line or
// silence, and the copy is dropped.
void csta_send_to_monitor(int monitor, const str& document);

void csta_originated_event(const resultset& monitors, const str& calling, const str& called,
                           const str& call_id);
// Once per call id; local_state is inserted unescaped.
void csta_delivered_event(const resultset& monitors, const str& calling, const str& called,
                          const str& call_id, const str& local_state);
// Once per call id, after DeliveredEvent "ringing" where that was missing.
// An empty set still records the call id.
void csta_established_event(const resultset& monitors, const str& calling, const str& called,
                            const str& call_id);
// Then the call id leaves both sets.
void csta_connection_cleared_event(const resultset& monitors, const str& call_id);
void csta_held_event(const resultset& monitors, const str& call_id);
void csta_retrieved_event(const resultset& monitors, const str& call_id);
void csta_do_not_disturb_event(const resultset& monitors, const str& value);
// ringCount only for "forwardNoAns".
void csta_forwarding_event(const resultset& monitors, const str& type, const str& status,
                           const str& forward_to, int ring_count);
void csta_out_of_service_event(const resultset& monitors);
void csta_back_in_service_event(const resultset& monitors);
void csta_service_initiated_event(const resultset& monitors, const str& initiating,
                                  const str& call_id);
void csta_diverted_event(const resultset& monitors, const str& new_destination, const str& call_id,
                         const str& cause);

// The edition 3 documents of csta_notify.h, for one monitor.
str csta_stop_event_xml(int monitor, const str& call_id, const str& device, const str& message);
str csta_dtmf_detected_event_xml(int monitor, const str& call_id, const str& device,
                                 const str& digit);

// Drops the call id from both sets (call control removes its leg).
void csta_forget_call_id(const str& call_id);
