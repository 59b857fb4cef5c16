// The DTLS relay of WebRTC calls.
//   reset --"dtlsstart"--> client, first flight out
//   reset --our 200 (webclient_sip_ok)--> server, waiting for the ClientHello
//   started --"dtlsinput"--> new flight out (schedule from 1 s) or complete
//   complete --> "keys" posted, timer disarmed
//   any --"dtlsclean"--> reset
#include "web/clients/webrtc_dtls.h"

#include "calls/messaging/dtls_commands.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "crypto/tls_connection.h"
#include "crypto/tls_handshake.h"
#include "crypto/tls_record.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"
#include "web/webclient_call.h"

namespace {

// Bytes gathered into one datagram. It limits the packing of several records, not the size of a
// single record.
constexpr int DATAGRAM_LIMIT = 1400;

// The form must hold exactly one %s, for the Call-ID. The level is tested first, so no text is
// built when nobody logs it.
void log_call(const char* form, const str& call_id)
{
    if (!log_enabled(LOG_SIP, 5))
        return;
    str line;
    str_format1(line, form, format_arg_string(call_id));
    log_add_message_global(LOG_SIP, 5, 0, line, empty_str);
}

// The WebSocket connections holding the call, by id; the walk looks every
// connection up again, since sending may end one.
std::vector<int32_t> holders(const str& call_id)
{
    std::vector<int32_t> ids;
    for (auto& [id, c] : connection_map)
        if (c.protocol == CONNECTION_WEBSOCKET && webclient_has_call(c.webrtc_calls, call_id))
            ids.push_back(id);
    return ids;
}

// Gives null when the connection or its entry has gone since holders() listed it, or when the
// entry does not carry this Call-ID itself. The pointer is good only until something is sent.
webclient_call* call_of(int32_t id, const str& call_id)
{
    connection* c = find_connection(id);
    if (c == nullptr)
        return nullptr;
    webclient_call* call = webclient_find_call(c->webrtc_calls, call_id);
    if (call == nullptr || !equals(call->call_id, call_id))
        return nullptr;
    return call;
}

// Reads the first two bytes, high byte first: bytes 0 and 1 give 0 << 8 | 1 = 1. An empty text
// gives 0, which post_keys refuses.
int profile_number(const str& profile)
{
    int n = 0;
    for (int i = 0; i < string_length(profile) && i < 2; i++)
        n = n << 8 | string_char_at(profile, i);
    return n;
}

void post_keys(const str& call_id, webclient_call& call)
{
    int profile = profile_number(call.dtls.srtp_profile);
    if (profile != 1 && profile != 2) {
        if (log_enabled(LOG_SIP, 3)) {
            str line;
            str_format2(line, "DTLS WebRTC call %s: SRTP profile %d not supported, no keys", format_arg_string(call_id),
                        format_arg_int(profile));
            log_add_message_global(LOG_SIP, 3, 0, line, empty_str);
        }
        return;
    }
    // The role goes along because the keying material holds the keys of both directions, and the
    // receiver must know which are ours.
    post_wrtc_dtls_keys(call_id, call.dtls.srtp_keying_material, call.dtls.srtp_profile, call.dtls.srtp_mki,
                        S(dtls_is_server(call.dtls) ? "server" : "client"));
}

} // namespace

// Joins records in key order without splitting any. Lengths 600, 700 and 300 give datagrams of
// 1300 and 300, since 1600 would pass the limit.
std::vector<str> webrtc_pack_flight(const std::map<int, str>& records)
{
    std::vector<str> out;
    str buffer;
    for (const auto& [key, record] : records) {
        // The second condition lets an oversized first record through alone, without an empty
        // datagram before it.
        if (string_length(buffer) + string_length(record) > DATAGRAM_LIMIT && !string_is_empty(buffer)) {
            out.push_back(buffer);
            str_clear(buffer);
        }
        append(buffer, record);
    }
    if (!string_is_empty(buffer))
        out.push_back(buffer);
    return out;
}

// Empties the caller's string after posting, so a second call with the same buffer sends nothing.
void webrtc_send(const str& call_id, str& datagram)
{
    if (string_is_empty(datagram))
        return;
    post_wrtc_dtls_send(call_id, datagram);
    str_clear(datagram);
}

// Sends new flights as well as repeats: webrtc_dtls calls it directly, and afterwards it calls
// itself through the timer.
void webrtc_retransmit(const str& call_id)
{
    mutex_must_own(ctrl_run_mutex, "webrtc_retransmit", 1);
    for (int32_t id : holders(call_id)) {
        log_call("Retransmit WebRTC call %s", call_id);
        webclient_call* call = call_of(id, call_id);
        if (call == nullptr)
            continue;
        for (str& datagram : webrtc_pack_flight(dtls_retransmit(call->dtls)))
            webrtc_send(call_id, datagram);
        // Tested after the sending, so our last flight still goes out when the handshake is
        // complete.
        if (call->dtls.srtp_keys_ready) {
            clear(call->dtls.retransmit_timer);
            post_keys(call_id, *call);
        } else if (dtls_may_retransmit(call->dtls)) {
            // The 64-bit type is needed: 3 seconds are already 3000000000 nanoseconds, too many
            // for 32 bits. When no repeat is allowed, no timer is set.
            int64_t seconds = dtls_next_retransmit_interval(call->dtls);
            callback(call->dtls.retransmit_timer, ctrl_timer_queue, seconds * 1000000000,
                     callback_argument_str(webrtc_retransmit, call_id));
        }
    }
}

void webrtc_dtls(const str& value)
{
    wire_fields f;
    wire_decode(wire_webrtc_dtls, value, f);
    str call_id = wire_text(f, WEBRTC_DTLS_CALL_ID);
    str event = wire_text(f, WEBRTC_DTLS_ACTION);
    str data = wire_text(f, WEBRTC_DTLS_DATA);
    for (int32_t id : holders(call_id)) {
        log_call("DTLS WebRTC call %s", call_id);
        webclient_call* call = call_of(id, call_id);
        if (call == nullptr)
            continue;
        tls_connection& dtls = call->dtls;
        if (equals_cstr(event, "dtlsstart")) {
            if (dtls.dtls_started)
                return;
            // Not null here: call_of has just found this id and nothing has been sent since.
            connection* c = find_connection(id);
            tls_set_log_domain(dtls, c->domain_id);
            str domain = domain_name(c->domain_id);
            tls_set_local_domain(dtls, domain);
            tls_set_server_name(dtls, domain);
            set_tls_parameters(dtls);
            dtls_start(dtls, true);
        } else if (equals_cstr(event, "dtlsclean")) {
            // Disarmed before the reset, or a pending callback would still run for this Call-ID.
            clear(dtls.retransmit_timer);
            tls_reset(dtls);
            return;
        } else if (!dtls.dtls_started) {
            log_call("DTLS WebRTC call %s: input before the handshake started, dropped", call_id);
            continue;
        } else {
            // Any other event lands here as input, and may leave a new flight ready.
            dtls_check_sequence(dtls, data);
        }
        if (dtls.flight_ready) {
            // Cleared before sending, so a flight is started once; the interval returns to 1
            // because a new flight begins its own schedule. Sending may end the connection, so
            // dtls is not touched afterwards.
            dtls.flight_ready = 0;
            dtls.retransmit_interval = 1;
            webrtc_retransmit(call_id);
        }
    }
}
