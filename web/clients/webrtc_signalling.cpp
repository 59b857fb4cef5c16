// WebRTC signalling towards web clients.
#include "web/clients/webrtc_signalling.h"

#include "calls/messaging/web_sip_text.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "crypto/tls_connection.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "web/clients/websocket.h"
#include "web/webclient_call.h"

namespace {

// The lines of a body: each ends at CR, LF or CR LF; a last line without
// an end counts too.
std::vector<str> body_lines(const str& body)
{
    // Empty lines are kept: "a", CR LF, LF, "b" gives "a", "" and "b".
    std::vector<str> lines;
    int n = string_length(body);
    int start = 0;
    for (int i = 0; i < n; i++) {
        int b = string_char_at(body, i);
        if (b != '\r' && b != '\n')
            continue;
        lines.push_back(substr(body, start, i - start));
        // Steps over the LF of a CR LF pair, which would otherwise count as an empty line of its
        // own.
        if (b == '\r' && i + 1 < n && string_char_at(body, i + 1) == '\n')
            i++;
        start = i + 1;
    }
    // Text that ends with a line end leaves start at n, so no empty last line is added.
    if (start < n)
        lines.push_back(substr_from(body, start));
    return lines;
}

// Words count from 0: in the value "audio 4000 RTP/AVP 0", word 1 is the port.
str word(const str& text, int n)
{
    return word_by_set(text, n, S(" "));
}

str text_body(const str& text)
{
    // The body starts after the first empty line, 4 characters past the match. Without one the
    // body is empty, which the callers end up treating as a message without SDP.
    int at = find(text, S("\r\n\r\n"));
    return at < 0 ? str() : substr_from(text, at + 4);
}

// Proxy mode: the SDP's own address is no address, so the client is sent
// the body as received and the candidate names our side.
struct media_choice {
    str sdp;
    str address;
    str port;
    bool proxy = false;
};

media_choice choose_media(const str& rewritten, const str& received, const str& address, const str& port,
                          const str& local_address, const str& media_port)
{
    media_choice m;
    // Only this exact address turns proxy mode on. It comes from the last c= line of the SDP, as
    // webrtc_rewrite_sdp reports it.
    if (equals_cstr(address, "0.0.0.0")) {
        m.proxy = true;
        m.sdp = received;
        // Address and port fall back separately: whichever of ours is empty is replaced by the
        // value from the SDP.
        m.address = string_is_empty(local_address) ? address : local_address;
        m.port = string_is_empty(media_port) ? port : media_port;
    } else {
        m.sdp = rewritten;
        m.address = address;
        m.port = port;
    }
    return m;
}

str cseq_text(const web_sip_view& m)
{
    return str_from_unsigned(m.cseq);
}

void send_text(connection& c, const str& frame)
{
    // 1 is the WebSocket opcode for a text frame.
    send_websocket_frame(c, 1, frame);
}

} // namespace

// Lines of the far side's SDP that the browser must get from us instead:
// its grouping, media ids, ICE and DTLS lines, and its SDES keys.
static bool replaced_attribute(const str& attribute)
{
    // Names are compared whole, so "a=rtcp-mux" is dropped while "a=rtcp:" and "a=rtpmap:" lines
    // pass through.
    for (const char* name : { "group", "mid", "rtcp-mux", "ice-ufrag", "ice-pwd", "ice-options", "fingerprint",
                              "setup", "crypto", "rtcp-xr" })
        if (equals_cstr(attribute, name))
            return true;
    return false;
}

// Builds the new SDP line by line and reports the far side's media address and port. With several
// c= or m= lines the last one wins; without one, address or port is left as the caller passed it.
// An empty body gives an empty result, which both callers take as a reason to stop.
str webrtc_rewrite_sdp(const str& body, webrtc_sdp_form form, const str& ufrag, const str& pwd,
                       const str& fingerprint, str& address, str& port)
{
    const bool offer = form == WEBRTC_SDP_OFFER;
    std::vector<str> lines = body_lines(body);
    // Browsers take only a session-level BUNDLE group naming every section
    // by its a=mid; the sections are numbered from 0, as browsers number
    // their own offers, so an answer's ids match theirs.
    int sections = 0;
    // The sections are counted in a pass of their own because the group line stands before the
    // first of them and must name them all: two sections give "a=group:BUNDLE 0 1".
    for (const str& line : lines)
        if (string_length(line) > 1 && string_char_at(line, 0) == 'm' && string_char_at(line, 1) == '=')
            sections++;
    str group = S("a=group:BUNDLE");
    for (int i = 0; i < sections; i++) {
        append_char(group, ' ');
        append(group, str_from_int(i));
    }
    append(group, crlf_str);
    str out;
    int section = 0;
    for (const str& line : lines) {
        int eq = find_char(line, '=');
        str type = eq < 0 ? line : str_left(line, eq);
        str value;
        if (eq >= 0) {
            // The value runs from after the first run of "=" to the next "=", so "a=fmtp:111
            // minptime=10" gives "fmtp:111 minptime". It serves only to recognise the line and
            // pick out words; a line that passes is copied whole.
            int from = eq;
            while (from < string_length(line) && string_char_at(line, from) == '=')
                from++;
            str rest = substr_from(line, from);
            int next = find_char(rest, '=');
            value = next < 0 ? rest : str_left(rest, next);
        }
        str attribute = field(value, 0, ':');
        // This holds above the first m= line as well as inside sections, so a session-level
        // fingerprint or setup line goes too.
        if (equals_cstr(type, "a") && replaced_attribute(attribute))
            continue;
        if (equals_cstr(type, "c")) {
            // There is no continue here: the c= line is noted and still copied unchanged below.
            address = word(value, 2);
        } else if (equals_cstr(type, "m")) {
            port = word(value, 1);
            // Placing the group right before the first m= line makes it the last line of the
            // session part. A bare "m" without "=" also gets here but is not counted, hence the
            // check on sections.
            if (section == 0 && sections > 0)
                append(out, group);
            // The secure profile both ways: a browser refuses an answer
            // that names plain RTP/AVP for the DTLS-SRTP it offered.
            str written;
            // Word 2, the profile, is replaced and the payload list from word 3 on is kept:
            // "m=audio 4000 RTP/AVP 0 8" becomes "m=audio 4000 UDP/TLS/RTP/SAVPF 0 8".
            str_format5(written, "%s=%s %s %s %s\r\n", format_arg_string(type), format_arg_string(word(value, 0)),
                        format_arg_string(word(value, 1)), format_arg_cstr("UDP/TLS/RTP/SAVPF"),
                        format_arg_string(words_from_set(value, 3, S(" "))));
            append(out, written);
            // RFC 8842: the offerer says actpass, we answer as the DTLS client.
            str media;
            // Every section carries the same ICE credentials and fingerprint, as the bundled
            // sections share one transport; only the mid differs.
            str_format5(media, "a=mid:%d\r\na=rtcp-mux\r\na=ice-ufrag:%s\r\na=ice-pwd:%s\r\n"
                               "a=fingerprint:sha-256 %s\r\na=setup:%s\r\n",
                        format_arg_int(section), format_arg_string(ufrag), format_arg_string(pwd),
                        format_arg_string(fingerprint), format_arg_cstr(offer ? "actpass" : "active"));
            append(out, media);
            section++;
            // The m= line has been written in its new form, so the copy at the end of the loop
            // must be skipped.
            continue;
        }
        append(out, line);
        append(out, crlf_str);
    }
    return out;
}

// Turns a SIP request into JSON frames for the browser. BYE, CANCEL and INFO are passed on as
// notices and leave the call's state alone; an INVITE prepares the call's DTLS and ICE and sends
// the offer, then a candidate. Other methods produce no frame.
void webrtc_on_message(connection& c, const str& text, const str& local_address, const str& media_port)
{
    web_sip_view m;
    web_sip_read(text, m);
    const str& method = m.method;
    if (equals_cstr(method, "BYE") || equals_cstr(method, "CANCEL") || equals_cstr(method, "INFO")) {
        // The browser hears only about calls this connection holds; for another Call-ID nothing is
        // sent.
        if (webclient_has_call(c.webrtc_calls, m.call_id)) {
            str frame;
            if (equals_cstr(method, "INFO"))
                str_format3(frame, "{\"info\":\"true\",\"callid\":%j,\"cseq\":%j,\"assertedid\":%j}",
                            format_arg_string(m.call_id), format_arg_string(cseq_text(m)),
                            format_arg_string(m.asserted_identity));
            else
                str_format3(frame, "{\"%s\":\"true\",\"callid\":%j,\"cseq\":%j}",
                            format_arg_cstr(equals_cstr(method, "BYE") ? "bye" : "cancel"),
                            format_arg_string(m.call_id), format_arg_string(cseq_text(m)));
            send_text(c, frame);
        }
        return;
    }
    if (!equals_cstr(method, "INVITE")) {
        return;
    }
    if (log_enabled(LOG_SIP, 5)) {
        str line;
        str_format1(line, "New WecRTC call %s", format_arg_string(m.call_id));
        log_add_message_global(LOG_SIP, 5, c.domain_id, line, empty_str);
    }
    webclient_call& call = webclient_call_for(c.webrtc_calls, m.call_id);
    // The reset has to come before the settings below. The fingerprint must then exist before the
    // SDP is rewritten, because the offer announces it.
    tls_reset(call.dtls);
    tls_set_log_domain(call.dtls, c.domain_id);
    str domain = domain_name(c.domain_id);
    tls_set_local_domain(call.dtls, domain);
    tls_set_server_name(call.dtls, domain);
    dtls_make_fingerprint(call.dtls);
    // Each INVITE gets new credentials. They are kept in the call further down, since
    // webrtc_send_reply writes them into the answer.
    str ufrag = random_alnum(16);
    str pwd = random_alnum(24);
    str received = text_body(text);
    str address, port;
    str rewritten = webrtc_rewrite_sdp(received, WEBRTC_SDP_OFFER, ufrag, pwd, call.dtls.local_fingerprint,
                                       address, port);
    // An INVITE without SDP ends here: no frame goes out, and the call's state, parties and ICE
    // credentials stay as they were.
    if (string_is_empty(rewritten)) {
        return;
    }
    const web_sip_party& from = m.from;
    const web_sip_party& to = m.to;
    call.state = S("seized");
    call.call_id = m.call_id;
    // The parties are filled in only while empty, so a later INVITE for the same call keeps the
    // ones already stored, and the frame shows those.
    if (string_is_empty(call.remote))
        call.remote = from.printed;
    if (string_is_empty(call.local))
        call.local = to.printed;
    call.ice_ufrag = ufrag;
    call.ice_pwd = pwd;
    // This is the call's own counter; the frame carries the CSeq of the received message.
    call.cseq++;
    media_choice media = choose_media(rewritten, received, address, port, local_address, media_port);
    str asserted = m.asserted_identity;
    web_sip_party asserted_party = web_sip_read_party(asserted);
    str frame;
    str_format14(frame,
                 "{\"invitesdp\":%j,\"from\":%j,\"from-user\":%j,\"from-display\":%j,\"to\":%j,\"to-user\":%j,"
                 "\"to-display\":%j,\"callid\":%j,\"cseq\":%j,\"assertedid\":%j,\"asserted-user\":%j,"
                 "\"asserted-display\":%j,\"spamscore\":%j,\"proxymode\":%j}",
                 format_arg_string(media.sdp), format_arg_string(call.remote), format_arg_string(from.user),
                 format_arg_string(from.display), format_arg_string(call.local), format_arg_string(to.user),
                 format_arg_string(to.display), format_arg_string(m.call_id), format_arg_string(cseq_text(m)),
                 format_arg_string(asserted), format_arg_string(string_is_empty(asserted) ? str() : asserted_party.user),
                 format_arg_string(string_is_empty(asserted) ? str() : asserted_party.display),
                 format_arg_string(m.spam_score), format_arg_string(S(media.proxy ? "true" : "false")));
    // The id is saved because the connection may be gone after the send. From there on c is not
    // touched, and the candidate goes out only if the id still finds a connection.
    int32_t id = c.id;
    send_text(c, frame);
    connection* again = find_connection(id);
    if (again != nullptr) {
        str candidate;
        // Only the address and port vary; in proxy mode they name our side, so the browser sends
        // its media to us.
        str_format2(candidate, "a=candidate:3410491555 1 udp 2113937161 %s %s typ host generation 0\r\n",
                    format_arg_string(media.address), format_arg_string(media.port));
        str_clear(frame);
        str_format1(frame, "{\"candidate\":%j}", format_arg_string(candidate));
        send_text(*again, frame);
    }
}

// Turns a SIP response into a frame: a failure becomes "bye", a confirmed CANCEL "cancelresponse",
// and a response with SDP the answer, followed by a candidate.
void webrtc_send_reply(connection& c, const str& text, const str& local_address, const str& media_port)
{
    web_sip_view m;
    web_sip_read(text, m);
    // 100 stops here, while 180 and 183 go on, as they may carry SDP.
    if (m.status <= 179 || equals_cstr(m.cseq_method, "REGISTER")) {
        return;
    }
    webclient_call* call = webclient_find_call(c.webrtc_calls, m.call_id);
    str frame;
    // This comes before the CANCEL check, so a CANCEL refused with 481 is reported as "bye", not
    // as "cancelresponse".
    if (m.status >= 300) {
        if (call != nullptr) {
            str_format1(frame, "{\"bye\":\"true\",\"callid\":%j}", format_arg_string(m.call_id));
            call->state = S("idle");
            send_text(c, frame);
        }
        return;
    }
    if (equals_cstr(m.cseq_method, "CANCEL")) {
        if (call != nullptr) {
            str_format1(frame, "{\"cancelresponse\":\"true\",\"callid\":%j}", format_arg_string(m.call_id));
            call->state = S("idle");
            send_text(c, frame);
        }
        return;
    }
    str received = text_body(text);
    str address, port;
    str rewritten = call == nullptr ? webrtc_rewrite_sdp(received, WEBRTC_SDP_ANSWER, str(), str(), str(), address, port)
                                    : webrtc_rewrite_sdp(received, WEBRTC_SDP_ANSWER, call->ice_ufrag, call->ice_pwd,
                                                         call->dtls.local_fingerprint, address, port);
    // A 180 without a body ends here, as does a response for a call this connection does not hold;
    // no state changes.
    if (string_is_empty(rewritten) || call == nullptr) {
        return;
    }
    const web_sip_party& from = m.from;
    const web_sip_party& to = m.to;
    call->state = S("connected");
    // A response repeats the From of the request, so From is our side and To the far side, now
    // with its tag. Unlike on an INVITE, stored values are overwritten.
    call->local = from.printed;
    call->remote = to.printed;
    media_choice media = choose_media(rewritten, received, address, port, local_address, media_port);
    // The status goes along as a number, so the client can tell early media on a 183 from the
    // answer on a 200.
    str_format11(frame,
                 "{\"sdp\":%j,\"code\":%d,\"from\":%j,\"from-user\":%j,\"from-display\":%j,\"to\":%j,\"to-user\":%j,"
                 "\"to-display\":%j,\"callid\":%j,\"cseq\":%j,\"proxymode\":%j}",
                 format_arg_string(media.sdp), format_arg_int(m.status), format_arg_string(from.printed),
                 format_arg_string(from.user), format_arg_string(from.display), format_arg_string(to.printed),
                 format_arg_string(to.user), format_arg_string(to.display), format_arg_string(m.call_id),
                 format_arg_string(cseq_text(m)), format_arg_string(S(media.proxy ? "true" : "false")));
    int32_t id = c.id;
    send_text(c, frame);
    connection* again = find_connection(id);
    // The text searched is the SDP just sent. An answer that is only sendonly, recvonly or
    // inactive, as on hold, gets no candidate.
    if (again != nullptr && find(media.sdp, S("sendrecv")) >= 0) {
        str candidate;
        str_format2(candidate, "candidate:0 1 UDP 2128609535 %s %s typ host generation 0\r\n",
                    format_arg_string(media.address), format_arg_string(media.port));
        str_clear(frame);
        str_format1(frame, "{\"candidate\":%j}", format_arg_string(candidate));
        send_text(*again, frame);
    }
}
