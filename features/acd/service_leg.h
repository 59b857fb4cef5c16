// What the per-call service records (agent group, attendant, alert, IVR
// node) share: each event builds a record from the call object's working
// columns "is", "if", "i1" ... "i7", one handler works on it, and destroying
// it writes the changed columns back and commits the row once. A record
// whose `call` is 0 (it handed the call on) or whose row is gone writes
// nothing. Control side, under ctrl_run_mutex.
#pragma once
#include "core/str.h"

// Commits the call object's row after a record set its columns: the table
// store's write_row with change handling. Tests count through it.
extern void (*service_leg_commit)(int call);
void service_leg_commit_row(int call);

struct table_column;
// Writes each of the n working columns whose value differs from the one
// read (loaded[i]) and commits the row once when any changed; nothing for
// call 0 or a removed row.
void service_leg_write_back(int call, const table_column* const* columns, const str* const* working,
                            const str* loaded, int n);

// Word n (0 first) of a text whose words are separated by runs of blanks,
// leading blanks skipped; empty past the last word. Shares the bytes.
str service_leg_word(const str& text, int n);
// The byte span of word n; false past the last word.
bool service_leg_word_span(const str& text, int n, int& start, int& length);
// Word n read as to_int reads a text ("+" then "-" allowed, digits up to
// the first other byte, 0 without digits), without building the word.
int service_leg_word_int(const str& text, int n);
