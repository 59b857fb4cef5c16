// Chat messages between accounts and with outside numbers.
//
// Rows: "chist" holds one conversation as one account sees it (n: the
// other party, "@<id>" or a number; e: the own address; u: owner; l:
// reader; d: domain; r: unread; s: last date in ms), "chat" one copy of a
// message (r: its conversation; i: "out"/"in"; m: the message JSON; c, t,
// p: type, bytes and name of the attachment).
#include "web/rest/chat_store.h"

#include <algorithm>
#include <vector>

#include "calls/feature_services.h"
#include "calls/messaging/sip_client_send.h"
#include "calls/trunks/number_forms.h"
#include "calls/web_services.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/resultset.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "formats/mime.h"
#include "net/connection.h"
#include "net/header_list.h"
#include "net/web_client.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// The set that part_header, boundary_of and the media-type checks hand to trim, so header names,
// values and parameters lose the same bytes at both ends.
const str& blanks()
{
    // Built once and kept for the life of the program, because callers get a reference to it.
    static const str set = str_from_cstr(" \t\r\n");
    return set;
}

// An attachment on its way from read_multipart to the store. An empty type stands for "no
// attachment": store_chat_message then sends an SMS rather than an MMS, and deliver_locally leaves
// the link out of its frame.
struct chat_attachment {
    str type;
    str data;
    str name;
};

// The value of a header line in a MIME part's header block, any case.
str part_header(const str& headers, const char* name)
{
    // pop_line eats the string it reads from, so the search works on a copy.
    str rest = headers;
    int length = static_cast<int>(std::char_traits<char>::length(name));
    while (!string_is_empty(rest)) {
        str line = pop_line(rest);
        int colon = find_char(line, ':');
        // A line whose colon sits elsewhere cannot carry this name, and one without a colon yields
        // a negative index; both are skipped before any text is compared. For "content-type" the
        // colon must be at index 12.
        if (colon != length)
            continue;
        // The first matching line wins.
        if (equals_nocase_cstr(str_left(line, colon), name))
            return trim(substr_from(line, colon + 1), blanks());
    }
    // An absent header reads the same as an empty one.
    return str();
}

// The "boundary" parameter of a content type: parameters after the first
// ";", separated by ";", the value trimmed and unquoted.
str boundary_of(const str& content_type)
{
    int semi = find_char(content_type, ';');
    if (semi < 0)
        return str();
    str rest = substr_from(content_type, semi + 1);
    while (!string_is_empty(rest)) {
        int next = find_char(rest, ';');
        // The last parameter has no ";" after it: it takes all of the rest, which is then emptied
        // to end the loop.
        str item = trim(next < 0 ? rest : str_left(rest, next), blanks());
        rest = next < 0 ? str() : substr_from(rest, next + 1);
        int eq = find_char(item, '=');
        if (eq < 0 || !equals_nocase_cstr(trim(str_left(item, eq), blanks()), "boundary"))
            continue;
        str value = trim(substr_from(item, eq + 1), blanks());
        // The length test keeps a lone quote out: it is both the first and the last character, and
        // removing two from its length would give -1.
        if (string_length(value) >= 2 && string_char_at(value, 0) == '"' &&
            string_char_at(value, string_length(value) - 1) == '"')
            value = substr(value, 1, string_length(value) - 2);
        return value;
    }
    return str();
}

// Splits a multipart/related body: the last JSON part is the message, the
// last other part the attachment.
void read_multipart(const str& content_type, const str& body, str& message, chat_attachment& attachment)
{
    str boundary = boundary_of(content_type);
    // Every part overwrites what an earlier one of its kind left, which is how the last JSON part
    // and the last other part win.
    for (const str& part : split_mime_parts(body, boundary)) {
        // The first empty line ends the headers. CRLF CRLF is looked for first, then bare LF LF;
        // skip holds the width of whichever was found.
        int split = find(part, S("\r\n\r\n"));
        int skip = 4;
        if (split < 0) {
            split = find(part, S("\n\n"));
            skip = 2;
        }
        // Without an empty line the whole part counts as headers and the content is empty.
        str headers = split < 0 ? part : str_left(part, split);
        str content = split < 0 ? str() : substr_from(part, split + skip);
        // The delimiter's own line break belongs to the delimiter.
        if (string_length(content) >= 2 && equals(str_right(content, 2), S("\r\n")))
            content = str_left(content, string_length(content) - 2);
        else if (string_length(content) >= 1 && string_char_at(content, string_length(content) - 1) == '\n')
            content = str_left(content, string_length(content) - 1);
        str type = part_header(headers, "content-type");
        // Parameters and letter case are dropped for the comparison; the attachment keeps the full
        // type, parameters included.
        str media = to_lower(trim(field(type, 0, ';'), blanks()));
        if (equals_cstr(media, "application/json")) {
            message = content;
            continue;
        }
        attachment.type = chat_header_safe_type(type);
        attachment.name = random_alnum(16);
        // Base64 is the one transfer encoding undone here; under another, or none, the bytes are
        // kept as they came.
        attachment.data = equals_nocase_cstr(part_header(headers, "content-transfer-encoding"), "base64")
                              ? base64_decode(content)
                              : content;
    }
}

// The conversation of reader with party, made when missing.
int conversation_for(int reader, int owner, bool set_reader, int domain, const str& party, const str& own,
                     bool& created)
{
    // A conversation is identified by reader and party together, so the two sides of a local chat
    // have separate rows.
    resultset rows = paged_find_rows2(chist, chist_l.name, str_from_int(reader), chist_n.name, party);
    int row = resultset_size(rows) > 0 ? rows.begin().value : 0;
    // Row 0 stands for "not found"; a row that exists is returned with its fields untouched.
    created = row == 0;
    if (row != 0)
        return row;
    // The new row gets no date and no unread flag here. The callers set both and then write the
    // row, so a call must be followed by those steps.
    row = paged_create_row(chist, false);
    paged_set(chist, row, chist_u.name, str_from_int(owner), false);
    if (set_reader)
        paged_set(chist, row, chist_l.name, str_from_int(reader), false);
    paged_set(chist, row, chist_d.name, str_from_int(domain), false);
    paged_set(chist, row, chist_n.name, party, false);
    paged_set(chist, row, chist_e.name, own, false);
    return row;
}

// Files one message in a conversation and returns its row id. The row is written before trimming,
// so the new message counts towards the limit.
int add_copy(int conversation, const char* direction, const str& message, const chat_attachment& a)
{
    int row = paged_create_row(chat, false);
    paged_set(chat, row, chat_r.name, str_from_int(conversation), false);
    paged_set(chat, row, chat_i.name, str_from_cstr(direction), false);
    paged_set(chat, row, chat_m.name, message, false);
    paged_set(chat, row, chat_c.name, a.type, false);
    paged_set(chat, row, chat_t.name, a.data, false);
    paged_set(chat, row, chat_p.name, a.name, false);
    paged_write_row(chat, row);
    trim_chat_history(conversation);
    return row;
}

str chat_link(int account, int domain, int message)
{
    str out;
    str_format3(out, "/rest/user/%s@%s/chat?id=%d", format_arg_string(url_encode(account_name(account))),
                format_arg_string(url_encode(domain_name(domain))), format_arg_int(message));
    return out;
}

// Files the receiver's copy, then announces it: first to the receiver's open WebSockets, then by
// push to the app registrations that no such socket accounts for. The caller has already checked
// that the receiver belongs to the domain.
void deliver_locally(int domain, int sender, int receiver, const json_value& parsed, int64_t date,
                     const chat_attachment& a)
{
    str sender_party = S("@");
    append(sender_party, str_from_int(sender));
    bool created = false;
    int conversation = conversation_for(receiver, receiver, true, domain, sender_party, sender_party, created);
    if (created) {
        // conversation_for leaves e to the first message; here it is the sender.
        paged_set(chist, conversation, chist_e.name, sender_party, false);
    }
    paged_set(chist, conversation, chist_s.name, str_from_long(date), false);
    paged_set(chist, conversation, chist_r.name, S("true"), false);
    paged_write_row(chist, conversation);
    // The receiver's copy is written out again from the parsed JSON, so its spacing and key order
    // can differ from the sender's. Its own id goes into the frame and the link, not the id of the
    // sender's copy.
    int copy = add_copy(conversation, "in", json_to_string(parsed), a);

    // All of the receiver's app registrations to begin with; the walk over the connections strikes
    // out those that are online.
    std::vector<int> apps;
    for (int row : find_rows(fcmregs, fcmregs_user.name, str_from_int(receiver)))
        apps.push_back(row);
    str text = json_get_string(parsed, S("text"));
    str dest = account_name(sender);
    str frame;
    // The link needs both a type and data. The date goes through an unquoted %s as decimal text,
    // because a value such as 1700000000123 does not fit a 32-bit int.
    if (!string_is_empty(a.type) && !string_is_empty(a.data))
        str_format6(frame,
                    "{\"action\":\"chat\",\"id\":%d,\"dest\":%j,\"text\":%j,\"date\":%s,\"content-type\":%j,"
                    "\"url\":%j}",
                    format_arg_int(copy), format_arg_string(dest), format_arg_string(text),
                    format_arg_string(str_from_long(date)), format_arg_string(a.type),
                    format_arg_string(chat_link(receiver, domain, copy)));
    else
        str_format4(frame, "{\"action\":\"chat\",\"id\":%d,\"dest\":%j,\"text\":%j,\"date\":%s}",
                    format_arg_int(copy), format_arg_string(dest), format_arg_string(text),
                    format_arg_string(str_from_long(date)));
    // Collect first: sending may close a connection and change the table.
    std::vector<int32_t> sockets;
    for (auto& entry : connection_map) {
        connection& c = entry.second;
        if (c.protocol != CONNECTION_WEBSOCKET || c.account_id != receiver)
            continue;
        sockets.push_back(entry.first);
        // Every row of a connected app's token: it hears the event.
        if (!string_is_empty(c.webclient_registration))
            apps.erase(std::remove_if(apps.begin(), apps.end(),
                                      [&](int row) {
                                          return equals(get(fcmregs, row, fcmregs_token), c.webclient_registration);
                                      }),
                       apps.end());
    }
    for (int32_t id : sockets) {
        // Looked up again by id, since an earlier send in this loop may have closed this
        // connection.
        connection* c = find_connection(id);
        if (c != nullptr)
            send_websocket(*c, 1, frame);
    }
    // Holds back pushes alone: the message is filed and the sockets have had their frame by now.
    if (equals_cstr(get_account_setting(receiver, S("use_app")), "false"))
        return;
    str title = account_display_name(sender);
    for (int row : apps)
        send_push_notification(get(fcmregs, row, fcmregs_token), text, dest, title);
}

str mms_link(int domain, int message, const chat_attachment& a)
{
    str base;
    str prefix;
    str fallback = ctrl_read_registry(SETTING_SMS_RECV_ADDRESS);
    // A domain with its own SMS provider uses its own base, or the server-wide one while that is
    // empty, and its name as prefix. Other domains take both parts from the server settings.
    if (equals_cstr(get(domains, domain, domains_sms_enabled), "domain") &&
        !string_is_empty(get(domains, domain, domains_sms_provider))) {
        base = get(domains, domain, domains_sms_recv_prefix);
        if (string_is_empty(base))
            base = fallback;
        prefix = domain_name(domain);
    } else {
        base = fallback;
        prefix = ctrl_read_registry(SETTING_SMS_RECV_PREFIX);
    }
    str out;
    // The type is compared exactly, case included: "image/png" gives png, while "image/gif" and
    // even "image/PNG" give jpg.
    str_format5(out, "%s/%s/%d/%s.%s", format_arg_string(base), format_arg_string(prefix), format_arg_int(message),
                format_arg_string(a.name), format_arg_cstr(equals_cstr(a.type, "image/png") ? "png" : "jpg"));
    return out;
}

} // namespace

str chat_header_safe_type(const str& type)
{
    str out;
    int n = string_length(type);
    for (int i = 0; i < n; i++) {
        int b = string_char_at(type, i);
        // Drops everything below the space, tab included, and DEL; "text/html" followed by byte 1
        // comes out as "text/html".
        if (b >= 0x20 && b != 0x7f)
            append_char(out, static_cast<uint8_t>(b));
    }
    return out;
}

// Works in a fixed order: take the body apart, check a local receiver, file the sender's copy,
// then deliver. The refusals before filing leave no row behind, and delivery can use the id of the
// stored copy.
int store_chat_message(int domain, int sender, const str& destination, const str& content_type,
                       const str& body)
{
    // "Application/JSON; charset=utf-8" is compared as "application/json".
    str media = to_lower(trim(field(content_type, 0, ';'), blanks()));
    str message;
    chat_attachment attachment;
    if (equals_cstr(media, "multipart/related"))
        read_multipart(content_type, body, message, attachment);
    else if (equals_cstr(media, "application/json"))
        message = body;
    else
        return 0;

    bool local = string_char_at(destination, 0) == '@';
    int receiver = local ? to_int(substr_from(destination, 1)) : 0;
    // An "@<id>" names an account of the sender's own domain only: a
    // message is never filed for, or sent to, another tenant's account.
    if (local && (receiver <= 0 || !is_extension(receiver) || account_domain(receiver) != domain))
        return 0;
    // The sender's own address in this conversation: "@<id>" towards an account, the SMS source
    // number towards an outside number. It stays empty when there is no hook to ask.
    str own;
    if (local) {
        own = S("@");
        append(own, str_from_int(sender));
    } else if (web_service_hooks.sms_sender_number != nullptr) {
        own = web_service_hooks.sms_sender_number(domain, sender);
    }

    json_value parsed;
    // Invalid JSON is not refused: it is filed as it came, with date 0, and goes no further
    // because it cannot count as a text message.
    bool valid = json_text_is_valid(message);
    if (valid)
        json_parse(parsed, message);
    bool text_message = valid && equals_cstr(json_get_string(parsed, S("type")), "text");
    int64_t date = valid ? json_get_long(parsed, S("date")) : 0;

    bool sender_reads = is_extension(sender);
    bool created = false;
    int conversation = conversation_for(sender, sender, sender_reads, domain, destination, own, created);
    // The source number may have changed since an outside conversation began, so it is refreshed
    // with each message. A local address is built from the account id and needs no refresh.
    if (!created && !local) {
        if (sender_reads)
            paged_set(chist, conversation, chist_l.name, str_from_int(sender), false);
        paged_set(chist, conversation, chist_e.name, own, false);
    }
    paged_set(chist, conversation, chist_s.name, str_from_long(date), false);
    // Sending marks the sender's conversation as read; deliver_locally sets the receiver's to
    // unread.
    paged_set(chist, conversation, chist_r.name, S("false"), false);
    paged_write_row(chist, conversation);
    int copy = add_copy(conversation, "out", message, attachment);
    // Other types, such as "typing", end here: the sender's side has a copy, but nobody is told.
    if (!text_message)
        return copy;

    if (local) {
        deliver_locally(domain, sender, receiver, parsed, date, attachment);
        return copy;
    }
    // The copy was filed before this check, so it is taken out again and the caller gets 0.
    if (string_is_empty(own)) {
        paged_delete_row(chat, copy);
        return 0;
    }
    // The canonical form is used for sending; the conversation stays filed under the number as the
    // caller wrote it.
    str to = canonical_number(domain, destination);
    str text = json_get_string(parsed, S("text"));
    if (string_is_empty(attachment.type)) {
        if (feature_hooks.send_sms != nullptr)
            feature_hooks.send_sms(domain, own, to, text);
    } else if (web_service_hooks.js_sms_send != nullptr) {
        // The link contains the copy's id, which is why filing has to come before sending.
        web_service_hooks.js_sms_send(domain, own, to, text, attachment.type, attachment.data,
                                      mms_link(domain, copy, attachment), json_get_string(parsed, S("filename")));
    }
    return copy;
}

void trim_chat_history(int conversation)
{
    int limit = to_int(ctrl_read_registry(SETTING_CHAT_HISTORY_LENGTH));
    // A broken setting must not wipe every conversation.
    if (limit < 1)
        limit = 100;
    resultset rows = paged_find_rows(chat, chat_r.name, str_from_int(conversation));
    // Zero or negative while there is room, which ends the loop at its first step. With 4 rows and
    // a limit of 3 it is 1: the first row is taken and the second stops the loop.
    int surplus = static_cast<int>(resultset_size(rows)) - limit;
    // Ids are gathered before anything is deleted, so the result is not walked while its table
    // changes.
    std::vector<int> oldest;
    for (int row : rows) {
        if (surplus-- <= 0)
            break;
        oldest.push_back(row);
    }
    for (int row : oldest)
        paged_delete_row(chat, row);
}

void send_push_notification(const str& token, const str& text, const str& chat_destination, const str& title)
{
    if (string_is_empty(token))
        return;
    // No relay address is built in: pushes leave only where the
    // administrator points them.
    str url = ctrl_read_registry(SETTING_PUSH_URL);
    if (string_is_empty(url))
        return;
    str inner;
    str_format4(inner,
                "{\"notification\":{\"title\":%j,\"text\":%j,\"tag\":\"orvik\"},\"data\":{\"message\":{\"action\":"
                "\"chat\",\"chatdest\":%j}},\"to\":%j}",
                format_arg_string(title), format_arg_string(text), format_arg_string(chat_destination),
                format_arg_string(token));
    str body;
    // The inner JSON goes in through %j as one quoted string, not as a nested object, so the
    // receiving side has to parse "message" a second time.
    str_format2(body, "{\"code\":%j,\"message\":%j}", format_arg_string(push_installation_code()),
                format_arg_string(inner));
    str scheme;
    str host;
    str path;
    parse_url(url, scheme, host, path);
    header_list headers;
    header_list_add(headers, S("Content-Type"), S("application/json"), 0);
    // The body carries the token and the text: kept out of the client's log.
    http_client_request_ex(0, S("push"), scheme, host, path, S("POST"), body, headers,
                           [](const str&, const str&, const str&, int, const str&, const header_list&) {}, 15000,
                           15000, 10, true, false, path);
}
