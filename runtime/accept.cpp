// Accepting stream connections under the connection limit and the access
// lists.
#include "runtime/accept.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "runtime/clock.h"
#include "runtime/log.h"

int next_connection_id = 1;
// Optional hook, consulted for SIP connections only: a watched address is logged with the packets
// at level 5 instead of with the web server at level 9.
bool (*accept_watched_address)(const str& address) = nullptr;

// The connection operations this code works through. Until accept_set_table fills in size,
// accept_connections does nothing.
static accept_table table;

void accept_set_table(const accept_table& t)
{
    table = t;
}

static int setting_int(int index, int fallback)
{
    str value = read_setting(index);
    return string_is_empty(value) ? fallback : to_int(value);
}

static void log_web(int level, const str& line)
{
    log_add_message_global(LOG_WEBSERVER, level, 0, line, empty_str);
}

// A full table still accepts, so the peer is not left waiting in the
// backlog, and closes at once.
static void refuse(const accept_listener& listener, int count, int limit)
{
    // Done whether or not the log level is on; only the message below depends on it.
    table.accept_and_close(listener);
    if (log_enabled(LOG_WEBSERVER, 3)) {
        str line;
        str_format2(line, "Current number of requests %d has reached maximum %d, connections not accepted",
                    format_arg_int(count), format_arg_int(limit));
        log_web(3, line);
    }
}

// A blocked peer is held for a time that shrinks as the table fills, then
// dropped; it is never served.
static void hold_blocked(int id, const socket_address& peer, int count, int limit)
{
    int64_t keep = setting_int(SETTING_MAX_TCP_KEEP, 1000);
    // With a limit of 1000 and a keep of 1000 ms, 900 open connections give a hold of 100 ms and
    // 995 give 5 ms, which is dropped at once below. The limit cannot be 0 here, because the
    // caller refuses when count >= limit. The product is formed in 64 bits so that large settings
    // do not overflow.
    int hold_ms = static_cast<int>(static_cast<int64_t>(limit - count) * keep / limit);
    if (log_enabled(LOG_WEBSERVER, 8)) {
        str line;
        str_format2(line, "Accept connection from blacklisted address %s for %d ms",
                    format_arg_record(peer), format_arg_int(hold_ms));
        log_web(8, line);
    }
    if (hold_ms < 10)
        table.remove(id);
    else if (table.hold_blocked != nullptr)
        table.hold_blocked(id, hold_ms);
    else
        table.delete_later(id, hold_ms, true);
}

static void admit(int id, const accept_listener& listener, const socket_address& peer, int type,
                  int listed)
{
    bool watched = listener.kind == ACCEPT_KIND_SIP && accept_watched_address != nullptr &&
                   accept_watched_address(peer.address);
    int category = watched ? LOG_PACKETS : LOG_WEBSERVER;
    int level = watched ? 5 : 9;
    if (log_enabled(category, level)) {
        str line;
        str_format2(line, "Accept connection %d from %s", format_arg_int(id),
                    format_arg_string(format_ip_address(peer.address, true)));
        log_add_message_global(category, level, 0, line, empty_str);
    }
    table.tls_server_side(id);
    // An address the access list names as allowed is reported as trusted; one it does not mention
    // goes through the address check instead. Both hooks are optional.
    if (listed > 0) {
        if (table.acl_trust_address != nullptr)
            table.acl_trust_address(peer.address, type);
    } else if (table.acl_check_address != nullptr) {
        table.acl_check_address(clock_now_ns(), peer.address, 2, type, str_from_cstr("accept"),
                                str());
    }
    if (listener.kind == ACCEPT_KIND_SIP) {
        // Each kind gets its own time until deletion: 8 seconds for SIP, 3 for FTP, and the web
        // timeout setting, in seconds, for the rest.
        table.delete_later(id, 8000, false);
    } else if (listener.kind == ACCEPT_KIND_FTP) {
        table.send(id, str_from_cstr("220 Orvik PBX.\r\n"));
        if (log_enabled(LOG_WEBSERVER, 8))
            log_web(8, str_from_cstr("FTP: > 220 Orvik PBX."));
        table.delete_later(id, 3000, false);
    } else {
        table.delete_later(id, static_cast<int64_t>(setting_int(SETTING_WEB_TIMEOUT, 60)) * 1000, false);
    }
}

// A client with this many request heads still coming is holding sockets,
// not asking for pages; a browser opens a handful at once.
static bool too_many_unfinished_heads(int id, const accept_listener& listener, const socket_address& peer)
{
    if (listener.kind != ACCEPT_KIND_HTTP || table.unfinished_heads == nullptr)
        return false;
    int limit = setting_int(SETTING_HTTP_HEAD_LIMIT, 16);
    // The new connection is already in the table and counted, hence the count - 1 in the log. With
    // a limit of 16, the connection that brings the count to 17 is closed.
    int count = table.unfinished_heads(peer.address);
    // A limit of 0 or less turns the check off.
    if (limit <= 0 || count <= limit)
        return false;
    if (log_enabled(LOG_WEBSERVER, 4)) {
        str line;
        str_format2(line, "Connection from %s closed: %d request heads from the address are not complete",
                    format_arg_string(format_ip_address(peer.address, true)), format_arg_int(count - 1));
        log_web(4, line);
    }
    table.remove(id);
    return true;
}

// Handles one waiting connection and returns the id the next one will get. A refusal at the limit
// uses up no id; every other outcome does, a failed accept included, so an id is not given out
// twice.
int accept_connections(const accept_listener& listener)
{
    if (table.size == nullptr)
        return next_connection_id;
    bool sip = listener.kind == ACCEPT_KIND_SIP;
    int limit = sip ? setting_int(SETTING_SIP_TCP_LIMIT, 1000) : setting_int(SETTING_HTTP_THREADS, 1000);
    // SIP and the other kinds are counted separately when the table can do that; otherwise the
    // total is held against the limit of the listener's kind.
    int count = table.size_of != nullptr ? table.size_of(sip) : table.size();
    if (count >= limit) {
        refuse(listener, count, limit);
        return next_connection_id;
    }
    int id = next_connection_id;
    if (table.create(id, listener) < 0) {
        if (log_enabled(LOG_WEBSERVER, 3))
            log_web(3, str_from_cstr("Could not accept connection"));
        // The failed attempt may have left an entry under this id, so it is removed before the id
        // moves on.
        table.remove(id);
    } else {
        socket_address peer = table.peer(id);
        // Comes before the access list, so a connection closed here is neither held nor admitted;
        // its entry is already gone.
        if (too_many_unfinished_heads(id, listener, peer))
            return ++next_connection_id;
        int type = listener.kind == ACCEPT_KIND_SIP ? 2 : 3;
        // Negative means blocked, positive allowed, and 0 not listed, which is also the result
        // when there is no lookup.
        int listed = table.acl_lookup != nullptr ? table.acl_lookup(peer.address, type) : 0;
        if (listed < 0)
            hold_blocked(id, peer, count, limit);
        else
            admit(id, listener, peer, type, listed);
    }
    return ++next_connection_id;
}
