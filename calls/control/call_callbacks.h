// Timers bound to a call object (and optionally one of its legs), named by
// a type text: the services' queue stages, prompt repeats, park reminders,
// charging ticks. A fired callback goes to on_timeout with its call, leg,
// type and argument.
//
// Records are kept in scheduling order (ids only grow) and indexed by call,
// so every operation on one call touches only that call's records. A kept
// record survives cancellation by type and the unforced cancellation of
// all; any record leaves the list when it fires, kept or not (it has no
// timer left). Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

// Replaces the call's pending callbacks of that type (any leg, kept ones
// excepted) with a new call-wide one firing after delay_ms (at the next run
// of the control queue when 0 or less).
void schedule_call_callback(int call, int delay_ms, const str& type, const str& argument, bool keep);
// The same for one leg: replaces that leg's pending callbacks of the type.
void schedule_leg_callback(int call, int leg, int delay_ms, const str& type, const str& argument,
                           bool keep);
void cancel_call_callback_type(int call, const str& type);
void cancel_callbacks_of_type(int call, const char* type); // calls/call_records.cpp
void cancel_leg_callback_type(int call, int leg, const str& type);
// The leg's callbacks of the type, kept ones too.
void cancel_leg_callback_type_forced(int call, int leg, const str& type);
// Every callback of the call; unforced, kept ones stay.
void cancel_call_callbacks(int call, bool forced);
bool has_call_callbacks(int call);
// Empties the list (database load, restart, closing the tables).
void clear_call_callbacks();
// The timer entry: fires the record unless its call object is gone, which
// is logged "Call object callback %d could not be executed" (GENERAL 2).
void run_call_callback(int id);
// Pending records (tests, the memory report).
int call_callback_count();
// The call's pending records in scheduling order, one "type seconds" line
// each (seconds left on the control queue's clock, rounded), so a test
// reads what a service armed without firing it.
str describe_call_callbacks(int call);
// The id the next scheduling gets, and the id of the record being fired
// (0 outside a firing).
int next_call_callback_id();
int firing_call_callback_id();
// Where fired callbacks go; null restores on_timeout (tests).
void set_call_callback_handler(void (*handler)(int call, int leg, const str& type,
                                               const str& argument));
