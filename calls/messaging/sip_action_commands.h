// Single SIP actions and housekeeping on the server side: NOTIFY and INFO in
// dialogs, REFER answers and progress, instant messages, caller-ID
// changes, listening in, advice of charge, live credentials, file and
// call-port removal, capture entries; and the UUID maker that lives with
// them. Control side, under ctrl_run_mutex; nothing waits.
//
// 71 carries passwords, 52 and 53 bodies from outside: no value of a
// command is ever logged here.
#pragma once
#include <vector>
#include "core/str.h"
#include "core/records.h"

// One instant message of the queue.
struct instant_message {
    std::vector<str> destinations; // Call-IDs of the registrations; sent ascending
    str call_id;
    str from;
    str to;
    str content_type;
    str body;
    std::vector<str_pair> headers; // (name, value); sent ascending by name
};

void post_pcap_add_sip(int port, const str& text, const socket_address& local,
                       const socket_address& remote);
void post_delete_callport(int port);
// A path that is not under "recordings/" or an "audio_" folder (or that
// climbs out with "..") posts nothing (logged).
void post_delete_file(const str& path, bool cache_only);
void post_move_ivr(const str& from_port, const str& to_port);
// Nothing for CSeq 0.
void post_refer_response(const str& leg, uint32_t cseq, int status, const str& reason);
void post_refer_notify(const str& leg, const str& body);
void post_send_aoc(const str& leg, const str& body);
// A message too long for a record posts nothing (logged).
void post_send_message(const instant_message& m);
void post_send_notify(const str& call_id, const str& event, const str& content_type, const str& body);
void post_send_notify_talk(const str& leg, const str& event);
void post_send_info(const str& leg, const str& content_type, const str& body);
// A web or app client on a WebSocket gets the "callerid" event instead of
// command 62.
void post_caller_id(const str& port, const str& identity);
// Adds (add not empty) or removes (remove not empty) a listener; both
// empty writes 19 alone.
void post_set_listener(const str& leg, const str& add, const str& remove);
void post_set_password(const str& call_id, const std::vector<str_pair>& credentials);

// A version-4 UUID text from the first 16 bytes of random (fewer: empty).
void random_uuid(str& out, const str& random);

