/*
 * Answers an FTP control dialog from buffered connection input. ftp_input cuts complete lines off
 * the buffer and passes them to run_command, which replies and keeps the session in the
 * connection's string variables. PASV adds a listener to the shared list and remembers its port;
 * RETR builds or reuses the file, accepts the client's data connection on that port and sends the
 * content there. Accepting and deleting can change the connection map, so connections are found
 * again by id after such steps.
 */
#include "provisioning/ftp_server.h"

#include <vector>

#include "core/format.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "net/connection.h"
#include "net/listen_ports.h"
#include "provisioning/discovery.h"
#include "provisioning/pnp_records.h"
#include "runtime/accept.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/pollset.h"
#include "runtime/tcp_listen.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// The tests count data listeners by this same number, so both must change together.
constexpr int LISTENER_FTP_DATA = 4;
constexpr int REARM_MS = 3000;

void log_ftp(const char* prefix, const str& text)
{
    if (!log_enabled(LOG_PROV, 8))
        return;
    str line = str_from_cstr(prefix);
    append(line, text);
    log_add_message_global(LOG_PROV, 8, 0, line, empty_str);
}

// With rearm the control connection is scheduled for deletion after REARM_MS. SIZE, RETR and
// unrecognised commands pass false and so leave an earlier schedule as it stands.
void reply(connection& c, const str& text, bool rearm)
{
    log_ftp("FTP: > ", text);
    str bytes = text;
    append_cstr(bytes, "\r\n");
    send(c, bytes);
    if (rearm)
        delete_connection_later(c, REARM_MS, false);
}

// A variable never set reads as empty, so a new session needs no setup: "cwd" starts out as the
// root.
str variable(const connection& c, const char* name)
{
    auto it = c.variables.find(str_from_cstr(name));
    return it == c.variables.end() ? str() : it->second;
}

void not_found(connection& c, const str& path)
{
    str text;
    str_format1(text, "450 File %s not found.", format_arg_string(path));
    reply(c, text, false);
}

// The file for SIZE and RETR: built once per path and kept.
str session_file(connection& c, const str& argument, str& path)
{
    // Plain concatenation works because CWD leaves a trailing slash: "cfg/" and "a.xml" give
    // "cfg/a.xml".
    path = variable(c, "cwd");
    append(path, argument);
    // Only the last path is kept, and an empty result is kept too, so asking again for an absent
    // file does not rebuild it. Callers ensure a non-empty argument; an empty path would match a
    // "filename" that was never set.
    if (equals(path, variable(c, "filename")))
        return variable(c, "content");
    str content = ftp_build_file(path, variable(c, "username"), tcp_peer_address(c.tcp));
    c.variables[S("filename")] = path;
    c.variables[S("content")] = content;
    return content;
}

// The pointer is good only until the listener list changes, so callers look it up again instead of
// keeping it.
listener* data_listener(int port)
{
    for (listener& l : listeners)
        if (l.type == LISTENER_FTP_DATA && l.socket != nullptr && l.socket->port == port)
            return &l;
    return nullptr;
}

// The data connection accepted on the session's passive port from the
// control connection's peer; one from anywhere else is closed.
connection* find_data_connection(int port, const str& peer_address, int control_id)
{
    // Strangers are collected first and deleted after the loop, because deleting would alter the
    // map being walked.
    std::vector<int32_t> strangers;
    connection* found = nullptr;
    for (auto& [id, d] : connection_map) {
        if (id == control_id || d.protocol != CONNECTION_FTP_DATA || tcp_local_address(d.tcp).port != port)
            continue;
        if (!equals(tcp_peer_address(d.tcp).address, peer_address))
            strangers.push_back(id);
        else if (found == nullptr)
            found = &d;
    }
    // The id is held across the deletions and looked up afterwards, so the returned pointer
    // reflects the map as it is then.
    int32_t found_id = found == nullptr ? 0 : found->id;
    for (int32_t id : strangers)
        delete_connection(id);
    return found_id == 0 ? nullptr : find_connection(found_id);
}

// The main loop serves input before it accepts, so a client that connects
// the data port and sends RETR at once has its connection still waiting in
// the listener's backlog: accept it here, waiting a little for a slow one.
connection* take_data_connection(connection& c, int port)
{
    // Copied up front, since accepting or deleting connections below may leave c unusable.
    int32_t control_id = c.id;
    str peer_address = tcp_peer_address(c.tcp).address;
    connection* d = find_data_connection(port, peer_address, control_id);
    // Fixed once before the loop, so connections from strangers that wake the poll cannot stretch
    // the wait.
    int64_t deadline = clock_now_ns() + FTP_DATA_WAIT_MS * 1000000LL;
    pollset probe;
    while (d == nullptr) {
        listener* l = data_listener(port);
        // No listener on the port, as when the client never sent PASV, ends the search at once
        // instead of after the full wait.
        if (l == nullptr)
            return nullptr;
        int64_t left_ms = (deadline - clock_now_ns()) / 1000000;
        if (left_ms <= 0)
            return nullptr;
        pollset_clear(probe);
        pollset_add(probe, l->socket->fd, true, false);
        if (pollset_wait(probe, static_cast<int>(left_ms)) <= 0 || !pollset_readable(probe, l->socket->fd))
            continue;
        // Accepting works on a copy of the socket, which is destroyed afterwards; the session's
        // listener stays in the list for another round.
        accept_listener a = { tcp_listen_socket_copy(l->socket), LISTENER_FTP_DATA, false };
        accept_connections(a);
        tcp_listen_socket_destroy(a.socket);
        // Searched again because the accepted connection may be a stranger's. That one is closed,
        // d stays null and the loop goes on with the time left.
        d = find_data_connection(port, peer_address, control_id);
    }
    return d;
}

void passive(connection& c)
{
    // The previous listener goes first, so a session holds at most one. Erasing the variable as
    // well means a failure below leaves no stale port behind.
    ftp_close_data_listener(to_int(variable(c, "socket")));
    c.variables.erase(S("socket"));
    socket_address local = tcp_local_address(c.tcp);
    if (string_length(local.address) != 4) {
        // PASV (RFC 959) can only name an IPv4 address; say so rather than
        // leave the client waiting.
        reply(c, S("425 Can't open data connection."), true);
        return;
    }
    listener l;
    l.type = LISTENER_FTP_DATA;
    if (!tcp_open_listen_socket(l.socket, 0, 0, str()) || l.socket->fd < 0) {
        reply(c, S("425 Can't open data connection."), true);
        return;
    }
    // Read before the listener is moved into the list. Port 0 was requested, so the system's
    // choice is known only now.
    int port = l.socket->port;
    listeners.push_back(std::move(l));
    c.variables[S("socket")] = str_from_int(port);
    const str& a = local.address;
    str text;
    // The casts keep address bytes above 127 from printing as negative numbers: 192 would come out
    // as -64 where char is signed. The port goes out as two bytes, 50000 as 195,80.
    str_format6(text, "227 Entering Passive Mode (%d,%d,%d,%d,%d,%d).",
                format_arg_int(static_cast<uint8_t>(string_char_at(a, 0))),
                format_arg_int(static_cast<uint8_t>(string_char_at(a, 1))),
                format_arg_int(static_cast<uint8_t>(string_char_at(a, 2))),
                format_arg_int(static_cast<uint8_t>(string_char_at(a, 3))), format_arg_int(port / 256),
                format_arg_int(port % 256));
    reply(c, text, true);
}

// False when the command ended the connection.
bool run_command(connection& c, const str& line)
{
    // Verbs are compared exactly, and words after the second are ignored. A verb that lacks its
    // required argument falls through to the final 450.
    std::vector<str> parts = split(line, ' ');
    str verb = parts.empty() ? str() : parts[0];
    bool has_argument = parts.size() > 1 && !string_is_empty(parts[1]);
    str argument = parts.size() > 1 ? parts[1] : str();
    if (equals_cstr(verb, "USER") && has_argument) {
        c.variables[S("username")] = argument;
        reply(c, S("331 Password required."), true);
    } else if (equals_cstr(verb, "PASS")) {
        reply(c, S("230 Logged in."), true);
    } else if (equals_cstr(verb, "PWD")) {
        // The answer names the root, so the directory is reset to match it.
        c.variables[S("cwd")] = str();
        reply(c, S("257 \"/\""), true);
    } else if (equals_cstr(verb, "CWD") && has_argument) {
        // Directories accumulate: "cfg" and then "sub" give "cfg/sub/".
        str cwd = variable(c, "cwd");
        append(cwd, argument);
        append_char(cwd, '/');
        c.variables[S("cwd")] = cwd;
        reply(c, S("250 Command successful."), true);
    } else if (equals_cstr(verb, "PASV")) {
        passive(c);
    } else if (equals_cstr(verb, "PORT")) {
        reply(c, S("200 PORT command successful."), true);
    } else if (equals_cstr(verb, "TYPE")) {
        reply(c, S("200 TYPE command successful."), true);
    } else if (equals_cstr(verb, "QUIT")) {
        ftp_close_data_listener(to_int(variable(c, "socket")));
        c.variables.erase(S("socket"));
        reply(c, S("221 Goodbye."), true);
    } else if (equals_cstr(verb, "SIZE") && has_argument) {
        str path;
        str content = session_file(c, argument, path);
        if (string_is_empty(content)) {
            not_found(c, path);
        } else {
            str text;
            str_format1(text, "213 %d", format_arg_int(string_length(content)));
            reply(c, text, false);
        }
    } else if (equals_cstr(verb, "RETR") && has_argument) {
        str path;
        str content = session_file(c, argument, path);
        if (string_is_empty(content)) {
            not_found(c, path);
            return true;
        }
        // The id is taken before the wait because c may be gone after it; from here on only
        // control is used.
        int32_t id = c.id;
        connection* d = take_data_connection(c, to_int(variable(c, "socket")));
        connection* control = find_connection(id);
        if (control == nullptr)
            return false;
        if (d == nullptr) {
            reply(*control, S("425 Can't open data connection."), false);
            return true;
        }
        reply(*control, S("150 Transfer started."), false);
        send(*d, content);
        // In FTP's stream mode closing the data connection marks the end of the file, so it is
        // closed once the queued output has gone.
        d->close_after_output = 1;
        reply(*control, S("226 Transfer complete."), false);
    } else {
        reply(c, S("450 File not found."), false);
    }
    return true;
}

} // namespace

str ftp_build_file(const str& path, const str& user, const socket_address& peer)
{
    str mac, response, encoding;
    record_tftp_device(path, user, peer.address, mac, response, encoding);
    // Both are needed to render: without a device address or a template there is no file, and
    // callers report empty content as not found.
    if (string_is_empty(mac) || string_is_empty(response))
        return str();
    return render_tftp_device_file(path, mac, response, encoding, peer.address);
}

void ftp_close_data_listener(int port)
{
    if (port == 0)
        return;
    for (size_t i = 0; i < listeners.size(); i++) {
        const listener& l = listeners[i];
        if (l.type == LISTENER_FTP_DATA && l.socket != nullptr && l.socket->port == port) {
            // Erasing invalidates the reference l, so the function returns at once.
            listeners.erase(listeners.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

void ftp_input(connection& c)
{
    int32_t id = c.id;
    for (;;) {
        // Looked up on every round, since the previous command may have removed the connection.
        connection* conn = find_connection(id);
        if (conn == nullptr)
            return;
        const char* p = str_peek(conn->input);
        int n = string_length(conn->input);
        int end = -1;
        for (int i = 0; i < n; i++) {
            if (p[i] == '\n') {
                end = i;
                break;
            }
        }
        if (end < 0)
            return;
        str line = substr(conn->input, 0, end);
        // The line leaves the buffer before it runs, so it cannot run twice. An unfinished tail
        // stays for the next call: "USER a\r\nPA" runs one command and keeps "PA".
        conn->input = substr_from(conn->input, end + 1);
        int length = string_length(line);
        while (length > 0 && string_char_at(line, length - 1) == '\r')
            length--;
        line = substr(line, 0, length);
        // A password never reaches the log.
        if (equals_cstr(substr(line, 0, 4), "PASS"))
            log_ftp("FTP: < ", S("PASS"));
        else
            log_ftp("FTP: < ", line);
        if (!run_command(*conn, line))
            return;
    }
}
