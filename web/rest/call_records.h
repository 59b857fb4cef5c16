// Call records over REST: /rest/<scope>/cdrs (rest_cdrs) counts, lists,
// fetches and deletes the rows of "cdr"; /rest/system/cdr/<selector>
// (rest_system_cdr) counts all of them or lists a window of the newest.
// The handlers are declared in web/rest/rest_handlers.h; control side,
// under ctrl_run_mutex.
//
// Who may: the system administrator; a domain administrator whose session
// is bound to the path's domain (credentials without a session are not
// enough, as for the recordings); an extension reading its own path with
// a session of its own and "all_cdr" exactly "true" (then it sees the
// whole domain). A DELETE removes the capture file "p" only when it lies
// in the capture folder ("pcap/") or a media folder (media_path_ok), and
// leaves the leg rows.
//
// Object of one record: {"id","call_id",["domain",]"from","to","start",
// "connect","end","rating","cmc","pcap","extensions","trunks"}; the list
// elements are bare numbers when is_number holds, else strings. The
// system window's objects have "domain" and no "cmc".
#pragma once
#include "core/resultset.h"
#include "core/str.h"

// The rows of "cdr" of the domain (every row for 0) between the two day
// keys, by "y" (web/rest/record_lists.h for empty and bad bounds).
void select_cdrs(resultset& set, int domain, const str& start, const str& end);
// The account (0: any) took part as an extension leg ("cdre" u), and the
// text (empty: any) is part of "f" or "t".
bool cdr_matches_filter(int row, int account, const str& text);
void cdrs_json(str& out, int row, bool with_domain);
// Whether a file named by a record row may be removed: empty, or a relative
// path in the capture folder or a media folder.
bool record_file_removable(const str& path);
