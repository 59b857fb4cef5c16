// The two inboxes between the sides. The control side posts commands for
// the server side (pbxsrv_post), the server side posts messages for the
// control side (out_post). Each string posted holds one or more messages
// in the record form of runtime/record.h. Delivery is a zero-delay timer
// on the receiving side's queue, so the dispatcher always runs on the
// thread that holds the receiving side's lock, in posting order.
//
// Locks: side lock, then inbox lock. An inbox lock is held only while its
// list changes, never during dispatch and never with the timer lock, so a
// handler may post to either inbox.
#pragma once
#include "core/str.h"

// --- control side to server side ----------------------------------------------

// Queues the message and marks the inbox pending; arms nothing.
void pbxsrv_post(const str& message);
// When pending: clears the flag and arms the drain on the server timer
// queue. Called at the start of every round of the control loops.
void pbxsrv_flush();
// The drain: hands every queued message to dispatch_srv_command. Runs on
// the SIP timer thread, which holds srv_run_mutex.
void pbxsrv_soap();

// --- server side to control side ------------------------------------------------

// Queues the message, marks the inbox pending and arms the drain on the
// control queue.
void out_post(const str& message);
// When pending: clears the flag and arms the drain again. Called at the
// start of every round of the server threads.
void out_flush();
// For the calling thread only (the SIP timer thread): out_post arms the
// drain only when the inbox was empty, since a drain armed or running takes
// every message that waits; a control side busy draining is then not woken
// again for each message. Posted by a command of the server drain while
// more commands wait, that arming waits for up to 8 more commands or the
// drain's end, so a burst of answers wakes the control side once.
void out_post_spare_wakeups(bool on);
// The drain: hands every queued message to the control side's dispatcher.
// Runs on the control task thread, which holds ctrl_run_mutex.
void telsrvd_soap();

// Strings waiting, for the memory report ("srv_queue", "ctrl_queue").
int srv_inbox_length();
int ctrl_inbox_length();

// The drains call the dispatchers their owners install at start: the media
// engine's for commands, the control-side messaging's for messages
// (media_install, calls_install; a null argument leaves that side as it
// is); until then a drained message is dropped. Each walks its string with
// tlv_next and handles every outer record by its type.
using inbox_dispatcher = void (*)(const str& message);
void inbox_install_dispatchers(inbox_dispatcher server, inbox_dispatcher control);
// Replaces the dispatchers the drains call; null restores the installed
// one. Set only while no drain can run (start-up, tests).
void inbox_set_dispatchers(inbox_dispatcher server, inbox_dispatcher control);
