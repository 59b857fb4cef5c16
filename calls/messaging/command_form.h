// The declarative form of a server command: per field its code, where its
// value comes from and when it is written. Every sender posts through one
// such table, so the tests read the same tables the senders write by.
#pragma once
#include <initializer_list>
#include <vector>
#include "core/str.h"

struct socket_address;
struct str_pair;

enum field_when {
    FIELD_ALWAYS,    // written, empty or not
    FIELD_NOT_EMPTY, // left out when the value is empty
    FIELD_SET,       // written as "true" when the value is "true", else left out
    FIELD_RECORDS,   // the value is finished field records (a repeated code, pairs), appended as is
};

struct command_field {
    int code;           // meaningful only within its command
    field_when when;
    const char* source; // what the value is
};

struct command_form {
    int code;           // the outer record's type
    const char* sender; // the post_ function that writes it
    const command_field* fields;
    int field_count;
};

template <int N>
constexpr command_form command_form_of(int code, const char* sender, const command_field (&fields)[N])
{
    return command_form{ code, sender, fields, N };
}

// The command's record built from values[i] for fields[i] (the counts must
// agree). Empty when a value or the whole command is too long for a record:
// then one line is logged naming the command and its size, never a value
// (some commands carry passwords).
str command_encode(const command_form& form, std::initializer_list<str> values);
// The same with the values in an array of count.
str command_encode_values(const command_form& form, const str* values, int count);
// command_encode, then pbxsrv_post. False, with nothing posted, when it did
// not fit.
bool command_post(const command_form& form, std::initializer_list<str> values);
bool command_post_values(const command_form& form, const str* values, int count);

// Value helpers.
str command_flag(bool on); // "true" or "false"
str command_int(int64_t value);
// Nested records: 4 the raw address bytes, 101 the port.
str command_address(const socket_address& address);

// FIELD_RECORDS values: one record of code per item, in order; a pair of
// records (first, second) per entry.
str command_each(int code, const std::vector<str>& items);
str command_pairs(int first_code, int second_code, const std::vector<str_pair>& pairs);
