#include "web/csta/csta_link.h"

#include <cctype>
#include <vector>

#include "config/settings.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "formats/xml.h"
#include "net/access_list.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "runtime/tcp.h"
#include "runtime/timer.h"
#include "web/address_trust.h"
#include "web/csta/csta_calls.h"
#include "web/csta/csta_devices.h"
#include "web/csta/csta_features.h"
#include "web/csta/csta_internal.h"
#include "web/csta/csta_names.h"
#include "web/csta/csta_notify.h"
#include "web/csta/csta_params.h"
#include "web/csta/csta_queries.h"
#include "web/csta/csta_sessions.h"
#include "web/server/http_sessions.h"
#include "web/server/router.h"

const char* const CSTA_XML_DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const char* const CSTA_XML_DECL_LOWER = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
const char* const CSTA_HIDDEN_ID = "***";

// Failed logins a connection may make; the next one closes it.
static const int CSTA_LOGIN_TRIES = 5;

bool csta_log_wanted(int category, int level, int domain, bool domain_too)
{
    return log_enabled(category, level) ||
           (domain_too && domain > 0 && log_enabled_domain(category, level, domain));
}

void csta_log(int category, int level, int domain, const str& text, const str& attachment,
              bool domain_too)
{
    if (log_enabled(category, level))
        log_add_message_global(category, level, domain, text, attachment);
    if (domain_too && domain > 0 && log_enabled_domain(category, level, domain))
        log_add_message_domain(domain, category, level, text, attachment);
}

// --- documents and frames ----------------------------------------------------------

str csta_frame_message(const str& invoke_id, const str& xml)
{
    int length = 4 + string_length(invoke_id) + string_length(xml);
    if (length > CSTA_MAX_FRAME_BYTES) {
        // A wrong length would desynchronise the peer's framing for good.
        if (log_enabled(LOG_CSTA, 4)) {
            str line;
            str_format1(line, "CSTA: Message of %d bytes too long",
                        format_arg_int(length));
            log_add_message_global(LOG_CSTA, 4, 0, line, empty_str);
        }
        return str();
    }
    str out;
    reserve(out, length);
    append_char(out, 0);
    append_char(out, 0);
    append_char(out, static_cast<uint8_t>(length >> 8));
    append_char(out, static_cast<uint8_t>(length & 0xff));
    append(out, invoke_id);
    append(out, xml);
    return out;
}

str csta_error_code_xml(const str& error)
{
    str out;
    str_format3(out, "%s\r\n<CSTAErrorCode xmlns=\"%s\">\r\n<operation>%m</operation>\r\n</CSTAErrorCode>",
                format_arg_cstr(CSTA_XML_DECL), format_arg_cstr(CSTA_NS_ED4), format_arg_string(error));
    return out;
}

str csta_response_xml(const str& element)
{
    str out;
    str_format3(out, "%s\r\n<%s xmlns=\"%s\"/>", format_arg_cstr(CSTA_XML_DECL),
                format_arg_string(element), format_arg_cstr(CSTA_NS_ED4));
    return out;
}

str csta_invoke_id(const str& header)
{
    return substr(header, 4, 4);
}

str csta_error_reply(const str& header, const str& error)
{
    return csta_frame_message(csta_invoke_id(header), csta_error_code_xml(error));
}

void csta_unsupported_request(int, int, const str& header, const str&, int& status, str& error,
                              str& answer)
{
    status = 500;
    error = str_from_cstr(CSTA_ERR_SERVICE_NOT_SUPPORTED);
    answer = csta_error_reply(header, error);
}

// Whether the start tag at p[0] ("<") names a sessionID element in any
// letter case and with any prefix; end receives the offset after its ">".
static bool is_session_id_tag(const uint8_t* p, int n, int& end)
{
    int i = 1;
    int local = 1;
    while (i < n && (isalnum(p[i]) || p[i] == ':' || p[i] == '_' || p[i] == '-' || p[i] == '.')) {
        if (p[i] == ':')
            local = i + 1;
        i++;
    }
    static const char name[] = "sessionid";
    if (i - local != 9 || i >= n || p[i] != '>')
        return false;
    for (int k = 0; k < 9; k++)
        if (tolower(p[local + k]) != name[k])
            return false;
    end = i + 1;
    return true;
}

str csta_loggable_xml(const str& xml)
{
    const uint8_t* p = str_data(xml);
    int n = string_length(xml);
    str out;
    int copied = 0;
    for (int i = 0; i < n; i++) {
        int end = 0;
        if (p[i] != '<' || !is_session_id_tag(p + i, n - i, end))
            continue;
        int begin = i + end;
        int stop = begin;
        while (stop < n && p[stop] != '<')
            stop++;
        if (stop >= n)
            break;
        append(out, substr(xml, copied, begin - copied));
        append_cstr(out, CSTA_HIDDEN_ID);
        copied = stop;
        i = stop - 1;
    }
    if (copied == 0)
        return xml;
    append(out, substr_from(xml, copied));
    return out;
}

void csta_send_logged(connection& c, const str& frame)
{
    if (string_is_empty(frame))
        return;
    send(c, frame);
    if (log_enabled(LOG_CSTA, 8)) {
        str line;
        str_format1(line, "Send %d bytes", format_arg_int(string_length(frame)));
        log_add_message_global(LOG_CSTA, 8, 0, line, csta_loggable_xml(substr_from(frame, CSTA_HEADER_BYTES)));
    }
}

// --- trusted peers -------------------------------------------------------------------

// An IPv4 client on a dual-stack listener shows as ::ffff:a.b.c.d; the
// entries name its IPv4 form.
static str ipv4_form(const str& raw)
{
    if (string_length(raw) != 16)
        return raw;
    const uint8_t* p = str_data(raw);
    for (int i = 0; i < 10; i++)
        if (p[i] != 0)
            return raw;
    if (p[10] != 0xff || p[11] != 0xff)
        return raw;
    return substr_from(raw, 12);
}

bool csta_client_by_address(const str& address, str& user, str& domain)
{
    str list = trim(ctrl_read_registry(SETTING_CSTA_TRUSTED_IP), blank_chars);
    if (string_is_empty(list))
        return false;
    str peer = ipv4_form(address);
    for (const str& entry : split_list(list, ' ')) {
        int first = find_char(entry, ':');
        if (first < 0)
            continue;
        str rest = substr_from(entry, first + 1);
        int second = find_char(rest, ':');
        // Only the text up to the second colon is the address: an IPv6
        // address cannot be written, and such an entry matches nothing.
        str item = second < 0 ? rest : substr(rest, 0, second);
        if (string_is_empty(item) || !address_in_list(peer, item))
            continue;
        str who = substr(entry, 0, first);
        int at = find_char(who, '@');
        user = at < 0 ? who : substr(who, 0, at);
        domain = at < 0 ? str() : substr_from(who, at + 1);
        return true;
    }
    return false;
}

// --- dispatch --------------------------------------------------------------------------

namespace {

struct csta_call {
    int domain = 0;
    int account = 0;
    str header;
    str content;
    int status = 200;
    str error;
    str answer;
};

typedef void (*csta_runner)(connection& c, csta_call& r);

template <csta_operation op>
void run_plain(connection&, csta_call& r)
{
    op(r.domain, r.account, r.header, r.content, r.status, r.error, r.answer);
}

void run_unsupported(connection&, csta_call& r)
{
    csta_unsupported_request(r.domain, r.account, r.header, r.content, r.status, r.error, r.answer);
}

// The peer as the login checks see it: nothing for an address a tunnel
// only claims, so that no address filter passes it.
str login_peer(const connection& c)
{
    if (c.address_claimed)
        return str();
    return tcp_peer_address(c.tcp).address;
}

// A refused login costs what a refused web login costs; the fifth on one
// connection ends it, so a client cannot try passwords at line speed.
void count_failed_login(connection& c, const str& domain_name)
{
    static const str key = str_from_cstr("csta_failed_logins");
    int failures = to_int(c.variables[key]) + 1;
    c.variables[key] = str_from_int(failures);
    if (!c.address_claimed)
        acl_check_address(ctrl_timer_queue.clock(), tcp_peer_address(c.tcp), get_dos_score(domain_name),
                          ACL_TRANSPORT_HTTP, str_from_cstr("CSTA"), empty_str);
    if (failures >= CSTA_LOGIN_TRIES) {
        if (log_enabled(LOG_CSTA, 4)) {
            str line;
            str_format2(line, "CSTA: %d failed logins on connection %d, closing it",
                        format_arg_int(failures), format_arg_int(c.id));
            log_add_message_global(LOG_CSTA, 4, 0, line, empty_str);
        }
        c.close_after_output = 1;
    }
}

void run_start(connection& c, csta_call& r)
{
    str domain_name;
    csta_start_application_session(r.header, r.content, r.status, r.error, r.answer, c.session_id, c.id,
                                   login_peer(c), &domain_name);
    if (equals_cstr(r.error, CSTA_ERR_SERVER_RESOURCES_BUSY))
        count_failed_login(c, domain_name);
}

void run_stop(connection& c, csta_call& r)
{
    str own = c.session_id;
    csta_stop_application_session(r.domain, r.account, r.header, r.content, r.status, r.error, r.answer, own);
}

void run_reset(connection& c, csta_call& r)
{
    str own = c.session_id;
    csta_reset_application_session_timer(r.domain, r.account, r.header, r.content, r.status, r.error,
                                         r.answer, own);
}

void run_monitor_start(connection& c, csta_call& r)
{
    str own = c.session_id;
    csta_monitor_start(r.domain, r.account, r.header, r.content, r.status, r.error, r.answer, own);
}

void run_monitor_stop(connection& c, csta_call& r)
{
    str own = c.session_id;
    csta_monitor_stop(r.domain, r.account, r.header, r.content, r.status, r.error, r.answer, own);
}

// The device list follows its answer as messages of its own.
void run_devices(connection& c, csta_call& r)
{
    str cross_ref;
    csta_get_switching_function_devices(r.domain, r.account, r.header, r.content, r.status, r.error, r.answer,
                                        cross_ref);
    str message;
    if (csta_send_switching_function_devices(r.domain, r.account, cross_ref, message) &&
        !string_is_empty(message))
        c.csta_deferred.push_back(message);
}

// The setters write the account change log with the session's address.
template <void (*op)(int, int, const str&, const str&, int&, str&, str&, const http_session&)>
void run_with_session(connection& c, csta_call& r)
{
    http_session* s = find_http_session_by_id(c.session_id);
    if (s == nullptr) {
        // The session went while the request ran; nothing to act for.
        r.answer = csta_error_reply(r.header, str_from_cstr(CSTA_ERR_INVALID_SESSION_ID));
        return;
    }
    op(r.domain, r.account, r.header, r.content, r.status, r.error, r.answer, *s);
}

// Request names (lower case) and what each reaches. Names whose
// operations are not built yet answer "serviceNotSupported" for now.
const struct {
    const char* name;
    csta_runner run;
} requests[] = {
    { "startapplicationsession", run_start },
    { "stopapplicationsession", run_stop },
    { "resetapplicationsessiontimer", run_reset },
    { "getswitchingfunctioncaps", run_plain<csta_get_switching_function_caps> },
    { "getlogicaldeviceinformation", run_plain<csta_get_logical_device_information> },
    { "getcstafeatures", run_plain<csta_get_csta_features> },
    { "snapshotdevice", run_plain<csta_snapshot_device> },
    { "getswitchingfunctiondevices", run_devices },
    { "monitorstart", run_monitor_start },
    { "monitorstop", run_monitor_stop },
    { "alternatecall", run_plain<csta_alternate_call> },
    { "answercall", run_plain<csta_answer_call> },
    { "clearconnection", run_plain<csta_clear_connection> },
    { "consultationcall", run_plain<csta_consultation_call> },
    { "deflectcall", run_plain<csta_deflect_call> },
    { "generatedigits", run_plain<csta_generate_digits> },
    { "holdcall", run_plain<csta_hold_call> },
    { "makecall", run_plain<csta_make_call> },
    { "reconnectcall", run_plain<csta_reconnect_call> },
    { "retrievecall", run_plain<csta_retrieve_call> },
    { "singlesteptransfercall", run_plain<csta_single_step_transfer_call> },
    { "transfercall", run_plain<csta_transfer_call> },
    { "directedpickupcall", run_plain<csta_directed_pickup_call> },
    { "getmessagewaitingindicator", run_plain<csta_get_message_waiting_indicator> },
    { "setmessagewaitingindicator", run_plain<csta_set_mwi> },
    { "getdonotdisturb", run_plain<csta_get_do_not_disturb> },
    { "setdonotdisturb", run_with_session<csta_set_dnd> },
    { "playmessage", run_plain<csta_play_message> },
    { "getforwarding", run_plain<csta_get_forwarding> },
    { "setforwarding", run_with_session<csta_set_forwarding> },
    { "getagentstate", run_plain<csta_get_agent_state> },
    { "getpresencestate", run_plain<csta_get_presence_state> },
};

csta_runner find_runner(const str& name)
{
    for (const auto& r : requests)
        if (equals_cstr(name, r.name))
            return r.run;
    return run_unsupported;
}

bool session_live(const str& id)
{
    return !string_is_empty(id) && find_http_session_by_id(id) != nullptr;
}

// Session check, deferral, dispatch, answer and deferred events of one
// request (the steps after the frame was cut).
void handle_request(connection& c, const str& header, const str& xml)
{
    static const str start_name = str_from_cstr("startapplicationsession");
    static const str domain_key = str_from_cstr("domain");
    static const str user_key = str_from_cstr("user");
    xml_node root;
    csta_parse_request(root, xml);
    str name = csta_request_name(root);
    bool login = equals(name, start_name);

    if (!session_live(c.session_id)) {
        str user, domain;
        // A tunnel's claimed address proves nothing about the peer.
        if (!c.address_claimed && csta_client_by_address(tcp_peer_address(c.tcp).address, user, domain)) {
            csta_start_trusted_session(domain, user, c.session_id, c.id);
        } else if (!login) {
            send(c, csta_error_reply(header, str_from_cstr(CSTA_ERR_INVALID_SESSION_ID)));
            return;
        }
    }
    csta_call r;
    bool trusted = false;
    r.header = header;
    r.content = root.text;
    if (http_session* s = session_live(c.session_id) ? find_http_session_by_id(c.session_id) : nullptr) {
        r.domain = to_int(session_variable(*s, domain_key));
        r.account = to_int(session_variable(*s, user_key));
        trusted = equals_cstr(session_variable(*s, S("csta_trusted")), "true");
        if (r.domain != 0)
            trust_authenticated_address(c);
    }
    if (log_enabled(LOG_CSTA, 8)) {
        str line;
        str_format1(line, "Processing %s", format_arg_string(name));
        // The login's text carries the password.
        log_add_message_global(LOG_CSTA, 8, r.domain, line, login ? empty_str : csta_loggable_xml(xml));
    }

    c.csta_busy = 1;
    // A trusted peer's session names an account but was granted by the
    // administrator for the whole domain.
    csta_set_domain_rights(trusted);
    csta_runner run = find_runner(name);
    if (run == run_unsupported && log_enabled(LOG_WEBSERVER, 6)) {
        str line;
        str_format1(line, "Unsupported CSTA request %s", format_arg_string(name));
        log_add_message_global(LOG_WEBSERVER, 6, r.domain, line, empty_str);
    }
    run(c, r);
    csta_set_domain_rights(false);
    csta_send_logged(c, r.answer);
    std::vector<str> deferred;
    deferred.swap(c.csta_deferred);
    for (const str& message : deferred)
        csta_send_logged(c, message);
    c.csta_busy = 0;
}

} // namespace

namespace {

// Answers to the frames of one read go out in one write: a pipelining
// client would otherwise cost a system call per answer.
struct output_batch {
    int id;
    explicit output_batch(connection& c) : id(c.id) { c.output_batched = 1; }
    ~output_batch()
    {
        connection* c = find_connection(id);
        if (c == nullptr)
            return;
        c->output_batched = 0;
        connection_flush(*c);
    }
};

} // namespace

void csta_stream_input(connection& c)
{
    int id = c.id;
    output_batch batch(c);
    // The frames are read at an offset and the rest is moved to the front
    // once at the end: erasing each frame would copy the buffer per frame.
    str buffer = c.input;
    const int n = string_length(buffer);
    int at = 0;
    while (n - at > CSTA_HEADER_BYTES) {
        const uint8_t* p = str_data(buffer) + at;
        int length = (p[2] << 8) | p[3];
        if (length < CSTA_HEADER_BYTES) {
            // Cannot hold its own header: no later byte can be framed.
            if (log_enabled(LOG_CSTA, 4)) {
                str line;
                str_format1(line, "CSTA: Bad frame length %d", format_arg_int(length));
                log_add_message_global(LOG_CSTA, 4, 0, line, empty_str);
            }
            str_clear(c.input);
            c.close_after_output = 1;
            return;
        }
        if (n - at < length)
            break;
        str header = substr(buffer, at, CSTA_HEADER_BYTES);
        str xml = substr(buffer, at + CSTA_HEADER_BYTES, length - CSTA_HEADER_BYTES);
        at += length;
        handle_request(c, header, xml);
        connection* still = find_connection(id);
        if (still == nullptr)
            return;
        if (still->close_after_output) {
            // Nothing more is read from a connection being closed.
            str_clear(c.input);
            return;
        }
    }
    if (at == 0)
        return;
    if (at >= n)
        str_clear(c.input);
    else
        c.input = str_copy(substr_from(buffer, at));
}
