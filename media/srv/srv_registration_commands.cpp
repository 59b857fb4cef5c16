// Commands about the server side's registrations: the policy (76) and the
// decision (45) of a waiting REGISTER or SUBSCRIBE, and the requests the
// control side sends to registered devices (53 NOTIFY, 52 MESSAGE, 56 REFER).
#include <map>
#include <set>
#include <vector>

#include "core/format.h"
#include "core/lists.h"
#include "media/srv/srv_command.h"
#include "runtime/log.h"
#include "runtime/record.h"
#include "runtime/trace_mutex.h"
#include "sip/routing/routing_services.h"
#include "sip/routing/srv_registration.h"
#include "sip/transport/send_packet.h"

namespace {

struct command_fields {
    std::map<int, str> last;                   // the last value of each code
    std::vector<std::pair<int, str>> all;      // every field in order
    str text(int code) const
    {
        note_field_read(code);
        auto it = last.find(code);
        return it == last.end() ? str() : it->second;
    }
    bool has(int code) const
    {
        note_field_read(code);
        return last.count(code) != 0;
    }
};

command_fields read_fields(const str& value)
{
    command_fields f;
    str cursor = value;
    int code = 0;
    str field;
    while (tlv_next(cursor, code, field)) {
        f.last[code] = field;
        f.all.emplace_back(code, field);
    }
    return f;
}

// (153 user, 95 password) pairs in order; a password without a user
// before it pairs with an empty user.
std::vector<str_pair> credential_pairs(const command_fields& f)
{
    std::vector<str_pair> pairs;
    bool open = false;
    for (const auto& [code, value] : f.all) {
        if (code == 153) {
            pairs.push_back({ value, str() });
            open = true;
        } else if (code == 95) {
            if (open)
                pairs.back().second = value;
            else
                pairs.push_back({ str(), value });
            open = false;
        }
    }
    return pairs;
}

srv_registration* find_registration(const str& key)
{
    auto it = srv_registrations.find(key);
    return it == srv_registrations.end() ? nullptr : &it->second;
}

void log_missing(int category, int level, const char* format, const str& key)
{
    if (!log_enabled(category, level))
        return;
    str line;
    str_format1(line, format, format_arg_string(key));
    log_add_message_global(category, level, 0, line, empty_str);
}

} // namespace

void soap_register_policy_set(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_register_policy_set", 1);
    command_fields f = read_fields(value);
    srv_registration* reg = find_registration(f.text(19));
    if (reg == nullptr) {
        if (log_enabled(LOG_SIP, 4))
            log_add_message_global(LOG_SIP, 4, 0, str_from_cstr("SetRegisterPolicy: Call-ID not found"),
                                   empty_str);
        return;
    }
    reg->policy_answered = true;
    reg->allowed = equals_cstr(f.text(55), "true");
    reg->domain = to_int(f.text(43));
    if (equals_cstr(f.text(13), "true"))
        reg->reauth_countdown = -1;
    if (reg->allowed) {
        reg->address_filter = f.text(148);
        reg->realm = f.text(106);
        reg->credentials = credential_pairs(f);
    }
    // Replayed requests may queue again (a later policy round never comes:
    // policy_answered is set), so the queue is taken first.
    std::vector<sip_message> waiting;
    waiting.swap(reg->security_queue);
    str key = reg->call_id;
    for (sip_message& m : waiting) {
        srv_registration* current = find_registration(key);
        if (current == nullptr)
            break;
        handle_register_request(*current, m);
    }
}

void soap_register_response(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_register_response", 1);
    command_fields f = read_fields(value);
    srv_registration* reg = find_registration(f.text(19));
    if (reg == nullptr) {
        log_missing(LOG_SOAP, 7, "RegisterResponse: Can't find Call-ID %s", f.text(19));
        return;
    }
    int code = f.has(26) ? to_int(f.text(26)) : 200;
    register_response(*reg, static_cast<uint32_t>(to_unsigned(f.text(36))), code, f.text(51),
                      to_int(f.text(50)));
}

void soap_send_notify(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_send_notify", 1);
    command_fields f = read_fields(value);
    srv_registration* reg = find_registration(f.text(19));
    if (reg == nullptr) {
        log_missing(LOG_GENERAL, 8, "Did not find call-id %s", f.text(19));
        return;
    }
    send_notify(*reg, f.text(49), f.text(149), f.text(15));
}

void soap_send_message(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_send_message", 1);
    command_fields f = read_fields(value);
    std::set<str> keys;
    std::map<str, str> headers;
    for (const auto& [code, field] : f.all) {
        if (code == 64)
            keys.insert(field);
        if (code != 89)
            continue;
        command_fields header = read_fields(field);
        headers[header.text(85)] = header.text(159);
    }
    for (const str& key : keys) {
        srv_registration* reg = find_registration(key);
        if (reg == nullptr) {
            log_missing(LOG_GENERAL, 8, "Send Message: Did not find call-id %s", f.text(19));
            continue;
        }
        send_sip_message(*reg, f.text(75), f.text(144), f.text(57), f.text(19), f.text(149),
                         f.text(15), headers);
    }
}

void soap_send_refer(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_send_refer", 1);
    command_fields f = read_fields(value);
    int port = lookup_index(f.text(19));
    srv_registration* reg = f.has(115) ? find_registration(f.text(115)) : nullptr;
    if (reg != nullptr) {
        name_addr party;
        name_addr_from_text(party, f.text(57));
        // A fresh Call-ID: the port number alone would not be unique.
        str call_id = random_alnum(10);
        append_cstr(call_id, "@pbx");
        sip_message m;
        make_request(m, str_from_cstr("REFER"), party, party, call_id, str());
        m.contact.clear();
        m.contact.push_back(placeholder_contact());
        add_header(m, str_from_cstr("Refer-To"), f.text(144));
        send_via_registration(*reg, m);
        return;
    }
    if (port >= 0)
        send_refer(port, f.text(144));
}
