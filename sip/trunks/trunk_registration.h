// The parts of trunk registration that the keep-alive, the commands and the
// tests reach besides trunk_services.h. Server side, under srv_run_mutex.
#pragma once
#include "core/str.h"
#include "crypto/digest_auth.h"
#include "sip/message/name_addr.h"

struct srv_trunk;
struct sip_message;

// A Call-ID of 8 characters and "@pbx", a decimal From tag and the 8-hex
// line tag, entered in the indexes and the dialog-ID table; once per trunk.
void ensure_registration_identity(srv_trunk& trunk);
// The From/To address of the trunk's registration (no tag).
name_addr trunk_identity_address(const srv_trunk& trunk);
void check_firewall_option(srv_trunk& trunk, const sip_message& response);
// The refresh timer's callback: a registration over the known flow, else a
// discovery first.
void refresh_procedure(const str& key);
bool is_stream_transport(int transport);
// Seconds before the next attempt after that many failures in a row: 60
// three times, then doubling up to an hour.
int registration_retry_delay(int failures_in_a_row);
// The keep-alive timer's callback.
void send_keep_alive(const str& key);
// The bytes of one keep-alive: kind 2 a classic STUN Binding request with
// CHANGE-REQUEST 0 (28 bytes), 3 CR LF, else four zero bytes.
str keep_alive_payload(int kind);
// Where a trunk registration's remembered challenge goes (the digest
// layer's hook).
void remember_trunk_challenge(const str& call_id, const digest_answer_state& state);
