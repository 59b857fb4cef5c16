// SIP built on behalf of web clients.
#include "web/clients/webclient_sip.h"

#include <cstring>

#include "calls/messaging/dtls_commands.h"
#include "calls/messaging/sip_client_send.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/messaging/web_sip_text.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "crypto/tls_handshake.h"
#include "net/connection.h"
#include "net/sip_input.h"
#include "net/sip_output.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/tcp.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/clients/websocket.h"
#include "web/webclient_call.h"

// Builds the SIP messages a web client's phone would send and posts them as packets received from
// the client's own address. Each builder first has all_safe check the texts meant for its headers,
// then takes the connection's addresses with view_of, formats its text and passes it to deliver. A
// REGISTER stores a line key in the connection, which the Contact of a later 180 or 200 repeats.
// The call record carries the Call-ID, CSeq, local tag, branch and ICE credentials from one
// message to the next, so the order of the builders decides what a later message shows.
void log_checking_waiting_leg(int leg)
{
    // Tested before the three table reads, so that they cost nothing while this log level is off.
    if (!log_enabled(LOG_SIP, 5))
        return;
    str line;
    str_format4(line, "Checking %d %s %s %s", format_arg_int(leg), format_arg_string(get(legs, leg, legs_cid)),
                format_arg_string(get(legs, leg, legs_from)), format_arg_string(get(legs, leg, legs_to)));
    log_add_message_global(LOG_SIP, 5, 0, line, empty_str);
}

namespace {

// The client's address as the Via and Contact show it.
struct peer_view {
    socket_address peer;
    socket_address local;
    str host;
};

// Both addresses are read from the TCP connection when the message is built. An empty peer address
// gives an empty host and is not passed to format_ip_address.
peer_view view_of(const connection& c)
{
    peer_view v;
    v.peer = tcp_peer_address(c.tcp);
    v.local = tcp_local_address(c.tcp);
    v.host = string_is_empty(v.peer.address) ? str() : format_ip_address(v.peer.address, true);
    return v;
}

// Logs when the level is on globally or for the connection's own domain; with a domain_id of 0 or
// less just the global test counts. The callers pass fixed words such as "INVITE" or "200 to BYE",
// so the refused text itself stays out of the log.
void log_dropped(const connection& c, const char* what)
{
    if (!log_enabled(LOG_WEBCLIENT, 3) && !(c.domain_id > 0 && log_enabled_domain(LOG_WEBCLIENT, 3, c.domain_id)))
        return;
    str line;
    str_format1(line, "Web client SIP %s: unsafe text, dropped", format_arg_cstr(what));
    log_add_message_global(LOG_WEBCLIENT, 3, c.domain_id, line, empty_str);
}

// All texts safe, else logged and false.
bool all_safe(const connection& c, const char* what, std::initializer_list<const str*> texts)
{
    // Stops at the first refused text, so one message gives at most one log line. The builders run
    // this before they change the call, the connection or a table, which is why a refused message
    // leaves nothing half done.
    for (const str* t : texts) {
        if (!webclient_text_is_safe(*t)) {
            log_dropped(c, what);
            return false;
        }
    }
    return true;
}

void deliver(const connection& c, const peer_view& v, const str& text)
{
    // The peer stands as the sender and the server's own address as the receiver, as for a packet
    // that came in over the network.
    post_received_sip_packet(webclient_socket_name(c), text, v.peer, v.local, S("ws"));
}

str uri_of(const str& name_addr_text, const str* line)
{
    return web_sip_uri_of(name_addr_text, line);
}

// The User-Agent value of the upgrade request.
str upgrade_user_agent(const connection& c)
{
    // Blanks around the value are trimmed: "User-Agent:  Browser/1.0 (test)" gives "Browser/1.0
    // (test)". The value is not checked here; webclient_sip_register does that before it uses it
    // in a header.
    return header_block_value(c.request_headers, S("User-Agent"), ':', S(" \t\r\n"));
}

// Row of "fcmregs" the token belongs to. A device id alone never moves
// another user's row: the row must also be this user's or carry the token.
int push_row(const str& token, const str& device, int account)
{
    if (!string_is_empty(device)) {
        // Several rows may carry one device id, hence the walk over all matches. If a row holds
        // "dev-1" for account 102 with token "t1", then account 101 coming with "dev-1" and "t2"
        // fits neither test and the next row is tried.
        for (int r : find_rows(fcmregs, fcmregs_device.name, device)) {
            if (equals(get(fcmregs, r, fcmregs_user), str_from_int(account)) ||
                equals(get(fcmregs, r, fcmregs_token), token))
                return r;
        }
        // With a device given there is no second search by token alone. The 0 makes
        // record_push_token create a row.
        return 0;
    }
    return find_row(fcmregs, fcmregs_token.name, token);
}

void record_push_token(const str& token, const str& device, int account, const str& user_agent)
{
    int row = push_row(token, device, account);
    // The device is written just for a new row: a row found by device already holds it, and a row
    // found by token, which happens when no device was sent, keeps the device it has.
    if (row == 0) {
        row = create_row(fcmregs, false);
        set(fcmregs, row, fcmregs_device, device, false, false);
    }
    set(fcmregs, row, fcmregs_ua, user_agent, false, false);
    set(fcmregs, row, fcmregs_token, token, false, false);
    set(fcmregs, row, fcmregs_ts, format_sec_ms(time_now()), false, false);
    set(fcmregs, row, fcmregs_user, str_from_int(account), true, false);
}

// The first waiting call of the account goes to the app that just came.
void deliver_waiting_app_call(connection& c)
{
    // Walks the wakeups until one has a leg of this account. A wakeup whose call has no leg any
    // more is passed over, and so is one of another account. The return at the end of the body
    // means that one registration takes at most one call.
    for (auto& [port, wakeup] : app_wakeups) {
        int leg = find_row(legs, legs_cid.name, wakeup.call_id);
        if (leg == 0)
            continue;
        log_checking_waiting_leg(leg);
        if (to_int(get(legs, leg, legs_ext)) != c.account_id)
            continue;
        // Kept in a local because the send below may end the connection, after which c must not be
        // read.
        int32_t id = c.id;
        if (!string_is_empty(wakeup.message)) {
            // Copied out and cleared in the wakeup before it is sent, so that a later registration
            // finds it empty and does not send it a second time.
            str message = wakeup.message;
            str_clear(wakeup.message);
            sip_connection_send(c, wakeup.domain, wakeup.port, message, wakeup.media_port);
        }
        // Looks the connection up again by its id. No result, or another object under that id,
        // means c is gone, and then neither the socket update nor the frame may follow.
        if (find_connection(id) != &c)
            return;
        // The socket update is posted before the client gets its frame, so the confirmation speaks
        // of a move already under way.
        post_update_socket(str_from_int(port), webclient_socket_name(c));
        str frame;
        // %j writes quoted JSON strings, so for port 9 the client reads "id":"9" and
        // "confirm":"true", both strings and not a number and a boolean.
        str_format2(frame, "{\"action\":\"fcm-confirm\",\"id\":%j,\"confirm\":%j}", format_arg_string(str_from_int(port)),
                    format_arg_string(S("true")));
        send_websocket_frame(c, 1, frame);
        return;
    }
}

} // namespace

// Built from the connection id, for example "tcp:12". Packets from deliver and the socket update
// of a waiting call both use it, so they name the client alike.
str webclient_socket_name(const connection& c)
{
    str out;
    str_format2(out, "%s:%d", format_arg_cstr(c.tls ? "tls" : "tcp"), format_arg_int(c.id));
    return out;
}

bool webclient_text_is_safe(const str& text)
{
    // Goes by the stored length and not by a terminating zero, so a NUL in the middle of the text
    // is found. An empty text passes.
    for (int i = 0; i < string_length(text); i++) {
        int b = string_char_at(text, i);
        if (b == '\r' || b == '\n' || b == 0)
            return false;
    }
    return true;
}

str webclient_sip_user(const str& text)
{
    // The marks allowed beside letters and digits. The percent sign passes on its own, so an
    // escape such as %40 stays as written, while a bare @ is dropped and cannot end the user part
    // early: "a@b" becomes "ab". Bytes outside ASCII are dropped as well.
    static const char* const allowed = "-_.!~*'()&=+$,;?/%";
    str out;
    for (int i = 0; i < string_length(text); i++) {
        int b = string_char_at(text, i);
        bool alnum = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
        // strchr also finds the terminating zero of the list, so without the b != 0 test a NUL
        // would count as allowed.
        if (alnum || (b != 0 && strchr(allowed, b) != nullptr))
            append_char(out, static_cast<uint8_t>(b));
    }
    return out;
}

str webclient_display_name(const str& text)
{
    str out = S("\"");
    for (int i = 0; i < string_length(text); i++) {
        int b = string_char_at(text, i);
        // Left out rather than refused, so the result passes webclient_text_is_safe whatever came
        // in. An empty text gives just the two quotes.
        if (b == '\r' || b == '\n' || b == 0)
            continue;
        // A bare quote would end the quoted string early and a bare backslash would swallow the
        // character behind it.
        if (b == '"' || b == '\\')
            append_char(out, '\\');
        append_char(out, static_cast<uint8_t>(b));
    }
    append_char(out, '"');
    return out;
}

// Compares the whole word and its case, so "SENDONLY", the empty text and "sendonly" with anything
// behind it are refused. webclient_sip_invite does not call this; it writes its direction into the
// SDP as given.
bool webclient_hold_direction_is_valid(const str& direction)
{
    for (const char* d : { "sendrecv", "sendonly", "recvonly", "inactive" })
        if (equals_cstr(direction, d))
            return true;
    return false;
}

void webclient_sip_register(connection& c, const str& token, const str& device)
{
    // Stands before the connection's two keys are written, so a refused REGISTER keeps the earlier
    // ones.
    if (!all_safe(c, "REGISTER", { &token, &device }))
        return;
    peer_view v = view_of(c);
    // Drawn anew for each REGISTER and put into the Contact as its line parameter.
    // webclient_sip_ringing and webclient_sip_ok read it from the connection, so a call answered
    // after a new registration shows the newer key.
    c.webclient_tag = random_alnum(8);
    str branch = random_alnum(10);
    str tag = random_alnum(6);
    str suffix;
    if (!string_is_empty(token)) {
        // Placed behind the closing > of the Contact, which makes it a parameter of the header,
        // while line and wrtc stand inside the URI.
        suffix = S(";fcmtoken=");
        append(suffix, token);
    }
    // Serves as the Call-ID of the REGISTER. With a token it repeats for as long as the token
    // does; without one it is made from the account, such as "wrtc-42" for account 42, and is then
    // the same on each connection of that account.
    if (!string_is_empty(token))
        c.webclient_registration = token;
    else
        str_format1(c.webclient_registration, "wrtc-%d", format_arg_int(c.account_id));
    str user_agent = upgrade_user_agent(c);
    // An unfit User-Agent is emptied and the REGISTER still goes out, whereas an unfit token or
    // device stops it. The header and the push row then both get the empty text.
    if (!webclient_text_is_safe(user_agent))
        str_clear(user_agent);
    str name_addr = account_name_addr(c.account_id, str());
    str text;
    str_format14(text,
                 "REGISTER sip:%s SIP/2.0\r\nVia: SIP/2.0/TLS %s:%d;branch=z9hG4bK-%s;rport;WRTC\r\nFrom: %s;tag=%s\r\n"
                 "To: %s\r\nCall-ID: %s\r\nCSeq: 1 REGISTER\r\nMax-Forwards: 70\r\n"
                 "Contact: <sip:%s@%s:%d;transport=tls;line=%s;wrtc=true>%s\r\nUser-Agent: %s\r\nExpires: 3600\r\n"
                 "Content-Length: 0\r\n\r\n",
                 format_arg_string(domain_name(c.domain_id)), format_arg_string(v.host), format_arg_int(v.peer.port),
                 format_arg_string(branch), format_arg_string(name_addr), format_arg_string(tag),
                 format_arg_string(name_addr), format_arg_string(c.webclient_registration),
                 format_arg_string(account_name(c.account_id)), format_arg_string(v.host), format_arg_int(v.peer.port),
                 format_arg_string(c.webclient_tag), format_arg_string(suffix), format_arg_string(user_agent));
    deliver(c, v, text);
    if (!string_is_empty(token))
        record_push_token(token, device, c.account_id, user_agent);
    // Compares the whole first word: "OrvikPhone/13 (Android)" fits, "OrvikPhone/130 x" does not.
    // This step comes last because the hand-over may end the connection, so c must not be used
    // behind it.
    if (equals_cstr(word_by_set(user_agent, 0, S(" ")), "OrvikPhone/13"))
        deliver_waiting_app_call(c);
}

void webclient_sip_invite(webclient_call& call, const str& sdp, const str& from, const str& request_uri,
                          const str& to, const str& call_id, connection& c, const str& direction,
                          const str& line, const str& media_address, const str& media_port)
{
    if (!all_safe(c, "INVITE", { &from, &request_uri, &to, &call_id, &line, &direction, &media_address, &media_port }))
        return;
    // An SDP is made of lines and cannot go through all_safe, so it is searched for NUL alone.
    // This check too stands before the first change to the call.
    if (find_char(sdp, 0) >= 0) {
        log_dropped(c, "INVITE");
        return;
    }
    peer_view v = view_of(c);
    // Stored before the SDP is walked, because the key reset posted in that loop addresses the
    // call by it.
    call.call_id = call_id;
    // Raised before formatting, so a record at 7 sends "CSeq: 8 INVITE", and a later
    // webclient_sip_ack reads the same 8.
    call.cseq++;
    str body;
    // A direction takes precedence: when there is one, media_address and media_port are ignored.
    // Without a direction, and with just one of the two given, the SDP goes out unchanged.
    if (!string_is_empty(direction)) {
        bool reset = equals_cstr(direction, "sendonly");
        // Lines without = are left out, which also covers an empty piece behind the last CRLF.
        // With recvonly, the lines "v=0", "a=sendrecv" and "noequals" become "v=0" and
        // "a=recvonly", 17 bytes with their line ends.
        for (const str& l : split_lines_vector(sdp, crlf_str)) {
            int eq = find_char(l, '=');
            if (eq < 0)
                continue;
            str type = str_left(l, eq);
            str value = substr_from(l, eq + 1);
            if (equals_cstr(type, "a") &&
                (equals_cstr(value, "sendrecv") || equals_cstr(value, "sendonly") || equals_cstr(value, "recvonly"))) {
                append_cstr(body, "a=");
                append(body, direction);
                append(body, crlf_str);
                if (reset)
                    post_wrtc_dtls_reset(call.call_id);
                continue;
            }
            append(body, l);
            append(body, crlf_str);
        }
    } else if (!string_is_empty(media_address) && !string_is_empty(media_port)) {
        for (const str& l : split_lines_vector(sdp, crlf_str)) {
            int eq = find_char(l, '=');
            if (eq < 0)
                continue;
            str type = str_left(l, eq);
            // Splitting at single blanks and joining with single blanks gives an untouched value
            // back byte for byte, the double blank in "a=x  y" included.
            std::vector<str> parts = split(substr_from(l, eq + 1), ' ');
            if (equals_cstr(type, "o") && parts.size() > 5)
                parts[5] = media_address;
            else if (equals_cstr(type, "c") && parts.size() > 2)
                parts[2] = media_address;
            else if (equals_cstr(type, "m") && parts.size() > 1)
                parts[1] = media_port;
            append(body, type);
            append_char(body, '=');
            for (size_t i = 0; i < parts.size(); i++) {
                if (i > 0)
                    append_char(body, ' ');
                append(body, parts[i]);
            }
            append(body, crlf_str);
        }
    } else {
        body = sdp;
    }
    // The DTLS state starts over with each INVITE, also one within a running call. Log domain,
    // names and fingerprint follow the reset so that they belong to the new state.
    tls_reset(call.dtls);
    tls_set_log_domain(call.dtls, c.domain_id);
    str domain = domain_name(c.domain_id);
    tls_set_local_domain(call.dtls, domain);
    tls_set_server_name(call.dtls, domain);
    dtls_make_fingerprint(call.dtls);
    str line_suffix;
    if (!string_is_empty(line)) {
        line_suffix = S(";line=");
        append(line_suffix, line);
    }
    str ice;
    // Without a direction, or with sendrecv, new ICE credentials are drawn and announced. For the
    // other directions the record keeps its earlier ones and the two headers are missing.
    if (string_is_empty(direction) || equals_cstr(direction, "sendrecv")) {
        call.ice_ufrag = random_alnum(16);
        call.ice_pwd = random_alnum(24);
        str_format2(ice, "Local-Ice-Ufrag: %s\r\nLocal-Ice-Pwd: %s\r\n", format_arg_string(call.ice_ufrag),
                    format_arg_string(call.ice_pwd));
    }
    str text;
    // Content-Length is taken from body and not from sdp, since the rewriting can change the
    // length. The ICE and Proxy-Mode pieces bring their own CRLF, so an empty piece leaves no
    // blank line, which would end the headers early.
    str_format16(text,
                 "INVITE %s%s SIP/2.0\r\nVia: SIP/2.0/TLS %s:%d;branch=z9hG4bK-%s;rport;WRTC\r\nCall-Type: WRTC\r\n"
                 "From: %s\r\nTo: %s\r\nCall-ID: %s\r\n%s%sCSeq: %u INVITE\r\nMax-Forwards: 70\r\n"
                 "Contact: <sip:%s:%d>\r\nUser-Agent: %s\r\nAccept: application/sdp\r\n"
                 "Content-Type: application/sdp\r\nContent-Length: %d\r\n\r\n%s",
                 format_arg_string(request_uri), format_arg_string(line_suffix), format_arg_string(v.host),
                 format_arg_int(v.peer.port), format_arg_string(random_alnum(10)), format_arg_string(from),
                 format_arg_string(to), format_arg_string(call.call_id), format_arg_string(ice),
                 format_arg_cstr(call.proxy_mode ? "Proxy-Mode: true\r\n" : ""), format_arg_unsigned(call.cseq),
                 format_arg_string(v.host), format_arg_int(v.peer.port), format_arg_string(get_wrtc_user_agent()),
                 format_arg_int(string_length(body)), format_arg_string(body));
    deliver(c, v, text);
}

void webclient_call_tag(webclient_call& call)
{
    // A name-addr that has a tag already comes back unchanged, so each answer can call this and
    // the call still keeps one tag.
    call.local = web_sip_with_tag(call.local, random_alnum(6));
}

void webclient_sip_ringing(webclient_call& call, const str& user, connection& c)
{
    if (!all_safe(c, "180", { &call.call_id, &call.remote, &call.local, &user, &c.webclient_tag }))
        return;
    // In an answer From is the remote party and To the local one, so the tag added here shows up
    // in To. It has to be there before the text is formatted.
    webclient_call_tag(call);
    peer_view v = view_of(c);
    // Kept in the record because webclient_sip_ok sends the same branch and draws none of its own.
    call.branch = random_alnum(10);
    str text;
    str_format11(text,
                 "SIP/2.0 180 Ringing\r\nVia: SIP/2.0/TLS %s:%d;branch=z9hG4bK-%s;rport;WRTC\r\nFrom: %s\r\nTo: %s\r\n"
                 "Call-ID: %s\r\nCSeq: %u INVITE\r\nContact: <sip:%s@%s:%d;transport=tls;line=%s>\r\n"
                 "Content-Length: 0\r\n\r\n",
                 format_arg_string(v.host), format_arg_int(v.peer.port), format_arg_string(call.branch),
                 format_arg_string(call.remote), format_arg_string(call.local), format_arg_string(call.call_id),
                 format_arg_unsigned(call.cseq), format_arg_string(user), format_arg_string(v.host),
                 format_arg_int(v.peer.port), format_arg_string(c.webclient_tag));
    deliver(c, v, text);
}

// Takes the branch from the record, so webclient_sip_ringing has to come first for the 180 and the
// 200 to match. The ICE credentials are likewise sent as the record holds them. Unlike the 180,
// this answer carries a body, so the SDP is searched for NUL before anything starts.
void webclient_sip_ok(webclient_call& call, const str& user, const str& sdp, connection& c)
{
    if (!all_safe(c, "200", { &call.call_id, &call.remote, &call.local, &user, &c.webclient_tag }))
        return;
    if (find_char(sdp, 0) >= 0) {
        log_dropped(c, "200");
        return;
    }
    webclient_call_tag(call);
    peer_view v = view_of(c);
    set_tls_parameters(call.dtls);
    dtls_start(call.dtls, false);
    call.dtls.flight_ready = 0; // a server waits for the ClientHello
    str text;
    str_format17(text,
                 "SIP/2.0 200 Ok\r\nVia: SIP/2.0/TLS %s:%d;branch=z9hG4bK-%s;rport;WRTC\r\nFrom: %s\r\nTo: %s\r\n"
                 "Call-ID: %s\r\nLocal-Ice-Ufrag: %s\r\nLocal-Ice-Pwd: %s\r\n%sCSeq: %u INVITE\r\n"
                 "Contact: <sip:%s@%s:%d;transport=tls;line=%s>\r\nUser-Agent: %s\r\n"
                 "Content-Type: application/sdp\r\nContent-Length: %d\r\n\r\n%s",
                 format_arg_string(v.host), format_arg_int(v.peer.port), format_arg_string(call.branch),
                 format_arg_string(call.remote), format_arg_string(call.local), format_arg_string(call.call_id),
                 format_arg_string(call.ice_ufrag), format_arg_string(call.ice_pwd),
                 format_arg_cstr(call.proxy_mode ? "Proxy-Mode: true\r\n" : ""), format_arg_unsigned(call.cseq),
                 format_arg_string(user), format_arg_string(v.host), format_arg_int(v.peer.port),
                 format_arg_string(c.webclient_tag), format_arg_string(get_wrtc_user_agent()),
                 format_arg_int(string_length(sdp)), format_arg_string(sdp));
    deliver(c, v, text);
}

void webclient_sip_busy(webclient_call& call, connection& c)
{
    if (!all_safe(c, "486", { &call.call_id, &call.remote, &call.local }))
        return;
    // Needs no earlier 180: a missing tag is added here, and the branch is drawn for this message
    // alone.
    webclient_call_tag(call);
    peer_view v = view_of(c);
    str text;
    str_format9(text,
                "SIP/2.0 486 Busy Here\r\nVia: SIP/2.0/TLS %s:%d;branch=z9hG4bK-%s;rport;WRTC\r\nFrom: %s\r\nTo: %s\r\n"
                "Call-ID: %s\r\nCSeq: %u INVITE\r\nContact: <sip:%s:%d>\r\nContent-Length: 0\r\n\r\n",
                format_arg_string(v.host), format_arg_int(v.peer.port), format_arg_string(random_alnum(10)),
                format_arg_string(call.remote), format_arg_string(call.local), format_arg_string(call.call_id),
                format_arg_unsigned(call.cseq), format_arg_string(v.host), format_arg_int(v.peer.port));
    deliver(c, v, text);
}

void webclient_sip_cancel_reply(webclient_call& call, connection& c)
{
    if (!all_safe(c, "CANCEL reply", { &call.call_id, &call.remote, &call.local }))
        return;
    webclient_call_tag(call);
    peer_view v = view_of(c);
    str branch = random_alnum(10);
    str agent = get_wrtc_user_agent();
    // Both forms take the same ten arguments in the same order, so one format call serves them; a
    // field added to one must be added to the other. The order of the array is the order of
    // sending.
    static const char* const forms[] = {
        "SIP/2.0 200 Ok\r\nVia: SIP/2.0/TLS %s:%d;branch=z9hG4bK-%s;rport;WRTC\r\nFrom: %s\r\nTo: %s\r\n"
        "Call-ID: %s\r\nCSeq: %u CANCEL\r\nContact: <sip:%s:%d>\r\nUser-Agent: %s\r\nContent-Length: 0\r\n\r\n",
        "SIP/2.0 487 Request Terminated\r\nVia: SIP/2.0/TLS %s:%d;branch=z9hG4bK-%s;rport;WRTC\r\nFrom: %s\r\n"
        "To: %s\r\nCall-ID: %s\r\nCSeq: %u INVITE\r\nContact: <sip:%s:%d>\r\nUser-Agent: %s\r\n"
        "Content-Length: 0\r\n\r\n",
    };
    for (const char* form : forms) {
        str text;
        str_format10(text, form, format_arg_string(v.host), format_arg_int(v.peer.port), format_arg_string(branch),
                     format_arg_string(call.remote), format_arg_string(call.local), format_arg_string(call.call_id),
                     format_arg_unsigned(call.cseq), format_arg_string(v.host), format_arg_int(v.peer.port),
                     format_arg_string(agent));
        deliver(c, v, text);
    }
}

// The client is the sender here, so From is the local party and To the remote one, the reverse of
// the answers above. No tag is added: call.local goes out as it stands.
void webclient_sip_cancel(webclient_call& call, connection& c)
{
    if (!all_safe(c, "CANCEL", { &call.call_id, &call.remote, &call.local }))
        return;
    peer_view v = view_of(c);
    str text;
    str_format9(text,
                "CANCEL %s SIP/2.0\r\nVia: SIP/2.0/TLS %s:%d;branch=z9hG4bK-%s;rport;WRTC\r\nFrom: %s\r\nTo: %s\r\n"
                "Call-ID: %s\r\nCSeq: 1 CANCEL\r\nContact: <sip:%s:%d>\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
                format_arg_string(uri_of(call.remote, nullptr)), format_arg_string(v.host), format_arg_int(v.peer.port),
                format_arg_string(random_alnum(10)), format_arg_string(call.local), format_arg_string(call.remote),
                format_arg_string(call.call_id), format_arg_string(v.host), format_arg_int(v.peer.port));
    deliver(c, v, text);
}

// The CSeq number is read and not raised, because in SIP an ACK carries the number of the INVITE
// it confirms.
void webclient_sip_ack(webclient_call& call, connection& c)
{
    if (!all_safe(c, "ACK", { &call.call_id, &call.remote, &call.local }))
        return;
    peer_view v = view_of(c);
    str text;
    str_format10(text,
                 "ACK %s SIP/2.0\r\nVia: SIP/2.0/TLS %s:%d;branch=z9hG4bK-%s;rport;WRTC\r\nFrom: %s\r\nTo: %s\r\n"
                 "Call-ID: %s\r\nCSeq: %u ACK\r\nContact: <sip:%s:%d>\r\nContent-Length: 0\r\n\r\n",
                 format_arg_string(uri_of(call.remote, nullptr)), format_arg_string(v.host),
                 format_arg_int(v.peer.port), format_arg_string(random_alnum(10)), format_arg_string(call.local),
                 format_arg_string(call.remote), format_arg_string(call.call_id), format_arg_unsigned(call.cseq),
                 format_arg_string(v.host), format_arg_int(v.peer.port));
    deliver(c, v, text);
}

void webclient_sip_bye(webclient_call& call, const str& line, connection& c)
{
    if (!all_safe(c, "BYE", { &call.call_id, &call.remote, &call.local, &line }))
        return;
    peer_view v = view_of(c);
    str text;
    str_format10(text,
                 "BYE %s SIP/2.0\r\nVia: SIP/2.0/TLS %s:%d;branch=z9hG4bK-%s;rport;WRTC\r\nFrom: %s\r\nTo: %s\r\n"
                 "Call-ID: %s\r\nCSeq: 4 BYE\r\nMax-Forwards: 70\r\nContact: <sip:%s:%d>\r\nUser-Agent: %s\r\n"
                 "Content-Length: 0\r\n\r\n",
                 format_arg_string(uri_of(call.remote, &line)), format_arg_string(v.host),
                 format_arg_int(v.peer.port), format_arg_string(random_alnum(10)), format_arg_string(call.local),
                 format_arg_string(call.remote), format_arg_string(call.call_id), format_arg_string(v.host),
                 format_arg_int(v.peer.port), format_arg_string(get_wrtc_user_agent()));
    deliver(c, v, text);
}

// Takes its CSeq number from the record and, unlike the answers to an INVITE, adds no tag to
// call.local.
void webclient_sip_bye_ok(webclient_call& call, connection& c)
{
    if (!all_safe(c, "200 to BYE", { &call.call_id, &call.remote, &call.local }))
        return;
    peer_view v = view_of(c);
    str text;
    str_format10(text,
                 "SIP/2.0 200 Ok\r\nVia: SIP/2.0/TLS %s:%d;branch=z9hG4bK-%s;rport;WRTC\r\nFrom: %s\r\nTo: %s\r\n"
                 "Call-ID: %s\r\nCSeq: %u BYE\r\nContact: <sip:%s:%d>\r\nUser-Agent: %s\r\nContent-Length: 0\r\n\r\n",
                 format_arg_string(v.host), format_arg_int(v.peer.port), format_arg_string(random_alnum(10)),
                 format_arg_string(call.remote), format_arg_string(call.local), format_arg_string(call.call_id),
                 format_arg_unsigned(call.cseq), format_arg_string(v.host), format_arg_int(v.peer.port),
                 format_arg_string(get_wrtc_user_agent()));
    deliver(c, v, text);
}

void webclient_sip_info(webclient_call& call, const str& line, const str& signal, connection& c)
{
    if (!all_safe(c, "INFO", { &call.call_id, &call.remote, &call.local, &line, &signal }))
        return;
    peer_view v = view_of(c);
    str body;
    // For the signal "5" the two lines have 11 and 15 bytes, so Content-Length is 26. The length
    // is taken from the finished body, since a signal may have more than one character.
    str_format1(body, "Signal= %s\r\nDuration= 160\r\n", format_arg_string(signal));
    str text;
    str_format12(text,
                 "INFO %s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%s;branch=z9hG4bK-%s;rport;WRTC\r\nFrom: %s\r\nTo: %s\r\n"
                 "Call-ID: %s\r\nCSeq: 6 INFO\r\nMax-Forwards: 70\r\nContact: <sip:%s:%d>\r\nUser-Agent: %s\r\n"
                 "Content-Type: application/dtmf-relay\r\nContent-Length: %d\r\n\r\n%s",
                 format_arg_string(uri_of(call.local, &line)), format_arg_string(v.host),
                 format_arg_string(str_from_int(v.peer.port)), format_arg_string(random_alnum(10)),
                 format_arg_string(call.remote), format_arg_string(call.local), format_arg_string(call.call_id),
                 format_arg_string(v.host), format_arg_int(v.peer.port), format_arg_string(get_wrtc_user_agent()),
                 format_arg_int(string_length(body)), format_arg_string(body));
    deliver(c, v, text);
}
