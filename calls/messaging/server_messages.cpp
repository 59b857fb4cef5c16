// WIRE_LEG_PORT, WIRE_ADMIN_EMAIL, WIRE_RECORDING_FILE, WIRE_INSTANT_MESSAGE,
// WIRE_DNS_ANSWER, WIRE_SEND_QUEUED_MESSAGES, WIRE_SIP_DEVICE and the
// loopback pair.
#include "calls/messaging/server_messages.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "calls/messaging/sip_client_send.h"
#include "calls/presence/registration_contacts.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/records.h"
#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "net/plain_client.h"
#include "net/web_client_table.h"
#include "runtime/control_loop.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"
#include "runtime/udp_socket.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

// Raised in soap_admin_email after its subject and setting checks: a notice dropped there is not
// counted, while one that finds no send_notification hook still is.
int rtp_timeout_count = 0;
int call_timeout_count = 0;
// Every entry is null until somebody fills it in, so each handler tests its entry before the call.
server_message_services server_message_hooks = {};


// Stores the port in the legs_id column of the leg that has this Call-ID. post_caller_id later
// searches that column to get from a port back to its leg.
void on_leg_port(const str& value)
{
    wire_fields f;
    wire_decode(wire_leg_port, value, f);
    str call_id = wire_text(f, LEG_PORT_CALL_ID);
    str port = wire_text(f, LEG_PORT_PORT);
    // An empty Call-ID becomes leg 0 without a search, so it cannot pick a row whose own Call-ID
    // is empty.
    int leg = string_is_empty(call_id) ? 0 : find_row(legs, legs_cid.name, call_id);
    // Logged for an unknown leg too. The Call-ID printed is the one in the row, so an unmatched
    // message shows leg 0 and a blank Call-ID, not the one received.
    if (log_enabled(LOG_SIP, 9)) {
        str line;
        str_format3(line, "Leg %d uses port %s for call-ID %s", format_arg_int(leg),
                    format_arg_string(port), format_arg_string(leg > 0 ? get(legs, leg, legs_cid) : str()));
        log_add_message_global(LOG_SIP, 9, 0, line, empty_str);
    }
    if (leg > 0)
        set(legs, leg, legs_id, port, true, true);
}

// The setting arrives by name and is turned into its index, which selects the counter and is
// handed to the hook. An unknown name gives an index out of range and ends the call.
void soap_admin_email(const str& value)
{
    // The counters are plain ints, so their increments rely on the caller holding this mutex.
    mutex_must_own(ctrl_run_mutex, "soap_admin_email", 1);
    wire_fields f;
    wire_decode(wire_admin_email, value, f);
    str subject = wire_text(f, ADMIN_EMAIL_SUBJECT);
    if (string_is_empty(subject))
        return;
    int kind = setting_index_by_name(wire_text(f, ADMIN_EMAIL_SETTING));
    if (kind < 0 || kind >= SETTING_COUNT)
        return;
    int domain = wire_number(f, ADMIN_EMAIL_DOMAIN, 0);
    // A null hook skips only the mail; the counting below still takes place.
    if (server_message_hooks.send_notification != nullptr)
        server_message_hooks.send_notification(domain, kind, subject, wire_text(f, ADMIN_EMAIL_BODY),
                                               wire_text(f, ADMIN_EMAIL_ATTACHMENT));
    if (kind == SETTING_EMAIL_RTP_TIMEOUT)
        rtp_timeout_count++;
    else if (kind == SETTING_EMAIL_CALL_TIMEOUT)
        call_timeout_count++;
}

void on_recording_done_message(const str& value)
{
    wire_fields f;
    wire_decode(wire_recording_file, value, f);
    if (server_message_hooks.receive_recording_file != nullptr)
        server_message_hooks.receive_recording_file(wire_text(f, RECORDING_FILE_TAG),
                                                    wire_text(f, RECORDING_FILE_NAME));
}

static int account_of_address(const str& text)
{
    name_addr na;
    name_addr_from_text(na, text);
    const sip_uri& uri = name_addr_uri_const(na);
    int domain = find_domain(sip_uri_host_lower(uri));
    return domain > 0 ? find_account(domain, sip_uri_user(uri)) : 0;
}

// The verdict on a MESSAGE the server side holds: a sender that names one
// of our accounts proves it with that account's credentials and trusted
// addresses, as its calls do.
static void post_message_authorization(const str& call_id, const str& from_text, int from)
{
    // A sender that is no account of ours gets an answer with the Call-ID alone: no flag,
    // addresses or credentials.
    if (from <= 0) {
        wire_post_some(wire_authorize_message, { { AUTHORIZE_MESSAGE_CALL_ID, call_id } });
        return;
    }
    name_addr na;
    name_addr_from_text(na, from_text);
    const sip_uri& uri = name_addr_uri_const(na);
    std::vector<str_pair> credentials;
    account_credentials(from, sip_uri_user(uri), credentials);
    wire_post(wire_authorize_message,
              { call_id, wire_bool(true), get_account_setting(from, str_from_cstr("auth_adr")),
                sip_uri_host_lower(uri),
                wire_pairs(AUTHORIZE_MESSAGE_USER, AUTHORIZE_MESSAGE_PASSWORD, credentials), str() });
}

// Takes one of two ways: a message marked unverified is answered with a verdict, and any other is
// handed to the relay hook if both ends are local accounts.
void on_instant_message(const str& value)
{
    wire_fields f;
    wire_decode(wire_instant_message, value, f);
    str from_text = wire_text(f, INSTANT_MESSAGE_FROM);
    int from = account_of_address(from_text);
    // Must come before the relay: an unverified message leaves here with only its sender looked
    // up, so it is never delivered by this call.
    if (wire_true(f, INSTANT_MESSAGE_UNVERIFIED)) {
        post_message_authorization(wire_text(f, INSTANT_MESSAGE_CALL_ID), from_text, from);
        return;
    }
    int to = account_of_address(wire_text(f, INSTANT_MESSAGE_TO));
    // The message is dropped without a log line or an answer when either end is unknown.
    if (from <= 0 || to <= 0 || server_message_hooks.send_instant_message == nullptr)
        return;
    server_message_hooks.send_instant_message(from, to, 0, wire_text(f, INSTANT_MESSAGE_BODY),
                                              wire_text(f, INSTANT_MESSAGE_CONTENT_TYPE),
                                              wire_text(f, INSTANT_MESSAGE_SUBJECT));
}

void on_send_messages_message(const str& value)
{
    wire_fields f;
    wire_decode(wire_send_queued_messages, value, f);
    if (server_message_hooks.send_queued_messages != nullptr)
        server_message_hooks.send_queued_messages(wire_text(f, SEND_QUEUED_CALL_ID));
}

void on_device_discovery_message(const str& value)
{
    wire_fields f;
    wire_decode(wire_sip_device, value, f);
    if (server_message_hooks.record_sip_device != nullptr)
        server_message_hooks.record_sip_device(wire_text(f, SIP_DEVICE_SOURCE), wire_text(f, SIP_DEVICE_MAC),
                                               wire_text(f, SIP_DEVICE_VENDOR), wire_text(f, SIP_DEVICE_MODEL),
                                               wire_text(f, SIP_DEVICE_VERSION));
}

// --- the loopback pair ----------------------------------------------------------------------

udp_socket& dns_sender_socket()
{
    // Made on first use and never deleted, so it stays usable while other statics are destroyed at
    // exit.
    static udp_socket& s = *new udp_socket();
    return s;
}

udp_socket& dns_receiver_socket()
{
    static udp_socket& s = *new udp_socket();
    return s;
}

void on_udp_send_message(const str& value)
{
    udp_socket& s = dns_sender_socket();
    // With the pair closed, the answer is dropped silently.
    if (s.fd >= 0)
        udp_send(s, value);
}

// The byte makes the receiving socket readable, which ends the main loop's wait. on_dns_response
// then discards it for being shorter than two bytes.
static void wake_main_loop()
{
    udp_socket& s = dns_sender_socket();
    if (s.fd >= 0)
        udp_send(s, str_from_cstr("X"));
}

// The tag names the requester: a word for the kind of client, a blank, then that client's key.
// "email 3 x" splits at the first blank into "email" and "3 x", so a key may itself hold blanks.
// An unknown word is ignored.
void on_dns_response(const str& datagram)
{
    if (string_length(datagram) < 2)
        return;
    wire_fields f;
    wire_decode(wire_dns_answer, datagram, f);
    str key = wire_text(f, DNS_ANSWER_TAG);
    int blank = find_char(key, ' ');
    if (blank < 0)
        return;
    str word = str_left(key, blank);
    str rest = substr_from(key, blank + 1);
    str name = wire_text(f, DNS_ANSWER_NAME);
    str answer = wire_text(f, DNS_ANSWER_ANSWER);
    str qtype = wire_text(f, DNS_ANSWER_TYPE);
    if (equals_cstr(word, "wc")) {
        // The client is looked up again by key, because it may have gone while the query was
        // running; its answer is then dropped.
        web_client* client = find_web_client(rest);
        if (client != nullptr)
            webclient_on_dns(*client, qtype, name, answer);
    } else if (equals_cstr(word, "pc")) {
        plain_client_dns_answer(rest, qtype, name, answer);
    } else if (equals_cstr(word, "email")) {
        if (server_message_hooks.smtp_dns_result != nullptr)
            server_message_hooks.smtp_dns_result(rest, qtype, name, answer);
    }
}

static void dns_add(pollset& set)
{
    if (dns_receiver_socket().fd >= 0)
        pollset_add(set, dns_receiver_socket().fd, true, false);
}

// Reads at most UDP_DRAIN_MAX datagrams a call, so a long queue cannot hold up the main loop's
// other work. What is left stays in the kernel's queue for a later pass.
static void dns_serve(const pollset& set, int64_t)
{
    udp_socket& r = dns_receiver_socket();
    if (r.fd < 0 || !pollset_readable(set, r.fd))
        return;
    const socket_address& sender = udp_local_address(dns_sender_socket());
    for (int i = 0; i < UDP_DRAIN_MAX; i++) {
        str packet;
        socket_address source;
        // False ends the pass: there is nothing more to read now.
        if (!udp_receive_packet(r, packet, source))
            return;
        // The connect() already filters; a datagram from elsewhere is no answer.
        if (source.port != sender.port)
            continue;
        on_dns_response(packet);
    }
}

// connect() makes the kernel drop every datagram not from the peer: any
// local process could otherwise forge answers for the web, plain and mail
// clients.
static bool connect_to(udp_socket& s, int port)
{
    socket_address peer;
    // The length is given because two of the address bytes are zero and would end a C string
    // early.
    peer.address = str_from_bytes("\x7f\x00\x00\x01", 4);
    peer.port = port;
    sockaddr_in a;
    address_to_sockaddr4(peer, a);
    if (connect(s.fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        return false;
    // The socket object keeps a destination of its own for udp_send, set here beside the kernel's
    // peer.
    return udp_set_destination(s, peer);
}

void close_dns_socket_pair()
{
    // The source goes before the sockets are closed, so the main loop is not left polling a closed
    // descriptor.
    control_loop_set_source(CONTROL_DNS, control_source{ nullptr, nullptr });
    // Only our own hook is cleared; a different function installed there stays.
    if (sip_send_hooks.wake_main_loop == wake_main_loop)
        sip_send_hooks.wake_main_loop = nullptr;
    udp_close(dns_sender_socket());
    udp_close(dns_receiver_socket());
}

bool open_dns_socket_pair()
{
    // Closing first lets a second call start afresh instead of opening over live sockets.
    close_dns_socket_pair();
    udp_socket& s = dns_sender_socket();
    udp_socket& r = dns_receiver_socket();
    str loopback = str_from_bytes("\x7f\x00\x00\x01", 4);
    // Port 0 lets the kernel choose, so both sockets must be open before either can connect to the
    // other's port. The first failure skips the remaining steps.
    if (!udp_open_socket(s, 0, loopback, true) || !udp_open_socket(r, 0, loopback, true) ||
        !connect_to(s, udp_local_port(r)) || !connect_to(r, udp_local_port(s))) {
        if (log_enabled(LOG_GENERAL, 2))
            log_add_message_global(LOG_GENERAL, 2, 0,
                                   str_from_cstr("Cannot open the loopback pair for DNS answers"),
                                   empty_str);
        // Closes whichever of the two did open, so a failure leaves no half of the pair behind.
        close_dns_socket_pair();
        return false;
    }
    // Installed last, when both directions work, so neither the loop nor a waker meets a
    // half-built pair.
    control_loop_set_source(CONTROL_DNS, control_source{ dns_add, dns_serve });
    sip_send_hooks.wake_main_loop = wake_main_loop;
    return true;
}

// For callers that do not need the result; a failure has been logged by then if that level is on.
void open_dns_socket()
{
    open_dns_socket_pair();
}
