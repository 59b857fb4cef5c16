// Chat, video invitations and the push replies of woken apps.
#include "web/clients/webclient_chat.h"

#include <vector>

#include "calls/messaging/dialog_commands.h"
#include "calls/messaging/sip_client_send.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "formats/json_value.h"
#include "net/connection.h"
#include "net/sip_output.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/clients/webclient_sip.h"
#include "web/clients/websocket.h"

namespace {

// A number where text belongs, such as "dest":201, reads as empty, so the handlers need no type
// checks of their own.
str member(const json_value& v, const char* name) { return json_get_string(v, str_from_cstr(name)); }

// Sends the text to every WebSocket client of the account; the number
// that got it. Ids first: a failed write may delete a connection.
int send_to_account(int account, const str& text)
{
    std::vector<int32_t> ids;
    for (auto& [id, c] : connection_map)
        if (c.protocol == CONNECTION_WEBSOCKET && c.account_id == account)
            ids.push_back(id);
    // Counts the connections written to, not frames known to have arrived; webclient_video skips
    // its pushes on any count above 0.
    int sent = 0;
    for (int32_t id : ids) {
        connection* c = find_connection(id);
        if (c == nullptr)
            continue;
        send_websocket_frame(*c, 1, text);
        sent++;
    }
    return sent;
}

void log_sip5(int domain, const str& line) { log_add_message_both(LOG_SIP, 5, domain, line); }

} // namespace

// "dest" is looked up in the sender's own domain, so the same extension name elsewhere is not
// reached, and an unknown name ends without an answer. In the frame that goes out, "dest" names
// the sender: 202 writing to 201 shows up there as "dest":"202".
void webclient_chat(connection& c, const json_value& v)
{
    int dest = find_account(c.domain_id, member(v, "dest"));
    if (dest == 0)
        return;
    str text;
    // %j adds the quotes and escapes the text, so a message holding quotes cannot break out of its
    // JSON string.
    str_format2(text, "{\"action\":\"chat\",\"dest\":%j,\"message\":%j}", format_arg_string(account_name(c.account_id)),
                format_arg_string(member(v, "message")));
    send_to_account(dest, text);
}

void webclient_video(connection& c, const json_value& v)
{
    int dest = find_account(c.domain_id, member(v, "dest"));
    if (dest == 0)
        return;
    int source = c.account_id;
    str source_name = account_name(source);
    str room = member(v, "room");
    str caller;
    // With neither name set this leaves a single space, not empty text.
    str_format2(caller, "%s %s", format_arg_string(get_account_setting(source, S("first_name"))),
                format_arg_string(get_account_setting(source, S("display_name"))));
    str text;
    str_format3(text, "{\"action\":\"video\",\"name\":%j,\"source\":%j,\"room\":%j}", format_arg_string(caller),
                format_arg_string(source_name), format_arg_string(room));
    // An open client takes the place of the pushes. Going on from here means that no frame was
    // written, so no connection was ended by this call and c can still be read.
    if (send_to_account(dest, text) > 0)
        return;
    // Just the exact text "false" turns pushes off; an unset setting leaves them on.
    if (equals_cstr(get_account_setting(dest, S("use_app")), "false"))
        return;
    // One push per registered token: an account with two devices gets two.
    for (int row : find_rows(fcmregs, fcmregs_user.name, str_from_int(dest)))
        send_app_wakeup_push(c.domain_id, get(fcmregs, row, fcmregs_token), text, room, source_name, caller);
}

void webclient_fcm_reply(connection& c, const json_value& v)
{
    json_value data;
    // "data" is a string that itself holds JSON, hence the second parse. Anything but an array
    // there gives a size of 0 and the reply has no effect.
    json_parse(data, member(v, "data"));
    bool confirm = equals_cstr(member(v, "confirm"), "true");
    // Kept apart from c, because a send below may delete the connection and c must not be read to
    // find that out.
    int32_t id = c.id;
    uint32_t n = json_array_size(data);
    for (uint32_t i = 0; i < n; i++) {
        str number = json_get_string(json_array_at(data, i), S("id"));
        int port = to_int(number);
        // An empty id skips the lookup, so it cannot match a held call through whatever number
        // to_int would make of it.
        auto it = string_is_empty(number) ? app_wakeups.end() : app_wakeups.find(port);
        // Only the account the held INVITE rings may take it.
        if (it != app_wakeups.end()) {
            int leg = find_row(legs, legs_cid.name, it->second.call_id);
            if (leg != 0)
                log_checking_waiting_leg(leg);
            // A refused call is handled from here on as one that is not held, while its entry
            // stays for the rightful account. Account 0 is ruled out by itself, so that it cannot
            // equal a leg whose "ext" reads as 0.
            if (c.account_id == 0 || leg == 0 || to_int(get(legs, leg, legs_ext)) != c.account_id)
                it = app_wakeups.end();
        }
        // Remembered before the erase below, which invalidates the iterator; the confirm frame
        // still needs the answer.
        bool pending = it != app_wakeups.end();
        if (pending) {
            app_wakeup& wakeup = it->second;
            int domain = wakeup.domain;
            if (!string_is_empty(wakeup.message)) {
                // Copies, so the send does not work on strings that live inside the map entry.
                str message = wakeup.message, media_port = wakeup.media_port;
                sip_connection_send(c, domain, port, message, media_port);
                // The send ended this connection: the entry stays held, and neither the socket
                // update nor the confirm frame goes out.
                if (find_connection(id) != &c)
                    return;
            }
            // Just the first word counts, so details after a blank do not matter, but the version
            // is part of the comparison.
            str agent = word_by_set(header_block_value(c.request_headers, S("User-Agent"), ':', S(" \t\r\n")), 0,
                                    S(" "));
            str line;
            if (equals_cstr(agent, "OrvikPhone/13")) {
                if (log_wanted(LOG_SIP, 5, domain)) {
                    str_format1(line, "Keeping call %d", format_arg_int(port));
                    log_sip5(domain, line);
                }
            } else {
                if (log_wanted(LOG_SIP, 5, domain)) {
                    str_format2(line, "Erasing call %d for UA %s", format_arg_int(port), format_arg_string(agent));
                    log_sip5(domain, line);
                }
                // Once erased, the call can be taken no more: ids 7 and 7 in one reply are
                // confirmed "true", then "false". A kept entry would answer "true" twice.
                app_wakeups.erase(port);
            }
            // Posted for kept and erased entries alike; the call's signalling moves to this
            // connection either way.
            post_update_socket(number, webclient_socket_name(c));
        }
        if (confirm) {
            str text;
            str_format2(text, "{\"action\":\"fcm-confirm\",\"id\":%j,\"confirm\":%j}", format_arg_string(number),
                        format_arg_string(S(pending ? "true" : "false")));
            send_websocket_frame(c, 1, text);
            // If the connection ended here, the remaining ids of the array are left untouched.
            if (find_connection(id) != &c)
                return;
        }
    }
}
