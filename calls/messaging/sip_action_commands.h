// Single SIP actions and housekeeping on the server side: NOTIFY and INFO in
// dialogs, REFER answers and progress, instant messages, caller-ID
// changes, listening in, advice of charge, live credentials, file and
// call-port removal, capture entries; and the UUID maker that lives with
// them. Control side, under ctrl_run_mutex; nothing waits.
//
// 71 carries passwords, 52 and 53 bodies from outside: no value of a
// command is ever logged here.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <vector>
#include "core/str.h"
#include "core/records.h"

// One instant message to one recipient, as the web pages queue it and
// post_send_message hands it over. A plain value, copied into and out of
// the queue's lists; _init empties the set, the strings and the map and
// zeroes the time (the creator fills the four ids), _destroy releases the
// members in reverse order.
struct instant_message {
    int32_t from_account = 0;     // sender's account id
    int32_t to_account = 0;       // recipient's account id
    int32_t registration = 0;     // one "registrations" row, 0 every SIP one
    int32_t replace_key = 0;      // 0 none; a queued equal key is replaced
    std::set<str> destinations;   // Call-IDs of the registrations
    str from;                     // sender's name-address
    str to;                       // recipient's name-address
    str call_id;                  // of the MESSAGE: 8 of [0-9a-z] and "@pbx"
    str content_type;
    str body;
    std::map<str, str> headers;   // extra header fields ("Subject")
    int64_t queue_time_ns = 0;    // monotonic, when made
};
void instant_message_init(instant_message& m);
void instant_message_destroy(instant_message& m);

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
// WIRE_DIALOG_CID_SET.
void post_caller_id(const str& port, const str& identity);
// Adds (add not empty) or removes (remove not empty) a listener; both
// empty writes 19 alone.
void post_set_listener(const str& leg, const str& add, const str& remove);
void post_set_password(const str& call_id, const std::vector<str_pair>& credentials);

// A version-4 UUID text from the first 16 bytes of random (fewer: empty).
void random_uuid(str& out, const str& random);

