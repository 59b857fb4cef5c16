// The senders of the server-to-control messages, each through its table in
// the schema (runtime/wire_schema.h).
#include "media/srv/srv_messages.h"

#include <atomic>

#include "core/format.h"
#include "runtime/log.h"
#include "runtime/process_counters.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"

namespace {


str port_text(int port) { return port >= 0 && port < 1024 ? str_from_int(port) : str(); }

str nonzero(int value) { return value != 0 ? str_from_int(value) : str(); }

} // namespace

void post_admin_email(int domain, const str& setting_name, const str& subject, const str& body,
                      const str& attachment)
{
    wire_post(wire_admin_email, { setting_name, wire_decimal(domain), subject, body, attachment });
}

void post_trusted_address(const str& address, int port, int kind, int lifetime_seconds,
                          const str& comment)
{
    wire_post(wire_trusted_address,
              { address, wire_positive(port), wire_decimal(kind), wire_positive(lifetime_seconds), comment });
}

void post_client_matter_code(int port, const str& code)
{
    wire_post(wire_client_matter_code, { wire_decimal(port), code });
}

void post_dtmf(int port, char digit) { wire_post(wire_dtmf, { wire_decimal(port), str_fill_char(digit, 1) }); }

void post_call_terminated(int port) { wire_post(wire_call_terminated, { wire_decimal(port) }); }

void post_play_end(int port, const str& play_spec) { wire_post(wire_play_end, { wire_decimal(port), play_spec }); }

void post_hangup(int port, const str& reason, const str& quality_report)
{
    wire_post(wire_hangup, { wire_decimal(port), reason, quality_report });
}

void post_hangup_reference(const str& reference, const str& reason)
{
    wire_post(wire_hangup, { reference, reason, str() });
}

void post_hold(int port, const str& direction) { wire_post(wire_hold, { wire_decimal(port), direction }); }

void post_recording_request(int port, const str& value)
{
    wire_post(wire_recording_request, { wire_decimal(port), value });
}

void post_refer(int port, const str& refer_to, const str& referred_by, const str& user_agent,
                uint32_t cseq)
{
    wire_post(wire_refer, { str_from_unsigned(cseq), wire_decimal(port), refer_to, referred_by, user_agent });
}

void post_leg_response(int port, int status, const str& reason, uint32_t cseq,
                       const str& cseq_method, const str& direction, const str& target,
                       bool has_body, const str& early_media, const str& response_text)
{
    wire_post(wire_leg_response, { wire_decimal(port), str_from_unsigned(cseq), wire_decimal(status),
                                   cseq_method, direction, target, reason, wire_bool(has_body),
                                   early_media, response_text });
}

void post_dns_answer(const str& name, const str& type_word, const str& answer, const str& tag)
{
    wire_post(wire_dns_answer, { name, answer, type_word, tag });
}

void post_webrtc_dtls(const str& data, const str& call_id, const str& action)
{
    wire_post(wire_webrtc_dtls, { call_id, action, data });
}

void post_recording_file(const str& tag, const str& file_name)
{
    if (log_enabled(2, 8)) {
        str line;
        str_format1(line, "Media: File %s has been written", format_arg_string(file_name));
        log_add_message_global(2, 8, 0, line, empty_str);
    }
    wire_post(wire_recording_file, { tag, file_name });
}

void post_authorize_inbound_call(const inbound_call_query& q)
{
    wire_post(wire_authorize_call,
              { wire_decimal(q.port), q.from, q.to, q.called_uri, q.source_key, q.connection_key, q.trunk,
                q.p_preferred_identity, q.registration_key, q.p_asserted_identity, q.remote_party_id,
                q.invite_text, q.source.address, wire_decimal(q.source.port) });
}

void post_incoming_call(const incoming_call_report& r)
{
    wire_post(wire_incoming_call,
              { wire_decimal(r.port), r.call_id, r.from, r.to, r.contact, r.called_uri, r.source_key,
                r.connection_key, wire_decimal(r.codec), r.trunk, r.replaces, r.p_preferred_identity,
                r.registration_key, wire_bool(r.privacy_id), wire_bool(r.auto_answer), r.p_asserted_identity,
                r.remote_party_id, r.diversion, wire_each(CALL_REQUEST_HISTORY, r.history_info),
                r.offered_codecs });
}

void post_rest_registration(const str& call_id, const str& source_key, const str& from,
                            const str& to, const str& connection_key)
{
    wire_post(wire_rest_registration, { call_id, from, to, source_key, connection_key });
}

void post_instant_message(const str& from, const str& to, const str& content_type,
                          const str& body, const str& subject, const str& registration_key,
                          const str& call_id, bool unverified)
{
    wire_post(wire_instant_message, { from, to, content_type, body, subject, registration_key, call_id,
                                      wire_bool(unverified) });
}

void post_send_queued_messages(const str& call_id) { wire_post(wire_send_queued_messages, { call_id }); }

void post_registration_event(const str& call_id) { wire_post(wire_registration_removed, { call_id }); }

void post_registration_request(const registration_request& r)
{
    wire_post(wire_registration_request,
              { r.connection_key, r.event_package, r.from, r.to, r.call_id, r.event_params,
                str_from_unsigned(r.cseq), r.expires, r.route, r.source_address, wire_decimal(r.source_port),
                r.transport, r.instance, r.web_contact, r.user_agent, r.supported, r.proxy_require, r.body,
                r.auth_username });
}

void post_registration_update(const str& call_id, uint32_t cseq, const str& expires,
                              const str& body, const str& source_address, int source_port,
                              const str& transport)
{
    wire_post(wire_registration_update, { call_id, str_from_unsigned(cseq), expires, body, source_address,
                                          wire_decimal(source_port), transport });
}

void post_leg_codec(int port, const str& codec_name)
{
    wire_post(wire_leg_codec, { wire_decimal(port), codec_name });
}

void post_sip_send_text(int port, int domain, int rtp_port, const str& connection_key,
                        const str& message_records, const str& cseq_method, bool trusted,
                        const str& push_display, const str& push_user, const str& push_call_id)
{
    if (wire_post_some(wire_sip_send, { { SIP_SEND_PORT, port_text(port) },
                                        { SIP_SEND_DOMAIN, nonzero(domain) },
                                        { SIP_SEND_RTP_PORT, wire_positive(rtp_port) },
                                        { SIP_SEND_CONNECTION, connection_key },
                                        { SIP_SEND_MESSAGE, message_records },
                                        { SIP_SEND_CSEQ_METHOD, cseq_method },
                                        { SIP_SEND_TRUSTED, wire_bool(trusted) },
                                        { SIP_SEND_PUSH_DISPLAY, push_display },
                                        { SIP_SEND_PUSH_USER, push_user },
                                        { SIP_SEND_PUSH_CALL_ID, push_call_id } }))
        count_event(sip_transmit);
}

void post_sip_send_to(int port, int domain, int rtp_port, const socket_address& destination,
                      const str& transport, const str& message_records, const str& cseq_method,
                      const str& host_name, bool trusted)
{
    if (wire_post_some(wire_sip_send, { { SIP_SEND_PORT, port_text(port) },
                                        { SIP_SEND_DOMAIN, nonzero(domain) },
                                        { SIP_SEND_RTP_PORT, wire_positive(rtp_port) },
                                        { SIP_SEND_HOST, destination.address },
                                        { SIP_SEND_DESTINATION_PORT, wire_decimal(destination.port) },
                                        { SIP_SEND_TRANSPORT, transport },
                                        { SIP_SEND_MESSAGE, message_records },
                                        { SIP_SEND_CSEQ_METHOD, cseq_method },
                                        { SIP_SEND_HOST_NAME, host_name },
                                        { SIP_SEND_TRUSTED, wire_bool(trusted) } }))
        count_event(sip_transmit);
}

void post_sip_send(int port, int domain, int rtp_port, const str& connection_key,
                   const socket_address& destination, const str& message_records,
                   const str& cseq_method, bool trusted)
{
    if (wire_post_some(wire_sip_send, { { SIP_SEND_PORT, port_text(port) },
                                        { SIP_SEND_DOMAIN, nonzero(domain) },
                                        { SIP_SEND_RTP_PORT, wire_positive(rtp_port) },
                                        { SIP_SEND_CONNECTION, connection_key },
                                        { SIP_SEND_HOST, destination.address },
                                        { SIP_SEND_DESTINATION_PORT, wire_decimal(destination.port) },
                                        { SIP_SEND_MESSAGE, message_records },
                                        { SIP_SEND_CSEQ_METHOD, cseq_method },
                                        { SIP_SEND_TRUSTED, wire_bool(trusted) } }))
        count_event(sip_transmit);
}

uint64_t sip_send_count() { return static_cast<uint64_t>(counter_value(sip_transmit)); }

void post_keep_connection(const str& connection_key, int seconds)
{
    wire_post(wire_keep_connection, { connection_key, wire_decimal(seconds) });
}

void post_trunk_status(const str& trunk, const str& status, const str& status_text,
                       const str& statistics, const std::vector<str>& addresses)
{
    wire_post(wire_trunk_status,
              { trunk, status, status_text, statistics, wire_each(TRUNK_STATUS_ADDRESS, addresses) });
}

void post_sip_device(const str& mac, const str& source, const str& vendor, const str& model,
                     const str& version)
{
    wire_post(wire_sip_device, { mac, source, vendor, model, version });
}

void post_leg_port(const str& call_id, const str& port_text)
{
    wire_post(wire_leg_port, { call_id, port_text });
}

void post_digest_failure(const str& address, int port, int transport, const str& method,
                         const str& request_text)
{
    wire_post(wire_digest_failure, { address, wire_positive(port), wire_decimal(transport), method, request_text });
}
