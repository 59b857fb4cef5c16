// The control side's record of one stream connection (HTTP, WebSocket,
// CSTA, FTP, LDAP, SIP over TCP/TLS, the tunnel), the map that owns every
// record by id, the output path and the idle and hold timers. Other code
// keeps a connection's id, never a pointer, and looks it up again.
// Everything here runs under ctrl_run_mutex (main thread or control task
// thread).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <vector>
#include "core/records.h"
#include "core/str.h"
#include "crypto/tls_connection.h"
#include "runtime/tcp.h"
#include "runtime/timer.h"

struct inflate_session;
struct pollset;
struct wav_reader;
struct webclient_call;

// What the stream carries; 0 until on_input recognises it.
enum connection_protocol {
    CONNECTION_DETECT = 0,
    CONNECTION_HTTP = 1,
    CONNECTION_CSTA = 2,
    CONNECTION_FTP = 3,
    CONNECTION_FTP_DATA = 4,   // accepted on a passive data listener
    CONNECTION_LDAP = 5,
    CONNECTION_WEBSOCKET = 6,  // after an HTTP upgrade
    CONNECTION_SIP = 7,
    CONNECTION_TUNNEL = 8,
};

// Built in place in connection_map and never copied. The members that only
// the web, CSTA and FTP servers use are theirs to interpret. The records of
// higher layers (WebRTC calls, inflate streams, the WAV reader) are held
// through shared pointers, so this header needs only their names and their
// creator supplies the deleter.
struct connection {
    std::map<str, std::shared_ptr<webclient_call>> webrtc_calls; // by Call-ID
    str session_id;     // bound HTTP session; on CSTA the application session
    str input;          // received, not yet consumed; plaintext under TLS
    str request_headers;
    str request_host;   // without brackets
    str request_origin;
    str http_version;   // "HTTP/1.1"
    int32_t status = 200;            // 413 (size limit) or 431 (head too long): final
    uint8_t close_after_output = 0;  // delete once the output has drained
    // HTTP/1.0 or "Connection: close": the next answer sets
    // close_after_output, and no request behind it is served.
    uint8_t close_after_reply = 0;
    uint8_t continue_sent = 0;       // "100 Continue" sent for this request
    uint8_t tls = 0;
    int32_t protocol = CONNECTION_DETECT;
    tls_connection tls_state;
    tcp_connection_ref tcp;          // real socket, or carried by a tunnel
    int32_t account_id = 0;          // of the bound session; 0 none
    int32_t domain_id = 0;           // also the domain of the connection's log lines
    int32_t id = 0;                  // the key in connection_map
    str accept_encoding;             // "gzip", "deflate" or empty
    str user_agent;
    std::map<str, str> variables;    // form fields; the FTP session's values
    str websocket_view;              // page a WebSocket client watches
    str webclient_tag;
    str webclient_registration;
    int32_t file_fd = -1;            // file being sent; -1 none
    int64_t file_remaining = -1;     // bytes of it still to send; -1 to its end
    std::shared_ptr<wav_reader> wav; // audio file sent as PCM; null: closed
    str rest_reply;                  // body of the last 2xx REST answer
    std::vector<str> page_output;
    int32_t idle_timeout_ms = 60000; // grows unless forced
    timeout idle_timer;              // deletes the connection
    // HTTP: armed at a request's first byte for setting 184 web_timeout's
    // seconds, not re-armed by later bytes; the head must be complete
    // before it fires.
    timeout head_timer;
    int32_t chunks_checked = 0;      // chunked body: bytes of the request read as whole chunks
    int32_t chunk_data_length = 0;   // the data bytes of those chunks
    std::vector<str> extra_headers;  // for the next HTTP answer
    std::vector<str_pair> template_items; // (file key, entry) met while rendering
    uint8_t output_held = 0;         // slowed down: output not pushed
    uint8_t output_batched = 0;      // answers of one read queue up, pushed once after it
    timeout hold_timer;              // ends the hold
    timeout ping_timer;              // WebSocket keep-alive
    std::vector<std::shared_ptr<inflate_session>> inflaters;
    // WebSocket: the data frames of a message whose final frame has not
    // come yet, with the first frame's opcode (0: none) and RSV1 bit.
    str websocket_message;
    uint8_t websocket_opcode = 0;
    uint8_t websocket_compressed = 0;
    uint8_t csta_busy = 0;
    std::vector<str> csta_deferred;  // sent once the current answer is out
    uint8_t peer_trusted = 0;        // connection count cleared once
    // Carried by a tunnel: the peer and local addresses are what the far
    // end claims, so they never authorize anything (blocking still applies).
    uint8_t address_claimed = 0;
    // TLS ends at the tunnel client: c.tls names the transport, bytes pass
    // here in the clear.
    uint8_t tls_outside = 0;
    // Accepted from a blocked address and held until its end: its bytes
    // are dropped unread and only a forced time-out change moves its end.
    uint8_t blocked = 0;

    connection();
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;
};

// Every connection by id, in id order. Erasing goes through
// delete_connection (or the accept path's removal), never directly.
extern std::map<int32_t, connection> connection_map;

// Orders endpoints by raw address, then port.
struct socket_address_less {
    bool operator()(const socket_address& a, const socket_address& b) const;
};
using stream_peer_map = std::map<socket_address, int32_t, socket_address_less>;
// Peer of a tunnelled stream -> its connection id, for the tunnel server
// and for the tunnel client's relayed streams; delete_connection erases the
// peer from both.
extern stream_peer_map tunnel_streams;
extern stream_peer_map tunnel_client_streams;

// The connection with that id, or null when it is gone.
connection* find_connection(int32_t id);

// Every member at its initial value: status 200, protocol 0, file_fd -1,
// idle time 60000 ms, fresh TLS state, empty handle, timers disarmed.
void connection_init(connection& c);
// The caller created c (in the map under the next id, or as a temporary)
// with the listener's TLS flag and kind; accepts the pending socket into
// c.tcp (fd -1 when that failed: nothing else is done then), prepares the
// TLS state and counts the peer for automatic blacklisting.
void setup_accepted_connection(connection& c, const tcp_listen_socket* listener);
// Ends a record: closes its file, lets the web layer drop the client's
// registration and publishes the account's state, then empties every
// member; the socket closes with the last handle.
void connection_destroy(connection& c);
void close_attached_file(connection& c);

// Queues bytes on the connection (through TLS when it is a TLS stream) and
// pushes what the socket takes now; the rest goes out from the poll loop.
// Empty bytes only push.
void send(connection& c, const str& bytes);
// Pushes queued output unless it is held or batched; returns whether it
// is held.
bool connection_flush(connection& c);
// The output pump, for a writable socket without queued output: the next
// PCM piece of the WAV reader, else the next piece of the attached file
// (up to file_remaining bytes): handed to the kernel with sendfile on a
// plain socket with nothing queued or held, else queued in pieces of 30000
// bytes, or one 16 KB TLS record at a time under TLS.
// False when nothing was sent; the file is closed at its end or on a read
// error.
bool connection_write_ready(connection& c);

// Re-arms the idle timer: the larger of the stored idle time and ms, or ms
// itself with force (kept within 0..INT32_MAX). Nothing for WebSocket
// connections, whose handler runs its own timer, nor without force for a
// blocked connection.
void delete_connection_later(connection& c, int64_t ms, bool force);
// delete_connection_later after seconds x 1000 ms.
void delete_connection_after(connection& c, int seconds);
// With 0 seconds: the stored idle time decides.
void delete_connection_soon(connection& c);
// Logs the end by protocol, tells the server side that a SIP stream is
// gone, releases CSTA and FTP state, then erases and destroys the record.
// An unknown id does nothing, so late timers are harmless.
void delete_connection(int32_t id);

// Whether output is held back (slowdown); held output is neither pushed
// nor polled for, and close_after_output waits for the hold to end.
bool connection_flag(const connection& c);
// Holds the output for seconds (nothing for 0 or fewer), then flushes.
void slowdown(connection& c, int seconds);

// Sends one WebSocket frame (RFC 6455 opcode) with the payload, through
// the WebSocket layer's entry in connection_hooks (dropped while empty).
void send_websocket(connection& c, int opcode, const str& payload);
// A ping (opcode 9) with an empty payload.
void send_websocket_ping(connection& c);

// The main loop's part: poll every connection for input, and for output
// while something is to be written and not held; then serve them in id
// order and delete those that closed or drained. Within the serve step a
// handler may delete any connection, the served one included.
void connections_poll_add(pollset& set);
void connections_poll_serve(const pollset& set, int64_t pass_ns);
// Installs the two above as the loop's stream slot and the connection
// table of the accept path. Start-up, once.
void connections_install_sources();

// The calls into higher layers made when a connection ends, put in by
// their <folder>_install(); an empty slot is skipped. Tests put recorders in.
struct connection_services {
    void (*websocket_closed)(connection& c);
    void (*publish_user_state)(int account_id, int domain_id);
    void (*csta_remove_session)(const str& session_id);
    void (*ftp_close_data_listener)(int port);
    // The WebSocket frame writer (web/).
    void (*send_websocket)(connection& c, int opcode, const str& payload) = nullptr;
    // The WAV reader that streams an audio file as PCM (media/).
    bool (*wav_reader_is_open)(const wav_reader& reader) = nullptr;
    str (*read_wav_as_pcm)(wav_reader& reader) = nullptr;
    // Bytes the whole converted file gives, header included.
    int (*wav_reader_output_size)(const wav_reader& reader) = nullptr;
    // A reader opened on the file (relative to the working directory),
    // null when it is no WAV file that opens.
    std::shared_ptr<wav_reader> (*open_wav_reader)(const str& name) = nullptr;
    // Clears the peer's connection count once per connection (web/);
    // nothing for a connection whose address is claimed.
    bool (*trust_authenticated_address)(connection& c) = nullptr;
};
extern connection_services connection_hooks;
