// /rest/<scope>/recs: the call recordings, their access log and the
// deletion report.
#include "web/rest/recordings.h"

#include <map>

#include "calls/control/dialling.h"
#include "calls/web_services.h"
#include "config/accounts.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "core/timezone.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "runtime/tcp.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/rest/call_records.h"
#include "web/rest/file_ranges.h"
#include "web/rest/record_lists.h"
#include "web/rest/rest_clock.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_handlers.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_reply.h"
#include "web/server/http_sessions.h"
#include "web/server/web_log.h"

namespace {

// Without an installed hook nobody has the permission, so extensions fall back to their own
// recordings.
bool has_playrec(int account, int group)
{
    if (dial_service_hooks.has_call_permission == nullptr)
        return false;
    return dial_service_hooks.has_call_permission(account, group, S("playrec"), false);
}

// Id columns hold decimal text, so the number is converted before the lookup.
resultset rows_of(const table_column& column, int id)
{
    return paged_find_rows(recs, column.name, str_from_int(id));
}

void intersect(resultset& set, const resultset& with) { resultset_assign(set, resultset_intersection(set, with)); }

// The longest tail of the name made of printable ASCII other than '\',
// '/' and '"': the download name.
str download_name(const str& file)
{
    // Walks back from the end and stops after the first byte that does not qualify:
    // "recordings/r1.wav" stops at the slash with at = 11 and gives "r1.wav". A name whose last
    // byte does not qualify gives an empty string, and the caller then sends the file without a
    // name.
    int n = string_length(file);
    int at = n;
    while (at > 0) {
        uint8_t ch = string_char_at(file, at - 1);
        // The name ends up inside the quotes of a Content-Disposition header, where a quote or a
        // control character would break the header.
        if (ch < 32 || ch > 126 || ch == '\\' || ch == '/' || ch == '"')
            break;
        at--;
    }
    return substr_from(file, at);
}

// Where each top-level element of a JSON array text begins and ends
// (bytes), or false when the text is no array of whole elements.
bool array_elements(const str& text, std::vector<std::pair<int, int>>& out)
{
    // Pairs are half-open: [{"a":1},2] has 11 bytes and gives (1,8) and (9,10). Pairs are added as
    // commas are met, so out may already hold some when the result is false and must not be used
    // then.
    int n = string_length(text);
    if (n < 2 || string_char_at(text, 0) != '[' || string_char_at(text, n - 1) != ']')
        return false;
    int depth = 0, start = 1;
    bool in_string = false, any = false;
    for (int i = 1; i < n - 1; i++) {
        uint8_t ch = string_char_at(text, i);
        if (in_string) {
            // The byte after a backslash is skipped, so an escaped quote does not end the string.
            // If the skip passes the last inner byte, in_string stays true and the text is refused
            // below.
            if (ch == '\\')
                i++;
            else if (ch == '"')
                in_string = false;
            continue;
        }
        // Stays false when there are only blanks between the brackets, so "[ ]" counts as an array
        // of no elements rather than one blank element.
        any = any || (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n');
        if (ch == '"')
            in_string = true;
        else if (ch == '[' || ch == '{')
            depth++;
        else if (ch == ']' || ch == '}')
            depth--;
        else if (ch == ',' && depth == 0) {
            // Only a comma outside nested brackets ends an element; the one in {"b":[1,2]} is met
            // at depth 2.
            out.emplace_back(start, i);
            start = i + 1;
        }
        // Refuses text that closes its outer bracket early, such as "[1],[2]", although it begins
        // and ends with the right characters.
        if (depth < 0)
            return false;
    }
    if (in_string || depth != 0)
        return false;
    // The last element has no comma after it, so it is closed here at the final bracket.
    if (any)
        out.emplace_back(start, n - 1);
    return true;
}

str client_address(connection& c) { return format_ip_address(tcp_peer_address(c.tcp).address, true); }

str user_agent(connection& c)
{
    static const str name = S("User-Agent");
    return header_block_value(c.request_headers, name, ':', blank_chars);
}

// A request can arrive without a session, so its existence is checked before the lookup; the
// access log then shows an empty user.
str login_name(connection& c)
{
    if (!http_session_exists(c))
        return str();
    return session_variable(find_http_session(c), S("login_name"));
}

// Stored times may carry a fraction: "1704067200.250" gives "1704067200".
str seconds_text(const str& t) { return field(t, 0, '.'); }

} // namespace

// Works on the text alone and never decodes the old entries, so those that stay are copied byte
// for byte. Old text that is not an array leaves the result as just the new entry in brackets.
str append_access_entry(const str& old, const str& entry)
{
    std::vector<std::pair<int, int>> items;
    str out = S("[");
    // Three bytes, as in "[1]", is the shortest array with an element in it.
    if (string_length(old) >= 3 && array_elements(old, items)) {
        // The newest RECORDING_LOG_MAX - 1 old entries stay.
        size_t keep_from = items.size() >= RECORDING_LOG_MAX ? items.size() - (RECORDING_LOG_MAX - 1) : 0;
        // With 1000 old items keep_from is 1, so 999 stay and the new entry makes 1000. With no
        // items the test is 0 < 0, which avoids a comma in front of the first entry.
        if (keep_from < items.size()) {
            // One copy takes all kept items with their commas, up to but not including the closing
            // bracket: for "[1,2]" from position 1 the length is 5 - 1 - 1 = 3.
            append(out, substr(old, items[keep_from].first, string_length(old) - 1 - items[keep_from].first));
            append_char(out, ',');
        }
    }
    append(out, entry);
    append_char(out, ']');
    return out;
}

// Works in three stages: the rows of the domain and account, then what the viewer may see, then
// the days. The later stages only take rows away, so nothing outside the first selection can come
// back. Callers hand in an empty set.
void filter_recordings(resultset& set, int domain, int viewer, int account, const str& start, const str& end)
{
    str domain_text = str_from_int(domain);
    if (domain != 0) {
        if (account == 0)
            paged_collect_rows(recs, recs_d.name, domain_text, set);
        else
            paged_collect_rows2(recs, recs_d.name, domain_text, is_extension(account) ? recs_e.name : recs_a.name,
                                str_from_int(account), set);
    } else if (account == 0) {
        paged_all_rows(recs, set);
    } else {
        resultset_assign(set, rows_of(is_extension(account) ? recs_e : recs_a, account));
    }
    if (viewer != 0) {
        if (is_extension(viewer)) {
            str all = get_account_setting(viewer, S("all_recs"));
            if (!equals_cstr(all, "true") && !equals_cstr(all, "play")) {
                // Starts from the viewer's own recordings and adds those of each permitted group.
                // Every part is intersected with set first, otherwise rows of another domain or
                // another requested account would slip back in.
                resultset visible = resultset_intersection(rows_of(recs_e, viewer), set);
                resultset accounts = find_rows(users, users_domain.name, domain_text);
                for (int32_t g : accounts) {
                    // Only accounts that are no extensions are asked about, so this permission
                    // never opens another extension's own recordings.
                    if (is_extension(g) || !has_playrec(viewer, g))
                        continue;
                    resultset theirs = resultset_intersection(rows_of(recs_a, g), set);
                    resultset_insert_all(visible, theirs);
                }
                resultset_assign(set, visible);
            }
        } else {
            // A viewer that is no extension, such as an agent group, sees the rows that carry it
            // in "a".
            intersect(set, rows_of(recs_a, viewer));
        }
    }
    if (string_is_empty(start) && string_is_empty(end))
        return;
    // The day filter is given the first and last row of the whole domain, or of the table for
    // domain 0, not those of the narrowed set.
    int first = domain != 0 ? paged_first_match(recs, recs_d.name, domain_text) : paged_first(recs);
    int last = domain != 0 ? paged_last_match(recs, recs_d.name, domain_text) : paged_last(recs);
    filter_by_days(recs, recs_r.name, first, last, start, end, set);
}

// Looks in the caller and callee texts only. An empty search accepts every row, so callers need no
// case of their own for it.
bool recording_matches_text(int row, const str& text)
{
    if (string_is_empty(text))
        return true;
    return find(paged_get(recs, row, recs_F.name), text) >= 0 || find(paged_get(recs, row, recs_T.name), text) >= 0;
}

void recordings_json(std::vector<str>& list, int domain, int row)
{
    // A column missing from the row reads as an empty string, because operator[] creates the
    // entry.
    std::map<str, str> v;
    paged_get_row(recs, row, v);
    str out = S("{\"file\":");
    append(out, str_from_int(row));
    rest_append_member(out, "from", v[recs_F.name]);
    rest_append_member(out, "to", v[recs_T.name]);
    if (domain == 0)
        rest_append_member(out, "domain", domain_name(to_int(v[recs_d.name])));
    rest_append_member(out, "agent", account_name(to_int(v[recs_e.name])));
    rest_append_member(out, "group", account_name(to_int(v[recs_a.name])));
    rest_append_member(out, "status", v[recs_s.name]);
    rest_append_member(out, "notes", v[recs_n.name]);
    rest_append_member(out, "log", v[recs_l.name]);
    rest_append_member(out, "time", v[recs_t.name]);
    // The duration goes out as a bare number like "file", while "time" stays a string and so keeps
    // its fraction.
    append_cstr(out, ",\"duration\":");
    append(out, str_from_int(to_int(v[recs_D.name])));
    append_char(out, '}');
    list.push_back(out);
}

void log_recording_access(int row, const str& user, const str& device, const str& address)
{
    // Stops here so that a stale number cannot make an entry for a row that is gone.
    if (!paged_row_exists(recs, row))
        return;
    str entry;
    // %j writes a value quoted and escaped, so a User-Agent containing quotes cannot break the
    // array. The clock gives milliseconds and the entry keeps seconds: 1600000005000 becomes
    // 1600000005.
    str_format4(entry, "{\"time\":%s,\"user\":%j,\"device\":%j,\"adr\":%j}",
                format_arg_string(str_from_long(static_cast<int64_t>(rest_now_ms() / 1000))),
                format_arg_string(user), format_arg_string(device), format_arg_string(address));
    paged_set(recs, row, recs_l.name, append_access_entry(paged_get(recs, row, recs_l.name), entry), true);
}

str recording_report_text(int row, const str& user, const str& device, const str& address)
{
    std::map<str, str> v;
    paged_get_row(recs, row, v);
    int domain = to_int(v[recs_d.name]);
    int64_t start = static_cast<int64_t>(to_unsigned(seconds_text(v[recs_t.name])));
    // The start is shown in the time zone of the recording's own domain, whichever path the
    // request came by.
    local_time t = get_localtime3(start, get_domain_timezone(domain));
    str when;
    str_format6(when, "%04d%02d%02d %02d:%02d:%02d", format_arg_int(t.year), format_arg_int(t.month),
                format_arg_int(t.day), format_arg_int(t.hours), format_arg_int(t.minutes), format_arg_int(t.seconds));
    // Each label is padded to 11 characters so that the values line up.
    const struct {
        const char* label;
        str value;
    } lines[] = {
        { "ByUser:    ", user },
        { "Device:    ", device },
        { "Address:   ", address },
        { "Domain:    ", domain_name(domain) },
        { "From:      ", v[recs_F.name] },
        { "To:        ", v[recs_T.name] },
        { "Start:     ", when },
        { "Duration:  ", v[recs_D.name] },
        { "Call-ID:   ", v[recs_c.name] },
        { "File:      ", v[recs_f.name] },
        { "Account:   ", account_name(to_int(v[recs_a.name])) },
        { "Extension: ", account_name(to_int(v[recs_e.name])) },
        { "Status:    ", v[recs_s.name] },
        { "Codec:     ", v[recs_C.name] },
        { "Notes:     ", v[recs_n.name] },
        { "AccessLog: ", v[recs_l.name] },
    };
    str out;
    for (const auto& line : lines) {
        append_cstr(out, line.label);
        append(out, line.value);
        append_char(out, '\n');
    }
    return out;
}

// break_lines leaves a word longer than the width whole; the access log's
// JSON is one such word, so the mail cuts what is still too long.
static str mail_lines(const str& report, int width)
{
    str broken = break_lines(report, width);
    str out;
    str rest = broken;
    while (!string_is_empty(rest)) {
        str line = pop_line(rest);
        // A piece of 160 characters becomes lines of 72, 72 and 16; one of exactly the width is
        // left whole.
        while (string_length(line) > width) {
            append(out, str_left(line, width));
            append_cstr(out, "\r\n");
            line = substr_from(line, width);
        }
        append(out, line);
        append_cstr(out, "\r\n");
    }
    return out;
}

// Must run before the row is deleted, because the report is read from the row. The mail hook and
// the web log are served independently, so a missing hook does not keep the report out of the log.
void recording_deletion_report(int row, const str& user, const str& device, const str& address)
{
    if (!paged_row_exists(recs, row))
        return;
    int domain = to_int(paged_get(recs, row, recs_d.name));
    // Built once and used twice: the mail gets it broken into lines, the log as it is.
    str report = recording_report_text(row, user, device, address);
    static const str subject = S("Call recording deletion");
    if (web_service_hooks.send_notification != nullptr)
        web_service_hooks.send_notification(domain, SETTING_EMAIL_REC_DEL, subject, mail_lines(report, 72),
                                            empty_str);
    if (web_log_wanted(LOG_GENERAL, 2, domain > 0 ? domain : 0))
        web_log(LOG_GENERAL, 2, domain > 0 ? domain : 0, subject, report);
}

namespace {

// The whole file as a download, after the access entry.
void send_whole_recording(connection& c, int row, const str& file)
{
    // Written before the file is opened, so an attempt that ends in 404 leaves an entry too.
    log_recording_access(row, login_name(c), user_agent(c), client_address(c));
    if (record_file_removable(file) && !string_is_empty(file) && connection_hooks.open_wav_reader != nullptr)
        c.wav = connection_hooks.open_wav_reader(file);
    else
        c.wav.reset();
    // One test covers a refused path, an empty name, an absent hook and a file that would not
    // open, since each leaves c.wav null.
    if (c.wav == nullptr) {
        static const str reason = S("Not Found");
        send_rest_response(c, 404, reason, empty_str, empty_str);
        return;
    }
    str name = download_name(file);
    if (string_is_empty(name))
        send_wav_response(c);
    else
        send_wav_attachment(c, name);
}

void play_recording(connection& c, int row, int domain, int account)
{
    static const str not_found = S("Not Found");
    resultset visible;
    // The path's account goes in as the viewer, so exactly the rows that the list would show can
    // be played. A hidden row and a missing one get the same 404.
    filter_recordings(visible, domain, account, 0, str(), str());
    if (!paged_row_exists(recs, row) || !resultset_contains(visible, row)) {
        send_rest_response(c, 404, not_found, empty_str, empty_str);
        return;
    }
    str file = paged_get(recs, row, recs_f.name);
    str codec = paged_get(recs, row, recs_C.name);
    int64_t first = 0, count = 0;
    // Ranges are cut straight from the stored bytes, and only for the linear codecs; other
    // recordings go out whole through the reader. The offset is passed on as 32 bits, hence the
    // limit on first.
    if ((equals_cstr(codec, "linear") || equals_cstr(codec, "linear2")) && record_file_removable(file) &&
        !string_is_empty(file) && request_byte_range(c, first, count) && first <= INT32_MAX) {
        int32_t total = 0;
        int64_t mtime = 0;
        str data;
        // An open range can ask for more than 32 bits hold, so the count is clamped before the
        // cast.
        int32_t want = count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
        // A range of no byte of the file gets the whole file.
        if (read_file_part(file, static_cast<int32_t>(first), want, total, mtime, data) && first < total &&
            !string_is_empty(data)) {
            // A player may fetch one recording in many pieces. Only a range from byte 0 of more
            // than 64 bytes is logged: "bytes=0-64" asks for 65 and counts, "bytes=0-63" asks for
            // 64 and does not.
            if (first == 0 && count > 64)
                log_recording_access(row, login_name(c), user_agent(c), client_address(c));
            send_range_reply(c, first, data, total, mtime);
            return;
        }
    }
    // Every range that could not be served ends here, including one whose file could not be read;
    // the access entry or the 404 then comes from the whole-file path.
    send_whole_recording(c, row, file);
}

} // namespace

// Rights are settled before the query is parsed or a row is read. In what follows account is the
// viewer named by the path, 0 under a domain or the system, and domain is 0 only for the system.
void rest_recs(connection& c, int domain, int account, const str& method, const str& body, const str& query)
{
    // For domain 0 both other ways in are closed, which leaves the system path to system
    // administrators.
    bool admin = rest_is_system_admin(c) || (domain != 0 && c.domain_id == domain && rest_is_domain_admin(c, domain));
    bool allowed = admin || (domain != 0 && account != 0 && c.domain_id == domain && c.account_id == account &&
                             rest_can_access_account(c, account));
    if (!allowed) {
        rest_deny(c);
        return;
    }
    record_query q;
    record_query_parse(query, false, q);
    int filter = q.has_user ? find_account(domain, q.user) : 0;
    // Only the first id is played; any further ones are ignored.
    if (equals_cstr(method, "GET") && !q.ids.empty()) {
        play_recording(c, to_int(q.ids[0]), domain, account);
        return;
    }
    if (equals_cstr(method, "GET")) {
        resultset set;
        // Two account numbers go in next to each other: the path's account as the viewer and the
        // one from the user parameter as the filter. Swapping them would change whose rights
        // apply.
        filter_recordings(set, domain, account, filter, q.start, q.end);
        if (q.count_mode) {
            int64_t count = 0;
            // Without a search the size of the set is the answer; with one, the rows have to be
            // read and compared.
            if (string_is_empty(q.search))
                count = static_cast<int64_t>(resultset_size(set));
            else
                for (int32_t row : set)
                    count += recording_matches_text(row, q.search) ? 1 : 0;
            send_rest_json(c, str_from_long(count));
            return;
        }
        std::vector<str> objects;
        // The window counts rows that match, not rows of the set. For six rows page=2&size=4 shows
        // the last two, so q.page counts from 0 at this point.
        walk_window(
            set, q.page * q.size, q.size, [&](int row) { return recording_matches_text(row, q.search); },
            [&](int row) { recordings_json(objects, domain, row); });
        send_rest_json(c, json_object_list(objects));
        return;
    }
    if (equals_cstr(method, "POST")) {
        json_value value;
        json_parse(value, body);
        // A body that is no JSON string, such as an object, gives an empty text and so clears the
        // notes.
        str notes = json_string(value);
        resultset visible;
        filter_recordings(visible, domain, account, 0, str(), str());
        for (const str& id : q.ids) {
            int row = to_int(id);
            // The row's domain must equal the path's even for an administrator, so the system path
            // changes only rows with domain 0. Ids that fail are passed over silently and the
            // answer is still "true".
            if (!paged_row_exists(recs, row) || to_int(paged_get(recs, row, recs_d.name)) != domain ||
                !resultset_contains(visible, row))
                continue;
            paged_set(recs, row, recs_n.name, notes, true);
        }
        send_rest_json(c, S("true"));
        return;
    }
    if (equals_cstr(method, "DELETE")) {
        // Asked whenever the path names an account, so it binds an administrator using that path
        // as well.
        if (account != 0 && !equals_cstr(get_account_setting(account, S("all_recs")), "true")) {
            static const str reason = S("Permission Denied");
            send_rest_response(c, 403, reason, rest_json_type, S("false"));
            return;
        }
        int n = 0;
        for (const str& id : q.ids) {
            int row = to_int(id);
            if (!paged_row_exists(recs, row) || to_int(paged_get(recs, row, recs_d.name)) != domain)
                continue;
            int e = to_int(paged_get(recs, row, recs_e.name));
            int a = to_int(paged_get(recs, row, recs_a.name));
            // Being able to see a row is not enough here. With "all_recs" at "true" an extension
            // lists a colleague's recording, but deletes only those that carry its own number or
            // belong to a group it has "playrec" for.
            bool may = admin || (account != 0 && (e == account || a == account)) ||
                       (is_extension(account) && has_playrec(account, a));
            if (!may)
                continue;
            // The report and the file name both come from the row, so they are taken before
            // paged_delete_row.
            recording_deletion_report(row, login_name(c), user_agent(c), client_address(c));
            str file = paged_get(recs, row, recs_f.name);
            // A file outside the media folders stays on disk, while its row is deleted and counted
            // all the same.
            if (!string_is_empty(file) && record_file_removable(file))
                remove_file(file, false);
            paged_delete_row(recs, row);
            n++;
        }
        // The number of rows deleted, which is lower than the number of ids when some were passed
        // over.
        send_rest_json(c, str_from_int(n));
        return;
    }
    rest_unsupported(c, S("REST: Unsupported call for recs"));
}
