// /rest/user/<u>/messages (a mailbox's list, count and mail-again),
// /rest/user/<u>/message/<id>[/<expiry>/<signature>.<ext>] (one message:
// play, mark read, delete; also through the signed link of the voicemail
// mail) and /rest/page/<p>/playback (the queued pages of a paging group).
#include "web/rest/rest_handlers.h"

#include <memory>

#include "calls/control/call_phases.h"
#include "calls/messaging/audio_commands.h"
#include "calls/trunks/number_forms.h"
#include "calls/web_services.h"
#include "config/accounts.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "crypto/hash.h"
#include "formats/json_value.h"
#include "formats/wav_header.h"
#include "net/connection.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/rest/file_ranges.h"
#include "web/rest/query_args.h"
#include "web/rest/rest_clock.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_reply.h"

namespace {

// Tests the level first, so no line is built when it would not be logged. The format must take
// exactly one string argument, the name.
void app_line(int level, int domain, const char* format, const str& name)
{
    if (!log_wanted(LOG_APP, level, domain))
        return;
    str line;
    str_format1(line, format, format_arg_string(name));
    log_add_message_both(LOG_APP, level, domain, line);
}

// Gate for a row id that came with a request. The order of the tests matters: zero, negative and
// unknown ids drop out before a field is read. The owner is stored as text, so the account is
// compared in its decimal form.
bool owned_by(int row, int account)
{
    return row > 0 && row_exists(messages, row) && equals(get(messages, row, messages_user), str_from_int(account));
}

// Builds one member of the list object, "7":{...}, without a comma, which list_messages adds. The
// object is opened in the first format and closed in the second, so the two must stay together.
// Values go out as JSON strings, flags and durations included: "isnew":"true".
str message_member(int row, int domain)
{
    str from = get(messages, row, messages_from);
    str ani = national_number_display(domain, name_addr_user_part(from));
    str out;
    str_format5(out, "%j:{\"start\":%j,\"from\":%j,\"cnam\":%j,\"ani\":%j,", format_arg_string(str_from_int(row)),
                format_arg_string(get(messages, row, messages_start)), format_arg_string(from),
                format_arg_string(name_addr_display_part(from)), format_arg_string(ani));
    str tail;
    str_format5(tail, "\"duration\":%j,\"isnew\":%j,\"attribute\":%j,\"type\":%j,\"text\":%j}",
                format_arg_string(get(messages, row, messages_duration)),
                format_arg_string(get(messages, row, messages_new)),
                format_arg_string(get(messages, row, messages_urgent)),
                format_arg_string(get(messages, row, messages_type)),
                format_arg_string(get(messages, row, messages_text)));
    append(out, tail);
    return out;
}

// Answers with the bare number of messages when neither page nor size is given, otherwise with one
// page as an object keyed by message id.
void list_messages(connection& c, int account, const str& query)
{
    str page;
    str size;
    query_args2(query, S("page"), page, S("size"), size);
    str user = str_from_int(account);
    if (string_is_empty(page) && string_is_empty(size)) {
        send_rest_json(c, str_from_int(count(messages, messages_user.name, user)));
        return;
    }
    // Positions count from 0 at the newest message: page=2&size=2 gives first 2 and end 4, which
    // of three messages leaves the oldest. The cast comes before the multiplication, so large
    // arguments cannot overflow an int. With page=0 the end is 0 and the result is {}.
    int64_t first = (static_cast<int64_t>(to_int(page)) - 1) * to_int(size);
    int64_t end = first + to_int(size);
    int domain = account_domain(account);
    resultset rows = find_rows(messages, messages_user.name, user);
    str out = S("{");
    int64_t position = 0;
    // The rows are walked backwards to put the latest first, and the walk stops at the end of the
    // page instead of going through the whole mailbox.
    for (resultset_reverse_iterator it = resultset_rbegin(rows); it != resultset_rend(rows) && position < end;
         ++it, position++) {
        if (position < first)
            continue;
        // A length above 1 means a member already follows the opening brace.
        if (string_length(out) > 1)
            append_char(out, ',');
        append(out, message_member(*it, domain));
    }
    append_char(out, '}');
    send_rest_json(c, out);
}

// The first field of the signature part at runs of '.', leading points
// skipped: "<hex>.wav" and "<hex>.mp3" both give the hex.
str signature_field(const str& part)
{
    // For "..ab.wav" start stops at 2 and end at 4, giving "ab". A part made of points alone gives
    // an empty string, which cannot equal a digest.
    int n = string_length(part);
    int start = 0;
    while (start < n && string_char_at(part, start) == '.')
        start++;
    int end = start;
    while (end < n && string_char_at(part, end) != '.')
        end++;
    return substr(part, start, end - start);
}

// The signed link of the voicemail mail: the digest over the parts as
// received, compared in constant time. An account without a web password
// has no link (anyone could compute its digest).
bool signed_link_valid(int account, const str& id, const str& expiry, const str& signature)
{
    // A plain message path carries neither part, so it ends here before the account's password is
    // looked up.
    if (string_is_empty(expiry) || string_is_empty(signature))
        return false;
    str pass = get_account_setting(account, S("web_pass"));
    if (string_is_empty(pass))
        return false;
    str text;
    str_format4(text, "%s:%s:%s:%s", format_arg_string(account_address(account)), format_arg_string(pass),
                format_arg_string(id), format_arg_string(expiry));
    str digest = hex_encode(sha256(text), false);
    if (!rest_secret_equals(signature_field(signature), digest))
        return false;
    // The link still holds at the very millisecond of its expiry.
    return parse_sec_ms(expiry) >= rest_now_ms();
}

// Shared answer for a foreign or unknown message, a recording that cannot be opened and a method
// other than GET or DELETE, so the caller sees no difference between them.
void unsupported_retrieval(connection& c, int account)
{
    rest_unsupported(c, S("REST: Unsupported call for mailbox message retrieval"), account_domain(account));
}

// Sends the recording of a row whose owner the caller has already checked. A fax goes out whole as
// PDF; audio is first offered to the range reply and, if that declines, played through a wav
// reader.
void send_message_file(connection& c, int account, int row)
{
    str file = get(messages, row, messages_filename);
    if (equals_cstr(get(messages, row, messages_type), "fax")) {
        send_http_response(c, 200, S("Ok"), S("application/pdf"), read_file(file, true));
        return;
    }
    if (!string_is_empty(file) && http_send_file_range(c, file))
        return;
    // Drops a reader left on the connection by an earlier request; otherwise the null test below
    // could pass and the old recording would be sent.
    c.wav.reset();
    if (!string_is_empty(file) && connection_hooks.open_wav_reader != nullptr)
        c.wav = connection_hooks.open_wav_reader(file);
    if (c.wav == nullptr) {
        unsupported_retrieval(c, account);
        return;
    }
    // The reply takes its audio from c.wav, so the reader has to be in place before this call.
    send_wav_response(c);
}

void get_message(connection& c, int account, int row, const str& query)
{
    str mark;
    query_args1(query, S("mark"), mark);
    int domain = account_domain(account);
    // Logged ahead of the ownership test, so refused requests leave a line too.
    app_line(7, domain, "GET user message for %s", account_name(account));
    if (!owned_by(row, account)) {
        unsupported_retrieval(c, account);
        return;
    }
    // A value other than "false" counts as new. A message already read is not written again and
    // the lamp hook is not called, so repeated playing causes no further updates.
    if (equals_cstr(mark, "read") && !equals_cstr(get(messages, row, messages_new), "false")) {
        set(messages, row, messages_new, S("false"), true, true);
        if (web_service_hooks.update_mwi_state != nullptr)
            web_service_hooks.update_mwi_state(account);
    }
    send_message_file(c, account, row);
}

// Removes the row through the hook first and updates the message lamp afterwards, so that the lamp
// is worked out without the deleted message.
void delete_one_message(connection& c, int account, int row)
{
    app_line(5, account_domain(account), "DELETE user message for %s", account_name(account));
    if (!owned_by(row, account)) {
        unsupported_retrieval(c, account);
        return;
    }
    if (web_service_hooks.delete_message != nullptr)
        web_service_hooks.delete_message(row);
    if (web_service_hooks.update_mwi_state != nullptr)
        web_service_hooks.update_mwi_state(account);
    send_rest_json(c, S("true"));
}

str page_json(int row)
{
    str out;
    str_format6(out, "{\"from\":%j,\"to\":%j,\"new\":%j,\"urgent\":%j,\"filename\":%j,\"callid\":%j}",
                format_arg_string(get(messages, row, messages_from)), format_arg_string(get(messages, row, messages_to)),
                format_arg_string(get(messages, row, messages_new)),
                format_arg_string(get(messages, row, messages_urgent)),
                format_arg_string(get(messages, row, messages_filename)),
                format_arg_string(get(messages, row, messages_callid)));
    return out;
}

// Stores a wave as a queued page of the group and then notifies the group. The body and the hook
// are tested before a row is created, so a refused upload leaves nothing in the table.
void queue_page(connection& c, int group, const str& body)
{
    const auto& h = web_service_hooks;
    if (!is_playable_wav(body) || h.new_media_message == nullptr) {
        rest_unsupported(c, S("REST: Unsupported call for page"));
        return;
    }
    // The group stands as both sender and receiver of the page.
    str party = account_name_addr(group, empty_str);
    // Eight random characters and "@pbx" make a call id of twelve.
    str callid = random_alnum(8);
    append(callid, S("@pbx"));
    int row = h.new_media_message(group, S("page"), S(".wav"), party, party, callid);
    if (row <= 0) {
        rest_unsupported(c, S("REST: Unsupported call for page"));
        return;
    }
    set(messages, row, messages_new, S("to_be_played"), true, true);
    // The file name is known only now, since the hook that created the row also chose it.
    str file = get(messages, row, messages_filename);
    int domain = account_domain(group);
    // The page stays queued: the paging service reports the missing file
    // when it gets to it.
    if (!write_file(body, file) && log_wanted(LOG_APP, 1, domain)) {
        // write_file has to stay the left operand of the condition above: the other way round, &&
        // would skip the write whenever this log level is off.
        str line;
        str_format1(line, "Page: could not write %s, the page has no audio", format_arg_string(file));
        log_add_message_both(LOG_APP, 1, domain, line);
    }
    post_audio_flush(file);
    // Comes last, so the row is marked and the file write has been tried before the group hears of
    // the page.
    if (h.hoot_request != nullptr)
        h.hoot_request(group, domain, account_name(group), file, false);
    send_rest_json(c, S("true"));
}

} // namespace

void rest_user_messages(connection& c, int user, const str& method, const str& body, const str& query)
{
    if (!rest_can_access_account(c, user)) {
        rest_deny(c);
        return;
    }
    // The same text serves unknown methods and messages that are not the user's.
    static const str unsupported = S("REST: Unsupported call for domain admins");
    if (equals_cstr(method, "GET")) {
        list_messages(c, user, query);
        return;
    }
    if (!equals_cstr(method, "POST")) {
        rest_unsupported(c, unsupported, account_domain(user));
        return;
    }
    json_value value;
    json_parse(value, body);
    // An id that yields no positive number needs no test of its own, because owned_by refuses it.
    int row = to_int(json_get_string(value, S("id")));
    if (!owned_by(row, user)) {
        rest_unsupported(c, unsupported, account_domain(user));
        return;
    }
    // Mail goes out only for the JSON value true; the string "true" is no bool and sends nothing,
    // though the reply is still "true".
    if (json_has_bool(value, S("email")) && json_get_bool(value, S("email")) &&
        web_service_hooks.send_voicemail_email != nullptr)
        web_service_hooks.send_voicemail_email(row);
    send_rest_json(c, S("true"));
}

// In the link form, file carries the expiry and extra the signature. The session is tried first
// and the link second, and either one opens both GET and DELETE.
void rest_user_message(connection& c, int user, const str& method, const str& item, const str& file,
                       const str& extra, const str& body, const str& query)
{
    (void)body;
    if (!rest_can_access_account(c, user) && !signed_link_valid(user, item, file, extra)) {
        rest_deny(c, REST_DENY_PLAIN);
        return;
    }
    // An item that is not a decimal number becomes row 0, which owned_by turns down, so it ends in
    // the ordinary refusal.
    int row = is_decimal_number(item) ? to_int(item) : 0;
    if (equals_cstr(method, "GET"))
        get_message(c, user, row, query);
    else if (equals_cstr(method, "DELETE"))
        delete_one_message(c, user, row);
    else
        unsupported_retrieval(c, user);
}

// Lists the group's queued pages on GET and takes a new one on POST, both for admins of the
// group's domain only.
void rest_page_playback(connection& c, int object, const str& method, const str& body, const str& query)
{
    (void)query;
    if (!rest_is_domain_admin(c, account_domain(object))) {
        rest_deny(c);
        return;
    }
    if (equals_cstr(method, "GET")) {
        // The type is part of the search, so other messages stored under the same object stay out
        // of the list.
        resultset rows = find_rows2(messages, messages_user.name, str_from_int(object), messages_type.name, S("page"));
        str out = S("[");
        for (int row : rows) {
            if (string_length(out) > 1)
                append_char(out, ',');
            append(out, page_json(row));
        }
        append_char(out, ']');
        send_rest_json(c, out);
        return;
    }
    if (equals_cstr(method, "POST")) {
        queue_page(c, object, body);
        return;
    }
    rest_unsupported(c, S("REST: Unsupported call for page"));
}
