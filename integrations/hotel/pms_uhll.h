// UHLL, the numbered-message protocol of the hotel link (every `uhll_type`
// but "gcpabx"). A message is a 15-character header (type 2 digits, DMM 3
// characters, "00", transaction 4 digits, sequence 4 digits) and a body of
// fields (id 3 digits, value length 3 digits, value). Every received
// message but types 45 and 46 is acknowledged by a bare type-45 header
// before it is handled. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

struct pms_connection;

// A value longer than this does not fit the 3-digit length.
constexpr int PMS_UHLL_VALUE_MAX = 999;

// The link's DMM when it has exactly 3 characters, else "orv" (logged).
str pms_uhll_header(const pms_connection& link, int type, int transaction, int sequence);
// One field; a value over 999 bytes is cut there (logged).
str pms_uhll_field(int id, const str& value);
// Takes the first field off body: false when body is empty or the length
// is negative. A value cut short gives what is there.
bool pms_uhll_take_field(str& body, int& id, str& value);
// The fields as " Label=value\r\n" for the receive log line; the password
// (182) as "***"; a cut last field is left out.
str parse_uhll_fields(const str& body);
// 1 .. 9999, then 1 again; one counter for all links.
int pms_next_transaction();
// A received frame's message.
void pms_receive_uhll(pms_connection& link, const str& message);

// The handlers of the received types, each (domain, body).
void pms_uhll_check_in(int domain, const str& body);
void pms_uhll_check_out(int domain, const str& body);
void pms_room_move(int domain, const str& body);
void pms_uhll_dnd(int domain, const str& body);
void pms_directed_message(int domain, const str& body);
void pms_guest_check_in(int domain, const str& body);
void pms_guest_check_out(int domain, const str& body);
void pms_guest_swap(int domain, const str& body);
void pms_credit_limit(int domain, const str& body);
void pms_access_level(int domain, const str& body);
void pms_language(int domain, const str& body);
void pms_station_status(int domain, const str& body);

// The value tables: the name of a number, a number outside the table
// counting as 0.
const char* pms_language_name(int value);
const char* pms_access_level_name(int value);
const char* pms_dnd_name(int value);
const char* pms_inhibit_name(int value);
const char* pms_vip_name(int value);

// Sets the counter: the next transaction is value + 1 (1 after 9999).
void pms_reset_transaction(int value);
