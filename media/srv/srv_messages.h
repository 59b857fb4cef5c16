// The messages the server side sends the control side, one sender per
// type, each writing its fields through its table in the schema
// (runtime/wire_schema.h) and handing the record to out_post. An optional
// field is left out by its rule; an empty mandatory field goes with length
// 0. A value too long for a record (over 16,777,215 bytes), or a message
// too long as a whole, posts nothing and logs "Message %d (%s): %s bytes
// do not fit a record, not sent" (MEDIA, 1).
// Callable from any server-side thread; they never wait.
#pragma once
#include <cstdint>
#include <vector>
#include "core/records.h"
#include "core/str.h"

// Type 1.
void post_admin_email(int domain, const str& setting_name, const str& subject, const str& body,
                      const str& attachment);
// Type 3. address: raw bytes; port and lifetime left out when not positive.
void post_trusted_address(const str& address, int port, int kind, int lifetime_seconds,
                          const str& comment);
void post_client_matter_code(int port, const str& code); // 14
void post_dtmf(int port, char digit);                     // 15
void post_call_terminated(int port);                      // 16
void post_play_end(int port, const str& play_spec);       // 17
void post_hangup(int port, const str& reason, const str& quality_report); // 18
// Type 18 for a leg the control side named that has no call port: the
// reference as it was given, no quality report.
void post_hangup_reference(const str& reference, const str& reason);
void post_hold(int port, const str& direction);           // 19
void post_recording_request(int port, const str& value);  // 20
void post_refer(int port, const str& refer_to, const str& referred_by, const str& user_agent,
                uint32_t cseq);                           // 21
// Type 22: all ten fields always.
void post_leg_response(int port, int status, const str& reason, uint32_t cseq,
                       const str& cseq_method, const str& direction, const str& target,
                       bool has_body, const str& early_media, const str& text);
void post_dns_answer(const str& name, const str& type_word, const str& answer,
                     const str& tag);                     // 24
void post_webrtc_dtls(const str& data, const str& call_id, const str& action); // 25
// Type 30; logs "Media: File %s has been written" first.
void post_recording_file(const str& tag, const str& file_name);

// Type 31.
struct inbound_call_query {
    int port = -1;
    str from;           // display name and "<uri>"
    str to;
    str called_uri;
    str source_key;     // transport address key
    str connection_key;
    str trunk;          // optional
    str p_preferred_identity;  // optional
    str registration_key;      // optional
    str p_asserted_identity;   // optional
    str remote_party_id;       // optional
    str invite_text;
    socket_address source;
};
void post_authorize_inbound_call(const inbound_call_query& q);

// Type 32.
struct incoming_call_report {
    int port = -1;
    str call_id;
    str from;
    str to;
    str contact;        // full name-address text, may be empty
    str called_uri;
    str source_key;
    str connection_key;
    int codec = -1;
    str trunk;          // optional
    str replaces;       // optional
    str p_preferred_identity;  // optional
    str registration_key;      // optional
    bool privacy_id = false;   // field 103 "true" only when set
    bool auto_answer = false;  // field 5 "true" only when set
    str p_asserted_identity;   // optional
    str remote_party_id;       // optional
    str diversion;             // optional
    std::vector<str> history_info; // one field 62 each
    str offered_codecs;        // "g729 pcmu": the offer's audio codecs; empty without an offer
};
void post_incoming_call(const incoming_call_report& r);

void post_rest_registration(const str& call_id, const str& source_key, const str& from,
                            const str& to, const str& connection_key); // 33
// unverified: the sender is not yet proven, and the request waits for the
// control side's verdict (command 86) under its Call-ID.
void post_instant_message(const str& from, const str& to, const str& content_type,
                          const str& body, const str& subject, const str& registration_key,
                          const str& call_id, bool unverified);          // 34
void post_send_queued_messages(const str& call_id);                     // 35
void post_registration_event(const str& call_id);                       // 42

// Type 43.
struct registration_request {
    str connection_key;
    str event_package;  // empty for REGISTER
    str from;
    str to;
    str call_id;
    str event_params;   // optional
    uint32_t cseq = 0;
    str expires;
    str route;
    str source_address; // raw bytes
    int source_port = 0;
    str transport;
    str instance;       // optional
    str web_contact;    // optional
    str user_agent;     // optional
    str supported;      // optional
    str proxy_require;  // optional
    str body;           // optional
    str auth_username;
};
void post_registration_request(const registration_request& r);
void post_registration_update(const str& call_id, uint32_t cseq, const str& expires,
                              const str& body, const str& source_address, int source_port,
                              const str& transport);            // 44
void post_leg_codec(int port, const str& codec_name);         // 50

// Type 58 in its three forms. port outside 0..1023 (1024 for messages of
// no port) leaves the port out, domain 0 the domain, rtp_port 0 the RTP
// port; the trusted flag only when trusted. Each adds one to the SIP send
// count.
void post_sip_send_text(int port, int domain, int rtp_port, const str& connection_key,
                        const str& message_records, const str& cseq_method, bool trusted,
                        const str& push_display, const str& push_user, const str& push_call_id);
void post_sip_send_to(int port, int domain, int rtp_port, const socket_address& destination,
                      const str& transport, const str& message_records, const str& cseq_method,
                      const str& host_name, bool trusted);
void post_sip_send(int port, int domain, int rtp_port, const str& connection_key,
                   const socket_address& destination, const str& message_records,
                   const str& cseq_method, bool trusted);
// SIP messages posted since start; only grows.
uint64_t sip_send_count();

void post_keep_connection(const str& connection_key, int seconds); // 67
void post_trunk_status(const str& trunk, const str& status, const str& text,
                       const str& statistics, const std::vector<str>& addresses); // 80
void post_sip_device(const str& mac, const str& source, const str& vendor, const str& model,
                     const str& version); // 82
void post_leg_port(const str& call_id, const str& port_text); // 83
// Type 28: a digest answer from this source was wrong, or refused because
// too many were. address: raw bytes; transport 1 for datagrams, 2 for
// streams; the request's method and text.
void post_digest_failure(const str& address, int port, int transport, const str& method,
                         const str& request_text);
