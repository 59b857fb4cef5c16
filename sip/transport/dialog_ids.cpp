#include "sip/transport/dialog_ids.h"

#include <map>

#include "core/format.h"
#include "core/lists.h"
#include "runtime/log.h"

namespace {

std::map<str, call_id_entry>& call_id_table()
{
    static auto* t = new std::map<str, call_id_entry>();
    return *t;
}

str key_of(const str& call_id, const str& tag)
{
    if (string_is_empty(tag))
        return call_id;
    str key;
    str_format2(key, "%s %s", format_arg_string(call_id), format_arg_string(tag));
    return key;
}

bool is_ack_or_cancel(const str& method)
{
    return equals_cstr(method, "ACK") || equals_cstr(method, "CANCEL");
}

} // namespace

void register_call_id(const str& call_id, const str& tag, int owner)
{
    auto [it, fresh] = call_id_table().try_emplace(key_of(call_id, tag));
    if (!fresh)
        return;
    it->second.cseq = random_number() & 0x7FFF;
    it->second.invite_cseq = 0;
    it->second.call_port_owned = owner != 0;
}

void update_call_id_entry(const str& call_id, const str& old_tag, const str& new_tag)
{
    str old_key = key_of(call_id, old_tag);
    str new_key = key_of(call_id, new_tag);
    if (equals(old_key, new_key))
        return;
    auto& t = call_id_table();
    auto it = t.find(old_key);
    if (it == t.end())
        return;
    call_id_entry entry = it->second;
    t.erase(it);
    t[new_key] = entry;
}

void unregister_call_id(const str& call_id, const str& tag)
{
    call_id_table().erase(key_of(call_id, tag));
}

int32_t next_cseq(const str& method, const str& call_id, const str& tag)
{
    auto& t = call_id_table();
    auto it = t.find(key_of(call_id, tag));
    if (it == t.end()) {
        if (equals_cstr(method, "NOTIFY") && log_enabled(LOG_SIP, 1)) {
            str line;
            str_format2(line, "Unregistered subscription %s (tag=%s)", format_arg_string(call_id),
                        format_arg_string(tag));
            log_add_message_global(LOG_SIP, 1, 0, line, empty_str);
        }
        // Kept below 2^31 (RFC 3261 8.1.1.5) and positive.
        return random_number() % 0x7FFFFFFE + 1;
    }
    call_id_entry& e = it->second;
    if (is_ack_or_cancel(method))
        return e.invite_cseq;
    int32_t n = e.cseq;
    e.cseq = n == INT32_MAX ? 1 : n + 1;
    if (equals_cstr(method, "INVITE"))
        e.invite_cseq = n;
    return n;
}

int32_t find_call_id_entry(const str& method, const str& call_id, const str& tag)
{
    auto& t = call_id_table();
    auto it = t.find(key_of(call_id, tag));
    if (it == t.end())
        return 0;
    return is_ack_or_cancel(method) ? it->second.invite_cseq : it->second.cseq;
}

int call_id_table_size()
{
    return static_cast<int>(call_id_table().size());
}

void call_id_table_clear()
{
    call_id_table().clear();
}
