// WebSocket framing, keep-alive and clean-up.
#include "web/clients/websocket.h"
#include "web/csta/csta_sessions.h"

#include <memory>

#include "calls/presence/registrar.h"
#include "calls/presence/registration_contacts.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/setting_names.h"
#include "crypto/hash.h"
#include "formats/deflate.h"
#include "formats/inflate_buffer.h"
#include "net/connection.h"
#include "net/sip_input.h"
#include "runtime/log.h"
#include "runtime/tcp.h"
#include "runtime/timer.h"
#include "web/clients/webclient_commands.h"
#include "web/server/http_sessions.h"
#include "web/server/router.h"
#include "web/server/web_log.h"
#include "web/rest/user_directory.h"

namespace {

// Zero doubles as "no message in progress" in websocket_opcode, which works because a message can
// start with opcode 1 or 2 but not with 0.
enum websocket_opcode {
    OPCODE_CONTINUATION = 0,
    OPCODE_TEXT = 1,
    OPCODE_BINARY = 2,
    OPCODE_CLOSE = 8,
    OPCODE_PING = 9,
    OPCODE_PONG = 10,
};

// Setting 299 max_tcp_length, 16 MiB when empty: the longest frame and
// the longest message, compressed or inflated.
int64_t message_limit()
{
    // Looked up on each call, so a changed setting applies from the next input on without
    // reopening connections.
    str value = ctrl_read_registry(SETTING_MAX_TCP_LENGTH);
    return string_is_empty(value) ? 16777216 : to_long(value);
}

// Reads nothing more; the connection closes once its output is out.
void end_websocket(connection& c, const char* why)
{
    if (web_log_wanted(LOG_WEBSERVER, 4, c.domain_id)) {
        str line;
        str_format2(line, "Websocket %d: %s, closing", format_arg_int(c.id), format_arg_cstr(why));
        web_log(LOG_WEBSERVER, 4, c.domain_id, line, empty_str);
    }
    // Emptying the input and setting close_after_output both stop the loop in websocket_input. The
    // flag also keeps it from parsing bytes that arrive before the connection is gone.
    str_clear(c.input);
    str_clear(c.websocket_message);
    c.websocket_opcode = 0;
    c.close_after_output = 1;
}

// Takes the id instead of a pointer, because the connection may have ended by the time the timer
// fires.
void delete_connection_timer(int id)
{
    delete_connection(id);
}

// A whole message: inflated when it says so and a stream was agreed.
void deliver(connection& c, bool compressed, const str& message)
{
    // A compressed flag without an agreed stream is ignored and the bytes are passed on as they
    // came.
    if (!compressed || c.inflaters.empty()) {
        process_websocket_command(c, message);
        return;
    }
    inflate_stream& stream = c.inflaters.front()->stream;
    // Done once per message, yet later messages may refer back into earlier ones (context
    // takeover), so the stream's window has to survive this call.
    inflate_restart_raw(stream);
    bool over = false;
    str text = inflate_buffer_capped(stream, message, message_limit(), over);
    if (over) {
        end_websocket(c, "inflated message too long");
        return;
    }
    process_websocket_command(c, text);
}

// One complete frame, taken off the input already.
void handle_frame(connection& c, bool fin, int opcode, bool compressed, const str& payload)
{
    switch (opcode) {
    case OPCODE_PING:
        // Replaces the shorter times set at the upgrade: from the first ping or pong on, 20 s and
        // 60 s apply.
        arm_websocket_timers(c, 20, 60);
        send_websocket(c, OPCODE_PONG, payload);
        return;
    case OPCODE_PONG:
        arm_websocket_timers(c, 20, 60);
        return;
    case OPCODE_CLOSE:
        // RFC 6455 5.5.1: answer with the status code, then close.
        send_websocket(c, OPCODE_CLOSE, str_left(payload, 2));
        // Whatever follows the Close in the input is dropped unread.
        str_clear(c.input);
        c.close_after_output = 1;
        return;
    case OPCODE_TEXT:
    case OPCODE_BINARY:
        if (fin) {
            // A complete message that arrives between fragments discards the parts collected so
            // far; later continuations then find no message to join.
            str_clear(c.websocket_message);
            c.websocket_opcode = 0;
            deliver(c, compressed, payload);
            return;
        }
        // Needs no length check, since websocket_input has already held the frame to the limit.
        // The compressed flag is remembered here because it comes with the first fragment and
        // counts for the whole message.
        c.websocket_message = payload;
        c.websocket_opcode = static_cast<uint8_t>(opcode);
        c.websocket_compressed = compressed ? 1 : 0;
        return;
    case OPCODE_CONTINUATION: {
        if (c.websocket_opcode == 0)
            return;  // no message to continue
        // Added in 64 bits so the sum cannot overflow. With a limit of 100000, two parts of 60000
        // make 120000 and end the connection.
        if (static_cast<int64_t>(string_length(c.websocket_message)) + string_length(payload) > message_limit()) {
            end_websocket(c, "message too long");
            return;
        }
        append(c.websocket_message, payload);
        if (!fin)
            return;
        // The message is moved out and the state reset before deliver, because the command may
        // delete the connection and c must not be touched afterwards.
        str message = c.websocket_message;
        bool was_compressed = c.websocket_compressed != 0;
        str_clear(c.websocket_message);
        c.websocket_opcode = 0;
        deliver(c, was_compressed, message);
        return;
    }
    default:
        return;  // reserved opcodes
    }
}

// A watched peer's frames go to the global log as PACKETS 5 without a
// domain, the others as WEBSERVER 9 under the connection's domain; the
// domain's own log takes both at WEBSERVER 9.
bool frame_log_wanted(const connection& c, bool watched)
{
    // Asked before a log line is built, so that hex encoding and formatting cost nothing when no
    // log wants the frame.
    return (watched ? log_enabled(LOG_PACKETS, 5) : log_enabled(LOG_WEBSERVER, 9)) ||
           (c.domain_id > 0 && log_enabled_domain(LOG_WEBSERVER, 9, c.domain_id));
}

void log_frame(const connection& c, bool watched, const str& line, const str& text)
{
    // A watched frame does not fall back to WEBSERVER when PACKETS 5 is off. The domain's log is
    // tested separately, so one frame can be written to both.
    if (watched && log_enabled(LOG_PACKETS, 5))
        log_add_message_global(LOG_PACKETS, 5, 0, line, text);
    else if (!watched && log_enabled(LOG_WEBSERVER, 9))
        log_add_message_global(LOG_WEBSERVER, 9, c.domain_id, line, text);
    if (c.domain_id > 0 && log_enabled_domain(LOG_WEBSERVER, 9, c.domain_id))
        log_add_message_domain(LOG_WEBSERVER, 9, c.domain_id, line, text);
}

uint32_t be32(const uint8_t* p)
{
    // Each byte is widened to unsigned first; shifting a promoted int by 24 would reach the sign
    // bit for bytes from 0x80 up.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

} // namespace

str websocket_accept_key(const str& key)
{
    // The appended text is the fixed GUID of RFC 6455. The raw 20-byte digest is encoded, not its
    // hex form.
    str text = trim(key, blank_chars);
    append(text, str_from_cstr("258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
    return base64_encode(sha1(text), 0);
}

str websocket_unmask(const str& mask, const str& payload)
{
    int n = string_length(payload);
    if (n == 0 || string_length(mask) < 4)
        return str_copy(payload);
    str out;
    char* o = writable(out, n);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek(payload));
    const uint8_t* m = reinterpret_cast<const uint8_t*>(str_peek(mask));
    // i & 3 repeats the mask, so payload byte 5 is combined with mask byte 1. Applying it twice
    // gives back the original.
    for (int i = 0; i < n; i++)
        o[i] = static_cast<char>(p[i] ^ m[i & 3]);
    return out;
}

void websocket_add_inflater(connection& c)
{
    // The deleter releases the inflater's own state before the struct. It runs when the last owner
    // lets go, be it the clear() below or the end of the connection.
    std::shared_ptr<inflate_session> s(new inflate_session, [](inflate_session* p) {
        inflate_buffer_destroy(*p);
        delete p;
    });
    inflate_buffer_init(*s);
    inflate_restart_raw(s->stream);
    c.inflaters.clear();
    c.inflaters.push_back(s);
}

void arm_websocket_timers(connection& c, int ping_seconds, int delete_seconds)
{
    // The timer counts in nanoseconds: 20 s are 20000000000, beyond 32 bits, hence the cast before
    // the multiplication.
    callback(c.ping_timer, ctrl_timer_queue, static_cast<int64_t>(ping_seconds) * 1000000000,
             callback_argument_int(connection_timer_callback, c.id));
    callback(c.idle_timer, ctrl_timer_queue, static_cast<int64_t>(delete_seconds) * 1000000000,
             callback_argument_int(delete_connection_timer, c.id));
}

void websocket_input(connection& c)
{
    // Saved now because c may no longer be valid after a frame has been handled.
    int32_t id = c.id;
    rearm_http_session_timer(c, c.session_id);
    const int64_t limit = message_limit();
    while (!string_is_empty(c.input) && !c.close_after_output) {
        // Fetched anew in each round, since the input is replaced after every frame.
        const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek(c.input));
        const int64_t n = string_length(c.input);
        // Returning on a partial frame leaves the input untouched; the next call starts again at
        // its first byte.
        if (n < 2)
            return;
        bool fin = (p[0] & 0x80) != 0;
        int opcode = p[0] & 0x0F;
        bool compressed = (p[0] & 0x40) != 0;
        bool masked = (p[1] & 0x80) != 0;
        int code = p[1] & 0x7F;
        uint64_t length = static_cast<uint64_t>(code);
        int64_t header = 2;
        if (code == 126) {
            if (n < 4)
                return;
            length = (uint64_t(p[2]) << 8) | p[3];
            header = 4;
        } else if (code == 127) {
            if (n < 10)
                return;
            // With these four bytes zero, the remaining four hold the whole length.
            if ((p[2] | p[3] | p[4] | p[5]) != 0) {
                end_websocket(c, "frame length beyond 4 GiB");
                return;
            }
            length = be32(p + 6);
            header = 10;
        }
        // The frame can never fit the input limit: nothing to wait for.
        if (length > static_cast<uint64_t>(limit)) {
            end_websocket(c, "frame too long");
            return;
        }
        // A masked frame with 5 bytes of payload takes 2 + 4 + 5 = 11 bytes.
        const uint64_t total = static_cast<uint64_t>(header) + (masked ? 4 : 0) + length;
        if (static_cast<uint64_t>(n) < total)
            return;
        str payload = substr(c.input, static_cast<int>(header + (masked ? 4 : 0)), static_cast<int>(length));
        if (masked)
            payload = websocket_unmask(substr(c.input, static_cast<int>(header), 4), payload);
        // The frame is cut off before it is handled, because the handler may clear the input to
        // stop the loop and that must not be undone.
        c.input = substr_from(c.input, static_cast<int>(total));
        handle_frame(c, fin, opcode, compressed, payload);
        // Compares the address found under the saved id without reading through c, which may be a
        // deleted connection.
        if (find_connection(id) != &c)
            return;
    }
}

void send_websocket_frame(connection& c, int opcode, const str& payload)
{
    bool watched = opcode == OPCODE_TEXT && ctrl_is_watched_address(tcp_peer_address(c.tcp).address);
    if (frame_log_wanted(c, watched)) {
        str line;
        str_format1(line, "Send websocket %d", format_arg_int(c.id));
        // Text that does not pass as plain is logged in hex, so control bytes stay out of the log.
        log_frame(c, watched, line, looks_like_plain_text(payload) ? payload : hex_encode(payload, false));
    }
    int p = string_length(payload);
    uint8_t header[10];
    int header_length;
    header[0] = static_cast<uint8_t>(0x80 | (opcode & 0x0F));
    if (p <= 125) {
        header[1] = static_cast<uint8_t>(p);
        header_length = 2;
    } else if (p <= 65535) {
        header[1] = 126;
        // A length of 300 is written as 126, 01, 2c.
        header[2] = static_cast<uint8_t>(p >> 8);
        header[3] = static_cast<uint8_t>(p);
        header_length = 4;
    } else {
        header[1] = 127;
        // The length is an int, so the upper half of the 64-bit field is zero.
        header[2] = header[3] = header[4] = header[5] = 0;
        header[6] = static_cast<uint8_t>(static_cast<uint32_t>(p) >> 24);
        header[7] = static_cast<uint8_t>(p >> 16);
        header[8] = static_cast<uint8_t>(p >> 8);
        header[9] = static_cast<uint8_t>(p);
        header_length = 10;
    }
    str frame = str_from_bytes(header, header_length);
    append(frame, payload);
    send(c, frame);
}

void log_websocket_received(connection& c, const str& text)
{
    bool watched = ctrl_is_watched_address(tcp_peer_address(c.tcp).address);
    if (!frame_log_wanted(c, watched))
        return;
    str line;
    str_format1(line, watched ? "Received on websocket %d" : "Received websocket %d", format_arg_int(c.id));
    log_frame(c, watched, line, text);
}

// Whether another WebSocket connection carries the account of c.
static bool other_websocket_of(const connection& c)
{
    // The connection's own id is skipped because it can still be in the table while it is closing.
    for (const auto& [id, other] : connection_map)
        if (id != c.id && other.protocol == CONNECTION_WEBSOCKET && other.account_id == c.account_id)
            return true;
    return false;
}

void websocket_closed(connection& c)
{
    if (c.protocol == CONNECTION_WEBSOCKET && !string_is_empty(c.webclient_registration)) {
        if (is_webrtc_registration(c.webclient_registration))
            remove_registration_by_callid(c.webclient_registration);
    } else if (c.protocol == CONNECTION_CSTA && !string_is_empty(c.session_id)) {
        csta_remove_session(c.session_id);
    }
    // Emptying the key makes a second call harmless: it finds no registration left to remove.
    str_clear(c.webclient_tag);
    str_clear(c.webclient_registration);
    // An account open in two browser tabs keeps its listing until the second one closes.
    if (c.protocol == CONNECTION_WEBSOCKET && c.account_id != 0 && !other_websocket_of(c))
        listed_accounts_forget(c.account_id);
}
