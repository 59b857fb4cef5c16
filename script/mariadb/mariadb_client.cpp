// The MariaDB/MySQL client (see mariadb_client.h for the states).
#include "script/mariadb/mariadb_client.h"

#include "core/format.h"
#include "core/ip_address.h"
#include "core/records.h"
#include "core/str_literal.h"
#include "crypto/hash.h"
#include "runtime/control_loop.h"
#include "runtime/log.h"
#include "runtime/resource_usage.h"

namespace {

enum {
    CLIENT_LONG_PASSWORD = 0x1,
    CLIENT_CONNECT_WITH_DB = 0x8,
    CLIENT_PROTOCOL_41 = 0x200,
    CLIENT_SECURE_CONNECTION = 0x8000,
    CLIENT_PLUGIN_AUTH = 0x80000,
    CLIENT_DEPRECATE_EOF = 0x1000000,
};
constexpr uint32_t MASK_WITH_DB = 0x108A309;
constexpr uint32_t MASK_WITHOUT_DB = 0x108A301;

enum {
    STATE_CONNECTING = 0,
    STATE_AUTH = 1,
    STATE_READY = 3,
    STATE_QUERY = 4,
    STATE_COLUMNS = 5,
    STATE_ROWS = 6,
};

const char native_plugin[] = "mysql_native_password";

void note(int level, const str& line)
{
    if (log_enabled(LOG_WEBCLIENT, level))
        log_add_message_global(LOG_WEBCLIENT, level, 0, line, empty_str);
}

void trace_bytes(const char* format, const str& bytes)
{
    if (!log_enabled(LOG_GENERAL, 9))
        return;
    str line;
    str_format1(line, format, format_arg_string(bytes)); // %x writes a text as hex
    log_add_message_global(LOG_GENERAL, 9, 0, line, empty_str);
}

uint8_t byte_at(const str& s, int i)
{
    return str_data(s)[i];
}

uint32_t read_le(const str& s, int pos, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = (v << 8) | byte_at(s, pos + i);
    return v;
}

void append_le(str& out, uint32_t v, int n)
{
    for (int i = 0; i < n; i++)
        append_char(out, static_cast<uint8_t>(v >> (8 * i)));
}

// A NUL-terminated text from pos; pos moves past the NUL (or to the end).
str read_nul_text(const str& s, int& pos)
{
    int n = string_length(s);
    int start = pos;
    while (pos < n && byte_at(s, pos) != 0)
        pos++;
    str text = substr(s, start, pos - start);
    if (pos < n)
        pos++;
    return text;
}

// A length-encoded string; false (nothing consumed) when it does not fit.
bool read_lenenc_text(const str& s, int& pos, str& out)
{
    int at = pos;
    uint64_t length = 0;
    if (!mariadb_read_lenenc(s, at, length))
        return false;
    if (length > static_cast<uint64_t>(string_length(s) - at))
        return false;
    out = substr(s, at, static_cast<int>(length));
    pos = at + static_cast<int>(length);
    return true;
}

mariadb_connection* find_entry(const str& key)
{
    auto found = mariadb_pool().find(key);
    return found == mariadb_pool().end() ? nullptr : &found->second;
}

void arm_idle_timer(mariadb_connection& c)
{
    if (c.failed != 0)
        return; // the queue is being failed by its timer
    if (c.queue.empty())
        callback(c.idle_timer, ctrl_timer_queue, 10 * 1000000000LL,
                 callback_argument_str(mariadb_pool_drop, c.key));
    else
        clear(c.idle_timer);
}

void send_packet(mariadb_connection& c, const str& payload)
{
    c.sequence = (c.sequence + 1) & 0xFF;
    str packet = mariadb_frame(c.sequence, payload);
    trace_bytes("MariaDB Tx %x", packet);
    tcp_send(c.socket, packet);
    arm_idle_timer(c);
}

void send_query(mariadb_connection& c)
{
    for (mariadb_query_entry& q : c.queue) {
        if (q.sent != 0)
            continue;
        q.sent = 1;
        if (log_enabled(LOG_WEBCLIENT, 8)) {
            str line;
            str_format1(line, "MariaDB: Query %s", format_arg_string(q.sql));
            note(8, line);
        }
        c.sequence = -1;
        str payload;
        append_char(payload, 3);
        append(payload, q.sql);
        send_packet(c, payload);
        c.state = STATE_QUERY;
        return;
    }
}

void ready(mariadb_connection& c)
{
    c.state = STATE_READY;
    send_query(c);
}

void complete(mariadb_connection& c, int error)
{
    if (c.queue.empty())
        return;
    mariadb_query_entry q = c.queue.front();
    c.queue.pop_front();
    std::vector<mariadb_column> columns;
    std::list<mariadb_row> rows;
    columns.swap(c.columns);
    rows.swap(c.rows);
    arm_idle_timer(c);
    if (q.completion != nullptr)
        q.completion(q.ctx, q.id, error, columns, rows);
}

int error_code(const str& payload)
{
    return string_length(payload) >= 3 ? static_cast<int>(read_le(payload, 1, 2)) : 0;
}

void log_error(const mariadb_connection& c, const str& payload)
{
    int code = error_code(payload);
    str line;
    if ((c.capabilities & CLIENT_PROTOCOL_41) != 0 && string_length(payload) > 9)
        str_format2(line, "MariaDB: Error %d (%s)", format_arg_int(code),
                    format_arg_string(substr_from(payload, 9)));
    else
        str_format1(line, "MariaDB: Error %d", format_arg_int(code));
    note(1, line);
}

// A query's error: that query completes, the connection goes on.
void on_query_error(mariadb_connection& c, const str& payload)
{
    log_error(c, payload);
    c.columns.clear();
    c.rows.clear();
    c.state = STATE_READY;
    complete(c, error_code(payload));
    send_query(c);
}

// The server asks for another method (0xFE, plugin name, seed).
void on_auth_switch(mariadb_connection& c, const str& payload)
{
    int pos = 1;
    str plugin = read_nul_text(payload, pos);
    if (!equals_cstr(plugin, native_plugin)) {
        str line;
        str_format1(line, "MariaDB: Authentication method %s not supported here",
                    format_arg_string(plugin));
        note(1, line);
        c.failed = MARIADB_AUTH_UNSUPPORTED;
        return;
    }
    str seed = substr_from(payload, pos);
    if (string_length(seed) > 20)
        seed = str_left(seed, 20);
    c.scramble = seed;
    send_packet(c, mariadb_scramble_password(c.password, seed));
}

void parse_column(mariadb_connection& c, const str& payload)
{
    mariadb_column& col = c.columns[static_cast<size_t>(c.column_index)];
    int pos = 0;
    str fields[6];
    for (str& f : fields)
        read_lenenc_text(payload, pos, f);
    col.table = fields[2];
    col.name = fields[4];
    str fixed;
    col.type = read_lenenc_text(payload, pos, fixed) && string_length(fixed) == 12 ? byte_at(fixed, 6) : 0;
    if (log_enabled(LOG_WEBCLIENT, 6)) {
        str line;
        str_format3(line, "MariaDB: Column table=%s name=%s type=%d", format_arg_string(col.table),
                    format_arg_string(col.name), format_arg_int(col.type));
        note(6, line);
    }
    c.column_index++;
}

void parse_row(mariadb_connection& c, const str& payload)
{
    mariadb_row row;
    int pos = 0;
    for (size_t i = 0; i < c.columns.size(); i++) {
        str value;
        if (pos < string_length(payload) && byte_at(payload, pos) == 0xFB) {
            pos++;
            row.values.push_back(str());
            row.nulls.push_back(1);
            continue;
        }
        read_lenenc_text(payload, pos, value);
        row.values.push_back(value);
        row.nulls.push_back(0);
    }
    c.rows.push_back(row);
}

void handshake(mariadb_connection& c, const str& payload)
{
    int n = string_length(payload);
    if (n < 1 || byte_at(payload, 0) != 10) {
        if (log_enabled(LOG_WEBCLIENT, 1)) {
            str line;
            str_format1(line, "MariaDB: Protocol version %d not supported here",
                        format_arg_int(n < 1 ? 0 : byte_at(payload, 0)));
            note(1, line);
        }
        c.failed = MARIADB_BAD_GREETING;
        return;
    }
    c.capabilities = 0;
    c.status_nonzero = 0;
    c.charset = 0;
    int pos = 1;
    str server_version = read_nul_text(payload, pos);
    int rest = n - pos;
    if (rest < 13 || byte_at(payload, pos + 12) != 0) {
        note(1, S("MariaDB: Greeting too short, ignored"));
        c.failed = MARIADB_BAD_GREETING;
        return;
    }
    c.connection_id = substr(payload, pos, 4);
    c.scramble = substr(payload, pos + 4, 8);
    if (rest > 14)
        c.capabilities = read_le(payload, pos + 13, 2);
    if (rest > 15)
        c.charset = byte_at(payload, pos + 15);
    if (rest > 17)
        c.status_nonzero = read_le(payload, pos + 16, 2) != 0 ? 1 : 0;
    int auth_length = 0;
    if (rest >= 20)
        c.capabilities |= read_le(payload, pos + 18, 2) << 16;
    if (rest > 20)
        auth_length = byte_at(payload, pos + 20);
    int at = pos + 31;
    if ((c.capabilities & CLIENT_SECURE_CONNECTION) != 0 && at <= n) {
        int length = auth_length - 8 > 13 ? auth_length - 8 : 13;
        if (at + length > n)
            length = n - at;
        append(c.scramble, substr(payload, at, length));
        at += length;
    }
    // Part 2 of the seed ends in a NUL that is not part of it.
    if (string_length(c.scramble) > 20)
        c.scramble = str_left(c.scramble, 20);
    c.plugin = str();
    if ((c.capabilities & CLIENT_PLUGIN_AUTH) != 0 && at < n)
        c.plugin = read_nul_text(payload, at);
    if (log_enabled(LOG_WEBCLIENT, 1)) {
        str line;
        str_format3(line, "MariaDB: Connecting server=%s cap=%x %s", format_arg_string(server_version),
                    format_arg_unsigned(c.capabilities), format_arg_string(c.plugin));
        note(1, line);
    }
    if ((c.capabilities & CLIENT_PROTOCOL_41) == 0) {
        note(1, S("MariaDB: No support for client protocol 41"));
        c.failed = MARIADB_BAD_GREETING;
        return;
    }
    uint32_t flags = c.capabilities & (string_is_empty(c.database) ? MASK_WITHOUT_DB : MASK_WITH_DB);
    str response = mariadb_scramble_password(c.password, c.scramble);
    str out;
    append_le(out, flags, 4);
    append_le(out, 0xFFFFFF, 4);
    append_char(out, 33);
    for (int i = 0; i < 23; i++)
        append_char(out, 0);
    append(out, c.user);
    append_char(out, 0);
    if ((flags & CLIENT_SECURE_CONNECTION) != 0) {
        append_char(out, static_cast<uint8_t>(string_length(response)));
        append(out, response);
    } else {
        append(out, response);
        append_char(out, 0);
    }
    if ((flags & CLIENT_CONNECT_WITH_DB) != 0) {
        append(out, c.database);
        append_char(out, 0);
    }
    // The response is always a native scramble, so it is named as one
    // whatever the greeting offered; a server whose account uses another
    // method answers with a switch request.
    if ((c.capabilities & CLIENT_PLUGIN_AUTH) != 0) {
        append_cstr(out, native_plugin);
        append_char(out, 0);
    }
    c.state = STATE_AUTH;
    send_packet(c, out);
}

void on_response(mariadb_connection& c, const str& payload)
{
    if (string_is_empty(payload))
        return;
    uint8_t first = byte_at(payload, 0);
    switch (c.state) {
    case STATE_AUTH:
        if (first == 0xFF) {
            log_error(c, payload);
            c.failed = error_code(payload) != 0 ? error_code(payload) : MARIADB_AUTH_UNSUPPORTED;
        } else if (first == 0x00) {
            ready(c);
        } else if (first == 0xFE) {
            on_auth_switch(c, payload);
        } else {
            // 0x01 (more data for another method) and anything else: this
            // client cannot go on, and waiting would hang the queue.
            note(1, S("MariaDB: Unexpected packet during authentication"));
            c.failed = MARIADB_AUTH_UNSUPPORTED;
        }
        return;
    case STATE_QUERY: {
        c.column_index = 0;
        if (first == 0x00) {
            c.columns.clear();
            complete(c, 0);
            ready(c);
        } else if (first == 0xFF) {
            on_query_error(c, payload);
        } else if (first == 0xFE) {
            c.columns.clear();
            ready(c);
        } else {
            int pos = 0;
            uint64_t count = 0;
            if (!mariadb_read_lenenc(payload, pos, count) || count == 0 || count > 4096) {
                note(1, S("MariaDB: Bad column count, query failed"));
                c.failed = MARIADB_SERVER_LOST;
                return;
            }
            c.columns.assign(static_cast<size_t>(count), mariadb_column());
            c.rows.clear();
            c.state = STATE_COLUMNS;
        }
        return;
    }
    case STATE_COLUMNS:
        if (c.column_index < static_cast<int>(c.columns.size())) {
            if (first == 0xFF) {
                on_query_error(c, payload);
                return;
            }
            parse_column(c, payload);
            if ((c.capabilities & CLIENT_DEPRECATE_EOF) != 0 &&
                c.column_index == static_cast<int>(c.columns.size()))
                c.state = STATE_ROWS;
        } else if (first == 0xFE) {
            c.state = STATE_ROWS;
        }
        return;
    case STATE_ROWS:
        // A row never starts with 0xFE in one packet (that prefix means
        // a value of 16 MiB or more), nor ever with 0xFF.
        if (first == 0xFE) {
            if (log_enabled(LOG_WEBCLIENT, 1)) {
                str line;
                str_format2(line, "MariaDB: Query returned %d columns with %d rows",
                            format_arg_int(static_cast<int32_t>(c.columns.size())),
                            format_arg_int(static_cast<int32_t>(c.rows.size())));
                note(1, line);
            }
            c.state = STATE_READY;
            complete(c, 0);
            send_query(c);
        } else if (first == 0xFF) {
            on_query_error(c, payload);
        } else {
            parse_row(c, payload);
        }
        return;
    default:
        return; // nothing is asked in the other states
    }
}

void sources_add(pollset& set)
{
    for (auto& entry : mariadb_pool()) {
        int fd = tcp_fd(entry.second.socket);
        if (fd >= 0)
            pollset_add(set, fd, true, tcp_has_pending_output(entry.second.socket));
    }
}

void sources_serve(const pollset& set, int64_t)
{
    // Completions may add entries and failures erase them: walk the keys.
    std::vector<str> keys;
    for (auto& entry : mariadb_pool())
        keys.push_back(entry.first);
    for (const str& key : keys) {
        mariadb_connection* c = find_entry(key);
        if (c == nullptr)
            continue;
        int fd = tcp_fd(c->socket);
        if (fd < 0)
            continue;
        if (pollset_writable(set, fd) && tcp_has_pending_output(c->socket))
            tcp_send(c->socket, str());
        if (!pollset_readable(set, fd))
            continue;
        str data = tcp_receive(c->socket);
        if (string_is_empty(data)) {
            if (log_enabled(LOG_WEBSERVER, 8))
                log_add_message_global(LOG_WEBSERVER, 8, 0, S("Connection closed on MariaDB"), empty_str);
            mariadb_on_close(*c);
        } else {
            mariadb_on_receive(*c, data);
        }
    }
}

} // namespace

void mariadb_connection_init(mariadb_connection& c)
{
    c = mariadb_connection();
}

std::map<str, mariadb_connection>& mariadb_pool()
{
    static std::map<str, mariadb_connection> pool;
    return pool;
}

str mariadb_pool_key(const str& address, const str& database, const str& user, const str& password)
{
    str key;
    str_format4(key, "%s %s %s %s", format_arg_string(address), format_arg_string(database),
                format_arg_string(user), format_arg_string(password));
    return key;
}

bool mariadb_connect(mariadb_connection& c, const str& address)
{
    str host = address, port_text;
    int open = find_char(address, '[');
    int colon = find_char(address, ':');
    if (open >= 0) {
        int close = find_char(address, ']');
        host = close > open ? substr(address, open + 1, close - open - 1) : str();
        str after = close > open ? substr_from(address, close + 1) : str();
        if (string_length(after) > 1 && str_data(after)[0] == ':')
            port_text = substr_from(after, 1);
    } else if (colon >= 0 && find_char(substr_from(address, colon + 1), ':') < 0) {
        host = str_left(address, colon);
        port_text = substr_from(address, colon + 1);
    } // else a bare IPv6 address (several colons) or no port
    int port = to_int(port_text);
    if (port <= 0 || port > 65535)
        port = 3306;
    socket_address destination;
    // The address parser reads any text with dots as some IPv4 address.
    if (is_dotted_quad(host) || find_char(host, ':') >= 0)
        destination.address = parse_ip_address(host);
    destination.port = port;
    if (string_is_empty(destination.address)) {
        str line;
        str_format1(line, "MariaDB: %s is no IP address, not connecting", format_arg_string(address));
        note(1, line);
        return false;
    }
    tcp_connect(c.socket, destination, 0, true);
    if (tcp_fd(c.socket) < 0) {
        tcp_connection_ref_release(c.socket);
        return false;
    }
    control_loop_wake();
    return true;
}

void mariadb_queue_query(mariadb_connection& c, duk_context* ctx, const str& sql, int32_t id,
                         mariadb_completion completion)
{
    mariadb_query_entry q;
    q.sql = sql;
    q.ctx = ctx;
    q.id = id;
    q.completion = completion;
    c.queue.push_back(q);
    if (c.state == STATE_READY)
        send_query(c);
    else
        arm_idle_timer(c);
}

void mariadb_on_receive(mariadb_connection& c, const str& bytes)
{
    resource_usage scope;
    resource_usage_begin(scope, S("MariaDB"));
    trace_bytes("MariaDB Rx %x", bytes);
    append(c.receive_buffer, bytes);
    while (c.failed == 0 && string_length(c.receive_buffer) > 3) {
        const str buffer = c.receive_buffer;
        int length = static_cast<int>(read_le(buffer, 0, 3));
        if (string_length(buffer) < length + 4)
            break;
        c.sequence = byte_at(buffer, 3);
        str payload = substr(buffer, 4, length);
        c.receive_buffer = substr_from(buffer, length + 4);
        if (c.state == STATE_CONNECTING)
            handshake(c, payload);
        else
            on_response(c, payload);
    }
    if (c.failed != 0) {
        str key = c.key;
        mariadb_fail_all(key, c.failed); // c is gone afterwards
    }
    resource_usage_end(scope);
}

void mariadb_on_close(mariadb_connection& c)
{
    str key = c.key;
    mariadb_fail_all(key, c.failed != 0 ? c.failed : MARIADB_SERVER_LOST);
}

void mariadb_fail_all(const str& key, int error)
{
    mariadb_connection* c = find_entry(key);
    if (c == nullptr)
        return;
    std::list<mariadb_query_entry> queue;
    queue.swap(c->queue);
    mariadb_pool().erase(key); // closes the socket
    for (const mariadb_query_entry& q : queue)
        if (q.completion != nullptr)
            q.completion(q.ctx, q.id, error, std::vector<mariadb_column>(), std::list<mariadb_row>());
}

static void fail_queued(const str& key)
{
    mariadb_connection* c = find_entry(key);
    if (c != nullptr)
        mariadb_fail_all(key, c->failed);
}

void mariadb_fail_later(mariadb_connection& c, int error)
{
    c.failed = error;
    callback(c.idle_timer, ctrl_timer_queue, 0, callback_argument_str(fail_queued, c.key));
}

void mariadb_pool_drop(const str& key)
{
    mariadb_connection* c = find_entry(key);
    if (c != nullptr && c->queue.empty())
        mariadb_pool().erase(key);
}

void mariadb_install_source()
{
    control_loop_set_source(CONTROL_MARIADB, control_source{ sources_add, sources_serve });
}

str mariadb_scramble_password(const str& password, const str& seed)
{
    if (string_is_empty(password))
        return str();
    str stage1 = sha1(password);
    str stage2 = sha1(stage1);
    return xor_strings(stage1, sha1(str_left(seed, 20) + stage2));
}

bool mariadb_read_lenenc(const str& payload, int& pos, uint64_t& value)
{
    int n = string_length(payload);
    if (pos >= n)
        return false;
    uint8_t first = byte_at(payload, pos);
    int width = first < 0xFB ? 0 : first == 0xFC ? 2 : first == 0xFD ? 3 : first == 0xFE ? 8 : -1;
    if (width < 0 || pos + 1 + width > n)
        return false;
    if (width == 0) {
        value = first;
    } else {
        value = 0;
        for (int i = width; i >= 1; i--)
            value = (value << 8) | byte_at(payload, pos + i);
    }
    pos += 1 + width;
    return true;
}

str mariadb_frame(int sequence, const str& payload)
{
    str out;
    append_le(out, static_cast<uint32_t>(string_length(payload)), 3);
    append_char(out, static_cast<uint8_t>(sequence));
    append(out, payload);
    return out;
}
