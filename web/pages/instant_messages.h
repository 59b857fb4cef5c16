// The instant-message queue: SIP MESSAGE requests to the registrations of
// an account, paced so that at most 5 are on their way within 1000 ms.
//
// A message is queued (pending, FIFO), in flight (in the send window) or
// done. send_instant_message sends at once while the window has room, else
// queues; a response report (server WIRE_SEND_QUEUED_MESSAGES) frees the
// window place of its Call-ID and sends one queued message; window entries
// older than 1000 ms age out whenever either runs. A response that never
// comes would leave the queue waiting for ever, so a drain timer on the
// control timer queue runs while the queue is not empty: once the oldest
// window entry has aged out it sends what fits. The queue holds at most
// IM_QUEUE_LIMIT messages; a message beyond it is dropped with a line. Both
// lists live in memory only: queued messages are lost on restart. Control
// side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

constexpr int IM_WINDOW_LIMIT = 5;
constexpr int IM_WINDOW_MS = 1000;
constexpr int IM_QUEUE_LIMIT = 1000;

// Makes the message from the sender to the recipient and sends or queues
// it: to that "registrations" row's Call-ID, or (registration 0) to every
// SIP registration of account_contacts(to). subject, when not empty,
// becomes the "Subject" header. A non-zero key replaces the first queued
// message of the same key, sender, recipient and registration. The number
// of registrations addressed (a recipient without any: 0, and the message
// still goes out without destinations); 0 when the full queue dropped it.
int send_instant_message(int from_account, int to_account, int registration, const str& body,
                         const str& content_type, const str& subject, int replace_key);
// A response other than 100 came back for the MESSAGE with that Call-ID:
// its window place is freed (an unknown Call-ID frees none), the window
// aged, and at most one queued message sent.
void send_queued_messages(const str& call_id);

// For tests and the memory report: messages in the window and queued.
int instant_window_size();
int instant_queue_size();
// Empties both lists and disarms the drain timer (tests).
void instant_messages_reset();
