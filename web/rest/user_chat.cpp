// /rest/user/<u>/chat-history (an extension's conversations, newest first)
// and /rest/user/<u>/chat (one conversation's messages, an attachment,
// sending, deleting).
#include "web/rest/rest_handlers.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "calls/trunks/number_forms.h"
#include "config/accounts.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "net/connection.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "web/rest/adrbook_cache.h"
#include "web/rest/chat_store.h"
#include "web/rest/query_args.h"
#include "web/rest/rest_common.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_reply.h"

namespace {

// Builds the address that leads back to rest_user_chat with an id, so fetching an attachment
// passes the access and ownership checks again. Both names are encoded on their own, which keeps
// the "@" between them the separator.
str chat_link(int account, int domain, int message)
{
    str out;
    str_format3(out, "/rest/user/%s@%s/chat?id=%d", format_arg_string(url_encode(account_name(account))),
                format_arg_string(url_encode(domain_name(domain))), format_arg_int(message));
    return out;
}

str conversation_json(int row, int domain, int account)
{
    str party = paged_get(chist, row, chist_n.name);
    str number;
    str name;
    // A party "@57" is the local account in row 57: the text after the "@" is read as the row, and
    // the client is given that account's name in place of the row. Any other party is an outside
    // number, named from the address book.
    if (string_char_at(party, 0) == '@') {
        int other = to_int(substr_from(party, 1));
        number = account_name(other);
        name = account_display_name(other);
    } else {
        number = party;
        name = adrbook_name_for_number(domain, account, party, str());
    }
    // "new" and "stamp" are written without quotes. The comparison and the pass through to_long
    // make sure that a boolean and a number come out, whatever text the columns hold, so the JSON
    // stays valid.
    str out;
    str_format4(out, "{\"number\":%j,\"name\":%j,\"new\":%s,\"stamp\":%s}", format_arg_string(number),
                format_arg_string(name),
                format_arg_cstr(equals_cstr(paged_get(chist, row, chist_r.name), "true") ? "true" : "false"),
                format_arg_string(str_from_long(to_long(paged_get(chist, row, chist_s.name)))));
    return out;
}

// Whether the message belongs to a conversation that the account reads.
bool message_of(int message, int account)
{
    if (message <= 0 || !paged_row_exists(chat, message))
        return false;
    // Follows chat_r from the message to its conversation and chist_l from there to the owner.
    // Message ids come from the client, so without this an account could read or delete messages
    // of another one.
    int conversation = to_int(paged_get(chat, message, chat_r.name));
    return conversation > 0 && paged_row_exists(chist, conversation) &&
           to_int(paged_get(chist, conversation, chist_l.name)) == account;
}

// Types a browser may show inline from the web interface's origin;
// anything else is downloaded.
bool shown_inline(const str& type)
{
    // Parameters, blanks and case are dropped before comparing: "Image/PNG; name=x" becomes
    // "image/png". SVG is not in the list below; it can carry script, which would run in the web
    // interface's origin if shown inline.
    str media = to_lower(trim(field(type, 0, ';'), S(" \t")));
    static const char* const allowed[] = { "image/png", "image/jpeg", "image/gif", "image/webp", "application/pdf" };
    for (const char* a : allowed)
        if (equals_cstr(media, a))
            return true;
    // Longer than six characters, so that a bare "audio/" without a subtype doesn't pass.
    return string_length(media) > 6 && equals(str_left(media, 6), S("audio/"));
}

void send_attachment(connection& c, int message)
{
    // The stored type ends up in a header line below, where a line break would begin a new header,
    // hence the filter before any use.
    str type = chat_header_safe_type(paged_get(chat, message, chat_c.name));
    str data = paged_get(chat, message, chat_t.name);
    str head;
    bool inline_type = shown_inline(type);
    // The last two %s are optional header lines and must bring their own line ends, because the
    // "\r\n" after them closes the head. A type not shown inline is replaced by a neutral one as
    // well as marked for download, and nosniff stops the browser from guessing the real type.
    str_format5(head,
                "%s 200 Ok\r\nContent-Type: %s\r\nContent-Length: %d\r\nCache-Control: no-cache\r\n"
                "X-Content-Type-Options: nosniff\r\n%s%s\r\n",
                format_arg_string(c.http_version),
                format_arg_string(inline_type ? type : S("application/octet-stream")),
                format_arg_int(string_length(data)),
                format_arg_cstr(inline_type ? "" : "Content-Disposition: attachment\r\n"),
                format_arg_string(add_cookie_cors_headers(c)));
    append(head, data);
    send(c, head);
}

void history(connection& c, int account, int domain, const str& query)
{
    str page;
    str size;
    str fresh;
    query_args3(query, S("page"), page, S("size"), size, S("new"), fresh);
    // Pages count from 1 for the client and from 0 here; a missing, zero or negative page gives
    // the first one.
    int index = to_int(page) - 1;
    if (index < 0)
        index = 0;
    int count = to_int(size);
    // size is capped at 1000, and a missing or non-positive one becomes 10.
    if (count > 1000)
        count = 1000;
    if (count < 1)
        count = 10;
    // "new" is compared as text with the chist_r column, so new=true selects conversations still
    // marked as new.
    resultset rows = string_is_empty(fresh)
                         ? paged_find_rows(chist, chist_l.name, str_from_int(account))
                         : paged_find_rows2(chist, chist_l.name, str_from_int(account), chist_r.name, fresh);
    std::vector<std::pair<int64_t, int>> order;
    for (int row : rows)
        order.emplace_back(to_long(paged_get(chist, row, chist_s.name)), row);
    // Equal stamps fall back to the row number. Without that their order could differ between
    // requests, and a conversation could show up on two pages or on none.
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    // Page 3 with size 10 starts at entry 20. The product is taken in 64 bits because a large page
    // number times 1000 overflows an int; a start past the end yields an empty list.
    int64_t from = static_cast<int64_t>(index) * count;
    str out = S("[");
    for (int64_t i = from; i < from + count && i < static_cast<int64_t>(order.size()); i++) {
        if (i > from)
            append_char(out, ',');
        append(out, conversation_json(order[static_cast<size_t>(i)].second, domain, account));
    }
    append_char(out, ']');
    send_rest_json(c, out);
}

} // namespace

// A non-empty chat_c marks an attachment, which is described by its type and a link to fetch it
// from. The data in chat_t is in neither form.
str chat_message_json(int message, int domain, int account)
{
    str type = paged_get(chat, message, chat_c.name);
    str out;
    if (!string_is_empty(type))
        str_format5(out, "{\"id\":%d,\"meta\":%j,\"dir\":%j,\"url\":%j,\"content-type\":%j}",
                    format_arg_int(message), format_arg_string(paged_get(chat, message, chat_m.name)),
                    format_arg_string(paged_get(chat, message, chat_i.name)),
                    format_arg_string(chat_link(account, domain, message)), format_arg_string(type));
    else
        str_format3(out, "{\"id\":%d,\"meta\":%j,\"dir\":%j}", format_arg_int(message),
                    format_arg_string(paged_get(chat, message, chat_m.name)),
                    format_arg_string(paged_get(chat, message, chat_i.name)));
    return out;
}

void rest_user_chat_history(connection& c, int account, const str& method, const str& query)
{
    if (!rest_can_access_account(c, account)) {
        rest_deny(c);
        return;
    }
    int domain = account_domain(account);
    if (equals_cstr(method, "GET")) {
        history(c, account, domain, query);
        return;
    }
    rest_unsupported(c, S("REST: Unsupported call for user chat-history"), domain);
}

void rest_user_chat(connection& c, int account, const str& method, const str& body, const str& content_type,
                    const str& query)
{
    if (!rest_can_access_account(c, account)) {
        rest_deny(c);
        return;
    }
    int domain = account_domain(account);
    str number;
    str id;
    str read;
    str last;
    query_args4(query, S("number"), number, S("id"), id, S("read"), read, S("last"), last);
    // "@<id>" is the store's own form for local accounts; a client names
    // accounts by their numbers, so that no account of another domain can
    // be reached by its row id.
    if (string_char_at(number, 0) == '@') {
        rest_unsupported(c, S("REST: Unsupported call for user chat"), domain);
        return;
    }
    // The store knows a conversation by account and party. If the number belongs to an account of
    // this domain, the party becomes "@" and its row, say "@57" for extension 101 in row 57;
    // otherwise it is the canonical number. Lookup and sending must use the same form, or a
    // message would land in a conversation that reading doesn't find.
    str destination = canonical_number(domain, number);
    int local = string_is_empty(number) ? 0 : find_account(domain, number);
    if (local != 0) {
        destination = S("@");
        append(destination, str_from_int(local));
    }
    int conversation =
        paged_find_row2(chist, chist_l.name, str_from_int(account), chist_n.name, destination);
    bool get_method = equals_cstr(method, "GET");
    bool delete_method = equals_cstr(method, "DELETE");
    if (get_method && string_is_empty(id)) {
        str out = S("[");
        if (conversation != 0) {
            // The mark is cleared on request alone, so a client can fetch messages without turning
            // the conversation to read.
            if (equals_cstr(read, "true")) {
                paged_set(chist, conversation, chist_r.name, S("false"), false);
                paged_write_row(chist, conversation);
            }
            resultset rows = paged_find_rows(chat, chat_r.name, str_from_int(conversation));
            int newest = 0;
            bool first = true;
            for (int row : rows) {
                // Takes the last row visited as the newest message, so this relies on the search
                // returning rows oldest first. With last=true the loop writes nothing and that one
                // message is added after it.
                newest = row;
                if (equals_cstr(last, "true"))
                    continue;
                if (!first)
                    append_char(out, ',');
                first = false;
                append(out, chat_message_json(row, domain, account));
            }
            if (equals_cstr(last, "true") && newest != 0)
                append(out, chat_message_json(newest, domain, account));
        }
        append_char(out, ']');
        send_rest_json(c, out);
        return;
    }
    if (get_method) {
        int message = to_int(id);
        // A message that doesn't exist and one of another account get the same answer, so the
        // reply doesn't reveal which ids are in use.
        if (!message_of(message, account)) {
            rest_unsupported(c, S("REST: Unsupported call for user chat"), domain);
            return;
        }
        // A text message has nothing to download, so an id that is valid but names one gives 404.
        if (string_is_empty(paged_get(chat, message, chat_c.name))) {
            send_rest_response(c, 404, S("Not Found"), empty_str, empty_str);
            return;
        }
        send_attachment(c, message);
        return;
    }
    if (equals_cstr(method, "POST") && !string_is_empty(number)) {
        // Zero means that nothing was stored. Otherwise the row returned decides the reply: true
        // for a text message, the link as a JSON string for an attachment.
        int copy = store_chat_message(domain, account, destination, content_type, body);
        if (copy == 0) {
            send_rest_json(c, S("false"));
            return;
        }
        if (string_is_empty(paged_get(chat, copy, chat_c.name))) {
            send_rest_json(c, S("true"));
            return;
        }
        str link;
        str_format1(link, "%j", format_arg_string(chat_link(account, domain, copy)));
        send_rest_json(c, link);
        return;
    }
    // Without an id the whole conversation goes. Its messages are deleted before the chist row,
    // since message_of finds their owner through that row. Deleting a conversation that doesn't
    // exist also answers true, so a repeated request does no harm.
    if (delete_method && string_is_empty(id)) {
        if (conversation != 0) {
            paged_delete_rows(chat, chat_r.name, str_from_int(conversation));
            paged_delete_row(chist, conversation);
        }
        send_rest_json(c, S("true"));
        return;
    }
    if (delete_method) {
        int message = to_int(id);
        if (!message_of(message, account)) {
            rest_unsupported(c, S("REST: Unsupported call for user chat"), domain);
            return;
        }
        // Removes the one message; the conversation's own row is not touched here, even if this
        // was its last message.
        paged_delete_row(chat, message);
        send_rest_json(c, S("true"));
        return;
    }
    // Reached by other methods and by a POST that names no number.
    rest_unsupported(c, S("REST: Unsupported call for user chat"), domain);
}
