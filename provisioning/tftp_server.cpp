/*
 * Answers TFTP read and write requests and carries each transfer on a socket of its own. A request
 * reaches tftp_on_receive through a main socket and becomes an entry in tftp_sessions; from then
 * on the control loop hands that socket's datagrams to tftp_on_packet, which moves the transfer on
 * by one block per matching ACK or DATA. Two timers end what the phone abandons, and they look the
 * session up by port because it may be gone when they run. Ending a session erases its list node,
 * so callers must not touch the reference afterwards.
 */
#include "provisioning/tftp_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "config/settings.h"
#include "core/file_layer.h"
#include "core/files.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/regex.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "net/access_list.h"
#include "provisioning/discovery.h"
#include "provisioning/pnp_match.h"
#include "provisioning/pnp_records.h"
#include "runtime/control_loop.h"
#include "runtime/log.h"
#include "runtime/pollset.h"
#include "runtime/resource_usage.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

// Allocated once and not deleted, so no destructor runs on it at exit. A list keeps a node's
// address fixed while other sessions come and go, which the references and pointers passed around
// here rely on.
std::list<tftp_session>& tftp_sessions = *new std::list<tftp_session>;

namespace {

constexpr int BLOCK_BYTES = 512;
constexpr int64_t SECOND_NS = 1000000000LL;
constexpr int64_t CLOSE_AFTER_NS = 60 * SECOND_NS;
// Counts the first send too: the timer ends the session when retries would become 5.
constexpr int SENDS_MAX = 4;
// The access list the main TFTP sockets check (the web one).
constexpr int ACL_TYPE_WEB = 3;

void log_prov(int level, const str& line, const str& detail = str())
{
    log_add_message_global(LOG_PROV, level, 0, line, detail);
}

// The format must take the name first and the peer second. The level is checked before formatting,
// so a disabled level costs no string work.
void log_name_peer(int level, const char* format, const str& name, const socket_address& peer)
{
    if (!log_enabled(LOG_PROV, level))
        return;
    str line;
    str_format2(line, format, format_arg_string(name), format_arg_string(format_ip_port(peer)));
    log_prov(level, line);
}

void log_port(const char* format, int port)
{
    if (!log_enabled(LOG_PROV, 7))
        return;
    str line;
    str_format1(line, format, format_arg_int(port));
    log_prov(7, line);
}

// The port counts as well as the address: two transfers from one phone differ only in the port
// they come from.
bool same_peer(const socket_address& a, const socket_address& b)
{
    return a.port == b.port && equals(a.address, b.address);
}

// Null is a normal result here: a timer can run after its session has ended. Sessions without an
// open socket are passed over, since they have no port to compare.
tftp_session* find_session(int port)
{
    for (tftp_session& s : tftp_sessions)
        if (s.socket.fd >= 0 && udp_local_port(s.socket) == port)
            return &s;
    return nullptr;
}

// Finds the node by address, not by content, and releases its file, socket and timers before
// erasing it. The reference s dangles once this returns.
void end_session(tftp_session& s)
{
    for (auto it = tftp_sessions.begin(); it != tftp_sessions.end(); ++it) {
        if (&*it == &s) {
            tftp_session_destroy(*it);
            tftp_sessions.erase(it);
            return;
        }
    }
}

// Big-endian, as TFTP sends its numbers: bytes 2 and 1 give 2 * 256 + 1 = 513. The casts keep a
// byte of 128 or more from turning negative. The caller must have checked that at + 1 lies inside
// the datagram.
uint16_t read_u16(const str& d, int at)
{
    return static_cast<uint16_t>((static_cast<uint8_t>(string_char_at(d, at)) << 8) |
                                 static_cast<uint8_t>(string_char_at(d, at + 1)));
}

void append_u16(str& out, int value)
{
    append_char(out, static_cast<uint8_t>((value >> 8) & 255));
    append_char(out, static_cast<uint8_t>(value & 255));
}

// Leaves the socket's destination pointing at the peer. That is harmless for a session socket with
// its single peer; tftp_send_error restores it for the main socket.
void send_to(udp_socket& socket, const socket_address& peer, const str& packet)
{
    udp_set_destination(socket, peer);
    udp_send(socket, packet);
}

// Runs when the session opens and again for each new DATA block, but not for a resend. An upload
// has no retransmit timer, so this one is what ends an upload whose phone goes silent.
void arm_close(tftp_session& s)
{
    callback(s.close_timer, ctrl_timer_queue, CLOSE_AFTER_NS,
             callback_argument_int(tftp_port_close_timer, udp_local_port(s.socket)));
}

// The local address has to be of the peer's family: a 16-byte IPv6 peer gets sixteen zero bytes,
// the unspecified address, and other peers get an empty string.
str any_address_for(const socket_address& peer)
{
    return string_length(peer.address) == 16 ? str_fill_byte(0, 16) : str();
}

// A new session at the end of the list with its own socket; null (and no
// session) when the socket does not open.
tftp_session* new_session(const socket_address& peer, const str& name, const str& local)
{
    // Built in place and initialised before use, so the session does not move once its timers are
    // armed. Requested port 0 lets the system choose a free one, which then identifies the
    // session.
    tftp_sessions.emplace_back();
    tftp_session& s = tftp_sessions.back();
    tftp_session_init(s);
    s.peer = peer;
    s.name = name;
    if (!udp_open_socket(s.socket, 0, local, false)) {
        // No file or timer has been attached yet, so dropping the node is enough.
        tftp_sessions.pop_back();
        return nullptr;
    }
    log_port("Open TFTP port %d", udp_local_port(s.socket));
    arm_close(s);
    return &s;
}

int64_t upload_max()
{
    // Limit in bytes for a whole upload, read again for each new block, so a changed setting also
    // applies to uploads already running.
    str value = ctrl_read_registry(SETTING_TFTP_UPLOAD_MAX);
    return string_is_empty(value) ? 4194304 : to_int(value);
}

void take_upload_data(tftp_session& s, const str& datagram)
{
    uint16_t block = read_u16(datagram, 2);
    str data = substr_from(datagram, 4);
    // The cast wraps the number as the wire does: after block 65535 the next one expected is 0.
    uint16_t expected = static_cast<uint16_t>(s.block + 1);
    // A block the phone repeats because our ACK was lost is acknowledged
    // again but not appended; one from further ahead is no block of ours.
    if (block != expected) {
        if (block == s.block)
            tftp_send_ack(s.socket, s.peer, block);
        return;
    }
    // After the short block the session lives on until its close timer, so that a phone that
    // missed the last ACK can get it again. A further block is acknowledged but not stored.
    if (s.upload_complete) {
        tftp_send_ack(s.socket, s.peer, block);
        return;
    }
    // Checked before appending, so the upload kept in memory stays within the limit.
    if (string_length(s.upload) + string_length(data) > upload_max()) {
        // The upload folder is served to every phone: no unbounded files.
        log_name_peer(3, "TFTP: Upload of %s from %s is larger than allowed, stopped", s.name, s.peer);
        tftp_send_error(s.socket, 3, S("Disk full or allocation exceeded"), s.peer);
        // The log line and the ERROR above read s, so the session can end only after them.
        end_session(s);
        return;
    }
    s.block = block;
    append(s.upload, data);
    // A block under 512 bytes, even an empty one, marks the end. An upload of exactly 1024 bytes
    // therefore takes three blocks, the third empty.
    if (string_length(data) < BLOCK_BYTES) {
        if (log_enabled(LOG_PROV, 6)) {
            str line;
            str_format1(line, "TFTP: Receive %s:", format_arg_string(s.name));
            log_prov(6, line, s.upload);
        }
        s.upload_complete = true;
        // The name comes straight from the phone, so it must pass the check before it becomes part
        // of a path. When either condition fails nothing is written, yet the last block is still
        // acknowledged.
        if (equals_cstr(ctrl_read_registry(SETTING_TFTP_WRITE), "true") && is_safe_file_name(s.name)) {
            str path = S("tftp/");
            append(path, s.name);
            write_file(s.upload, path);
        }
    }
    tftp_send_ack(s.socket, s.peer, block);
}

} // namespace

// For a fresh session only: it overwrites the descriptor without closing it. To release a session
// that has run, use tftp_session_destroy.
void tftp_session_init(tftp_session& s)
{
    udp_close(s.socket);
    s.peer = socket_address();
    s.from_file = false;
    s.file = -1;
    str_clear(s.content);
    clear(s.close_timer);
    clear(s.retransmit_timer);
    str_clear(s.last_packet);
    s.retries = 0;
    // Right for a read, whose first DATA is number 1; tftp_write_request sets it to 0 afterwards.
    s.block = 1;
    s.last_block = false;
    str_clear(s.name);
    str_clear(s.upload);
    s.upload_complete = false;
    s.is_upload = false;
}

void tftp_session_destroy(tftp_session& s)
{
    if (s.file >= 0)
        close(s.file);
    // Reset so that a second call does not close a descriptor number that may by then belong to
    // something else.
    s.file = -1;
    clear(s.retransmit_timer);
    clear(s.close_timer);
    udp_close(s.socket);
}

// An unterminated field gives an empty string, not the whole text, so a request cut off inside the
// name is treated as having no name.
str text_before_nul(const str& text)
{
    const char* p = str_peek(text);
    for (int i = 0; i < string_length(text); i++)
        if (p[i] == 0)
            return substr(text, 0, i);
    return str();
}

void tftp_send_ack(udp_socket& socket, const socket_address& peer, uint16_t block)
{
    str packet;
    append_u16(packet, 4);
    append_u16(packet, block);
    send_to(socket, peer, packet);
}

void tftp_send_error(udp_socket& socket, int code, const str& message, const socket_address& peer)
{
    str packet;
    append_u16(packet, 5);
    append_u16(packet, code & 255);
    append(packet, message);
    append_char(packet, 0);
    // The main socket answers many peers: its destination is put back.
    socket_address saved = socket.destination;
    send_to(socket, peer, packet);
    socket.destination = saved;
}

// Serves as both the first send and every resend: tftp_send_block calls it with retries at 0.
// Sends go out at 0, 1, 2 and 3 seconds, and the run at 4 seconds ends the session.
void tftp_retransmit_timer(int port)
{
    tftp_session* s = find_session(port);
    if (s == nullptr)
        return;
    if (++s->retries > SENDS_MAX) {
        log_name_peer(3, "TFTP: Retransmit timeout on %s", format_ip_port(s->peer), s->peer);
        end_session(*s);
        return;
    }
    send_to(s->socket, s->peer, s->last_packet);
    callback(s->retransmit_timer, ctrl_timer_queue, SECOND_NS, callback_argument_int(tftp_retransmit_timer, port));
}

void tftp_port_close_timer(int port)
{
    tftp_session* s = find_session(port);
    if (s == nullptr)
        return;
    log_port("Close TFTP port %d", port);
    end_session(*s);
}

// Builds the next DATA from the file or the generated text. Both sources are consumed on the way,
// so a block can be repeated only from last_packet.
void tftp_send_block(tftp_session& s)
{
    str data;
    if (s.from_file) {
        char buffer[BLOCK_BYTES];
        ssize_t n = s.file >= 0 ? read(s.file, buffer, sizeof buffer) : -1;
        if (n > 0)
            data = str_from_bytes(buffer, n);
    } else {
        data = substr(s.content, 0, BLOCK_BYTES);
        s.content = substr_from(s.content, string_length(data));
    }
    // Content of 512 bytes gives a full block 1 and then an empty block 2; without that empty
    // block the phone could not tell that the file is complete.
    s.last_block = string_length(data) < BLOCK_BYTES;
    arm_close(s);
    str packet;
    append_u16(packet, 3);
    append_u16(packet, s.block);
    append(packet, data);
    s.last_packet = packet;
    // Must be 0 before the call below, which counts this send as the first. It also means that
    // call cannot end the session, so s is still valid afterwards.
    s.retries = 0;
    tftp_retransmit_timer(udp_local_port(s.socket));
}

void tftp_open_port(const str& content, const socket_address& peer, const str& name)
{
    tftp_session* s = new_session(peer, name, any_address_for(peer));
    if (s == nullptr)
        return;
    s->content = content;
    tftp_send_block(*s);
}

void tftp_open_port_for_file(int fd, const socket_address& peer, const str& name)
{
    tftp_session* s = new_session(peer, name, any_address_for(peer));
    if (s == nullptr) {
        // The descriptor belongs to this function from the call on, so it is closed here when no
        // session can take it over.
        close(fd);
        return;
    }
    s->from_file = true;
    s->file = fd;
    tftp_send_block(*s);
}

bool tftp_serve_folder_file(const str& name, const socket_address& peer)
{
    if (!is_safe_file_name(name))
        return false;
    // The kernel resolves the name beneath the folder: a symbolic link
    // that leads out (to the working directory's secrets) is refused.
    int fd = open_beneath_folder("tftp", name);
    // Only a refused way out of the folder is logged. Like a missing file it returns false, and
    // the caller goes on to look for a template under that name.
    if (fd < 0 && (errno == EXDEV || errno == ELOOP)) {
        log_name_peer(4, "TFTP: %s is not a file of the tftp folder, refused for %s", name, peer);
        return false;
    }
    if (fd < 0)
        return false;
    struct stat st;
    // Opening can also succeed for something like a directory, which cannot be sent as a file.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    tftp_open_port_for_file(fd, peer, name);
    return true;
}

void tftp_read_request(udp_socket& main_socket, const str& datagram, const socket_address& peer)
{
    str name = text_before_nul(substr_from(datagram, 2));
    // Strips leading slashes and then leading backslashes, so "//a.cfg" and "a.cfg" name the same
    // file, both in the repetition check and in the folder.
    int skip = 0;
    while (skip < string_length(name) && string_char_at(name, skip) == '/')
        skip++;
    while (skip < string_length(name) && string_char_at(name, skip) == '\\')
        skip++;
    name = substr_from(name, skip);
    // A phone that repeats its request before DATA 1 arrives would otherwise get a second
    // transfer. This comes before the session limit, so a repeat is dropped silently even when the
    // list is full.
    for (const tftp_session& s : tftp_sessions) {
        if (same_peer(s.peer, peer) && equals(s.name, name)) {
            if (log_enabled(LOG_PROV, 7)) {
                str line;
                str_format1(line, "TFTP: Message repetition, dropping read request for %s", format_arg_string(name));
                log_prov(7, line);
            }
            return;
        }
    }
    log_name_peer(8, "TFTP: Request for %s from %s", name, peer);
    const str& not_found = tftp_file_not_found;
    if (static_cast<int>(tftp_sessions.size()) >= TFTP_SESSIONS_MAX) {
        tftp_send_error(main_socket, 1, not_found, peer);
        return;
    }
    if (tftp_serve_folder_file(name, peer)) {
        if (log_enabled(LOG_PROV, 8)) {
            str line;
            str_format1(line, "TFTP: %s found in the TFTP folder", format_arg_string(name));
            log_prov(8, line);
        }
        return;
    }
    // Filled in by the device lookup and passed on to rendering. An empty response means there is
    // nothing to render for this name.
    str mac, response, encoding;
    record_tftp_device(name, str(), peer.address, mac, response, encoding);
    if (string_is_empty(response)) {
        tftp_send_error(main_socket, 1, not_found, peer);
        return;
    }
    str content = render_tftp_device_file(name, mac, response, encoding, peer.address);
    tftp_open_port(content, peer, name);
}

void tftp_write_request(udp_socket& main_socket, const str& datagram, const socket_address& peer)
{
    if (static_cast<int>(tftp_sessions.size()) >= TFTP_SESSIONS_MAX)
        return;
    str name = text_before_nul(substr_from(datagram, 2));
    // Unlike a read, the new socket is bound to the local address of the socket the request came
    // in on.
    tftp_session* s = new_session(peer, name, udp_local_address(main_socket).address);
    if (s == nullptr)
        return;
    s->is_upload = true;
    // ACK 0 accepts the request, and block 0 as the last one taken makes DATA 1 the next one
    // expected.
    s->block = 0;
    tftp_send_ack(s->socket, peer, 0);
}

void tftp_on_receive(udp_socket& main_socket, const str& datagram, const socket_address& peer)
{
    static const str label = S("TFTP");
    resource_usage scope;
    resource_usage_begin(scope, label);
    // The opcode is two bytes with the high one 0. Anything but a read or write request is ignored
    // here, as DATA, ACK and ERROR belong on a session's own socket.
    if (string_length(datagram) >= 2 && string_char_at(datagram, 0) == 0) {
        int opcode = string_char_at(datagram, 1);
        if (opcode == 1)
            tftp_read_request(main_socket, datagram, peer);
        else if (opcode == 2)
            tftp_write_request(main_socket, datagram, peer);
    }
    resource_usage_end(scope);
}

void tftp_on_packet(tftp_session& s, const str& datagram, const socket_address& peer)
{
    static const str label = S("TFTP");
    resource_usage scope;
    resource_usage_begin(scope, label);
    // RFC 1350 4: a packet from another transfer identifier is not ours.
    if (string_length(datagram) >= 4 && string_char_at(datagram, 0) == 0 && same_peer(peer, s.peer)) {
        int opcode = string_char_at(datagram, 1);
        if (opcode == 4 && !s.is_upload) {
            // An ACK for another block is ignored and does not trigger a resend. Resending is left
            // to the timer, so a duplicated ACK cannot double every block that follows.
            if (read_u16(datagram, 2) == s.block) {
                if (!s.last_block) {
                    s.block = static_cast<uint16_t>(s.block + 1);
                    tftp_send_block(s);
                } else {
                    if (log_enabled(LOG_PROV, 8))
                        log_prov(8, S("TFTP: Transfer finished successfully"));
                    end_session(s);
                }
            }
        } else if (opcode == 3 && s.is_upload) {
            take_upload_data(s, datagram);
        } else if (opcode == 5) {
            int code = read_u16(datagram, 2);
            str message = strip_trailing_nul(substr_from(datagram, 4));
            int level = code == 0 ? 9 : 5;
            if (log_enabled(LOG_PROV, level)) {
                str line;
                str_format2(line, "TFTP: Received error %d: %s", format_arg_int(code), format_arg_string(message));
                log_prov(level, line);
            }
            // Ends a transfer in either direction, and no answer goes back to the phone.
            end_session(s);
        }
    }
    resource_usage_end(scope);
}

namespace {

void sessions_add(pollset& set)
{
    for (const tftp_session& s : tftp_sessions)
        if (s.socket.fd >= 0)
            pollset_add(set, s.socket.fd, true, false);
}

// One session datagram per pass, so one fast phone cannot hold the loop.
void sessions_serve(const pollset& set, int64_t)
{
    for (tftp_session& s : tftp_sessions) {
        if (s.socket.fd < 0 || !pollset_readable(set, s.socket.fd))
            continue;
        str datagram;
        socket_address peer;
        if (!udp_receive_packet(s.socket, datagram, peer) || string_is_empty(datagram))
            continue;
        if (!acl_permits(peer, ACL_TYPE_WEB))
            continue;
        // This may erase s from the list being walked, so the loop must not continue after it.
        tftp_on_packet(s, datagram, peer);
        return;
    }
}

} // namespace

void tftp_install_sources()
{
    control_loop_set_source(CONTROL_TFTP_TRANSFER, control_source{ sessions_add, sessions_serve });
}

// Counts only the models that have at least one file.
int pnp_entry_count()
{
    int n = 0;
    for (const auto& item : pnp_model_files)
        if (!item.second.empty())
            n++;
    return n;
}

int pnp_user_agent_count() { return static_cast<int>(pnp_user_agent_prefixes.size()); }

bool user_agent_pattern_match(int domain, const str& user_agent)
{
    auto it = pnp_mwi_notify_patterns.find(domain);
    // Falls back to domain 0 only when the domain has no entry at all; an entry with an empty set
    // matches nothing.
    if (it == pnp_mwi_notify_patterns.end())
        it = pnp_mwi_notify_patterns.find(0);
    if (it == pnp_mwi_notify_patterns.end())
        return false;
    for (const str& pattern : it->second)
        if (!string_is_empty(regex_match(user_agent, pattern, false)))
            return true;
    return false;
}
