// The History-Info of a call (RFC 7044): the entries of the incoming
// request plus one for its request URI, kept in the caller leg's "history"
// column, and one more per outgoing trunk target. An entry is the printed
// name-address "<uri>;index=N" with no display name; N is dotted, each
// new entry nested under the list's last one. The stored form joins the
// entries with single blanks, so the printed entries carry none (a Reason
// URI header is percent-encoded when printed). Control side, under
// ctrl_run_mutex.
#pragma once
#include <vector>
#include "core/str.h"

struct sip_uri;

// The stored form of the list.
str history_info_text(const std::vector<str>& list);
// The list becomes the entries of the stored text (empty words skipped).
void history_info_split(const str& text, std::vector<str>& list);
// The entry for the URI with sub-index n: index "n" for an empty list or
// a last entry without "index", else the last index, ".", n. A reason
// that is not empty rides on the URI as its "Reason" header.
str history_info_entry(const std::vector<str>& list, const str& uri, int n, const str& reason);
void history_info_append(std::vector<str>& list, const str& uri, int n, const str& reason);
// Appends sub-index 1 for the request URI unless the list already ends
// with an entry naming that URI.
void history_info_add_request_uri(std::vector<str>& list, const sip_uri& request_uri);
// The caller leg's ("leg") stored entries plus one for the target, whose
// sub-index is the call object's "history" counter after raising it by 1.
// A missing call gives the target's entry on an empty list.
void history_info_add_target(int call, const str& target, const str& reason, std::vector<str>& list);
// True when the two URIs are not equal by the SIP URI comparison.
bool sip_uri_differs(const str& a, const str& b);
