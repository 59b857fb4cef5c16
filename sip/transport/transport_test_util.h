// The harness of the SIP sending tests: a virtual clock on the server
// timer queue, the server-to-control posts collected and decoded, the
// settings copy preloaded with the defaults, and a scripted resolver
// (answers put into the cache, queries recorded instead of sent). The
// transaction, dispatch, registration and call-leg tests build on it.
#pragma once
#include <map>
#include <string>
#include <vector>
#include "config/setting_defaults.h"
#include "core/setting_names.h"
#include "core/test_util.h"
#include "media/srv/srv_settings.h"
#include "media/srv/srv_test_util.h"
#include "net/dns.h"
#include "net/interfaces.h"
#include "runtime/log_test_util.h"
#include "runtime/record.h"
#include "runtime/startup_options.h"
#include "runtime/timer.h"
#include "sip/message/send_form.h"
#include "sip/sip_install.h"
#include "sip/transport/dialog_ids.h"
#include "sip/transport/pending_packet.h"

namespace sip_test {

// --- virtual clock ---

inline int64_t& virtual_now()
{
    static int64_t now = 1000000000000; // far from 0, so "created 0" stands out
    return now;
}
inline int64_t virtual_clock() { return virtual_now(); }

// Moves the clock on by ms and fires every timer that falls due, in order.
inline void advance_ms(int64_t ms)
{
    int64_t end = virtual_now() + ms * 1000000;
    for (;;) {
        if (srv_timer_queue.entries.empty())
            break;
        int64_t first = srv_timer_queue.entries.begin()->first;
        if (first > end)
            break;
        if (first > virtual_now())
            virtual_now() = first;
        next(srv_timer_queue);
    }
    virtual_now() = end;
}

// --- the resolver ---

inline std::vector<std::string>& dns_queries()
{
    static std::vector<std::string> queries;
    return queries;
}
inline void record_query(const str&, const str& query)
{
    str name;
    read_dns_name(query, 12, name);
    int type = string_char_at(query, 12 + string_length(name) + 2) << 8 |
               string_char_at(query, 12 + string_length(name) + 3);
    dns_queries().push_back(std::to_string(type) + " " + to_std(name));
}
// An answer in the cache for a day.
inline void script_dns(const char* name, dns_type type, const std::string& value)
{
    add_cache(global_resolver, str_from_cstr(name), from_std(value), 86400, type);
}

// --- posts ---

// The fields of one server-to-control message by code (the last of each).
struct posted_message {
    int type = 0;
    std::map<int, std::string> fields;
    std::string form() const { auto it = fields.find(73); return it == fields.end() ? "" : it->second; }
    bool has(int code) const { return fields.count(code) != 0; }
};

inline std::vector<posted_message> take_messages()
{
    std::vector<posted_message> out;
    for (const std::string& raw : srv_test::take_posted()) {
        str buffer = from_std(raw);
        int type = 0;
        str value;
        while (tlv_next(buffer, type, value)) {
            posted_message m;
            m.type = type;
            str inner = value;
            int code = 0;
            str field;
            while (tlv_next(inner, code, field))
                m.fields[code] = to_std(field);
            out.push_back(m);
        }
    }
    return out;
}

// The records of a send form as (code, text) pairs.
inline std::vector<std::pair<int, std::string>> form_records(const std::string& form)
{
    std::vector<std::pair<int, std::string>> out;
    str buffer = from_std(form);
    int code = 0;
    str value;
    while (tlv_next(buffer, code, value))
        out.emplace_back(code, to_std(value));
    return out;
}

// The form as plain text: the lines and the body as the printer wrote them
// (no placeholder filled, no length line).
inline std::string form_text(const std::string& form)
{
    std::string text;
    for (const auto& [code, value] : form_records(form))
        if (code == 54 || code == 59 || code == 61 || code == 15)
            text += value;
    return text;
}

// --- the log ---

inline int count_logged_prefix(const std::string& prefix)
{
    int n = 0;
    for (const std::string& line : logged_lines())
        n += line.rfind(prefix, 0) == 0;
    return n;
}

inline std::vector<std::string> attachments_of(const std::string& text)
{
    std::vector<std::string> out;
    mutex_lock(log_mutex, "attachments_of", 1);
    for (const log_node* n = global_log().entries.head; n != nullptr; n = n->next)
        if (to_std(n->entry.text) == text)
            out.push_back(to_std(n->entry.attachment));
    mutex_unlock(log_mutex, "attachments_of", 2);
    return out;
}

inline std::string attachment_of(const std::string& text)
{
    auto all = attachments_of(text);
    return all.empty() ? "" : all.front();
}

// --- the whole fixture state ---

inline void load_default_settings()
{
    srv_settings_reset();
    for (int i = 0; i < setting_default_count; i++) {
        const char* name = setting_names[setting_defaults[i].index];
        if (name != nullptr)
            srv_test::set_setting(name, setting_defaults[i].value);
    }
    srv_test::set_setting("finished", "true");
}

inline void set_setting(int number, const char* value)
{
    srv_test::set_setting(setting_names[number], value);
}

// Fresh tables, default settings, the virtual clock, both IP families, a
// resolver that records its queries and knows no hosts file or servers.
inline void reset_all()
{
    sip_install();
    srv_timer_queue.clock = virtual_clock;
    dns_send_query = record_query;
    dns_queries().clear();
    etc_hosts_path = str_from_cstr("no-hosts-file");
    resolv_conf_path = str_from_cstr("no-resolv-conf");
    dns_hosts_reset();
    set_dns_servers(str_from_cstr("192.0.2.53"));
    dns_resolver_reset(global_resolver);
    dns_set_next_id(global_resolver, 1);
    ipv4_enabled = true;
    ipv6_enabled = true;
    load_default_settings();
    mark_ip_replacement_stale();
    srv_test::reset_ports();
    pending_table_reset();
    call_id_table_clear();
    srv_test::take_posted();
}

} // namespace sip_test
