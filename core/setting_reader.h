// How core/ and runtime/ reach the system settings, which live above them:
// config_install() points the first two at the control side's reader and
// writer, media_install() the third at the server side's copy. Until then
// every setting reads as empty and writes are dropped.
#pragma once

struct str;

extern str (*setting_reader)(int index);
extern void (*setting_writer)(int index, const str& value, bool save);
extern str (*srv_setting_reader)(int index);

// The value of setting index (core/setting_names.h), empty while no reader
// is installed or for a number out of range.
str read_setting(int index);
// The server side's copy of it; empty while no reader is installed.
str srv_read_setting(int index);
// False when no writer is installed: the value is dropped.
bool write_setting(int index, const str& value, bool save);
// The number of a setting by name, without case; SETTING_COUNT when no
// setting has that name.
int setting_index_by_name(const str& name);
