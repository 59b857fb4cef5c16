// The senders of the server-to-control messages. Field order per type is
// the order the control side's handlers expect; see srv_messages.h.
#include "media/srv/srv_messages.h"

#include <atomic>

#include "core/format.h"
#include "runtime/inbox.h"
#include "runtime/log.h"
#include "runtime/record.h"

namespace {

std::atomic<uint64_t> sip_sends{0};

// One message under construction. A mandatory field the codec refuses
// spoils the whole message: the control side would read a wrong value.
struct message {
    int type;
    str value;
    bool refused = false;
    explicit message(int t) : type(t) {}
};

void put(message& m, const str& record)
{
    if (string_is_empty(record))
        m.refused = true;
    else
        append(m.value, record);
}

void text(message& m, int code, const str& v) { put(m, tlv_append(code, v)); }
void decimal(message& m, int code, int32_t v) { put(m, tlv_append_int(code, v)); }
void unsigned_(message& m, int code, uint32_t v) { put(m, tlv_append_unsigned(code, v)); }
void boolean(message& m, int code, bool v) { put(m, tlv_append_bool(code, v)); }

// Optional fields: left out when empty; a refused one is left out too.
void opt_text(message& m, int code, const str& v)
{
    if (!string_is_empty(v))
        append(m.value, tlv_append(code, v));
}
void opt_positive(message& m, int code, int32_t v)
{
    if (v > 0)
        append(m.value, tlv_append_int(code, v));
}
void opt_true(message& m, int code, bool v)
{
    if (v)
        append(m.value, tlv_append_cstr(code, "true"));
}

void log_not_sent(int type)
{
    if (!log_enabled(2, 1))
        return;
    str line;
    str_format1(line, "Message %d not sent: a field is too long for a record",
                format_arg_int(type));
    log_add_message_global(2, 1, 0, line, empty_str);
}

bool send(message& m)
{
    if (m.refused) {
        log_not_sent(m.type);
        return false;
    }
    str record = tlv_append(m.type, m.value);
    if (string_is_empty(record)) {
        log_not_sent(m.type);
        return false;
    }
    out_post(record);
    return true;
}

bool is_port(int port) { return port >= 0 && port < 1024; }

void sip_head(message& m, int port, int domain, int rtp_port)
{
    if (is_port(port))
        decimal(m, 64, port);
    if (domain != 0)
        decimal(m, 43, domain);
    opt_positive(m, 126, rtp_port);
}

} // namespace

void post_admin_email(int domain, const str& setting_name, const str& subject, const str& body,
                      const str& attachment)
{
    message m(1);
    text(m, 149, setting_name);
    decimal(m, 43, domain);
    text(m, 140, subject);
    opt_text(m, 15, body);
    opt_text(m, 12, attachment);
    send(m);
}

void post_trusted_address(const str& address, int port, int kind, int lifetime_seconds,
                          const str& comment)
{
    message m(3);
    text(m, 4, address);
    opt_positive(m, 101, port);
    decimal(m, 107, kind);
    opt_positive(m, 48, lifetime_seconds);
    opt_text(m, 117, comment);
    send(m);
}

void post_client_matter_code(int port, const str& code)
{
    message m(14);
    decimal(m, 19, port);
    text(m, 25, code);
    send(m);
}

void post_dtmf(int port, char digit)
{
    message m(15);
    decimal(m, 19, port);
    text(m, 46, str_fill_char(digit, 1));
    send(m);
}

void post_call_terminated(int port)
{
    message m(16);
    decimal(m, 19, port);
    send(m);
}

void post_play_end(int port, const str& play_spec)
{
    message m(17);
    decimal(m, 19, port);
    text(m, 53, play_spec);
    send(m);
}

void post_hangup(int port, const str& reason, const str& quality_report)
{
    message m(18);
    decimal(m, 19, port);
    text(m, 107, reason);
    text(m, 117, quality_report);
    send(m);
}

void post_hold(int port, const str& direction)
{
    message m(19);
    decimal(m, 19, port);
    text(m, 135, direction);
    send(m);
}

void post_recording_request(int port, const str& value)
{
    message m(20);
    decimal(m, 19, port);
    text(m, 135, value);
    send(m);
}

void post_refer(int port, const str& refer_to, const str& referred_by, const str& user_agent,
                uint32_t cseq)
{
    message m(21);
    unsigned_(m, 36, cseq);
    decimal(m, 19, port);
    text(m, 113, refer_to);
    text(m, 112, referred_by);
    text(m, 154, user_agent);
    send(m);
}

void post_leg_response(int port, int status, const str& reason, uint32_t cseq,
                       const str& cseq_method, const str& direction, const str& target,
                       bool has_body, const str& early_media, const str& response_text)
{
    message m(22);
    decimal(m, 19, port);
    unsigned_(m, 36, cseq);
    decimal(m, 26, status);
    text(m, 75, cseq_method);
    text(m, 135, direction);
    text(m, 110, target);
    text(m, 51, reason);
    boolean(m, 58, has_body);
    text(m, 170, early_media);
    text(m, 15, response_text);
    send(m);
}

void post_dns_answer(const str& name, const str& type_word, const str& answer, const str& tag)
{
    message m(24);
    text(m, 4, name);
    text(m, 119, answer);
    text(m, 149, type_word);
    text(m, 11, tag);
    send(m);
}

void post_webrtc_dtls(const str& data, const str& call_id, const str& action)
{
    message m(25);
    text(m, 19, call_id);
    text(m, 74, action);
    text(m, 73, data);
    send(m);
}

void post_recording_file(const str& tag, const str& file_name)
{
    if (log_enabled(2, 8)) {
        str line;
        str_format1(line, "Media: File %s has been written", format_arg_string(file_name));
        log_add_message_global(2, 8, 0, line, empty_str);
    }
    message m(30);
    text(m, 73, tag);
    text(m, 53, file_name);
    send(m);
}

void post_authorize_inbound_call(const inbound_call_query& q)
{
    message m(31);
    decimal(m, 19, q.port);
    text(m, 57, q.from);
    text(m, 144, q.to);
    text(m, 150, q.called_uri);
    text(m, 145, q.source_key);
    text(m, 132, q.connection_key);
    opt_text(m, 146, q.trunk);
    opt_text(m, 65, q.p_preferred_identity);
    opt_text(m, 64, q.registration_key);
    opt_text(m, 93, q.p_asserted_identity);
    opt_text(m, 122, q.remote_party_id);
    text(m, 15, q.invite_text);
    text(m, 4, q.source.address);
    decimal(m, 101, q.source.port);
    send(m);
}

void post_incoming_call(const incoming_call_report& r)
{
    message m(32);
    decimal(m, 19, r.port);
    text(m, 131, r.call_id);
    text(m, 57, r.from);
    text(m, 144, r.to);
    text(m, 34, r.contact);
    text(m, 150, r.called_uri);
    text(m, 145, r.source_key);
    text(m, 132, r.connection_key);
    decimal(m, 27, r.codec);
    opt_text(m, 146, r.trunk);
    opt_text(m, 116, r.replaces);
    opt_text(m, 65, r.p_preferred_identity);
    opt_text(m, 64, r.registration_key);
    opt_true(m, 103, r.privacy_id);
    opt_true(m, 5, r.auto_answer);
    opt_text(m, 93, r.p_asserted_identity);
    opt_text(m, 122, r.remote_party_id);
    opt_text(m, 42, r.diversion);
    for (const str& entry : r.history_info)
        text(m, 62, entry);
    send(m);
}

void post_rest_registration(const str& call_id, const str& source_key, const str& from,
                            const str& to, const str& connection_key)
{
    message m(33);
    text(m, 19, call_id);
    text(m, 57, from);
    text(m, 144, to);
    text(m, 145, source_key);
    text(m, 132, connection_key);
    send(m);
}

void post_instant_message(const str& from, const str& to, const str& content_type,
                          const str& body, const str& subject, const str& registration_key)
{
    message m(34);
    text(m, 57, from);
    text(m, 144, to);
    text(m, 149, content_type);
    text(m, 15, body);
    text(m, 140, subject);
    text(m, 64, registration_key);
    send(m);
}

void post_send_queued_messages(const str& call_id)
{
    message m(35);
    text(m, 19, call_id);
    send(m);
}

void post_registration_event(const str& call_id)
{
    message m(42);
    text(m, 19, call_id);
    send(m);
}

void post_registration_request(const registration_request& r)
{
    message m(43);
    text(m, 132, r.connection_key);
    text(m, 49, r.event_package);
    text(m, 57, r.from);
    text(m, 144, r.to);
    text(m, 19, r.call_id);
    opt_text(m, 94, r.event_params);
    unsigned_(m, 36, r.cseq);
    text(m, 50, r.expires);
    text(m, 34, r.route);
    text(m, 4, r.source_address);
    decimal(m, 101, r.source_port);
    text(m, 145, r.transport);
    opt_text(m, 67, r.instance);
    opt_text(m, 162, r.web_contact);
    opt_text(m, 154, r.user_agent);
    opt_text(m, 142, r.supported);
    opt_text(m, 105, r.proxy_require);
    opt_text(m, 15, r.body);
    text(m, 153, r.auth_username);
    send(m);
}

void post_registration_update(const str& call_id, uint32_t cseq, const str& expires,
                              const str& body, const str& source_address, int source_port,
                              const str& transport)
{
    message m(44);
    text(m, 19, call_id);
    unsigned_(m, 36, cseq);
    text(m, 50, expires);
    text(m, 15, body);
    text(m, 4, source_address);
    decimal(m, 101, source_port);
    text(m, 145, transport);
    send(m);
}

void post_leg_codec(int port, const str& codec_name)
{
    message m(50);
    decimal(m, 19, port);
    text(m, 27, codec_name);
    send(m);
}

void post_sip_send_text(int port, int domain, int rtp_port, const str& connection_key,
                        const str& message_records, const str& cseq_method, bool trusted,
                        const str& push_display, const str& push_user, const str& push_call_id)
{
    message m(58);
    sip_head(m, port, domain, rtp_port);
    text(m, 66, connection_key);
    text(m, 73, message_records);
    text(m, 88, cseq_method);
    opt_true(m, 127, trusted);
    opt_text(m, 85, push_display);
    opt_text(m, 17, push_user);
    opt_text(m, 19, push_call_id);
    if (send(m))
        sip_sends++;
}

void post_sip_send_to(int port, int domain, int rtp_port, const socket_address& destination,
                      const str& transport, const str& message_records, const str& cseq_method,
                      const str& host_name, bool trusted)
{
    message m(58);
    sip_head(m, port, domain, rtp_port);
    text(m, 4, destination.address);
    decimal(m, 101, destination.port);
    text(m, 145, transport);
    text(m, 73, message_records);
    text(m, 88, cseq_method);
    opt_text(m, 128, host_name);
    opt_true(m, 127, trusted);
    if (send(m))
        sip_sends++;
}

void post_sip_send(int port, int domain, int rtp_port, const str& connection_key,
                   const socket_address& destination, const str& message_records,
                   const str& cseq_method, bool trusted)
{
    message m(58);
    sip_head(m, port, domain, rtp_port);
    text(m, 66, connection_key);
    text(m, 4, destination.address);
    decimal(m, 101, destination.port);
    text(m, 73, message_records);
    text(m, 88, cseq_method);
    opt_true(m, 127, trusted);
    if (send(m))
        sip_sends++;
}

uint64_t sip_send_count() { return sip_sends.load(); }

void post_keep_connection(const str& connection_key, int seconds)
{
    message m(67);
    text(m, 66, connection_key);
    decimal(m, 48, seconds);
    send(m);
}

void post_trunk_status(const str& trunk, const str& status, const str& status_text,
                       const str& statistics, const std::vector<str>& addresses)
{
    message m(80);
    text(m, 146, trunk);
    opt_text(m, 73, status);
    opt_text(m, 77, status_text);
    opt_text(m, 117, statistics);
    for (const str& a : addresses)
        text(m, 4, a);
    send(m);
}

void post_sip_device(const str& mac, const str& source, const str& vendor, const str& model,
                     const str& version)
{
    message m(82);
    text(m, 4, mac);
    text(m, 69, source);
    text(m, 160, vendor);
    text(m, 79, model);
    text(m, 161, version);
    send(m);
}

void post_leg_port(const str& call_id, const str& port_text)
{
    message m(83);
    text(m, 87, call_id);
    text(m, 86, port_text);
    send(m);
}

void post_digest_failure(const str& address, int port, int transport, const str& method,
                         const str& request_text)
{
    message m(28);
    text(m, 4, address);
    opt_positive(m, 101, port);
    decimal(m, 107, transport);
    text(m, 149, method);
    opt_text(m, 12, request_text);
    send(m);
}
