// Notices to the operating system's logger: start-up, administrator
// logins and password changes, configuration restores and update requests.
//
// The records go straight to the logger's datagram socket in the form of
// RFC 3164: "<29>Mmm dd hh:mm:ss PBX[pid]: PBX: text" (facility daemon,
// priority notice, the host's local time). Any thread: one mutex guards
// the socket. A logger that is not there loses the record, silently, as
// the C library's syslog does.
#pragma once
#include "core/str.h"

// Where the records go: "/dev/log". Tests aim it at a socket of their own
// before the first record.
extern const char* system_log_path;

// Sets the identity "PBX" and the process id of the records and drops a
// socket opened before (a fork's child calls it again). Start-up, early.
void open_system_log();
// One notice "PBX: <text>"; the text is never read as a format.
void syslog_message(const str& text);
// The record syslog_message sends, for the time (s since 1970, local time
// of the host) and process id given.
str system_log_record(const str& text, int64_t time, int pid);
