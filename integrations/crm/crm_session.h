// The CRM state of one account: its CRM settings, the last login (session
// id, CRM user id, instance URL) and the call being reported. The CRM
// exchange is a chain of HTTP requests; before each request the record is
// stored in crm_sessions under "domain:account", the key travels as the
// request's tag and the reply fetches a copy by it, going on only when the
// copy is valid. Records are never removed nor persisted. Control side,
// under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include <map>
#include "core/str.h"

// The marker of a record filled by a login.
constexpr uint32_t CRM_SESSION_VALID = 123456;

struct crm_session {
    str domain;           // domain id in decimal
    str account;          // account id in decimal
    str user;             // "crm_username"
    str password;         // "crm_password"
    str address;          // "crm_address": base URL of the service
    str session_id;       // from the last login
    str user_id;          // the CRM's id of the user (REST kind only)
    str number;           // the other party; also the name of the logged call
    str description;
    str direction;        // "Inbound" or "Outbound"
    str duration;         // milliseconds, decimal
    str call_id;          // the call record created in the CRM
    str crm_account_id;   // carried along, never filled
    str contact_id;       // the contact matched by the number
    str cmc;              // client matter code, carried along
    str type;             // "sf" Salesforce, anything else the REST kind
    str instance_url;     // Salesforce: "https://" + host of the login's server URL
    uint32_t marker = 0;  // CRM_SESSION_VALID when in use
    uint8_t final = 0;    // 1: the call has ended, duration is final
};

// Every text empty, marker 0, final 0.
void crm_session_init(crm_session& s);
void crm_session_copy(crm_session& dst, const crm_session& src);
crm_session& crm_session_assign(crm_session& dst, const crm_session& src);
void crm_session_destroy(crm_session& s);
bool crm_session_valid(const crm_session& s);

// "domain:account" of the record.
str crm_session_key(const crm_session& s);

// The records by key. Ordered: no operation depends on it.
extern std::map<str, crm_session> crm_sessions;

// Stores a copy under its key, replacing any record there; returns the key.
// Asserts ctrl_run_mutex ("update_object").
str crm_update_object(const crm_session& s);
// A copy of the record under key; an empty, invalid one when none. Asserts
// ctrl_run_mutex ("get_crm_object").
crm_session get_crm_object(const str& key);
