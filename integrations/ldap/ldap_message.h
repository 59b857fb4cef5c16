// The directory's LDAP v3 message layer (RFC 4511): the subset of BER it
// reads and writes, the cutting of whole LDAPMessages out of a connection's
// input, the dispatch by operation, the response envelope, and the escaping
// of the name value that makes an entry's DN (RFC 4514 2.4).
//
// BER as read here: one tag byte (no multi-byte tag numbers), then a short
// length below 0x80, or 0x80 | n followed by n (0..7) length bytes, most
// significant first, of which only the last four count; 0x80 alone reads as
// length 0. The writer uses the shortest of 1, 0x81 n, 0x82 n n and
// 0x84 n n n n, never the indefinite form.
//
// Control side, main thread, under ctrl_run_mutex. Log lines go to category
// LDAP, globally and to the connection's domain once a bind has set it.
#pragma once
#include <cstdint>
#include "core/str.h"

struct connection;

// One LDAPMessage may be this long, header included. A peer that announces
// more is logged and its connection closed: nothing else bounds what the
// layer would wait for, and an unbound peer could make it hold gigabytes.
constexpr int LDAP_MESSAGE_MAX_BYTES = 65536;

// Result codes this server sends.
enum ldap_result_code {
    LDAP_SUCCESS = 0,
    LDAP_OPERATIONS_ERROR = 1,             // a refused bind, an unknown extended request
    LDAP_INSUFFICIENT_ACCESS_RIGHTS = 50,  // a search before any bind
};

// Handles every complete message at the front of c.input in arrival order
// and leaves a partial one there. Stops after an unbind (the input is
// emptied and the connection closes once its output is gone) and after an
// oversized message (the same). Entry of the connection layer for protocol
// LDAP.
void ldap_on_input(connection& c);

// Takes the element at the front of buffer: its tag byte and its content
// (a view of buffer). False, with buffer and the outputs untouched, while
// the buffer holds less than the whole element (fewer than two bytes, or a
// length beyond the bytes there).
bool ber_read_element(str& buffer, int& tag, str& content);
// The whole size (header and content) of the element at the front of
// buffer; -1 while its header is incomplete.
int64_t ber_element_size(const str& buffer);
// The element in the writer's form above.
str ber_encode_element(int tag, const str& content);
// The same, appended to out.
void ber_append_element(str& out, int tag, const str& content);
// Only the tag and length bytes of an element whose content of that length
// the caller appends next.
void ber_append_header(str& out, int tag, int64_t length);

// Appends SEQUENCE { INTEGER message_id (its raw bytes, as the request
// carried them), [tag] content } to out.
void ldap_append_response(str& out, const str& message_id, int tag, const str& content);
// The content of a response that carries a result: ENUMERATED code (one
// byte), an empty matchedDN and the diagnostic message.
str ldap_result_content(int code, const str& message);
// ldap_append_response of one result, sent on c.
void ldap_send_result(connection& c, const str& message_id, int tag, int code, const str& message);

// The value escaped for a DN: unchanged unless it starts with a blank or
// "#", ends with a blank, or holds one of " + , ; < > \ or NUL; then a
// backslash goes before a leading blank or "#", a trailing blank, and every
// " + , ; < = > \ (so a lone "=" needs nothing, but "a=b,c" escapes both).
str dn_value_escape(const str& value);
// Without a backslash the text itself; otherwise every backslash is dropped
// and the byte after it taken literally, a backslash at the very end kept.
str dn_value_unescape_if_needed(const str& text);
