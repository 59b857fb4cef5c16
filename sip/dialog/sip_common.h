// Small pieces the whole server side shares: the User-Agent text, the
// transport codes, the host:port record and two header setters. No state.
#pragma once
#include <cstdint>
#include "core/str.h"

struct sip_message;
struct call_port;

// Transport codes carried by messages, trunks and registrations. WebSocket
// and anything unknown count as none.
enum sip_transport_code {
    TRANSPORT_NONE = 0,
    TRANSPORT_UDP = 1,
    TRANSPORT_TCP = 2,
    TRANSPORT_TLS = 3,
};

// The User-Agent and Server value: "Orvik-PBX/<version>" while setting 233
// is empty, else "<setting>/<version>". Reads the server's settings copy.
str user_agent_string();

// "udp", "tcp", "tls" in any case give 1..3; every other text 0.
int transport_code(const str& text);
// 1..3 give "udp", "tcp", "tls"; anything else the empty text.
str transport_name(int code);
inline bool transport_is_set(int code) { return code != TRANSPORT_NONE; }
inline bool transport_equals(int a, int b) { return a == b; }
inline bool transport_is_udp(int code) { return code == TRANSPORT_UDP; }

// A host (name, address text or raw address) and a port; unset while the
// host is empty or the port 0.
struct host_port {
    str host;
    int32_t port = 0;
};
bool address_is_unset(const host_port& a);
void address_clear(host_port& a);

// Replaces the value of the first extra header of that name (ASCII case
// ignored) in place, or appends the header when there is none.
void put_header(sip_message& m, const str& name, const str& value);

// A request without method or a response without status: the free test of
// the call leg's message slots.
bool sip_message_is_unset(const sip_message& m);

// The audio stream slot (0 or 1) fed by (source port, kind); -1 when
// neither is.
int find_stream_slot(const call_port& p, int source_port, int kind);
// Empties the ring of the slot fed by (source, kind); nothing when none is.
void set_stream_slot(call_port& p, int source_port, int kind);
