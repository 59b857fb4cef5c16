// Events to scripts: system.emit(name, object) with the call record, the
// call actions of accounts and the general forms, and the builders of the
// call and leg objects that scripts see (also in trunk scripts). The
// property names, types and order of these objects are what scripts rely
// on (JSON.stringify shows them in that order); the tables in events.cpp
// hold them.
//
// Every emit runs system.emit as a method of system in a protected call;
// a failure (system.emit missing included) is a "Script error" line with
// the emit's context text, an engine exception outside the call its own
// level-1 line. Nothing is returned and the exchange's state is never
// changed. A missing row reads as empty texts and zero integers.
// Control side, under ctrl_run_mutex.
#pragma once
#include <map>
#include "core/str.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;

// "cdr" with the record of that "cdr" row and its recordings, states,
// trunk legs and extension legs; on js_global_context.
void js_emit_cdr(int domain, int cdr_row);
// The named event with {leg, call, user}.
void js_emit_call_action(duk_context* ctx, const char* event, int call, int leg, int account);
void js_call_received(duk_context* ctx, int call, int leg, int account);
void js_call_answered(duk_context* ctx, int call, int leg, int account);
void js_call_missed(duk_context* ctx, int call, int leg, int account);
void js_call_dialed_ringing(duk_context* ctx, int call, int leg, int account);
void js_call_dialed_answered(duk_context* ctx, int call, int leg, int account);
void js_call_dialed_missed(duk_context* ctx, int call, int leg, int account);
void js_call_error_rejected(duk_context* ctx, int call, int leg, int account);
void js_call_hungup(duk_context* ctx, int call, int leg, int account);
void js_call_dialed(duk_context* ctx, int call, int leg, int account);
void js_call_error_notavailable(duk_context* ctx, int call, int leg, int account);
void js_call_error_invalid(duk_context* ctx, int call, int leg, int account);
// The named event with one text member per entry (byte order of the names).
void js_emit(const str& name, const std::map<str, str>& values);
// The named event with {calls: count}.
void js_emit_calls(duk_context* ctx, const str& name, int count);

// Push the object of a "cobjs" / "legs" row (0 or a gone row: the same
// members, empty or zero; the leg object's `leg` is the id passed).
void js_push_call_object(duk_context* ctx, int call);
void js_push_leg_object(duk_context* ctx, int leg);

// The emit step the events and the web and state hooks share: pushes the
// event object with build(ctx, data), calls system.emit(name, object) as
// a method of system under the scope label, reports a failure with
// error_label and logs catch_all (level 1; also in that domain's log when
// log_domain is 1 or more) for an engine exception. Leaves the stack as
// it was. Null ctx: nothing. True when system.emit ran without an error
// and did not answer 0 (the built-in emit's count of handlers called).
struct js_emit_labels {
    str scope_label;
    str error_label;
    str catch_all;
    int log_domain = 0;
};
bool js_emit_event(duk_context* ctx, const str& name, const js_emit_labels& labels,
                   void (*build)(duk_context* ctx, const void* data), const void* data);
