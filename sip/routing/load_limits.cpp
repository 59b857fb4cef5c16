/*
 * Decides whether a new call is refused, by how many INVITEs came in during the last second and by
 * the CPU load, and keeps profile subscriptions until they time out. The rate check works on a
 * ring of arrival times that a reset empties. A subscription is stored under its MAC and, the
 * first time, left unanswered; sending its NOTIFY first releases the held 200, and later
 * subscriptions under that MAC are answered at once while the entry lives. A timer removes the
 * entry. Times are in nanoseconds from the clock of the timer queue.
 */
#include "sip/routing/load_limits.h"

#include "core/format.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "media/port/call_port_table.h"
#include "media/srv/srv_messages.h"
#include "media/srv/srv_settings.h"
#include "runtime/log.h"
#include "runtime/server_loops.h"
#include "sip/message/send_form.h"
#include "sip/transport/send_packet.h"

// --- the INVITE window ---

namespace {

uint64_t invite_times[256];
// The ring's next free slot; invite_tail is the oldest time still counted. Equal indexes mean an
// empty ring, so it must never fill up completely.
int invite_head = 0;
int invite_tail = 0;
int64_t refusal_logged_ns[REFUSAL_COUNT];
bool refusal_logged[REFUSAL_COUNT];

} // namespace

void invite_rate_reset()
{
    // The logged times can keep their old values, since they are read only when the matching flag
    // is set.
    invite_head = invite_tail = 0;
    for (uint64_t& t : invite_times)
        t = 0;
    for (bool& b : refusal_logged)
        b = false;
}

// Allows one log line per reason each second. A true result also starts the next second, so ask
// only when the line will really be written.
bool refusal_log_due(call_refusal reason)
{
    int64_t now = srv_timer_queue.clock();
    if (refusal_logged[reason] && now - refusal_logged_ns[reason] < 1000000000)
        return false;
    refusal_logged[reason] = true;
    refusal_logged_ns[reason] = now;
    return true;
}

// Sliding window of one second. A refused INVITE is not stored, so a flood of them doesn't prolong
// the refusal.
bool invite_rate_exceeded()
{
    int limit = to_int(srv_read_registry(SETTING_MAX_UDP_INVITE));
    if (limit == 0)
        return false;
    uint64_t now = static_cast<uint64_t>(srv_timer_queue.clock());
    // Ages are rounded to the nearest millisecond, so a time leaves the window at 999.5 ms.
    while (invite_tail != invite_head &&
           (now - invite_times[invite_tail] + 500000) / 1000000 >= 1000)
        invite_tail = (invite_tail + 1) & 255;
    // The difference goes negative once head has wrapped: head 3 and tail 250 give -247, and
    // adding 256 makes 9.
    int n = invite_head - invite_tail;
    if (n < 0)
        n += 256;
    // n leaves out the INVITE being checked. The fixed bound keeps head from catching up with
    // tail, which would make a full ring look empty; it also caps any larger setting.
    if (n > 253 || n > limit)
        return true;
    invite_times[invite_head] = now;
    invite_head = (invite_head + 1) & 255;
    return false;
}

// --- the CPU limit ---

int (*cpu_load_percent)() = media_load_percent;

bool check_cpu_limit(const str& from, const str& to)
{
    str setting = srv_read_registry(SETTING_PERFORMANCE_LIMIT);
    if (string_is_empty(setting))
        return false;
    int limit = to_int(setting);
    int load = cpu_load_percent();
    // A limit outside 1 to 99 turns the check off, and a load equal to the limit still passes.
    if (limit < 1 || limit > 99 || load <= limit)
        return false;
    if (log_enabled(LOG_GENERAL, 2)) {
        str line;
        str_format2(line, "CPU usage %d exceeded limit %d, rejecting incoming call",
                    format_arg_int(load), format_arg_int(limit));
        log_add_message_global(LOG_GENERAL, 2, 0, line, empty_str);
    }
    str body;
    str_format5(body,
                "CPU meter shows %d, which is over the threshold of %d. Therefore, a new call "
                "from %s to %s has been rejected. There are currently %d call legs on the "
                "system.",
                format_arg_int(load), format_arg_int(limit), format_arg_string(from),
                format_arg_string(to), format_arg_int(call_port_map_size()));
    post_admin_email(0, str_from_cstr(setting_names[SETTING_EMAIL_CPU_LIMIT]),
                     str_from_cstr("CPU Limit"), body, str());
    return true;
}

// --- profile subscriptions ---

std::map<str, profile_subscription> profile_subscriptions;

namespace {

void our_contact(sip_uri& uri)
{
    sip_uri_from_text(uri, str_from_cstr("sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}"));
}

// Out of any call port and never retransmitted.
void post_udp(sip_message& m, const sip_message& request, const socket_address& destination,
              const str& method)
{
    str form = print_sip_message(m, str_from_cstr("udp"));
    post_sip_send(1024, 0, 0, request.connection, destination, form, method, false);
}

void answer_ok(profile_subscription& s)
{
    // Needs s.contact to be set, and goes back to where the subscription came from.
    sip_message ok;
    make_response(ok, 200, str_from_cstr("Ok"), s.request);
    name_addr contact;
    name_addr_from_uri(contact, s.contact);
    ok.contact.push_back(contact);
    post_udp(ok, s.request, s.request.remote_address, s.request.cseq_method);
}

} // namespace

void store_profile_subscription(const str& mac, const sip_message& request, const str& event)
{
    profile_subscription& s = profile_subscriptions[mac];
    s.request = request;
    callback(s.timer, srv_timer_queue, ms_to_ns(30000),
             callback_argument_str(profile_subscription_expired, mac));
    s.event = event;
    our_contact(s.contact);
    // Held back until the first NOTIFY is sent for this MAC. The answered flag survives a repeated
    // subscription, which then gets its 200 right away.
    s.pending = !s.answered;
    if (s.answered)
        answer_ok(s);
}

void send_subscription_timeout(const str& mac, const str& url, bool to_contact)
{
    auto it = profile_subscriptions.find(mac);
    if (it == profile_subscriptions.end())
        return;
    profile_subscription& s = it->second;
    s.answered = true;
    // The held 200 goes out before the NOTIFY, and also when there is no Contact to notify.
    if (s.pending) {
        s.pending = false;
        answer_ok(s);
    }
    if (s.request.contact.empty())
        return;
    sip_message notify;
    make_request(notify, str_from_cstr("NOTIFY"), s.request.to, s.request.from, s.request.call_id,
                 str());
    notify.cseq = 1;
    name_addr contact;
    name_addr_from_uri(contact, s.contact);
    notify.contact.push_back(contact);
    add_header(notify, str_from_cstr("Subscription-State"),
               str_from_cstr("terminated;reason=timeout"));
    add_header(notify, str_from_cstr("Event"), s.event);
    const sip_uri& target = name_addr_uri_const(s.request.contact.front());
    sip_uri_assign(notify.request_uri, target);
    body_part part;
    body_part_from_text(part, url, str_from_cstr("application/url"));
    notify.body_parts.push_back(part);
    str via;
    str_format3(via, "SIP/2.0/UDP %s:%s;branch=%s", format_arg_string(str_from_cstr("{x-pre-adr}")),
                format_arg_string(str_from_cstr("{x-pre-port}")),
                format_arg_string(make_branch(notify)));
    add_via(notify, via);
    socket_address destination = s.request.remote_address;
    // Sends to the Contact, whose host is parsed as an IP address, with 5060 when it names no
    // port. Otherwise the NOTIFY goes to the subscription's source address.
    if (to_contact) {
        destination.address = parse_ip_address(sip_uri_host_lower(target));
        str port = sip_uri_port(target);
        destination.port = string_is_empty(port) ? 5060 : to_int(port);
    }
    post_udp(notify, s.request, destination, str_from_cstr("NOTIFY"));
}

void profile_subscription_expired(const str& mac) { profile_subscriptions.erase(mac); }

// --- comparisons ---

bool address_differs(const socket_address& a, const socket_address& b)
{
    return a.port != b.port || !equals(a.address, b.address);
}

// Finds a parameter after the first semicolon, ignoring the case of its name. From "active;
// expires=60", "Expires" gives "60". An absent parameter and one without a value both give an
// empty string.
str header_parameter(const str& value, const str& name)
{
    int semicolon = find_char(value, ';');
    if (semicolon < 0)
        return str();
    for (const str& item : split(substr_from(value, semicolon + 1), ';')) {
        int eq = find_char(item, '=');
        str key = trim(eq < 0 ? item : str_left(item, eq), str_from_cstr(" \t"));
        if (equals_nocase(key, name))
            return eq < 0 ? str() : trim(substr_from(item, eq + 1), str_from_cstr(" \t"));
    }
    return str();
}
