// The persistent mail queue and the connections that deliver it.
#include "features/email/mail_queue.h"

#include "calls/messaging/packet_commands.h"
#include "calls/messaging/server_messages.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/setting_names.h"
#include "features/email/email_log.h"
#include "features/email/smtp_dialogue.h"
#include "formats/json_value.h"
#include "runtime/control_loop.h"
#include "runtime/log.h"
#include "runtime/pollset.h"
#include "runtime/process_counters.h"
#include "runtime/resource_usage.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

constexpr int64_t SECOND_NS = 1000000000;
// Reply, connect and DNS time-out, and the delay before a retry.
constexpr int64_t SMTP_WAIT_NS = 60 * SECOND_NS;
// Ten attempts, then the mail is given up.
constexpr uint32_t LAST_ATTEMPT = 9;

const str& tag_prefix()
{
    static const str text = str_from_cstr("email ");
    return text;
}

void arm_timer(smtp_connection& c)
{
    callback(c.timer, ctrl_timer_queue, SMTP_WAIT_NS, callback_argument_str(smtp_timeout, c.name));
}

str first_to(const email_message& m)
{
    return envelope_lookup(m, "to");
}

void log_name_text(int level, const smtp_connection& c, const char* format, const str& text)
{
    int domain = static_cast<int>(c.mail.domain);
    if (!email_log_wanted(level, domain))
        return;
    str line;
    str_format2(line, format, format_arg_string(c.name), format_arg_string(text));
    email_log(level, domain, line, empty_str);
}

void log_name(int level, const smtp_connection& c, const char* format)
{
    int domain = static_cast<int>(c.mail.domain);
    if (!email_log_wanted(level, domain))
        return;
    str line;
    str_format1(line, format, format_arg_string(c.name));
    email_log(level, domain, line, empty_str);
}

void append_json_string(str& out, const str& text)
{
    append_char(out, '"');
    append(out, json_escape(text));
    append_char(out, '"');
}

str json_string_array(const std::vector<str>& items)
{
    str out = str_from_cstr("[");
    for (size_t i = 0; i < items.size(); i++) {
        if (i > 0)
            append_char(out, ',');
        append_json_string(out, items[i]);
    }
    append_char(out, ']');
    return out;
}

str json_pair_array(const std::vector<str_pair>& items)
{
    str out = str_from_cstr("[");
    for (size_t i = 0; i < items.size(); i++) {
        if (i > 0)
            append_char(out, ',');
        append_char(out, '[');
        append_json_string(out, items[i].first);
        append_char(out, ',');
        append_json_string(out, items[i].second);
        append_char(out, ']');
    }
    append_char(out, ']');
    return out;
}

void read_pairs(const str& text, std::vector<str_pair>& out)
{
    json_value v;
    json_parse(v, text);
    if (v.kind != JSON_ARRAY)
        return;
    for (uint32_t i = 0; i < json_array_size(v); i++) {
        const json_value& item = json_array_at(v, i);
        if (item.kind != JSON_ARRAY)
            continue;
        str_pair p;
        p.first = json_string(json_array_at(item, 0));
        p.second = json_string(json_array_at(item, 1));
        out.push_back(p);
    }
}

// An envelope address goes into a command as it is: a byte outside the
// printable ASCII range (CR, LF above all) would let a stored row write
// commands of its own.
bool command_safe(const str& text)
{
    const char* p = str_peek(text);
    for (int i = 0; i < string_length(text); i++) {
        uint8_t b = static_cast<uint8_t>(p[i]);
        if (b < 0x20 || b > 0x7E)
            return false;
    }
    return true;
}

bool envelope_safe(const email_message& m)
{
    for (const str_pair& p : m.envelope)
        if (!command_safe(p.second))
            return false;
    return true;
}

// Host and port of a server text: "host", "host:port", "[v6]:port";
// literal is set for a dotted quad or a bracketed host.
void split_server(const str& name, str& host, int& port, bool& literal)
{
    literal = false;
    int open = find_char(name, '[');
    int close = find_char(name, ']');
    str port_text;
    if (open >= 0 && close > open) {
        host = substr(name, open + 1, close - open - 1);
        literal = true;
        int colon = find_char(substr_from(name, close), ':');
        if (colon >= 0)
            port_text = substr_from(name, close + colon + 1);
    } else {
        int colon = find_char(name, ':');
        host = colon >= 0 ? str_left(name, colon) : name;
        if (colon >= 0)
            port_text = substr_from(name, colon + 1);
    }
    host = trim(host, blank_chars);
    port = to_int(trim(port_text, blank_chars));
    if (is_dotted_quad(host))
        literal = true;
}

void destroy_and_erase(std::map<str, smtp_connection>::iterator it)
{
    smtp_connection_destroy(it->second);
    smtp_connections().erase(it);
}

} // namespace

// --- the map ----------------------------------------------------------------------

std::map<str, smtp_connection>& smtp_connections()
{
    static std::map<str, smtp_connection> map;
    return map;
}

smtp_connection* find_smtp_connection(const str& name)
{
    auto it = smtp_connections().find(name);
    return it == smtp_connections().end() ? nullptr : &it->second;
}

smtp_connection& smtp_connection_for(const str& server)
{
    auto it = smtp_connections().find(server);
    if (it != smtp_connections().end())
        return it->second;
    smtp_connection& c = smtp_connections()[server];
    smtp_connection_init(c);
    c.name = server;
    return c;
}

void smtp_connections_clear()
{
    std::map<str, smtp_connection>& map = smtp_connections();
    while (!map.empty())
        destroy_and_erase(map.begin());
}

// --- the stored rows ------------------------------------------------------------------

void store_email(const email_message& m, const str& server)
{
    int row = paged_create_row(emails, false);
    paged_set(emails, row, emails_adr.name, server, false);
    paged_set(emails, row, emails_body.name, m.body, false);
    paged_set(emails, row, emails_retry.name, str_from_unsigned(m.attempts), false);
    paged_set(emails, row, emails_domain.name, str_from_unsigned(m.domain), false);
    paged_set(emails, row, emails_to.name, json_string_array(m.to), false);
    paged_set(emails, row, emails_addresses.name, json_pair_array(m.envelope), false);
    paged_set(emails, row, emails_header.name, json_pair_array(m.headers), false);
    paged_write_row(emails, row);
}

void load_next_email(email_message& m, const str& server)
{
    for (;;) {
        email_message_clear(m);
        int row = paged_find_row(emails, emails_adr.name, server);
        if (row == 0)
            return;
        m.id = static_cast<uint32_t>(row);
        m.body = paged_get(emails, row, emails_body.name);
        m.attempts = to_unsigned(paged_get(emails, row, emails_retry.name));
        m.domain = to_unsigned(paged_get(emails, row, emails_domain.name));
        json_value to;
        json_parse(to, paged_get(emails, row, emails_to.name));
        if (to.kind == JSON_ARRAY)
            for (uint32_t i = 0; i < json_array_size(to); i++)
                m.to.push_back(json_string(json_array_at(to, i)));
        read_pairs(paged_get(emails, row, emails_addresses.name), m.envelope);
        read_pairs(paged_get(emails, row, emails_header.name), m.headers);
        if (m.to.empty() || string_is_empty(m.body)) {
            paged_delete_row(emails, row);
            continue;
        }
        if (!envelope_safe(m)) {
            if (email_log_wanted(3, static_cast<int>(m.domain))) {
                str line;
                str_format1(line, "Dropping stored email %d: an envelope address holds a line break",
                            format_arg_int(row));
                email_log(3, static_cast<int>(m.domain), line, empty_str);
            }
            paged_delete_row(emails, row);
            continue;
        }
        return;
    }
}

int pending_mail_count(const smtp_connection& c)
{
    return paged_count(emails, emails_adr.name, c.name);
}

str envelope_lookup(const email_message& m, const char* kind)
{
    for (const str_pair& p : m.envelope)
        if (equals_cstr(to_lower(p.first), kind))
            return p.second;
    return str();
}

// --- delivery -------------------------------------------------------------------------

void schedule_email(smtp_connection& c, const email_message& m)
{
    email_message copy;
    email_message_copy(copy, m);
    mail_header_list kept;
    for (const str_pair& h : copy.headers)
        if (string_char_at(h.first, 0) != '-' && !equals_cstr(h.first, "sms"))
            kept.push_back(h);
    copy.headers.swap(kept);
    store_email(copy, c.name);
    int domain = static_cast<int>(copy.domain);
    bool idle = c.state == SMTP_IDLE;
    if (email_log_wanted(7, domain)) {
        str line;
        str_format2(line, idle ? "%s: Scheduling email to %s" : "%s: Adding email to %s",
                    format_arg_string(c.name), format_arg_string(first_to(copy)));
        email_log(7, domain, line, empty_str);
    }
    if (idle)
        start_email_delivery(c);
}

void load_smtp_credentials(smtp_connection& c, int domain)
{
    c.user = ctrl_read_registry(SETTING_EMAIL_USER);
    c.password = ctrl_read_registry(SETTING_EMAIL_PASS);
    c.tls_mode = ctrl_read_registry(SETTING_SMTP_STARTTLS);
    if (domain == 0 || equals_cstr(ctrl_read_registry(SETTING_EMAIL_GLOBAL), "true"))
        return;
    str user = get(domains, domain, domains_email_user);
    if (string_is_empty(user))
        return;
    c.user = user;
    c.password = get(domains, domain, domains_email_pass);
    c.tls_mode = get(domains, domain, domains_email_starttls);
}

void start_email_delivery(smtp_connection& c)
{
    load_next_email(c.mail, c.name);
    if (string_is_empty(c.mail.body))
        return;
    log_name_text(7, c, "%s: Start sending to %s", first_to(c.mail));
    load_smtp_credentials(c, static_cast<int>(c.mail.domain));
    c.delivered = false;
    c.envelope_sent = 0;
    arm_timer(c);
    str host;
    int port = 0;
    bool literal = false;
    split_server(c.name, host, port, literal);
    c.tls_active = equals_cstr(c.tls_mode, "tls");
    c.port = port != 0 ? port : (c.tls_active ? 465 : 25);
    if (!literal) {
        c.state = SMTP_DNS;
        post_dns_request(host, str_from_cstr("a"), tag_prefix() + c.name);
        return;
    }
    c.address = host;
    smtp_connect(c);
}

void smtp_dns_result(smtp_connection& c, const str& record_type, const str& host,
                     const str& address)
{
    if (email_log_wanted(7, static_cast<int>(c.mail.domain))) {
        str line;
        str_format3(line, "%s: DNS %s returned %s", format_arg_string(c.name),
                    format_arg_string(to_upper(record_type)), format_arg_string(address));
        email_log(7, static_cast<int>(c.mail.domain), line, empty_str);
    }
    if (c.state != SMTP_DNS)
        return;
    bool a = equals_cstr(record_type, "a");
    bool aaaa = equals_cstr(record_type, "aaaa");
    if (string_is_empty(address)) {
        if (a) {
            post_dns_request(host, str_from_cstr("aaaa"), tag_prefix() + c.name);
        } else if (aaaa) {
            log_name(7, c, "%s: Could not locate server");
            email_retry(c);
            smtp_release(c);
        }
        return;
    }
    if (!a && !aaaa)
        return;
    c.address = address;
    smtp_connect(c);
}

void smtp_dns_answer(const str& name, const str& record_type, const str& host,
                     const str& address)
{
    smtp_connection* c = find_smtp_connection(name);
    if (c != nullptr)
        smtp_dns_result(*c, record_type, host, address);
}

void smtp_connect(smtp_connection& c)
{
    if (email_log_wanted(7, static_cast<int>(c.mail.domain))) {
        str line;
        str_format3(line, "%s: Connect to %s:%d", format_arg_string(c.name),
                    format_arg_string(c.address), format_arg_int(c.port));
        email_log(7, static_cast<int>(c.mail.domain), line, empty_str);
    }
    c.state = SMTP_CONNECT;
    socket_address destination;
    destination.address = parse_ip_address(c.address);
    destination.port = c.port;
    // A connect that fails shows as a socket that closes, or as the time-out.
    tcp_connect(c.tcp, destination, 0, true);
    arm_timer(c);
    // From a timer or a DNS answer the main loop would see the socket only
    // after its current wait.
    control_loop_wake();
}

void smtp_on_closed(smtp_connection& c)
{
    smtp_release(c);
    // Only an accepted mail lets the next one start at once: a server that
    // refuses everything would otherwise burn the ten attempts in seconds.
    if (c.delivered) {
        c.delivered = false;
        start_email_delivery(c);
    } else if (!timer_is_armed(c.timer)) {
        arm_timer(c);
    }
}

void email_retry(smtp_connection& c)
{
    c.mail.attempts++;
    uint32_t id = c.mail.id;
    int domain = static_cast<int>(c.mail.domain);
    if (c.mail.attempts > LAST_ATTEMPT) {
        count_event(emails_dropped);
        if (email_log_wanted(3, domain)) {
            str line;
            str_format2(line, "Dropping email to %s after %d retries",
                        format_arg_string(first_to(c.mail)), format_arg_int(static_cast<int>(c.mail.attempts)));
            email_log(3, domain, line, empty_str);
        }
    } else {
        if (email_log_wanted(7, domain)) {
            str line;
            str_format2(line, "%d retries to %s", format_arg_int(static_cast<int>(c.mail.attempts)),
                        format_arg_string(first_to(c.mail)));
            email_log(7, domain, line, empty_str);
        }
        store_email(c.mail, c.name);
    }
    // Also after a drop: the timer is what resumes the rest of the queue.
    arm_timer(c);
    paged_delete_row(emails, static_cast<int>(id));
    email_message_clear(c.mail);
    if (tcp_is_open(c.tcp)) {
        // smtp_send gives the server 60 s to answer and close: the retry
        // delay runs on from there.
        smtp_send(c, str_from_cstr("QUIT\r\n"));
        c.state = SMTP_QUIT;
    }
}

void smtp_timeout(const str& name)
{
    smtp_connection* c = find_smtp_connection(name);
    if (c == nullptr)
        return;
    if (c->state != SMTP_IDLE && string_is_empty(c->mail.body)) {
        // A server that never closed after QUIT: nothing of its mail is left.
        smtp_release(*c);
        start_email_delivery(*c);
        return;
    }
    if (c->state != SMTP_IDLE) {
        if (email_log_wanted(3, static_cast<int>(c->mail.domain))) {
            str line;
            str_format2(line, "Timeout to %s:%d", format_arg_string(c->address),
                        format_arg_int(c->port));
            email_log(3, static_cast<int>(c->mail.domain), line, empty_str);
        }
        smtp_release(*c);
        email_retry(*c);
        return;
    }
    if (!string_is_empty(c->mail.body))
        email_retry(*c);
    start_email_delivery(*c);
}

void smtp_release(smtp_connection& c)
{
    c.state = SMTP_IDLE;
    tcp_connection_ref_release(c.tcp);
}

bool smtp_connection_idle(const smtp_connection& c)
{
    return c.state == SMTP_IDLE && paged_find_row(emails, emails_adr.name, c.name) == 0;
}

// --- status ------------------------------------------------------------------------------

str smtp_state_name(const smtp_connection& c)
{
    static const char* const names[] = {
        "idle",       "dns",      "connect", "connected", "ehlo",  "helo", "starttls",
        "ehlo2",      "auth_login", "from_to", "data",      "body",  "quit",
    };
    if (c.state < 0 || c.state >= static_cast<int>(sizeof names / sizeof names[0]))
        return str();
    return str_from_cstr(names[c.state]);
}

str mail_status_json(const smtp_connection& c)
{
    if (string_is_empty(c.mail.body))
        return str_from_cstr("null");
    str out;
    str_format3(out, "{\"to\":%j,\"from\":%j,\"attempts\":%d}", format_arg_string(first_to(c.mail)),
                format_arg_string(envelope_lookup(c.mail, "from")),
                format_arg_int(static_cast<int>(c.mail.attempts)));
    return out;
}

str smtp_status_json()
{
    str out = str_from_cstr("[");
    bool first = true;
    for (const auto& entry : smtp_connections()) {
        const smtp_connection& c = entry.second;
        if (!first)
            append_char(out, ',');
        first = false;
        str object;
        str_format6(object, "{\"name\":%j,\"state\":%j,\"address\":%j,\"port\":%d,\"pending\":%d,\"next\":%s}",
                    format_arg_string(entry.first), format_arg_string(smtp_state_name(c)),
                    format_arg_string(c.address), format_arg_int(c.port),
                    format_arg_int(pending_mail_count(c)), format_arg_string(mail_status_json(c)));
        append(out, object);
    }
    append_char(out, ']');
    return out;
}

// --- the main loop's slot ---------------------------------------------------------------

void smtp_clients_poll_add(pollset& set)
{
    std::map<str, smtp_connection>& map = smtp_connections();
    bool erased = false;
    for (auto it = map.begin(); it != map.end();) {
        if (!smtp_connection_idle(it->second)) {
            ++it;
            continue;
        }
        if (log_enabled(LOG_EMAIL, 7)) {
            str line;
            str_format1(line, "Closing connection %s", format_arg_string(it->first));
            log_add_message_global(LOG_EMAIL, 7, 0, line, empty_str);
        }
        auto next = std::next(it);
        destroy_and_erase(it);
        it = next;
        erased = true;
    }
    if (erased) {
        // Mail stored for a server without connection (another process's,
        // or one whose connection went) is looked at when another closes.
        int row = paged_first(emails);
        if (row != 0) {
            str server = paged_get(emails, row, emails_adr.name);
            if (find_smtp_connection(server) == nullptr) {
                smtp_connection& c = smtp_connection_for(server);
                if (c.state == SMTP_IDLE)
                    start_email_delivery(c);
            }
        }
    }
    for (auto& entry : map) {
        const smtp_connection& c = entry.second;
        int fd = tcp_fd(c.tcp);
        if (fd >= 0)
            pollset_add(set, fd, true, c.state == SMTP_CONNECT || tcp_has_pending_output(c.tcp));
    }
}

static void serve_connection(const str& key, const pollset& set)
{
    smtp_connection* c = find_smtp_connection(key);
    if (c == nullptr)
        return;
    int fd = tcp_fd(c->tcp);
    if (fd < 0)
        return;
    if (pollset_writable(set, fd)) {
        tcp_send(c->tcp, str());
        if (c->state == SMTP_CONNECT)
            smtp_on_connected(*c);
    }
    if (tcp_fd(c->tcp) != fd || !pollset_readable(set, fd))
        return;
    str data = tcp_receive(c->tcp);
    if (string_is_empty(data))
        smtp_on_closed(*c);
    else
        smtp_step(*c, data);
}

void smtp_clients_poll_serve(const pollset& set, int64_t)
{
    std::map<str, smtp_connection>& map = smtp_connections();
    for (auto it = map.begin(); it != map.end();) {
        str key = it->first;
        serve_connection(key, set);
        it = map.upper_bound(key);
    }
}

void start_stored_email()
{
    std::vector<str> servers;
    for (int row = paged_first(emails); row != 0; row = paged_next(emails, row)) {
        str server = paged_get(emails, row, emails_adr.name);
        if (find_smtp_connection(server) != nullptr)
            continue;
        smtp_connection_for(server);
        servers.push_back(server);
    }
    for (const str& server : servers) {
        smtp_connection* c = find_smtp_connection(server);
        if (c != nullptr && c->state == SMTP_IDLE)
            start_email_delivery(*c);
    }
}

void email_queue_install()
{
    control_loop_set_source(CONTROL_EMAIL_CLIENTS,
                            control_source{ smtp_clients_poll_add, smtp_clients_poll_serve });
    server_message_hooks.smtp_dns_result = smtp_dns_answer;
    static timeout first_pass;
    callback(first_pass, ctrl_timer_queue, 0, callback_argument_void(start_stored_email));
}
