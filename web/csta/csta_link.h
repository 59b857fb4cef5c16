// The CSTA link: ECMA-323 XML in frames on a TCP stream, the loop that cuts
// frames from a connection's input, the session check before each request,
// the table of request names, the shared answer documents and the writing
// of answers and of the events a request caused.
//
// A frame, both ways:
//   offset 0  2 bytes  zero
//          2  2 bytes  total length of the frame, big-endian, header included
//          4  4 bytes  invoke id, echoed in the answer as it came
//          8  rest     the XML document
// Bytes 0 to 7 are the message header. Messages that answer no request
// carry the invoke id "9999".
//
// A new request is an operation of the shape below in a file of web/csta/:
// it reads its parameters with csta_params.h (one walk by lower-cased local
// name, nested ones with csta_params_nested), answers errors with
// csta_error_reply and the names of csta_names.h, and its row of the
// request table in csta_link.cpp points at it (until then the row answers
// "serviceNotSupported"). Tests feed frames through csta_stream_input on
// the fixture of csta_test_util.h.
//
// Control side, main loop, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct connection;

constexpr int CSTA_HEADER_BYTES = 8;
// The length field has 16 bits.
constexpr int CSTA_MAX_FRAME_BYTES = 65535;

// The shape every request operation has. domain and account are the
// session's (0 when none); header is the request's 8 bytes; content the
// raw inner text of the request's root. answer (empty on entry) receives
// the framed answer or stays empty; status (200) and error (empty) are
// set to 500 and the error name by operations that answer an error, for
// the SOAP carrier; the TCP link ignores them.
typedef void (*csta_operation)(int domain, int account, const str& header, const str& content,
                               int& status, str& error, str& answer);

// Consumes every complete frame of c.input in order, answers each and
// leaves an incomplete frame in the buffer. A length field below 8 logs
// "CSTA: Bad frame length %d" (CSTA 4), drops the input and closes the
// connection. The connection may be gone when this returns.
void csta_stream_input(connection& c);

// The frame of invoke_id (four characters) and xml. A message that would
// not fit the length field is not framed: empty, with "CSTA: Message of
// %d bytes too long" (CSTA 4).
str csta_frame_message(const str& invoke_id, const str& xml);
// The error document for an error name (four CR LF lines, no final line
// end) and the generic positive response for a response element name.
str csta_error_code_xml(const str& error);
str csta_response_xml(const str& element);
// The framed error document with the invoke id of header (bytes 4 to 7).
str csta_error_reply(const str& header, const str& error);
// The invoke id of a message header (bytes 4 to 7; shorter headers give
// what there is).
str csta_invoke_id(const str& header);

// The first entry of setting csta_trusted_ip ("user@domain:address ...")
// whose address part (between the first and second ":") matches the peer
// (raw 4 or 16 bytes; an IPv4-mapped IPv6 address counts as its IPv4
// form): true with its user and domain.
bool csta_client_by_address(const str& address, str& user, str& domain);

// Answers "serviceNotSupported" (status 500).
void csta_unsupported_request(int domain, int account, const str& header, const str& content,
                              int& status, str& error, str& answer);

// Writes a frame on the connection and logs "Send %d bytes" (CSTA 8) with
// its XML attached.
void csta_send_logged(connection& c, const str& frame);
