/*
 * Reports the steps of a queued call to a web address configured for its group. acd_send_event
 * drives the work: it fills an acd_entry from the call object, lets acd_event_url settle the
 * address and the document type, has a hook write the body and hands the request to the web
 * client. The answer reaches acd_http_action_reply, which does no more than log its code. Nothing
 * is kept between events, so each one reads the call as it is at that moment.
 */
#include "features/acd/acd_events.h"

#include "calls/acd_entry.h"
#include "calls/control/call_clock.h"
#include "calls/feature_services.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "features/acd/acd_group.h"
#include "net/header_list.h"
#include "net/web_client.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"

// Ids are stored as text; an empty one, or "0", gives an empty name without an account lookup.
static str agent_name(const str& id)
{
    int account = to_int(id);
    return account > 0 ? account_name(account) : str();
}

void acd_entry_from_call(acd_entry& e, int call, const str& event)
{
    e.callid = get(cobjs, call, cobjs_id);
    e.from = get(cobjs, call, cobjs_from);
    e.to = get(cobjs, call, cobjs_to);
    e.state = string_is_empty(event) ? get(cobjs, call, cobjs_is) : event;
    e.extension = agent_name(get(cobjs, call, cobjs_ia));
    // Before admission "i7" is empty: a duration from the epoch would be
    // the current time (and overflow in 2038).
    uint64_t start = parse_sec_ms(get(cobjs, call, cobjs_i7));
    uint64_t now = call_time_now();
    // Both times are in milliseconds and unsigned, so a start later than now is caught before
    // subtracting, as the difference would wrap. 12000 ms become 12.
    e.duration = start != 0 && now > start ? static_cast<int32_t>((now - start) / 1000) : 0;
    e.agent = agent_name(get(cobjs, call, cobjs_i3));
}

str acd_event_url(const str& setting, bool& json)
{
    json = false;
    int colon = find_char(setting, ':');
    if (colon < 0)
        return setting;
    str scheme = str_left(setting, colon);
    int n = string_length(setting);
    int i = colon;
    while (i < n && string_char_at(setting, i) == ':')
        i++;
    while (i < n && string_char_at(setting, i) == '/')
        i++;
    str rest = substr_from(setting, i);
    static const struct {
        const char* word;
        const char* prefix;
        bool json;
    } schemes[] = {
        { "json", "http://", true },
        { "jsons", "https://", true },
        { "soap", "http://", false },
        { "soaps", "https://", false },
    };
    for (const auto& s : schemes) {
        if (equals_cstr(scheme, s.word)) {
            json = s.json;
            return str_from_cstr(s.prefix) + rest;
        }
    }
    // An unlisted word before the colon, such as "http" or a bare host name with a port, leaves
    // the setting unchanged.
    return setting;
}

void acd_http_action_reply(const str&, const str&, const str&, int code, const str&, const header_list&)
{
    if (!log_enabled(LOG_WEBCLIENT, 8))
        return;
    str line;
    str_format1(line, "ACD: Received http code %d", format_arg_int(code));
    log_add_message_global(LOG_WEBCLIENT, 8, 0, line, empty_str);
}

void acd_send_event(int group, int call, const str& event, const str& reason)
{
    str setting = acd_group_setting(group, acds_soap_welcome.name);
    if (string_is_empty(setting))
        return;
    acd_entry entry;
    acd_entry_init(entry);
    acd_entry_from_call(entry, call, event);
    if (!string_is_empty(reason))
        entry.reason = reason;
    str queue = account_name(group);
    bool json = false;
    str url = acd_event_url(setting, json);
    str body;
    header_list headers;
    header_list_init(headers);
    if (json) {
        if (feature_hooks.acd_call_state_json != nullptr)
            body = feature_hooks.acd_call_state_json(queue, entry);
        header_list_add(headers, S("Content-Type"), S("application/json"), 0);
    } else {
        if (feature_hooks.soap_acd_welcome_request != nullptr)
            body = feature_hooks.soap_acd_welcome_request(queue, entry);
        header_list_add(headers, S("SOAPAction"), S("IvrInput"), 0);
        header_list_add(headers, S("Content-Type"), S("text/xml"), 0);
    }
    acd_entry_destroy(entry);
    // An absent hook leaves the body empty too, and then nothing is posted; the headers still have
    // to be released.
    if (string_is_empty(body)) {
        destroy_header_list(headers);
        return;
    }
    str scheme, host, path;
    parse_url(url, scheme, host, path);
    http_client_request(account_domain(group), S("acd"), scheme, host, path, S("POST"), body, headers,
                        acd_http_action_reply, 1);
    destroy_header_list(headers);
}
