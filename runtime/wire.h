// Writing and reading the messages between the two sides by their tables
// (runtime/wire_schema.h): one encoder that every sender posts through, one
// decoder that every handler reads its fields with. The record form itself
// is runtime/record.h's.
//
// Bounds and logging, the same for both directions: a value too long for a
// record, or a message too long as a whole, refuses the whole message; one
// line names the message's type, its table's name and its size, never a
// value (some commands carry passwords). Reading never fails: unknown field
// codes are skipped, a record cut short gives the bytes that are there, a
// missing field reads as empty text, and so does a code the table lacks
// (one reader may serve two tables sharing their codes).
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>
#include "core/str.h"

struct socket_address;
struct str_pair;

// When a field is written.
enum wire_rule : uint8_t {
    WIRE_ALWAYS,    // written, empty or not
    WIRE_NOT_EMPTY, // left out when the value is empty
    WIRE_FLAG,      // written as "true" when the value is "true", else left out
    WIRE_RECORDS,   // the value is finished records of this code (wire_each,
                    // wire_pairs), appended as they are; read as a list
};

enum wire_direction : uint8_t {
    WIRE_COMMAND, // control side to server side (pbxsrv_post)
    WIRE_MESSAGE, // server side to control side (out_post)
    WIRE_NESTED,  // the records inside one field's value
};

struct wire_form;

struct wire_field {
    uint8_t code;
    wire_rule rule;
    const char* source;      // what the value is
    const wire_form* nested; // the table of the records inside the value, or null
};

struct wire_form {
    uint8_t type;             // the outer record's type; 0 for a nested table
    wire_direction direction;
    uint16_t id;              // the type, or 256 and up for a nested table
    const char* name;         // the handler on the receiving side
    const wire_field* fields;
    int field_count;
    const uint8_t* slot_of;   // 256 entries: the field's index by code, WIRE_NO_SLOT for none
};

constexpr uint8_t WIRE_NO_SLOT = 255;
constexpr int WIRE_MAX_FIELDS = 64;

// --- writing ------------------------------------------------------------------

// The message's record from values[i] for fields[i] (the counts must
// agree); for a nested table only the run of its fields. Empty, with the
// line logged, when it does not fit a record.
str wire_encode(const wire_form& form, std::initializer_list<str> values);
str wire_encode_values(const wire_form& form, const str* values, int count);

// A value for one field by its code, for a sender that writes only some of
// its message's fields; the fields it does not name are empty.
struct wire_value {
    int code;
    str value;
};
str wire_encode_some(const wire_form& form, std::initializer_list<wire_value> values);

// wire_encode, then pbxsrv_post for a command or out_post for a message.
// False, with nothing posted, when it did not fit.
bool wire_post(const wire_form& form, std::initializer_list<str> values);
bool wire_post_values(const wire_form& form, const str* values, int count);
bool wire_post_some(const wire_form& form, std::initializer_list<wire_value> values);

// Value helpers.
str wire_bool(bool on);          // "true" or "false"
str wire_decimal(int64_t value);
str wire_positive(int64_t value); // the decimal text above 0, else empty
// The nested records of an address (wire_socket_address): host, port.
str wire_address(const socket_address& address);
// WIRE_RECORDS values: one record of code per item, in order; a pair of
// records (first, second) per entry. An item too long for a record makes
// the run too long for one, so the encoder refuses the whole message.
str wire_each(int code, const std::vector<str>& items);
str wire_pairs(int first_code, int second_code, const std::vector<str_pair>& pairs);

// --- reading ------------------------------------------------------------------

// One message's fields by its table: the last occurrence of each code.
// Holds a view of the value, not a copy; fill with wire_decode.
struct wire_fields {
    const wire_form* form = nullptr;
    str value;
    uint64_t present = 0;
    int32_t start[WIRE_MAX_FIELDS];
    int32_t length[WIRE_MAX_FIELDS];
};

void wire_decode(const wire_form& form, const str& value, wire_fields& out);

bool wire_has(const wire_fields& f, int code);
// The last value of the code; empty when missing.
str wire_text(const wire_fields& f, int code);
// to_int of the last value, or fallback when the code is missing.
int wire_number(const wire_fields& f, int code, int fallback);
uint32_t wire_unsigned(const wire_fields& f, int code); // 0 when missing
bool wire_true(const wire_fields& f, int code);         // exactly "true"
bool wire_true_nocase(const wire_fields& f, int code);  // "true" in any letter case
// Every value of the code, in order (a repeated field).
std::vector<str> wire_list(const wire_fields& f, int code);
// The pairs of two repeated fields in the order written (wire_pairs): each
// first opens a pair, a second completes the open one, or makes a pair
// with an empty first when none is open.
std::vector<str_pair> wire_pair_list(const wire_fields& f, int first_code, int second_code);
// The address nested in the field (empty host, port 0 when missing).
void wire_read_address(const wire_fields& f, int code, socket_address& out);

// Tests: while set, every getter marks the field it asked for, bit i for
// fields[i], in reads[form.id] (an array of WIRE_FORM_IDS).
void wire_note_reads(uint64_t* reads);
