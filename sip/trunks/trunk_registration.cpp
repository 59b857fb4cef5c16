// Trunks register with their carriers: the REGISTER (or OPTIONS) of a
// trunk, its final response with the granted time and the refresh, the
// flow the registrar answered over, the keep-alive choice, failures retried
// with a growing delay, and the sweep of trunks whose discovery timed out.
#include <algorithm>

#include "core/format.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "crypto/hash.h"
#include "media/srv/srv_messages.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"
#include "sip/dialog/sip_common.h"
#include "sip/routing/sip_digest.h"
#include "sip/transport/dialog_ids.h"
#include "sip/transport/send_packet.h"
#include "sip/trunks/srv_trunk.h"
#include "sip/trunks/trunk_log.h"
#include "sip/trunks/trunk_registration.h"
#include "sip/trunks/trunk_services.h"

namespace {

const str blanks = str_from_cstr(" \t\r\n");

void log_disabled(const srv_trunk& t)
{
    if (!trunk_log_wanted(LOG_TRUNK, 5, t.domain))
        return;
    str line;
    str_format1(line, "Trunk %s is disabled. Not sending registration", format_arg_string(t.name));
    trunk_log(LOG_TRUNK, 5, t.domain, line);
}

int64_t seconds_ns(int64_t s) { return s * 1000000000LL; }

// Decimal digits at the start; anything else counts as 0.
int number_of(const str& text)
{
    str t = trim(text, blanks);
    int n = 0;
    for (int i = 0; i < string_length(t); i++) {
        int c = string_char_at(t, i);
        if (c < '0' || c > '9')
            return i == 0 ? 0 : n;
        // The bound keeps n * 10 + 9 within an int; digits beyond it are dropped, so "99999999999"
        // ends as 999999999 instead of overflowing.
        if (n < 214748364)
            n = n * 10 + (c - '0');
    }
    return n;
}

// Stricter than number_of, which reads "12x" as 12: here one character that is not a digit, or an
// empty text, rejects the whole value.
bool is_whole_number(const str& text)
{
    str t = trim(text, blanks);
    if (string_is_empty(t))
        return false;
    for (int i = 0; i < string_length(t); i++)
        if (string_char_at(t, i) < '0' || string_char_at(t, i) > '9')
            return false;
    return true;
}

// The caller supplies the vector and the result refers to it, so the list lives as long as the
// caller's variable.
const std::vector<str>& trunk_addresses(const srv_trunk& t, std::vector<str>& out)
{
    const std::set<str>& set = string_is_empty(t.aadr) ? t.trusted_addresses : t.inbound_addresses;
    out.assign(set.begin(), set.end());
    return out;
}

void post_status(const srv_trunk& t, const sip_message& r, const str& text, const str& metrics)
{
    str code;
    str_format2(code, "%d %s", format_arg_int(r.status), format_arg_string(r.reason));
    std::vector<str> list;
    post_trunk_status(t.key, code, text, metrics, trunk_addresses(t, list));
}

// The timer carries the key, not the record, so refresh_procedure looks the trunk up again and
// copes with one removed in the meantime.
void arm_refresh(srv_trunk& t, int seconds)
{
    callback(t.refresh_timer, srv_timer_queue, seconds_ns(seconds),
             callback_argument_str(refresh_procedure, t.key));
}

// Finds a parameter in a comma-separated header value and strips its quotes: nextnonce="abc",
// qop=auth gives abc for nextnonce. Pieces without an equals sign are passed over, and an absent
// name gives an empty text.
str header_text_parameter(const str& value, const char* name)
{
    for (const str& piece : split(value, ',')) {
        str p = trim(piece, blanks);
        int eq = find_char(p, '=');
        if (eq < 0 || !equals_nocase_cstr(trim(str_left(p, eq), blanks), name))
            continue;
        return trim_char(trim(substr_from(p, eq + 1), blanks), '"');
    }
    return str();
}

// Works out the seconds the registrar granted, from the most specific source to the least. An
// OPTIONS trunk has no binding and gets a fixed 60; a single contact's own expires parameter goes
// before the Expires header; no contact at all means 0, which the caller treats as a failed
// registration.
int granted_time(srv_trunk& t, const sip_message& r)
{
    if (equals_cstr(t.type, "options"))
        return 60;
    const str expires = str_from_cstr("expires");
    if (r.contact.size() == 1) {
        str value = name_addr_get_parameter(r.contact.front(), expires);
        return number_of(string_is_empty(value) ? r.expires : value);
    }
    if (r.contact.empty())
        return 0;
    // Several contacts mean that other devices share the account. The line tag this trunk put in
    // its own contact picks out its binding, so another device's time is not taken for it.
    if (!string_is_empty(t.line_tag))
        for (const name_addr& c : r.contact)
            if (equals(sip_uri_get_parameter(name_addr_uri_const(c), str_from_cstr("line")),
                       t.line_tag))
                return number_of(name_addr_get_parameter(c, expires));
    if (log_enabled(LOG_SIP, 4)) {
        str line;
        str_format1(line, "Registrar returned %d bindings, but line parameter has been erased",
                    format_arg_int(static_cast<int>(r.contact.size())));
        trunk_log(LOG_SIP, 4, t.domain, line);
    }
    int g = 0;
    for (const name_addr& c : r.contact) {
        int n = number_of(name_addr_get_parameter(c, expires));
        if (g == 0 || n < g)
            g = n;
    }
    return g;
}

// Settles how the flow is kept open after a successful registration. A keepalive parameter on the
// outbound proxy URI goes first, then an interval the trunk already has, and last a CRLF each 30 s
// for TCP and TLS. UDP without either setting gets no keep-alive.
void choose_keep_alive(srv_trunk& t)
{
    sip_uri proxy;
    sip_uri_from_text(proxy, t.outbound_proxy);
    str kind = to_lower(sip_uri_get_parameter(proxy, str_from_cstr("keepalive")));
    bool stream = is_stream_transport(t.flow_transport);
    if (equals_cstr(kind, "stun") || equals_cstr(kind, "crlf")) {
        t.keepalive_kind = equals_cstr(kind, "stun") ? 2 : 3;
        t.keepalive_interval = number_of(sip_uri_get_parameter(proxy, str_from_cstr("interval")));
        // A missing, zero or unreadable interval parameter counts as 0 and falls back to 60 s on a
        // stream transport and 20 s otherwise.
        if (t.keepalive_interval == 0)
            t.keepalive_interval = stream ? 60 : 20;
    } else if (t.keepalive_interval == 0 && stream) {
        t.keepalive_kind = 3;
        t.keepalive_interval = 30;
    }
    // This runs after each successful registration. An armed timer is left alone, since restarting
    // it with each refresh could keep putting the next keep-alive off.
    if (t.keepalive_interval > 0 && t.keepalive_kind != 0 && !timer_is_armed(t.keepalive_timer))
        callback(t.keepalive_timer, srv_timer_queue, seconds_ns(t.keepalive_interval),
                 callback_argument_str(send_keep_alive, t.key));
}

void clear_flow(srv_trunk& t)
{
    t.flow_transport = TRANSPORT_NONE;
    t.flow_address = socket_address();
    t.flow_connection = str();
}

} // namespace

bool is_stream_transport(int transport) { return transport == TRANSPORT_TCP || transport == TRANSPORT_TLS; }

// The first three failures wait 60 s each; from the fourth on the delay doubles: 4 gives 120, 5
// gives 240, 8 gives 1920. The ninth would give 3840 and is held at 3600, where the loop also
// stops, so a long run of failures cannot overflow.
int registration_retry_delay(int failures_in_a_row)
{
    if (failures_in_a_row <= 3)
        return 60;
    int delay = 60;
    for (int i = 3; i < failures_in_a_row && delay < 3600; i++)
        delay *= 2;
    return std::min(delay, 3600);
}

// Gives the trunk its Call-ID, From tag and line tag once; later calls return at the first test,
// so refreshes keep the same Call-ID. Both indexes are filled here, which is what lets
// find_from_index lead from a Call-ID or line tag back to the trunk.
void ensure_registration_identity(srv_trunk& t)
{
    if (!string_is_empty(t.registration_call_id))
        return;
    t.registration_call_id = random_alnum(8);
    append_cstr(t.registration_call_id, "@pbx");
    t.registration_tag = str_from_int(random_number());
    // The tag is derived from the key rather than drawn at random, so a trunk with the same key
    // gets the same eight hex digits each time.
    t.line_tag = str_left(md5_hex(t.key), 8);
    index_trunk(trunk_line_index, t.line_tag, t);
    index_trunk(trunk_callid_index, t.registration_call_id, t);
    register_call_id(t.registration_call_id, t.registration_tag, 0);
}

name_addr trunk_identity_address(const srv_trunk& t)
{
    str registrar = trim(t.reg_registrar, blanks);
    str host = trim(host_part(registrar), blanks);
    str port = trim(port_part(registrar), blanks);
    sip_uri uri;
    sip_uri_from_parts(uri, str_from_cstr("sip"), t.reg_account, host, port);
    name_addr na;
    name_addr_from_uri(na, uri);
    if (!string_is_empty(t.reg_display))
        name_addr_set_display(na, t.reg_display);
    return na;
}

// Starts with discovery, not with a REGISTER: the registration follows from finish_trusted_address
// when the run ends, by which time the carrier's addresses are known.
void trunk_enabled_for_registration(const str& key)
{
    srv_trunk* t = srv_trunk_find(key);
    if (t == nullptr)
        return;
    if (t->dis) {
        log_disabled(*t);
        return;
    }
    ensure_registration_identity(*t);
    send_trunk_discover(key);
}

void send_trunk_registration(const str& key)
{
    srv_trunk* tp = srv_trunk_find(key);
    if (tp == nullptr)
        return;
    srv_trunk& t = *tp;
    if (t.dis) {
        log_disabled(t);
        return;
    }
    ensure_registration_identity(t);
    name_addr to = trunk_identity_address(t);
    // From and To are the same address, but the tag goes on From alone; a To tag would mark the
    // request as belonging to an existing dialog.
    name_addr from = to;
    name_addr_set_tag(from, t.registration_tag);
    bool options = equals_cstr(t.type, "options");
    str method = str_from_cstr(options ? "OPTIONS" : "REGISTER");
    sip_message m;
    make_request(m, method, from, to, t.registration_call_id, method);
    m.domain = t.domain;

    // These are defaults that the trunk's own header lines may replace below, so they must be set
    // before that loop.
    str supported = options ? str() : str_from_cstr("outbound");
    str allow = options ? str_from_cstr("REGISTER, OPTIONS, INVITE, ACK, CANCEL, BYE, SUBSCRIBE, "
                                        "NOTIFY, PRACK, REFER, INFO, UPDATE")
                        : str();
    str accept = options ? str_from_cstr("application/sdp, application/simple-message-summary, "
                                         "message/sipfrag")
                         : str();
    str require, expires_override;
    // The trunk's require field is sent as Proxy-Require; a Require header comes from the trunk's
    // own header lines alone.
    str proxy_require = t.require;
    str agent = user_agent_string();
    // A known name replaces the default and other names are added as they are. A line such as
    // "Supported:" with no value leaves an empty text, which the extra helper skips, so it removes
    // that default header. Lines without a colon, or starting with one, are ignored.
    for (const str& line : split(t.other_headers, '\n')) {
        int colon = find_char(line, ':');
        if (colon < 1)
            continue;
        str name = trim(str_left(line, colon), blanks);
        str value = trim(substr_from(line, colon + 1), blanks);
        str lower = to_lower(name);
        if (equals_cstr(lower, "user-agent"))
            agent = value;
        else if (equals_cstr(lower, "allow"))
            allow = value;
        else if (equals_cstr(lower, "accept"))
            accept = value;
        else if (equals_cstr(lower, "require"))
            require = value;
        else if (equals_cstr(lower, "expires"))
            expires_override = value;
        else if (equals_cstr(lower, "supported"))
            supported = value;
        else
            m.extra_headers.push_back({ name, value });
    }
    auto extra = [&](const char* name, const str& value) {
        if (!string_is_empty(value))
            m.extra_headers.push_back({ str_from_cstr(name), value });
    };
    extra("Supported", supported);
    extra("Allow", allow);
    extra("Accept", accept);
    extra("User-Agent", agent);
    extra("Require", require);
    extra("Proxy-Require", proxy_require);

    int at = find_char(t.reg_user, '@');
    bool user_has_domain = at >= 0 && at + 1 < string_length(t.reg_user);
    str contact_user = !string_is_empty(t.reg_user) && !user_has_domain ? t.reg_user : t.reg_account;
    m.contact.clear();
    if (string_is_empty(t.contact_hdr)) {
        sip_uri uri;
        // The local address is not known at this point, so the host, port and transport are filled
        // with braced markers.
        sip_uri_from_parts(uri, str_from_cstr("sip"), contact_user, str_from_cstr("{x-pre-adr}"),
                           str_from_cstr("{x-pre-port}"));
        sip_uri_set_parameter(uri, str_from_cstr("transport"), str_from_cstr("{x-pre-trans}"));
        // The registrar returns this parameter with the binding, and granted_time looks for it
        // among several contacts.
        sip_uri_set_parameter(uri, str_from_cstr("line"), t.line_tag);
        name_addr contact;
        name_addr_from_uri(contact, uri);
        if (t.sip_instance && !string_is_empty(t.uuid)) {
            str instance;
            str_format1(instance, "<urn:uuid:%s>", format_arg_string(t.uuid));
            name_addr_set_parameter(contact, str_from_cstr("+sip.instance"), instance);
        }
        m.contact.push_back(contact);
    } else {
        name_addr contact;
        // Text that begins with an angle bracket is parsed as a full address with its parameters;
        // anything else is taken as a bare URI.
        if (string_char_at(t.contact_hdr, 0) == '<') {
            name_addr_from_text(contact, t.contact_hdr);
        } else {
            sip_uri uri;
            sip_uri_from_text(uri, t.contact_hdr);
            name_addr_from_uri(contact, uri);
        }
        m.contact.push_back(contact);
    }
    // The trunk's own Expires line goes first, then its expires field, then 3600. A minimum
    // remembered from a 423 can only raise the result: 60 asked and 300 demanded sends 300, while
    // 3600 stays 3600.
    str expires = !string_is_empty(expires_override) ? expires_override
                  : string_is_empty(t.expires)       ? str_from_cstr("3600")
                                                     : t.expires;
    // A registrar that found the interval too brief named its minimum.
    if (!string_is_empty(t.min_expires) && number_of(t.min_expires) > number_of(expires))
        expires = t.min_expires;
    m.expires = expires;
    if (t.firewall_traversal)
        m.extra_headers.push_back(
            { str_from_cstr("Proxy-Require"), str_from_cstr("com.nortelnetworks.firewall") });
    m.outbound_proxy = t.outbound_proxy;
    if (!string_is_empty(t.outbound_proxy)) {
        sip_uri proxy;
        sip_uri_from_text(proxy, t.outbound_proxy);
        // The lr parameter marks a loose router, which expects to find itself in a Route header,
        // so the proxy is written there as well.
        if (sip_uri_has_parameter(proxy, str_from_cstr("lr"))) {
            str route = str_from_cstr("<");
            append(route, t.outbound_proxy);
            append_char(route, '>');
            m.route.clear();
            add_route(m, route);
        }
    }
    const sip_uri& to_uri = name_addr_uri_const(m.to);
    // The request URI names the registrar's host and port without a user; the account is told by
    // the To header.
    sip_uri_from_parts(m.request_uri, str_from_cstr("sip"), str(), sip_uri_host_lower(to_uri),
                       sip_uri_port(to_uri));
    m.trunk = t.key;
    // While a flow is set, the request goes to the very address and connection the registrar
    // answered over. Without one the destinations stay unset here and are left to routing.
    if (transport_is_set(t.flow_transport)) {
        str line;
        str_format3(line, "%s %s %d", format_arg_string(transport_name(t.flow_transport)),
                    format_arg_string(format_ip_address(t.flow_address.address, true)),
                    format_arg_int(t.flow_address.port));
        m.destinations = line;
        m.connection = t.flow_connection;
    }
    m.credentials.clear();
    m.credentials.push_back({ t.reg_user, t.reg_pass });
    // Once a challenge has been remembered, its answer goes along with the first attempt and saves
    // a round trip. This has to come after the request URI is set, because the digest covers it.
    if (!string_is_empty(t.auth_state.header_name)) {
        str answer = digest_authorize_registration(t, str_from_cstr("REGISTER"),
                                                   print_uri(m.request_uri));
        if (!string_is_empty(answer))
            m.extra_headers.push_back({ t.auth_state.header_name, answer });
    }
    // Stamped just before sending, so the measured delay leaves out the time spent building the
    // message.
    metrics_request_sent(t.metrics, sip_uri_host_lower(m.request_uri));
    t.registration_state = 5;
    if (trunk_log_wanted(LOG_TRUNK, 8, t.domain)) {
        str line;
        str_format2(line, "Trunk %s: Sending registration to %s", format_arg_string(t.name),
                    format_arg_string(t.outbound_proxy));
        trunk_log(LOG_TRUNK, 8, t.domain, line);
    }
    // The copy is taken before send_packet receives the message, so it holds the request as built
    // here.
    t.registration_message = m;
    send_packet(m);
}

// Looks for the firewall option in Supported or its short form k. The first match sets the flag
// and a CRLF keep-alive of 10 s; the flag then stays, so later responses skip the search and later
// registrations carry the matching Proxy-Require header.
void check_firewall_option(srv_trunk& t, const sip_message& r)
{
    if (t.firewall_traversal)
        return;
    for (const str& value : get_headers(r, str_from_cstr("Supported"), str_from_cstr("k"), false, ','))
        for (const str& piece : split(value, ','))
            for (const str& word : split(piece, ' ')) {
                str w = trim(field(word, 0, ','), blanks);
                if (!equals_cstr(w, "com.nortelnetworks.firewall"))
                    continue;
                t.firewall_traversal = true;
                t.keepalive_kind = 3;
                t.keepalive_interval = 10;
                return;
            }
}

// Takes a final response through fixed stages: drop what is out of sequence, update flow and
// digest state, then either schedule a retry or work out the refresh time. Past the sequence
// check, each way out arms the refresh timer, which keeps the trunk registering without outside
// help.
void handle_trunk_register_response(srv_trunk& t, sip_message& r)
{
    if (r.status < 200)
        return;
    int expected = find_call_id_entry(str_from_cstr("REGISTER"), r.call_id, name_addr_tag(r.from));
    // The entry holds the number after the last one sent, so a response with CSeq 7 fits an entry
    // of 8. The widening keeps the addition from wrapping, and an entry of 0 skips the test.
    if (expected != 0 && static_cast<int64_t>(r.cseq) + 1 != expected) {
        if (trunk_log_wanted(LOG_REGISTER, 5, t.domain)) {
            str line;
            str_format2(line, "Received out of sequence response on trunk %s (%s)",
                        format_arg_string(t.key), format_arg_string(t.name));
            trunk_log(LOG_REGISTER, 5, t.domain, line);
        }
        return;
    }
    // A failure drops the flow, so the retry starts with discovery and may reach another server.
    // With reregister_dns a success does the same, so each refresh resolves the name again.
    if (r.status >= 300 || t.reregister_dns) {
        if (transport_is_set(t.flow_transport)) {
            if (trunk_log_wanted(LOG_REGISTER, 5, t.domain)) {
                str line;
                str_format2(line, "Clearing outbound proxy for trunk %s (%s)",
                            format_arg_string(t.key), format_arg_string(t.name));
                trunk_log(LOG_REGISTER, 5, t.domain, line);
            }
            clear_flow(t);
        }
    } else if (!transport_is_set(t.flow_transport)) {
        t.flow_transport = r.transport;
        t.flow_address = r.remote_address;
        t.flow_connection = r.connection;
    }
    if (r.status >= 300) {
        t.auth_state.qop = str();
        t.auth_state.nonce_count = 0;
    }
    check_firewall_option(t, r);
    str info = get_header(r, "Authentication-Info");
    if (!string_is_empty(info)) {
        str next = header_text_parameter(info, "nextnonce");
        // The registrar's next nonce replaces the current one, so the following registration can
        // be answered without a new challenge.
        if (!string_is_empty(next))
            t.auth_state.nonce = next;
    }
    if (r.status >= 300) {
        t.registered = false;
        if (r.status == 423) {
            str minimum = trim(get_header(r, "Min-Expires"), blanks);
            // Unless the header is all digits, the earlier minimum is kept.
            if (is_whole_number(minimum))
                t.min_expires = minimum;
        }
        // Counted before the delay is computed, so the first failure asks for the delay of 1,
        // which is 60 s.
        t.failures_in_a_row++;
        int delay = registration_retry_delay(t.failures_in_a_row);
        if (trunk_log_wanted(LOG_TRUNK, 5, t.domain)) {
            str line;
            str_format4(line, "Registration on trunk %s (%s) failed with code %d. Retry in %d seconds",
                        format_arg_string(t.key), format_arg_string(t.name),
                        format_arg_int(r.status), format_arg_int(delay));
            trunk_log(LOG_TRUNK, 5, t.domain, line);
        }
        str text;
        str_format1(text, "Registration failed, retry after %d seconds", format_arg_int(delay));
        // A grant of 0 steers a failure into the per-period report under the default interval.
        post_status(t, r, text, metrics_response_seen(t.metrics, r.status, 0));
        // The flow is gone, so keep-alives stop as well; choose_keep_alive arms them again after
        // the next success.
        clear(t.keepalive_timer);
        arm_refresh(t, delay);
        return;
    }
    int g = granted_time(t, r);
    // A success that grants no time leaves nothing to refresh, so it is retried with the same
    // growing delay as a failure.
    if (g < 1) {
        post_status(t, r, str_from_cstr("No refresh interval"),
                    metrics_response_seen(t.metrics, r.status, g));
        t.registered = false;
        t.failures_in_a_row++;
        arm_refresh(t, registration_retry_delay(t.failures_in_a_row));
        return;
    }
    t.failures_in_a_row = 0;
    // An interval without a kind means that registrations themselves keep the flow open. Doubling
    // it lets the usual half bring it back: interval 30 makes g 60, and a fraction of 128 gives a
    // refresh after 30 s.
    if (t.keepalive_interval > 0 && t.keepalive_kind == 0)
        g = 2 * t.keepalive_interval;
    int n = 0;
    if (!string_is_empty(t.fraction)) {
        // The fraction counts in 256ths: 128 of a granted 3600 s gives 1800 s. A grant of 15 s
        // gives 7, which the default minimum raises to 10. The product is formed in 64 bits so
        // that a large grant does not overflow.
        n = static_cast<int>((static_cast<int64_t>(to_int(t.fraction)) * g) / 256);
        int minimum = to_int(t.minimum);
        if (minimum > n)
            n = minimum;
    } else {
        n = g / 2;
    }
    // A refresh at once would repeat without pause.
    if (n < 1)
        n = 1;
    str text;
    str_format1(text, "%d s", format_arg_int(n));
    post_status(t, r, text, metrics_response_seen(t.metrics, r.status, g));
    t.registered = true;
    arm_refresh(t, n);
    if (trunk_log_wanted(LOG_TRUNK, 8, t.domain)) {
        str line;
        str_format2(line, "Trunk %s: setup callback to send re-registration after %d seconds",
                    format_arg_string(t.key), format_arg_int(n));
        trunk_log(LOG_TRUNK, 8, t.domain, line);
    }
    // Has to follow the flow update above, since the defaults depend on the transport the
    // registrar answered over.
    choose_keep_alive(t);
}

void refresh_procedure(const str& key)
{
    mutex_must_own(srv_run_mutex, "refresh_procedure", 1);
    srv_trunk* t = srv_trunk_find(key);
    if (t == nullptr) {
        if (log_enabled(LOG_TRUNK, 1)) {
            str line;
            str_format1(line, "Refresh Procedure: could not find the trunk %s", format_arg_string(key));
            log_add_message_global(LOG_TRUNK, 1, 0, line, empty_str);
        }
        return;
    }
    if (trunk_log_wanted(LOG_TRUNK, 8, t->domain)) {
        str line;
        str_format1(line, "Trunk %s: Preparing for re-registration", format_arg_string(key));
        trunk_log(LOG_TRUNK, 8, t->domain, line);
    }
    str id = key;
    // A registered trunk with a live flow renews directly over it. Otherwise discovery runs first,
    // and its end sends the registration.
    if (t->registered && transport_is_set(t->flow_transport))
        send_trunk_registration(id);
    else
        send_trunk_discover(id);
}

void refresh_trunk_registration()
{
    mutex_must_own(srv_run_mutex, "refresh_trunk_registration", 1);
    // Keys are gathered first and looked up again one by one, because a refresh may change the
    // table while a loop over it would still be running.
    std::vector<str> due;
    for (const auto& [key, t] : srvtrunks)
        if (!string_is_empty(t.reg_account) && !t.dis && !t.registered && t.registration_state == 4)
            due.push_back(key);
    for (const str& key : due) {
        srv_trunk* t = srv_trunk_find(key);
        if (t == nullptr)
            continue;
        if (trunk_log_wanted(LOG_TRUNK, 1, t->domain)) {
            str line;
            str_format1(line, "Re-Register after timeout on trunk %s", format_arg_string(key));
            trunk_log(LOG_TRUNK, 1, t->domain, line);
        }
        refresh_procedure(key);
    }
}

// Keeps the challenge for the trunk that owns the Call-ID, where send_trunk_registration finds it;
// an unknown Call-ID is ignored.
void remember_trunk_challenge(const str& call_id, const digest_answer_state& state)
{
    auto it = find_from_index(trunk_callid_index, call_id);
    if (it != srvtrunks.end())
        digest_answer_state_assign(it->second.auth_state, state);
}

// Lets other units record how a run went; state 4 is the one refresh_trunk_registration picks up,
// and an unknown key is ignored.
void set_trunk_registration_state(const str& key, int state)
{
    srv_trunk* t = srv_trunk_find(key);
    if (t != nullptr)
        t->registration_state = state;
}
