// Registrations of devices: the policy round and the digest check, the
// decision round with the control side, plain refreshes answered here,
// the 200 with the granted expiry, and removal on expiry or close.
#include "sip/routing/srv_registration.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/dates.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "media/srv/srv_messages.h"
#include "media/srv/srv_settings.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/trace_mutex.h"
#include "sip/dialog/sip_common.h"
#include "sip/routing/request_dispatch.h"
#include "sip/routing/sip_digest.h"
#include "sip/transport/dialog_ids.h"
#include "sip/transport/receive.h"
#include "sip/transport/send_packet.h"

// Keyed by Call-ID. Map nodes stay put, so the pointer from add_registration and the references
// passed around stay valid until remove_registration or clear_srv_registrations erases the record.
// Expiry timers name a record by its Call-ID and not by its address. register_response insists on
// holding srv_run_mutex while it works on a record, and reg_ins_info takes that mutex before it
// walks the map.
std::map<str, srv_registration> srv_registrations;
// Must be kept in step with srv_registrations: add_registration files a record,
// remove_registration takes it out, and refile has to run after a change to the user or kind of a
// record, or registration_of_sender looks it up under stale values.
registration_address_index srv_registration_addresses;

namespace {

// Unconfirmed registrations by the address key they came from.
std::map<str, int> unconfirmed_counts;

// Trimming uses this set so that folded header lines, which leave CR and LF inside a value,
// compare like unfolded ones.
const str blanks = str_from_cstr(" \t\r\n");

// The global log and the log of the domain are decided separately, so one line can go to both, to
// one or to neither. A domain of 0 or below has no log of its own.
void log_line(int category, int level, int domain, const str& line)
{
    if (log_enabled(category, level))
        log_add_message_global(category, level, domain, line, empty_str);
    if (domain > 0 && log_enabled_domain(category, level, domain))
        log_add_message_domain(category, level, domain, line, empty_str);
}

// The same condition as in log_line, asked first so that callers format a line only when some log
// takes it.
bool wants_log(int category, int level, int domain)
{
    return log_enabled(category, level) ||
           (domain > 0 && log_enabled_domain(category, level, domain));
}

// For "dialog;id=7" this gives "dialog" and after_semicolon gives "id=7". Without a semicolon this
// one returns the whole trimmed text and the other an empty string.
str before_semicolon(const str& text)
{
    int semicolon = find_char(text, ';');
    return trim(semicolon < 0 ? text : str_left(text, semicolon), blanks);
}

str after_semicolon(const str& text)
{
    int semicolon = find_char(text, ';');
    return semicolon < 0 ? str() : trim(substr_from(text, semicolon + 1), blanks);
}

// A setting that reads as 0 becomes 3600 seconds, so a refused device is not told to come back at
// once.
str retry_after()
{
    int seconds = to_int(srv_read_registry(SETTING_SUB_EXPIRES));
    return str_from_int(seconds == 0 ? 3600 : seconds);
}

constexpr int REGISTER_DECISION_WAIT_S = 32;

// The product is taken in 64 bits, since 3 seconds in nanoseconds already overflow a 32-bit int.
// The callback carries the Call-ID, so reg.call_id must be set before this is called, and a timer
// that fires for a record already gone ends in the not-found branch of remove_registration.
void arm_expiry(srv_registration& reg, int seconds)
{
    callback(reg.expiry_timer, srv_timer_queue, static_cast<int64_t>(seconds) * 1000000000LL,
             callback_argument_str(remove_registration, reg.call_id));
}

// Sends the reply and leaves the record and its timer as they are. Callers that want the record
// gone arm the expiry themselves.
void answer(srv_registration& reg, const sip_message& request, int status, const char* reason,
            bool with_retry_after)
{
    sip_message r;
    make_response(r, status, str_from_cstr(reason), request);
    if (with_retry_after)
        add_header(r, str_from_cstr("Retry-After"), retry_after());
    r.domain = reg.domain;
    send_packet(r);
}

// Gives back the slot that add_registration took. Clearing the key makes it happen once per
// record, so both send_register_ok, which runs on each refresh, and remove_registration may call
// it. A count that reaches 0 is erased, which keeps the map from growing with each address ever
// seen.
void uncount(srv_registration& reg)
{
    if (string_is_empty(reg.unconfirmed_key))
        return;
    auto it = unconfirmed_counts.find(reg.unconfirmed_key);
    if (it != unconfirmed_counts.end() && --it->second <= 0)
        unconfirmed_counts.erase(it);
    reg.unconfirmed_key = str();
}

// Appends, dropping the oldest past the limit; the count before the drop.
int enqueue(std::vector<sip_message>& queue, const sip_message& request)
{
    // A result above the limit tells the caller that the oldest request was dropped. With a limit
    // of 5, the sixth request returns 6 and the queue stays at 5.
    queue.push_back(request);
    int count = static_cast<int>(queue.size());
    if (count > registration_queue_limit)
        queue.erase(queue.begin());
    return count;
}

// An empty string is not a number here, so a setting left blank counts as not set.
bool is_digits(const str& s)
{
    int n = string_length(s);
    if (n == 0)
        return false;
    for (int i = 0; i < n; i++)
        if (string_char_at(s, i) < '0' || string_char_at(s, i) > '9')
            return false;
    return true;
}

// Takes the URI with or without angle brackets. In "<sip:a>" the closing bracket is at index 6, so
// 5 characters from index 1 are kept, "sip:a", and the result is "sip". A missing closing bracket
// takes the rest of the text, and no colon gives an empty scheme.
str uri_scheme_of(const str& text)
{
    str inner = trim(text, blanks);
    if (string_length(inner) > 0 && string_char_at(inner, 0) == '<') {
        int close = find_char(inner, '>');
        inner = close < 0 ? substr_from(inner, 1) : substr(inner, 1, close - 1);
    }
    int colon = find_char(inner, ':');
    return colon < 0 ? str() : to_lower(str_left(inner, colon));
}

// WWW-Contact headers win: once there are any, the Contact entries are not looked at, even if the
// headers yield nothing. In both sources the first usable entry is taken and an https entry
// replaces it, so for http, https, http the result is the https one.
str web_contact_of(const sip_message& r)
{
    str web;
    std::vector<str> values = get_headers(r, str_from_cstr("WWW-Contact"), str(), false, ',');
    if (!values.empty()) {
        for (const str& value : values)
            for (const str& piece : split(value, ',')) {
                if (string_is_empty(trim(piece, blanks)))
                    continue;
                name_addr na;
                name_addr_from_text(na, trim(piece, blanks));
                str uri = print_uri(name_addr_uri_const(na));
                if (string_is_empty(web) || equals_cstr(str_left(uri, 5), "https"))
                    web = uri;
            }
        return web;
    }
    for (const name_addr& c : r.contact) {
        str scheme = uri_scheme_of(c.text);
        // SIP contacts are the registration itself and are handled by handle_register_request.
        // Only the http and https ones beside them can be a web contact.
        if (equals_cstr(scheme, "sip") || equals_cstr(scheme, "sips"))
            continue;
        if (!equals_cstr(scheme, "http") && !equals_cstr(scheme, "https"))
            continue;
        if (string_is_empty(web) || equals_cstr(scheme, "https")) {
            str inner = trim(c.text, blanks);
            if (string_length(inner) > 0 && string_char_at(inner, 0) == '<') {
                int close = find_char(inner, '>');
                inner = close < 0 ? substr_from(inner, 1) : substr(inner, 1, close - 1);
            }
            web = inner;
        }
    }
    return web;
}

// For "SIP/2.0/UDP host:5060;rport=1024" the sent-by is "host:5060" and 5060 is compared with
// 1024, so the result is true: the request arrived from another port than the device believes it
// uses.
bool via_port_differs(const str& via, const str& rport)
{
    // The sent-by is the second word of "SIP/2.0/UDP host:port;params".
    str head = before_semicolon(via);
    int blank = find_char(head, ' ');
    str sent_by = blank < 0 ? head : trim(substr_from(head, blank + 1), blanks);
    return !equals(rport, port_part(sent_by));
}

// The name must be given in lower case, because the key from the header is lowered before the
// comparison. The present flag tells a bare ";rport" from a missing one, since both return an
// empty string.
str via_parameter(const str& via, const char* name, bool& present)
{
    present = false;
    for (const str& piece : split(after_semicolon(via), ';')) {
        str p = trim(piece, blanks);
        int eq = find_char(p, '=');
        str key = to_lower(trim(eq < 0 ? p : str_left(p, eq), blanks));
        if (equals_cstr(key, name)) {
            present = true;
            return eq < 0 ? str() : trim(substr_from(p, eq + 1), blanks);
        }
    }
    return str();
}

bool nat_test(srv_registration& reg, const sip_message& r, const name_addr& contact)
{
    // One Via means the request came straight from the device. With two or more the top one
    // belongs to a proxy, so the test runs only if the setting reads "false". No Via at all
    // returns here, which is what makes the front() below valid.
    size_t vias = r.via.size();
    bool tested = vias == 1 ||
                  (vias >= 2 && equals_cstr(srv_read_registry(SETTING_REGISTER_VIA_COUNT), "false"));
    if (!tested)
        return false;
    // On a connection the addresses in the Via tell little, so a numeric keepalive setting alone
    // is enough to treat the device as behind NAT. Otherwise a "reg-id" on the contact decides.
    if (reg.transport == TRANSPORT_TCP || reg.transport == TRANSPORT_TLS) {
        if (is_digits(srv_read_registry(SETTING_NAT_TCP2)))
            return true;
        return !string_is_empty(name_addr_get_parameter(contact, str_from_cstr("reg-id")));
    }
    const str& top = r.via.front();
    bool present = false;
    // A filled "received" means that the source address was not the one in the sent-by. Only
    // without it are the ports compared.
    str received = via_parameter(top, "received", present);
    if (present && !string_is_empty(received))
        return true;
    str rport = via_parameter(top, "rport", present);
    return present && via_port_differs(top, rport);
}

// The entries in order with the contact last, separated by commas: two path entries P1 and P2 with
// contact C give "P1,P2,C". With no entries it is the contact alone.
str route_text(const std::vector<name_addr>& entries, const name_addr& contact)
{
    str text;
    for (const name_addr& e : entries) {
        append(text, print_name_addr(e));
        append_char(text, ',');
    }
    append(text, print_name_addr(contact));
    return text;
}

// A multipart request yields the first text of its first part. Other requests yield the plain
// body.
str first_body(const sip_message& r)
{
    if (!r.body_parts.empty() && !r.body_parts.front().texts.empty())
        return r.body_parts.front().texts.front();
    return r.body;
}

// A parameter of a digest header value ("Digest a=1, b=\"x,y\""), unquoted.
str digest_parameter(const str& value, const char* name)
{
    str text = trim(value, blanks);
    if (string_length(text) > 6 && equals_nocase_cstr(str_left(text, 6), "Digest"))
        text = substr_from(text, 6);
    int n = string_length(text), start = 0;
    bool quoted = false;
    // The loop runs one step past the end and sees a comma there, so the last parameter is closed
    // like the others. Commas inside quotes do not split: in username="a,b", realm="x" the first
    // piece is username="a,b" and gives a,b. A quote left open swallows the closing comma too, and
    // that piece is never matched.
    for (int i = 0; i <= n; i++) {
        char c = i < n ? static_cast<char>(string_char_at(text, i)) : ',';
        if (c == '"')
            quoted = !quoted;
        if (c != ',' || quoted)
            continue;
        str piece = trim(substr(text, start, i - start), blanks);
        start = i + 1;
        int eq = find_char(piece, '=');
        if (eq < 0 || !equals_nocase_cstr(trim(str_left(piece, eq), blanks), name))
            continue;
        return trim_char(trim(substr_from(piece, eq + 1), blanks), '"');
    }
    return str();
}

// With several Authorization headers the first one that names a user counts. No header or no name
// gives an empty string.
str authorization_user(const sip_message& r)
{
    for (const str& value : header_values(r, str_from_cstr("Authorization"))) {
        str user = digest_parameter(value, "username");
        if (!string_is_empty(user))
            return user;
    }
    return str();
}

void post_full(srv_registration& reg, const sip_message& r, const str& contact_text,
               const str& expires, const str* values)
{
    registration_request q;
    q.connection_key = r.connection;
    q.event_package = reg.event;
    q.from = values[REG_FROM];
    // Sent with its tag, unlike the REG_TO value kept for comparison, because the control side
    // gets the dialog as it stands.
    q.to = print_name_addr(r.to);
    q.call_id = r.call_id;
    q.event_params = reg.event_params;
    q.cseq = r.cseq;
    q.expires = expires;
    q.route = contact_text;
    q.source_address = r.remote_address.address;
    q.source_port = r.remote_address.port;
    q.transport = transport_name(r.transport);
    q.instance = values[REG_INSTANCE];
    q.web_contact = values[REG_WEB_CONTACT];
    q.user_agent = reg.user_agent;
    q.supported = values[REG_SUPPORTED];
    q.proxy_require = values[REG_PROXY_REQUIRE];
    q.body = first_body(r);
    // The user found at the last digest check. Requests that pass on the countdown are posted with
    // this name, whatever their own header says.
    q.auth_username = reg.auth_user;
    post_registration_request(q);
}

bool is_star(const name_addr& contact) { return equals_cstr(trim(contact.text, str_from_cstr(" \t")), "*"); }

// One counting contact of the request (or the "*" of a clearing request);
// false when the request ends here.
bool handle_contact(srv_registration& reg, sip_message& r, const name_addr& contact,
                    const str& web_contact)
{
    // The tag has to be in place before to_identity is copied below, because remove_registration
    // unregisters the Call-ID with the tag of to_identity, and the stored tag must be the one the
    // device gets in its answers.
    if (string_is_empty(name_addr_tag(r.to)))
        name_addr_set_tag(r.to, str_from_int(random_number()));
    // Set by the first request and then kept. The user of the address index comes from this From,
    // so later requests in the same dialog do not move the record to another user.
    if (string_is_empty(reg.aor.text))
        reg.aor = r.from;
    if (string_is_empty(reg.to_identity.text))
        reg.to_identity = r.to;
    if (string_is_empty(reg.call_id))
        reg.call_id = r.call_id;
    bool subscribe = equals(r.method, sip_method_subscribe);
    bool star = is_star(contact);
    // Replaced on each request, so a changed path takes effect at once. The contact goes last, and
    // "*" adds none because it is no address to route to.
    reg.route_set = subscribe ? r.record_route : r.path;
    if (!star)
        reg.route_set.push_back(contact);
    if (subscribe) {
        str event = get_header(r, "Event", "o");
        reg.event = to_lower(before_semicolon(event));
        reg.event_params = after_semicolon(event);
    } else {
        reg.event = str();
    }
    // Comes after the aor and the event are set, since the index files a record by the user of the
    // one and a kind derived from the other. Before this the record from add_registration is filed
    // with no aor.
    srv_registration_addresses.refile(reg);
    reg.connection = r.connection;

    // The policy is asked once per record, with the first request. Until policy_answered is set
    // each request waits in security_queue and goes no further, so neither the digest check nor
    // the decision round starts before the policy is known.
    if (!reg.policy_answered) {
        if (!reg.policy_asked)
            post_rest_registration(r.call_id, transport_address_key(r), print_name_addr(r.from),
                                   print_name_addr(r.to), r.connection);
        reg.policy_asked = true;
        int count = enqueue(reg.security_queue, r);
        if (count > registration_queue_limit && wants_log(LOG_SIP, 4, reg.domain)) {
            str line;
            str_format1(line, "Security has %d pending packets", format_arg_int(count));
            log_line(LOG_SIP, 4, reg.domain, line);
        }
        return false;
    }
    if (!reg.allowed) {
        // Counted like a wrong password, so a scan for accounts is
        // blacklisted as a password guess is.
        count_access_failure(r);
        answer(reg, r, 404, "Not Found", true);
        // The record is kept one more second and then removed, so a later attempt begins with a
        // new policy round.
        arm_expiry(reg, 1);
        return false;
    }

    // Marks a request that has just passed the digest check. It goes to the control side in full
    // even if nothing changed.
    bool fresh = false;
    if (reg.reauth_countdown == 0) {
        // True means that the check has ended this request. The record then has 15 seconds in
        // which the device can come back with credentials.
        if (check_register_authorization(reg, r)) {
            arm_expiry(reg, 15);
            return false;
        }
        // The control side's decision re-arms it. It can take seconds on a
        // loaded machine, and a registration removed meanwhile never
        // answers: a phone on TCP, which does not send again, would wait
        // for good. So the wait lasts as long as the phone's own
        // transaction (64 x T1, RFC 3261 17.1.2.2).
        arm_expiry(reg, REGISTER_DECISION_WAIT_S);
        // Spaces out the digest checks, with a random share so that devices that registered
        // together are not all checked together again. With a draw of 0 the count is 96, this
        // request takes one, the next 95 take the rest, and the one after them is checked again.
        reg.reauth_countdown = 96 + static_cast<int>(random_between(0, 64));
        reg.send_date = true;
        reg.auth_user = authorization_user(r);
        fresh = true;
    }
    r.authenticated = true;
    if (reg.reauth_countdown > 0)
        reg.reauth_countdown--;
    // Taken over only now, past the policy and the digest check, so a request that fails either
    // cannot move the record to another address.
    reg.address = r.remote_address;
    reg.transport = r.transport;

    str supported = joined_header_values(r, "Supported", "k");
    str proxy_require = joined_header_values(r, "Proxy-Require", "");
    str agent = get_header(r, "User-Agent");
    // A request without the header leaves the earlier agent in place, so its absence alone does
    // not make a refresh look changed.
    if (!string_is_empty(agent))
        reg.user_agent = agent;
    for (const str& token : split(supported, ',')) {
        str t = before_semicolon(token);
        if (string_is_empty(t))
            break;
        if (equals_nocase_cstr(t, "path"))
            reg.supports_path = true;
    }

    // A "*" has no contact to test, so the earlier verdict stays.
    if (!star)
        reg.behind_nat = nat_test(reg, r, contact);

    str contact_text, expires, instance;
    if (subscribe) {
        contact_text = route_text(r.record_route, contact);
        expires = string_is_empty(r.expires) ? str_from_cstr("3600") : r.expires;
    } else {
        // The lifetime of a contact comes from its own "expires" parameter, then from the Expires
        // header, then 3600. A SUBSCRIBE has no such parameter and starts with the header.
        contact_text = star ? str_from_cstr("*") : route_text(r.path, contact);
        expires = name_addr_get_parameter(contact, str_from_cstr("expires"));
        if (string_is_empty(expires))
            expires = string_is_empty(r.expires) ? str_from_cstr("3600") : r.expires;
        instance = name_addr_get_parameter(contact, str_from_cstr("+sip.instance"));
    }
    // Behind NAT the lifetime is replaced by the configured one, so that the refreshes keep the
    // binding open: 3600 with a setting of "120" becomes 120. A lifetime of 0 is a removal and
    // must stay 0, or the device would be registered again. TLS uses the TCP setting.
    if (reg.behind_nat && to_int(expires) != 0) {
        str nat = srv_read_registry(reg.transport == TRANSPORT_UDP ? SETTING_NAT_UDP : SETTING_NAT_TCP2);
        if (is_digits(nat))
            expires = nat;
    }

    // What the control side was last told. A slot added to the enum has to be filled here too, or
    // its changes go unnoticed and the request is answered as a plain refresh.
    str values[REG_VALUE_COUNT];
    values[REG_ADDRESS] = transport_address_key(r);
    values[REG_FROM] = print_name_addr(r.from);
    // Without its tag: the dispatch tags every REGISTER anew (the tag hashes
    // the CSeq), and a refresh must still compare equal.
    name_addr to_untagged = r.to;
    name_addr_set_tag(to_untagged, str());
    values[REG_TO] = print_name_addr(to_untagged);
    values[REG_CONTACT] = contact_text;
    values[REG_EVENT] = reg.event;
    values[REG_EVENT_PARAMS] = reg.event_params;
    values[REG_INSTANCE] = instance;
    values[REG_WEB_CONTACT] = web_contact;
    values[REG_USER_AGENT] = reg.user_agent;
    values[REG_SUPPORTED] = supported;
    values[REG_PROXY_REQUIRE] = proxy_require;

    bool same = true;
    for (int i = 0; i < REG_VALUE_COUNT && same; i++)
        same = equals(values[i], reg.last_values[i]);
    // A plain refresh has passed the digest check earlier, changes none of the values and asks for
    // a lifetime above 0. It is answered here with the lifetime granted last, and the control side
    // gets a short update. The rest, removals included, wait for a decision.
    if (!fresh && same && to_int(expires) > 0) {
        post_registration_update(r.call_id, r.cseq, expires, first_body(r),
                                 r.remote_address.address, r.remote_address.port,
                                 transport_name(r.transport));
        send_register_ok(reg, r, eventlist_required(r));
    } else {
        mutex_must_own(srv_run_mutex, "handle_register_request", 1);
        // Queued before the post, because register_response finds the request by its CSeq in this
        // queue and ignores a decision it cannot match.
        int count = enqueue(reg.registration_queue, r);
        if (count > registration_queue_limit && wants_log(LOG_SIP, 4, reg.domain)) {
            str line;
            str_format1(line, "%d registration messages pending", format_arg_int(count));
            log_line(LOG_SIP, 4, reg.domain, line);
        }
        post_full(reg, r, contact_text, expires, values);
    }
    // Kept even while the decision is pending. A refusal does not need to undo it, since the
    // record is then removed a second later.
    for (int i = 0; i < REG_VALUE_COUNT; i++)
        reg.last_values[i] = values[i];
    return true;
}

} // namespace

void handle_register_request(srv_registration& reg, sip_message& r)
{
    log_sip_rx(r, reg.domain, -1);
    // The CSeq of a request still waiting for the policy or the decision: a
    // copy the device sent again because the answer is slow, which the one
    // answer serves. Taken on its own it would be challenged with another
    // nonce, or granted the default lifetime as a refresh.
    for (const std::vector<sip_message>* queue : { &reg.security_queue, &reg.registration_queue })
        for (const sip_message& waiting : *queue)
            if (waiting.cseq == r.cseq && equals(waiting.method, r.method))
                return;
    // A running timer keeps its deadline. Otherwise a device could hold an unanswered record open
    // just by sending again. A new record gets 15 seconds, which later steps replace.
    if (!timer_is_armed(reg.expiry_timer))
        arm_expiry(reg, 15);
    str web_contact = web_contact_of(r);
    std::vector<name_addr> contacts = r.contact;
    bool handled = false;
    for (const name_addr& c : contacts) {
        if (is_star(c))
            continue;
        const sip_uri& uri = name_addr_uri_const(c);
        str scheme = to_lower(sip_uri_scheme(uri));
        if (!equals_cstr(scheme, "sip") && !equals_cstr(scheme, "sips"))
            continue;
        // Contacts that carry "expires=0" inside the URI are passed over. A zero in the parameters
        // after the URI is different: it reaches handle_contact and goes to the control side as a
        // removal.
        if (equals_cstr(sip_uri_get_parameter(uri, str_from_cstr("expires")), "0"))
            continue;
        handled = true;
        // False means that the request as a whole was queued or answered, so its other contacts
        // must not be handled as well.
        if (!handle_contact(reg, r, c, web_contact))
            return;
    }
    // Only a clearing request ("*", Expires 0) comes here without one.
    if (!handled)
        for (const name_addr& c : contacts)
            if (is_star(c)) {
                handle_contact(reg, r, c, web_contact);
                return;
            }
}

// Finishes the round that handle_contact began for this CSeq. False means that no such request
// waits any more, for instance because the full queue dropped it, and then the device gets no
// answer from here.
bool register_response(srv_registration& reg, uint32_t cseq, int code, const str& reason,
                       int expires)
{
    mutex_must_own(srv_run_mutex, "register_response", 1);
    auto it = std::find_if(reg.registration_queue.begin(), reg.registration_queue.end(),
                           [&](const sip_message& m) { return m.cseq == cseq; });
    if (it == reg.registration_queue.end()) {
        if (wants_log(LOG_SIP, 4, reg.domain)) {
            str line;
            str_format1(line, "RegisterResponse %d not found", format_arg_unsigned(cseq));
            log_line(LOG_SIP, 4, reg.domain, line);
        }
        return false;
    }
    // A copy, since the erase below destroys the element and the answer is still built from it.
    sip_message request = *it;
    reg.registration_queue.erase(it);
    // A queue's room for a whole message stays with every registration
    // otherwise, long after its one decision.
    if (reg.registration_queue.empty())
        std::vector<sip_message>().swap(reg.registration_queue);
    // A refusal goes out with the code and reason it came with, and the record lives one more
    // second. Only 404 and 480 tell the device when to try again.
    if (code > 299) {
        sip_message r;
        make_response(r, code, reason, request);
        if (code == 404 || code == 480)
            add_header(r, str_from_cstr("Retry-After"), retry_after());
        r.domain = reg.domain;
        send_packet(r);
        arm_expiry(reg, 1);
    } else {
        // Must be set before send_register_ok, which takes both the timer and the announced
        // lifetime from it. Later refreshes reuse the same value.
        reg.expires = expires;
        send_register_ok(reg, request, eventlist_required(request));
    }
    return true;
}

// The words in braces hold the places of host, port and transport, which are not chosen here.
name_addr placeholder_contact()
{
    sip_uri uri;
    sip_uri_from_parts(uri, str_from_cstr("sip"), str(), str_from_cstr("{x-pre-adr}"),
                       str_from_cstr("{x-pre-port}"));
    sip_uri_set_parameter(uri, str_from_cstr("transport"), str_from_cstr("{x-pre-trans}"));
    name_addr na;
    name_addr_from_uri(na, uri);
    return na;
}

void send_register_ok(srv_registration& reg, const sip_message& request, const str& require)
{
    // The record outlives the granted time by 15 seconds, so a refresh that comes a little late
    // still finds it. A grant of 0 gets no such margin and the timer is due at once.
    arm_expiry(reg, reg.expires == 0 ? 0 : reg.expires + 15);
    // Has to come before refile, because the kind under which the index files the record depends
    // on it. From here on the record no longer counts against the limit of its address.
    reg.confirmed = true;
    srv_registration_addresses.refile(reg);
    uncount(reg);
    // Shifted by a few seconds so that devices with the same grant do not refresh in step. For 600
    // a remainder of 0 announces 598 and one of 4 announces 602, while the timer stands at 615 and
    // covers both.
    int announced = reg.expires == 0
                        ? 0
                        : reg.expires + static_cast<int>(random_number() % 5) - 2;
    sip_message r;
    make_response(r, 200, str_from_cstr("Ok"), request);
    if (!string_is_empty(reg.event)) {
        add_header(r, str_from_cstr("Expires"), str_from_int(announced));
        r.record_route = request.record_route;
        r.contact.clear();
        r.contact.push_back(placeholder_contact());
    } else if (reg.expires > 0) {
        // The contacts go back without their own parameters and with the announced lifetime on
        // each, which is where a device reads its grant. A removal skips this branch.
        r.path = request.path;
        r.contact = request.contact;
        for (name_addr& c : r.contact) {
            name_addr_clear_params(c);
            name_addr_set_parameter(c, str_from_cstr("expires"), str_from_int(announced));
        }
    }
    if (reg.supports_path)
        add_header(r, str_from_cstr("Supported"), str_from_cstr("path"));
    // The date goes out once after each passed digest check and not with every refresh.
    if (reg.send_date) {
        add_header(r, str_from_cstr("Date"),
                   format_http_date(static_cast<int64_t>(time_now() / 1000)));
        reg.send_date = false;
    }
    add_header(r, str_from_cstr("Server"), user_agent_string());
    if (!string_is_empty(require))
        add_header(r, str_from_cstr("Require"), require);
    r.connection = reg.connection;
    r.domain = reg.domain;
    send_packet(r);
}

// The result goes into the Require header of the 200. Only a subscription to "dialog" from a
// device that lists "eventlist" as supported gets it. Parameters are cut first, so "Dialog;sla"
// counts as "dialog".
str eventlist_required(const sip_message& r)
{
    if (!equals_cstr(to_lower(before_semicolon(get_header(r, "Event", "o"))), "dialog"))
        return str();
    for (const str& value : get_headers(r, str_from_cstr("Supported"), str_from_cstr("k"), true, ','))
        if (equals_nocase_cstr(before_semicolon(value), "eventlist"))
            return str_from_cstr("eventlist");
    return str();
}

// Puts repeated headers and lists into one text, so "a" and "b" in two headers compare equal to
// "a,b" in one. handle_contact relies on that when it looks for changes.
str joined_header_values(const sip_message& r, const char* name, const char* compact)
{
    std::vector<str> values = get_headers(r, str_from_cstr(name), str_from_cstr(compact), false, ',');
    str out;
    for (size_t i = 0; i < values.size(); i++) {
        if (i > 0)
            append_char(out, ',');
        append(out, values[i]);
    }
    return out;
}

// Whole values are compared without regard to case, so "dialog" does not match "dialog-info".
bool header_has_token(const sip_message& r, const str& token)
{
    for (const str& value : get_headers(r, str_from_cstr("Allow-Events"), str_from_cstr("u"), true, ','))
        if (equals_nocase(trim(value, blanks), token))
            return true;
    return false;
}

// Unlike send_register_ok this confirms nothing, grants nothing and leaves the timer alone.
void answer_with_ok(srv_registration& reg, const sip_message& request)
{
    answer(reg, request, 200, "Ok", false);
}

// Serves the expiry timer as well as direct calls. An unknown Call-ID is only logged, so a second
// removal does no harm. What needs the record, such as its tag, address and count, is used before
// the record is erased at the end.
void remove_registration(const str& call_id)
{
    auto found = srv_registrations.find(call_id);
    if (found == srv_registrations.end()) {
        if (log_enabled(LOG_SIP, 4)) {
            str line;
            str_format1(line, "Cannot find registration %s", format_arg_string(call_id));
            log_add_message_global(LOG_SIP, 4, 0, line, empty_str);
        }
        return;
    }
    srv_registration& reg = found->second;
    // The Call-ID is registered both without a tag and with the tag given to the device, so both
    // forms are withdrawn.
    unregister_call_id(call_id, str());
    unregister_call_id(call_id, name_addr_tag(reg.to_identity));
    post_registration_event(call_id);
    str key = registration_address_key(reg.transport, reg.address);
    srv_registration_addresses.erase(key, call_id);
    uncount(reg);
    // A copy of the key: erasing the record destroys the timer's own strings.
    str id = call_id;
    srv_registrations.erase(id);
}

str registration_of_sender(const sip_message& r)
{
    str key = transport_address_key(r);
    str user = sip_uri_user(name_addr_uri_const(r.from));
    // The REGISTERs of that user from that address, confirmed or not: the
    // last Call-ID of the two ranges, and whether there are two or more.
    str result;
    int matches = 0;
    // Subscriptions are left out, as they are filed under other kinds.
    for (int kind : { SENDER_REGISTER, SENDER_REGISTER_CONFIRMED }) {
        auto range = srv_registration_addresses.sender_range(key, user, kind);
        if (range.first == range.second)
            continue;
        // Tells one from several without walking the range: a single entry adds 1 and a longer
        // range adds 2. One unconfirmed and one confirmed record make 2, which is as ambiguous as
        // two of a kind.
        matches += std::next(range.first) == range.second ? 1 : 2;
        const str& last = std::prev(range.second)->call_id;
        if (string_is_empty(result) || result < last)
            result = last;
    }
    if (matches > 1 && log_enabled(LOG_SIP, 5))
        log_add_message_global(LOG_SIP, 5, 0,
                               str_from_cstr("Cannot determine from what registration the request was sent"),
                               empty_str);
    // Ambiguity is only logged and the last Call-ID is still returned. An empty string means that
    // no REGISTER of that user is known at that address.
    return result;
}

int registration_count() { return static_cast<int>(srv_registrations.size()); }
int registration_address_count() { return static_cast<int>(srv_registration_addresses.size()); }

// One line per registration with the sizes of its route set, nonces and two queues, such as
// "r=2/n=1/sp=0/rp=0". It takes the run mutex itself.
str reg_ins_info()
{
    trace_lock lock(srv_run_mutex, "reg_ins_info", 1);
    str out;
    for (const auto& [id, reg] : srv_registrations) {
        str line;
        str_format4(line, "\r\nr=%d/n=%d/sp=%d/rp=%d",
                    format_arg_int(static_cast<int>(reg.route_set.size())),
                    format_arg_int(static_cast<int>(reg.nonces.set.size())),
                    format_arg_int(static_cast<int>(reg.security_queue.size())),
                    format_arg_int(static_cast<int>(reg.registration_queue.size())));
        append(out, line);
    }
    return out;
}

str registration_user(const srv_registration& reg) { return sip_uri_user(name_addr_uri_const(reg.aor)); }

int registration_kind(const srv_registration& reg)
{
    return (string_is_empty(reg.event) ? SENDER_REGISTER : SENDER_SUBSCRIBE) |
           (reg.confirmed ? SENDER_REGISTER_CONFIRMED : SENDER_REGISTER);
}

// --- the address index ---

str registration_address_key(int transport, const socket_address& address)
{
    struct last_key {
        int transport = -1;
        int port = -1;
        str address;
        str key;
    };
    // Remembers the last key of each thread, so that repeated requests from one device do not
    // format the address again. Being thread-local it needs no lock. Transport, port and address
    // must all match, because each of them is part of what is formatted.
    static thread_local last_key last;
    if (last.transport != transport || last.port != address.port ||
        !equals(last.address, address.address)) {
        last.key = format_transport_address(transport, address);
        last.transport = transport;
        last.port = address.port;
        last.address = address.address;
    }
    return last.key;
}

namespace {

constexpr uint64_t FNV_OFFSET = 1469598103934665603ULL;
constexpr uint64_t FNV_PRIME = 1099511628211ULL;

uint64_t fnv_add(uint64_t h, const str& s)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(str_peek(s));
    for (int i = 0, n = string_length(s); i < n; i++)
        h = (h ^ b[i]) * FNV_PRIME;
    return h;
}

// Both strings, the first one's length between them.
uint64_t fnv_pair(const str& a, const str& b)
{
    uint64_t h = fnv_add(FNV_OFFSET, a);
    // Without the length, ("ab", "c") and ("a", "bc") would feed the same bytes and collide each
    // time. Here 2 is mixed in for the first pair and 1 for the second.
    h = (h ^ static_cast<uint64_t>(string_length(a))) * FNV_PRIME;
    return fnv_add(h, b);
}

registration_address_index::sender_group group_of(const registration_sender& s)
{
    return { s.key, s.user, s.kind };
}

} // namespace

size_t registration_text_hash(const str& s) { return static_cast<size_t>(fnv_add(FNV_OFFSET, s)); }

size_t registration_address_index::pair_hash::operator()(const std::pair<str, str>& p) const
{
    return static_cast<size_t>(fnv_pair(p.first, p.second));
}

size_t registration_address_index::group_hash::operator()(const sender_group& g) const
{
    return static_cast<size_t>((fnv_pair(g.key, g.user) ^ static_cast<uint64_t>(g.kind)) * FNV_PRIME);
}

// Compares bytes over the common length and then puts the shorter string first, so "ab" comes
// before "abc" and "abc" before "b". Only the sign of the result has a meaning.
int registration_order(const str& a, const str& b)
{
    int la = string_length(a), lb = string_length(b);
    int n = la < lb ? la : lb;
    if (n > 0)
        if (int c = memcmp(str_peek_nonempty(a), str_peek_nonempty(b), static_cast<size_t>(n)))
            return c;
    return la < lb ? -1 : la > lb ? 1 : 0;
}

void registration_address_index::add_entry(const str& key, const str& call_id)
{
    // The count grows only when the pair is new, so adding a pair twice leaves it right. size()
    // depends on it, as the entries are spread over one set per address key.
    if (entries[key].emplace(key, call_id).second)
        entry_count++;
}

void registration_address_index::file_sender(const registration_sender& s)
{
    senders[group_of(s)].insert(s);
}

// Needs the sender exactly as it was filed, because both the group and the place in it come from
// its fields. Empty groups are dropped, so the table holds no leftovers of users who are gone.
void registration_address_index::unfile_sender(const registration_sender& s)
{
    auto group = senders.find(group_of(s));
    if (group == senders.end())
        return;
    group->second.erase(s);
    if (group->second.empty())
        senders.erase(group);
}

bool registration_address_index::contains(const str& key, const str& call_id) const
{
    auto it = entries.find(key);
    return it != entries.end() && it->second.count(std::make_pair(key, call_id)) != 0;
}

size_t registration_address_index::count(const str& key) const
{
    auto it = entries.find(key);
    return it == entries.end() ? 0 : it->second.size();
}

std::pair<registration_address_index::iterator, registration_address_index::iterator>
registration_address_index::equal_range(const str& key) const
{
    // Both iterators have to come from the same set for a caller to compare them, so an unknown
    // key gets the end of an empty set twice.
    static const set_type none;
    auto it = entries.find(key);
    if (it == entries.end())
        return { none.end(), none.end() };
    return { it->second.begin(), it->second.end() };
}

// For callers that know only the Call-ID. If the registration exists the other overload files it
// by sender too. If not, only the address entry is made, and a filing left over from an earlier
// registration is withdrawn.
void registration_address_index::emplace(const str& key, const str& call_id)
{
    auto reg = srv_registrations.find(call_id);
    if (reg != srv_registrations.end()) {
        emplace(key, reg->second);
        return;
    }
    auto pair = std::make_pair(key, call_id);
    add_entry(key, call_id);
    // Filed by sender only while its registration exists.
    auto was = filed.find(pair);
    if (was != filed.end()) {
        unfile_sender(was->second);
        filed.erase(was);
    }
}

void registration_address_index::emplace(const str& key, const srv_registration& reg)
{
    const str& call_id = reg.call_id;
    auto pair = std::make_pair(key, call_id);
    auto was = filed.find(pair);
    // A filed pair is among the entries already (erase and clear drop both).
    if (was == filed.end())
        add_entry(key, call_id);
    registration_sender s;
    s.key = key;
    s.user = registration_user(reg);
    s.kind = registration_kind(reg);
    s.call_id = call_id;
    if (was != filed.end()) {
        if (equals(was->second.user, s.user) && was->second.kind == s.kind)
            return;
        // The old filing has to be withdrawn before the stored copy is overwritten, as that copy
        // is the only record of the group it is in.
        unfile_sender(was->second);
        was->second = s;
    } else {
        filed.emplace(pair, s);
    }
    file_sender(s);
}

void registration_address_index::refile(const srv_registration& reg)
{
    // Every REGISTER and SUBSCRIBE refiles its registration: one search
    // when the filing is current, as it mostly is.
    str key = registration_address_key(reg.transport, reg.address);
    auto was = filed.find(std::make_pair(key, reg.call_id));
    if (was != filed.end()) {
        if (equals(was->second.user, registration_user(reg)) &&
            was->second.kind == registration_kind(reg))
            return;
    } else if (!contains(key, reg.call_id)) {
        // Only pairs already in the index are brought up to date. Adding a new address is left to
        // emplace.
        return;
    }
    emplace(key, reg);
}

std::pair<registration_address_index::sender_set::const_iterator,
          registration_address_index::sender_set::const_iterator>
registration_address_index::sender_range(const str& key, const str& user, int kind) const
{
    static const sender_set none;
    auto group = senders.find(sender_group{ key, user, kind });
    if (group == senders.end())
        return { none.end(), none.end() };
    return { group->second.begin(), group->second.end() };
}

void registration_address_index::erase(const str& key, const str& call_id)
{
    auto pair = std::make_pair(key, call_id);
    auto at = entries.find(key);
    // The count goes down only if the pair was there, so erasing an unknown pair changes nothing.
    // The sender filing is looked up separately, since an entry may exist without one.
    if (at != entries.end() && at->second.erase(pair) != 0) {
        entry_count--;
        if (at->second.empty())
            entries.erase(at);
    }
    auto was = filed.find(pair);
    if (was != filed.end()) {
        unfile_sender(was->second);
        filed.erase(was);
    }
}

void registration_address_index::clear()
{
    entries.clear();
    entry_count = 0;
    senders.clear();
    filed.clear();
}

// Returns null once the address has too many unconfirmed registrations. This is tested before the
// record is made, so a dropped request leaves nothing behind. The Call-ID must not be registered
// yet: a repeat would reuse the record and count it a second time, while uncount gives back only
// one.
srv_registration* add_registration(const sip_message& r)
{
    str key = transport_address_key(r);
    auto count = unconfirmed_counts.find(key);
    if (count != unconfirmed_counts.end() && count->second >= unconfirmed_registration_limit) {
        if (log_enabled(LOG_SIP, 4)) {
            str line;
            str_format1(line, "Too many unconfirmed registrations from %s, dropping the request",
                        format_arg_string(key));
            log_add_message_global(LOG_SIP, 4, 0, line, empty_str);
        }
        return nullptr;
    }
    srv_registration& reg = srv_registrations[r.call_id];
    reg.call_id = r.call_id;
    reg.transport = r.transport;
    reg.address = r.remote_address;
    reg.unconfirmed_key = key;
    unconfirmed_counts[key]++;
    // Comes last, because the index reads the Call-ID from the record.
    srv_registration_addresses.emplace(key, reg);
    return &reg;
}

// The records go without remove_registration, so no event is posted for them. The counts must go
// too, or their addresses would stay charged for records that no longer exist.
void clear_srv_registrations()
{
    srv_registrations.clear();
    srv_registration_addresses.clear();
    unconfirmed_counts.clear();
}

// --- the receive path's view ---

std::vector<str> registrations_at_address(const str& key)
{
    std::vector<str> out;
    auto range = srv_registration_addresses.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
        out.push_back(it->second);
    return out;
}

// Returns -1 for an unknown Call-ID.
int srv_registration_domain(const str& call_id)
{
    auto it = srv_registrations.find(call_id);
    return it == srv_registrations.end() ? -1 : it->second.domain;
}
