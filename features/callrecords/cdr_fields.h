// The text forms of a leg's call record: the CDR format string sent to a
// collector over TCP, the CDR file line with its header, the file-name
// template, and the small field formatters the other record outputs share.
// Control side, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include "core/str.h"

struct leg_cdr;

// Right-aligned in width: blanks in front, then only the last width
// characters kept (a longer value loses its head). Width 0: unchanged.
str pad_cdr_field(const str& value, int width);
// The URI's user part (with "@" and the lower-case host when asked); the
// domain's "anonymous" text when the party or its user part is empty.
str cdr_party_text(int domain, const str& name_address, bool with_host);
// 14 digits YYYYMMDDhhmmss of the local time in the zone
// (compact_local_time).
str cdr_time_compact(int64_t seconds, const str& zone);
// "YYYY-MM-DD hh:mm:ss"; empty for seconds 0.
str cdr_date_time(int64_t seconds, const str& zone);
// "YYYYMMDD" of the time text in the account's zone (the extension's,
// else its domain's).
str cdr_start_date(int account, const str& time);
// MOS x 10 of a voice-quality report (RFC 6035): the MOSCQ of the local
// and remote sections, x.y read as 10x + y, usable from 10 to 50; both
// usable give (l + r + 1) / 2, one gives itself, none 127.
int quality_report(const str& report);

// The format string with its variables ("$", width, letter or "(name)")
// replaced. CR and LF of the values become blanks.
str expand_cdr_format(const str& format, const leg_cdr& v);
// The file-name template with $c (cdr), $m (domain name), $d (date) and
// $h (hour) of now in the zone; "$$" is "$", other letters give nothing.
str expand_cdr_file_name(const str& name_template, const str& domain_id, const str& zone);
// The CDR file line with its CR LF; empty for domain 0. A field holding
// the separator or a quote is quoted with quotes doubled; CR and LF of
// values become blanks.
str cdr_text_line(const leg_cdr& v);

// Target "cdr" and its kin: entry is the whole "scheme:host:port:format"
// text. Sends the line and CR LF over the plain TCP client.
void send_cdr_format_line(const str& entry, const leg_cdr& v);
// Target "file" and its kin: rest is the text after the scheme and its
// leading '/'. No name may climb out with ".."; a domain's entry
// (domain_entry) may not name an absolute path either (absolute_entry: its
// text began with '/' before they were taken off).
void write_cdr_file_line(const str& rest, const leg_cdr& v, bool domain_entry, bool absolute_entry);
