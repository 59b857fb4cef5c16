// Connections, queue, OP_MSG messages and reply matching of the
// document-database client.
#include "features/callrecords/mongodb_client.h"

#include "core/encoding.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/records.h"
#include "core/str_literal.h"
#include "features/callrecords/bson.h"
#include "runtime/control_loop.h"
#include "runtime/log.h"
#include "runtime/pollset.h"

namespace {

constexpr int HEADER_BYTES = 16;
// Of a request shown in its log line.
constexpr int LOGGED_BYTES = 128;

void note(int level, const str& text, const str& extra = str())
{
    if (log_enabled(LOG_GENERAL, level))
        log_add_message_global(LOG_GENERAL, level, 0, text, extra);
}

void note_int(int level, const char* format, int value)
{
    if (!log_enabled(LOG_GENERAL, level))
        return;
    str line;
    str_format1(line, format, format_arg_int(value));
    note(level, line);
}

void write_front(mongodb_connection& c, const char* line, int level)
{
    if (c.queue.empty())
        return;
    if (log_enabled(LOG_GENERAL, level))
        note(level, str_from_cstr(line));
    tcp_send(c.socket, c.queue.front());
}

int32_t request_id_of(const str& message)
{
    return string_length(message) < 8 ? 0 : read_int32_le(message, 4);
}

// What the reply's document says; empty when the insert was done.
str reply_failure(const str& data, int opcode, int length)
{
    int doc = -1;
    if (opcode == MONGODB_OP_MSG) {
        // flagBits, then sections; the kind-0 section holds the body.
        int i = HEADER_BYTES + 4;
        while (i < length) {
            int kind = string_char_at(data, i);
            if (kind == 0) {
                doc = i + 1;
                break;
            }
            // kind 1: int32 size (itself included), then the sequence.
            int32_t size = read_int32_le(data, i + 1);
            if (kind != 1 || size < 4 || size > length - i - 1)
                break;
            i += 1 + size;
        }
    } else {
        // responseFlags, cursorID, startingFrom, numberReturned.
        int32_t returned = read_int32_le(data, HEADER_BYTES + 16);
        if (returned > 0)
            doc = HEADER_BYTES + 20;
    }
    if (doc < 0)
        return opcode == MONGODB_OP_MSG ? S("reply without a body") : str();
    str body = substr(data, doc, length - doc);
    bson_element e;
    if (bson_find(body, 0, "writeErrors", e)) {
        bson_element first, message;
        if (e.type == BSON_ARRAY && bson_find(body, e.value_offset, "0", first) &&
            first.type == BSON_DOCUMENT && bson_find(body, first.value_offset, "errmsg", message) &&
            !string_is_empty(bson_text(body, message)))
            return bson_text(body, message);
        return S("write error");
    }
    if (bson_find(body, 0, "errmsg", e) && !string_is_empty(bson_text(body, e)))
        return bson_text(body, e);
    double ok = 0;
    if (!bson_find(body, 0, "ok", e) || !bson_number(body, e, ok))
        return S("reply without \"ok\"");
    if (ok != 1) {
        str text;
        str_format1(text, "\"ok\" is %s", format_arg_string(str_from_double(ok)));
        return text;
    }
    return str();
}

void answered(mongodb_connection& c, int32_t response_to, const str& failure)
{
    bool known = false;
    for (const str& m : c.queue)
        if (request_id_of(m) == response_to)
            known = true;
    if (!known) {
        // An answer to a request we no longer hold (or never sent): keep
        // the queue, whose front still awaits its own reply.
        note_int(3, "MongoDB: Reply to unknown request ID %d, ignored", response_to);
        return;
    }
    while (!c.queue.empty()) {
        int32_t id = request_id_of(c.queue.front());
        note_int(9, "MongoDB: Request ID %d", id);
        c.queue.pop_front();
        if (id != response_to)
            continue;
        if (string_is_empty(failure)) {
            note_int(7, "MongoDB: Inserted ID %d", id);
        } else if (log_enabled(LOG_GENERAL, 2)) {
            str line;
            str_format2(line, "MongoDB: Insert of ID %d failed: %s", format_arg_int(id),
                        format_arg_string(failure));
            note(2, line);
        }
        write_front(c, "MongoDB: Send next request", 8);
        return;
    }
}

void sources_add(pollset& set)
{
    for (auto& [key, c] : mongodb_connections()) {
        int fd = tcp_fd(c.socket);
        if (fd >= 0)
            pollset_add(set, fd, true, tcp_has_pending_output(c.socket));
    }
}

void sources_serve(const pollset& set, int64_t)
{
    for (auto& [key, c] : mongodb_connections()) {
        int fd = tcp_fd(c.socket);
        if (fd < 0)
            continue;
        if (pollset_writable(set, fd) && tcp_has_pending_output(c.socket))
            tcp_send(c.socket, str());
        if (!pollset_readable(set, fd))
            continue;
        str data = tcp_receive(c.socket);
        if (string_is_empty(data)) {
            if (log_enabled(LOG_WEBSERVER, 8))
                log_add_message_global(LOG_WEBSERVER, 8, 0, S("Connection closed on MongoDB"), str());
            mongodb_connection_lost(c);
        } else {
            mongodb_handle_reply(c, data);
        }
    }
}

} // namespace

std::map<str, mongodb_connection>& mongodb_connections()
{
    static std::map<str, mongodb_connection> table;
    return table;
}

mongodb_connection& mongodb_connection_for(const str& host, int port)
{
    str key;
    str_format2(key, "%s:%d", format_arg_string(host), format_arg_int(port));
    return mongodb_connections()[key];
}

void mongodb_connections_clear()
{
    for (auto& [key, c] : mongodb_connections())
        tcp_connection_ref_release(c.socket);
    mongodb_connections().clear();
}

str mongodb_message(int32_t request_id, int opcode, const str& body)
{
    str out;
    bson_append_int32(out, string_length(body) + HEADER_BYTES);
    bson_append_int32(out, request_id);
    bson_append_int32(out, 0);
    bson_append_int32(out, opcode);
    append(out, body);
    return out;
}

void mongodb_query(mongodb_connection& c, const str& database, const str& command_elements)
{
    str elements = command_elements;
    append(elements, bson_string(S("$db"), database));
    str body;
    bson_append_int32(body, 0); // flagBits
    append_char(body, 0);       // section kind 0: the body document
    append(body, bson_document(elements));
    int32_t id = c.next_request_id++;
    mongodb_send_request(c, mongodb_message(id, MONGODB_OP_MSG, body));
}

void mongodb_send_request(mongodb_connection& c, const str& message)
{
    if (static_cast<int>(c.queue.size()) >= MONGODB_QUEUE_MAX) {
        note_int(4, "MongoDB: %d pending requests, dropping latest", static_cast<int>(c.queue.size()));
        return;
    }
    c.queue.push_back(message);
    if (c.queue.size() > 1 || tcp_has_pending_output(c.socket)) {
        note_int(9, "MongoDB: %d pending requests", static_cast<int>(c.queue.size()));
        return;
    }
    if (log_enabled(LOG_GENERAL, 9))
        note(9, S("MongoDB: Sending request"), hex_encode(str_left(message, LOGGED_BYTES), false));
    tcp_send(c.socket, message);
}

void mongodb_connect(mongodb_connection& c, const str& host, int port)
{
    if (c.connected)
        return;
    str text = equals_cstr(host, "localhost") ? S("127.0.0.1") : host;
    str bare = text;
    if (string_length(bare) >= 2 && string_char_at(bare, 0) == '[' &&
        string_char_at(bare, string_length(bare) - 1) == ']')
        bare = substr(bare, 1, string_length(bare) - 2);
    // parse_ip_address turns a name into 0.0.0.0, which Linux would
    // connect to this host: only address literals go on.
    if (!is_dotted_quad(bare) && find_char(bare, ':') < 0) {
        if (log_enabled(LOG_GENERAL, 2)) {
            str line;
            str_format1(line, "MongoDB: %s is not an IP address, not connecting", format_arg_string(host));
            note(2, line);
        }
        return;
    }
    socket_address destination;
    destination.address = parse_ip_address(bare);
    destination.port = port;
    tcp_connection_ref_release(c.socket);
    c.receive_buffer = str();
    tcp_connect(c.socket, destination, 0, true);
    if (tcp_fd(c.socket) < 0) {
        tcp_connection_ref_release(c.socket);
        return;
    }
    c.connected = true;
    write_front(c, "MongoDB: Send first request after connect", 9);
    // A socket opened outside the main loop's pass is polled at once.
    control_loop_wake();
}

str mongodb_local_address(mongodb_connection& c)
{
    if (tcp_fd(c.socket) < 0)
        return S("0.0.0.0");
    return format_ip_address(tcp_local_address(c.socket).address, true);
}

void mongodb_handle_reply(mongodb_connection& c, const str& data)
{
    append(c.receive_buffer, data);
    while (string_length(c.receive_buffer) >= HEADER_BYTES) {
        const str buffer = c.receive_buffer;
        int32_t length = read_int32_le(buffer, 0);
        if (length < HEADER_BYTES || length > MONGODB_MESSAGE_MAX) {
            // No frame can follow a header like this one.
            note_int(2, "MongoDB: Bad message length %d, closing the connection", length);
            mongodb_connection_lost(c);
            return;
        }
        if (string_length(buffer) < length)
            return;
        int opcode = read_int32_le(buffer, 12);
        if (opcode == MONGODB_OP_MSG || opcode == MONGODB_OP_REPLY) {
            int32_t response_to = read_int32_le(buffer, 8);
            note_int(9, "MongoDB: Result for ID %d", response_to);
            answered(c, response_to, reply_failure(buffer, opcode, length));
        }
        c.receive_buffer = substr_from(buffer, length);
    }
}

void mongodb_connection_lost(mongodb_connection& c)
{
    tcp_connection_ref_release(c.socket);
    c.receive_buffer = str();
    c.connected = false;
    note(1, S("MongoDB: Lost database connection"));
}

void mongodb_install_source()
{
    control_loop_set_source(CONTROL_MONGODB, control_source{ sources_add, sources_serve });
}
