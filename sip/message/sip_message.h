// One SIP request or response (RFC 3261 text form) with the transport and
// routing state the receive path and the sender attach to it. A plain value:
// copied whole whenever a packet is held for later, cheap to copy because
// strings share their bytes. A message belongs to the code that made it
// (server side under srv_run_mutex, control side under ctrl_run_mutex) and
// has no lock of its own.
//
// Parsing never fails: what cannot be read stays empty or 0, and callers
// test the fields they need. Addresses (request-URI, From, To, the lists)
// are kept as text and split only when a part is first read.
#pragma once
#include <cstdint>
#include <vector>
#include "core/records.h"
#include "sip/message/name_addr.h"
#include "sip/message/sdp_session.h"

// The methods, compared exactly as text (there is no numeric code), and the
// version text. DISCOVER is the trunk discovery request, PING a keep-alive.
extern const str sip_method_invite, sip_method_ack, sip_method_cancel, sip_method_bye,
    sip_method_prack, sip_method_update, sip_method_refer, sip_method_info,
    sip_method_message, sip_method_publish, sip_method_subscribe, sip_method_notify,
    sip_method_register, sip_method_options, sip_method_discover, sip_method_ping;
extern const str sip_version_text; // "SIP/2.0"

struct sip_header {
    str name; // as written in the message
    str value;
};

// Holds either parsed SDP sessions or texts; the printer turns sessions
// into texts.
struct body_part {
    str content_type;        // the part's full Content-Type value
    str content_id;
    str content_disposition;
    std::vector<sdp_session> sdp;
    std::vector<str> texts;
};

struct sip_message {
    bool is_request = false;
    str text;                     // what it was parsed from (received messages only)
    str body;                     // the first Content-Length bytes after the header block
    socket_address remote_address; // the peer that sent a received message
    socket_address local_address;  // where it was received
    int transport = 0;            // sip_transport_code; WebSocket counts as TRANSPORT_TLS
    str connection;               // the control side's socket reference ("udp:%d", "tcp:%d", ...)
    str received;                 // the "received" text written into the top Via
    str trunk;                    // key of the message's trunk; empty when none
    str branch;                   // ";branch=z9hG4bK-..." of the top Via, made when sent
    str method;                   // request method, "SIP/2.0" in a response
    sip_uri request_uri;
    str request_version;          // third word of a request line
    int status = 0;               // responses; 0 in requests; never negative
    str reason;
    name_addr from;
    name_addr to;
    str call_id;
    uint32_t cseq = 0;
    str cseq_method;              // how a response tells its request's method
    str expires;                  // Expires header as text
    uint32_t max_forwards = 70;   // 70 until a header sets it; 0 in a made response
    bool locally_made = false;    // made here in place of a peer's answer (a 408 on time-out)
    bool invite_branch = false;   // branch computed as for the INVITE (ACK to non-2xx, CANCEL)
    int auth_attempts = 0;        // challenges already answered for this request
    bool strict_route = false;    // next hop is the request-URI despite Route entries
    str outbound_proxy;           // URI text of the outbound proxy
    bool secure_only = false;     // may leave over a secure transport only
    str destinations;             // preset destinations, one per line, replacing DNS
    bool authenticated = false;   // sender known or trusted
    bool websocket = false;       // came over or belongs to a WebSocket connection
    int timeout = 0;              // transaction time-out in s; <= 0 means 32 s
    std::vector<str_pair> credentials; // (user, password) for challenges; the first is used
    int port_number = -1;         // call port 0..1023, -1 when none
    int domain = 0;               // domain whose log gets the lines, 0 when none
    bool logged = false;          // the "SIP Rx" line was written
    std::vector<str> via;         // one entry per hop, top first
    std::vector<name_addr> route;
    std::vector<name_addr> record_route;
    std::vector<name_addr> path;
    std::vector<name_addr> history_info;
    std::vector<name_addr> contact;
    // Every header without a field of its own. The parser puts each one in
    // front, so a parsed message lists them last first (get_header finds the
    // last occurrence); entries added later are appended.
    std::vector<sip_header> extra_headers;
    str content_type;             // Content-Type as received
    str boundary;                 // multipart boundary; the printer picks one when empty
    std::vector<body_part> body_parts;
};

// --- life cycle ------------------------------------------------------------

// Every field to its initial value: max_forwards 70, port_number -1, the rest
// empty, false or 0.
void sip_message_init(sip_message& m);
// sip_message_init, then text is set and parsed.
void sip_message_from_text(sip_message& m, const str& text);
// A new request; the CSeq method is the method when cseq_method is empty,
// the CSeq number 0 (the sender numbers it).
void make_request(sip_message& m, const str& method, const name_addr& from, const name_addr& to,
                  const str& call_id, const str& cseq_method);
// A response to request: From, To (with whatever tag it had), Call-ID, CSeq,
// connection, websocket, port number, domain, logged, Via, Record-Route,
// Path and History-Info come from the request; nothing else does.
void make_response(sip_message& m, int status, const str& reason, const sip_message& request);
void sip_message_copy(sip_message& dst, const sip_message& src);
sip_message& sip_message_assign(sip_message& dst, const sip_message& src);
// Empties the start line, addresses, headers and bodies; the transport,
// routing and flag fields and max_forwards stay.
void clear_sip_message(sip_message& m);
void sip_message_destroy(sip_message& m);
// A request without method or a response without status.
bool sip_message_is_empty(const sip_message& m);

// --- parsing ---------------------------------------------------------------

// Parses text into the fields. A folded header line joins its predecessor
// with one blank (RFC 3261 7.3.1); numbers past their type's range read as
// its maximum. A missing or non-positive Content-Length drops the body.
void parse_sip_message(sip_message& m);
// Sets text and parses it into the message.
void parse_text_into(sip_message& m, const str& text);
// Stores one header as the parser does: the typed fields and lists by name
// (compact f t i c l m v too), any other non-empty name in front of
// extra_headers. Content-Length is ignored here.
void apply_header(sip_message& m, const str& name, const str& value);
// "name: value", split at the first colon, both sides trimmed.
void add_header_line(sip_message& m, const str& line);

// Splits at commas outside quotes and angle brackets, appending one
// name_addr per non-empty trimmed piece.
void parse_name_addr_list(std::vector<name_addr>& list, const str& value);
// Appends the comma items of a Via value (quotes hide commas), trimmed,
// stopping at the first empty one.
void split_via_values(std::vector<str>& list, const str& value);
void add_via(sip_message& m, const str& value);
void add_route(sip_message& m, const str& value);
void add_record_route(sip_message& m, const str& value);
void add_path(sip_message& m, const str& value);
void add_history_info(sip_message& m, const str& value);
void add_contact(sip_message& m, const str& value);
// Replaces history_info by one entry per text.
void copy_name_addr_list(sip_message& m, const std::vector<str>& texts);

// --- headers ---------------------------------------------------------------
// Names compare ignoring ASCII case; alt_name (usually the compact form) may
// be empty.

// The value of the first extra header named either name; empty when none.
str get_header(const sip_message& m, const str& name, const str& alt_name);
str get_header(const sip_message& m, const char* name, const char* alt_name = "");
// Every match in list order: whole values, or with split the pieces cut at
// runs of separator (untrimmed; a value's walk ends at its first empty piece).
std::vector<str> get_headers(const sip_message& m, const str& name, const str& alt_name,
                             bool split, uint8_t separator);
std::vector<sip_header> get_header_records(const sip_message& m, const str& name,
                                           const str& alt_name);
// The text of a header however it is stored (typed field, list or extra
// header). Content-Length, Contact, Route, Record-Route and Via give "".
str header_value(const sip_message& m, const str& name);
// The texts of a header as a list: typed fields as one value; the URIs of
// Contact, Route, Record-Route, Path, History-Info; the Via entries; whole
// Authorization values; the comma pieces of any other header.
std::vector<str> header_values(const sip_message& m, const str& name);
// Removes every entry of either name, then appends (name, value).
void set_header(sip_message& m, const str& name, const str& alt_name, const str& value);
void set_header(sip_message& m, const str& name, const str& value);
void append_header(sip_message& m, const str& name, const str& alt_name, const str& value);
void add_header(sip_message& m, const str& name, const str& value);
void remove_header(sip_message& m, const str& name, const str& alt_name);
void set_header_values(sip_message& m, const str& name, const str& alt_name,
                       const std::vector<str>& values);
void append_header_values(sip_message& m, const str& name, const std::vector<str>& values);

// Requests: equal request-URIs, Via and Route counts, Call-ID, From and To
// tags, CSeq and method. Responses: status, CSeq, Call-ID, Via count, top
// Via branch, tags and RSeq; a response without Via is never the same and
// logs "Message without via!" (SIP, level 2).
bool same_message(const sip_message& a, const sip_message& b);

// --- bodies ----------------------------------------------------------------

// An "application/sdp" part holding a copy of the session.
void body_part_init(body_part& part, const sdp_session& session);
void body_part_from_text(body_part& part, const str& text, const str& content_type);
void body_part_copy(body_part& dst, const body_part& src);
void body_part_destroy(body_part& part);
// The media type of a Content-Type value: before the first ";", A-Z
// lowered, trimmed.
str content_type_base(const str& value);
str media_type_of(const str& value);
