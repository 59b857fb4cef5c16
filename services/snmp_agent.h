// The SNMP version 1 agent: GetRequest only, answered with a GetResponse
// of INTEGER values from a fixed table under 1.3.6.1.4.1.E.1 (E is
// SNMP_ENTERPRISE). Lengths are read and written in the short form and,
// where they pass 127, the long form of one or two bytes (X.690 8.1.3),
// so a request for many values (snmpget of every id) gets a well-formed
// answer. Only trusted
// sources (snmp_trusted_ip; empty trusts nobody) with the configured
// community are answered. Control side, main loop (ctrl_run_mutex).
#pragma once
#include <cstdint>
#include "core/str.h"

struct socket_address;
struct udp_socket;

// The private enterprise number under which the values live.
constexpr uint32_t SNMP_ENTERPRISE = 61379;
// Highest value id; 14 and 15 take a trunk id after it.
constexpr int SNMP_MAX_ID = 19;

// One datagram of an SNMP socket; the answer goes back through it.
void snmp_on_packet(udp_socket& socket, const str& packet, const socket_address& source);
// The answer to a datagram, or false (with its log line) when it is
// dropped. The part of snmp_on_packet that does not send.
bool snmp_build_response(const str& packet, const socket_address& source, str& response);
// Appends the binding of one requested OID element (tag, length,
// content) to bindings. True when answered, also for id 0 (which adds
// nothing); false for an unknown identifier.
bool snmp_get_value(const str& oid_element, str& bindings);
// The minimal two's-complement content bytes of an INTEGER, 1 to 4.
str snmp_int_bytes(int32_t value);
// Appends SEQUENCE { oid_element, INTEGER value }.
void snmp_append_varbind(str& bindings, const str& oid_element, int32_t value);
// Reads one base-128 sub-identifier off the front of content; 0 when the
// content is empty.
uint32_t snmp_read_subid(str& content);
// A BER length: one byte up to 127, else 0x81 n or 0x82 n n.
void snmp_append_length(str& out, int length);
// One warning line when the community is the built-in default while
// sources are trusted. After the settings are loaded.
void snmp_check_community();
