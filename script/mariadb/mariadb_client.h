// The MariaDB/MySQL client that scripts query through: a pool of TCP
// connections, one per (address, database, user, password), each with a
// queue of SQL texts sent one at a time as COM_QUERY, the result set
// collected and handed to the query's completion.
//
// Protocol: the version 10 greeting, protocol 41 packets, the
// mysql_native_password scramble (also when the server switches to it
// during authentication). No TLS: use it on the loopback or a trusted
// network only. Any other authentication method ends the queue with an
// error. Its tests start a private mariadbd on a free loopback port with
// its data in the test's folder, never the system's server.
//
// States of a connection (state field):
//   0 CONNECTING  waiting for the greeting
//   1 AUTH        handshake response (or switch answer) sent
//   3 READY       nothing on the wire; mariadb_query sends the next entry
//   4 QUERY       COM_QUERY sent, waiting for OK, error or a column count
//   5 COLUMNS     reading column definitions
//   6 ROWS        reading rows until EOF (or the closing OK)
// A failure that leaves the connection useless (authentication refused,
// the socket closed, the greeting refused) completes every queued query
// with the error and drops the pool entry, so the next query reconnects.
// An idle connection (empty queue) is dropped after 10 s.
//
// Completions run from the main loop (CONTROL_MARIADB) and are called
// after their entry left the queue, so a query queued inside one goes to
// the back. Log lines: WEBCLIENT, packet traces GENERAL 9 ("MariaDB Rx %x",
// "MariaDB Tx %x"). Control side only, under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <vector>
#include "core/str.h"
#include "runtime/tcp.h"
#include "runtime/timer.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;

// Client-side error codes, as the MySQL clients number them.
constexpr int MARIADB_CANNOT_CONNECT = 2003;
constexpr int MARIADB_SERVER_LOST = 2013;
constexpr int MARIADB_BAD_GREETING = 2027;
constexpr int MARIADB_AUTH_UNSUPPORTED = 2059;

constexpr int MARIADB_TYPE_BLOB = 252;

struct mariadb_column {
    str name;
    str table;
    int32_t type = 0; // the protocol's column type
};

struct mariadb_row {
    std::vector<str> values;
    std::vector<uint8_t> nulls; // 1 where the column is NULL
};

using mariadb_completion = void (*)(duk_context* ctx, int32_t id, int error,
                                    const std::vector<mariadb_column>& columns,
                                    const std::list<mariadb_row>& rows);

struct mariadb_query_entry {
    str sql;
    duk_context* ctx = nullptr;
    int32_t id = 0;
    mariadb_completion completion = nullptr;
    uint8_t sent = 0;
};

struct mariadb_connection {
    tcp_connection_ref socket;
    int32_t state = 0;
    int32_t sequence = 0;
    str receive_buffer;
    str connection_id;      // 4 bytes of the greeting
    str scramble;           // the seed, parts 1 and 2
    str plugin;             // the greeting's authentication plugin
    uint32_t capabilities = 0;
    int32_t status_nonzero = 0;
    int32_t charset = 0;
    int32_t column_index = 0;
    std::vector<mariadb_column> columns;
    std::list<mariadb_row> rows;
    str key, user, password, database;
    std::list<mariadb_query_entry> queue;
    timeout idle_timer;
    int failed = 0; // non-zero: the error that ends the connection after this read
};

void mariadb_connection_init(mariadb_connection& c);
// The pool by "%s %s %s %s" (address, database, user, password).
std::map<str, mariadb_connection>& mariadb_pool();
str mariadb_pool_key(const str& address, const str& database, const str& user, const str& password);

// A literal IPv4 or IPv6 address ("[v6]:port" with a port), port 3306 when
// absent or out of range; no name is resolved. False when no connection
// could be started (a host name, a refused socket), logged.
bool mariadb_connect(mariadb_connection& c, const str& address);
void mariadb_queue_query(mariadb_connection& c, duk_context* ctx, const str& sql, int32_t id,
                         mariadb_completion completion);
void mariadb_on_receive(mariadb_connection& c, const str& bytes);
// The server closed the socket: the queue completes with
// MARIADB_SERVER_LOST and the entry goes.
void mariadb_on_close(mariadb_connection& c);
// Completes every queued query of the key's entry with error and erases
// the entry first; harmless for a key that is gone.
void mariadb_fail_all(const str& key, int error);
// The same from a zero-delay timer, for a failure found inside a script's
// call (no socket could be opened): its function must not run inside it.
void mariadb_fail_later(mariadb_connection& c, int error);
void mariadb_pool_drop(const str& key);
void mariadb_install_source();

// SHA1(password) XOR SHA1(seed[0..20) + SHA1(SHA1(password))); empty for
// an empty password, which the server takes as "no password".
str mariadb_scramble_password(const str& password, const str& seed);
// One length-encoded integer at *pos (advanced); false when the bytes end
// first or the prefix is 0xFB (NULL) or 0xFF.
bool mariadb_read_lenenc(const str& payload, int& pos, uint64_t& value);
// The packet framing: 3-byte length, sequence id, payload.
str mariadb_frame(int sequence, const str& payload);
