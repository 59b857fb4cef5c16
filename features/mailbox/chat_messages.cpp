// Chat, SMS and MMS entries.
#include "features/mailbox/chat_messages.h"

#include <set>
#include <vector>

#include "calls/feature_services.h"
#include "calls/trunks/number_forms.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/phone_number.h"
#include "core/resultset.h"
#include "core/setting_names.h"
#include "core/trunk_number.h"
#include "features/mailbox/account_lookup.h"
#include "net/connection.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// The two logs are filtered separately, each by its own level, so a line may reach one and not the
// other. Domain 0 stands for no domain and leaves the global log only.
void app_log(int level, int domain, const str& text, const str& detail, bool domain_log)
{
    if (log_enabled(LOG_APP, level))
        log_add_message_global(LOG_APP, level, domain, text, detail);
    if (domain_log && domain > 0 && log_enabled_domain(LOG_APP, level, domain))
        log_add_message_domain(LOG_APP, level, domain, text, detail);
}

// Lets a caller skip building a line that neither log would take; it tests the same levels as
// app_log.
bool app_log_wanted(int level, int domain)
{
    return log_enabled(LOG_APP, level) || (domain > 0 && log_enabled_domain(LOG_APP, level, domain));
}

bool is_agent_group(int account)
{
    return equals_cstr(get(users, account, users_type), "acds");
}

// The accounts of the agent group's agent list (names separated by
// blanks, looked up in the group's domain).
std::set<int> group_agents(int group)
{
    // The group's users row holds the number of its acds row, where the agent list is kept. Names
    // that match no account in the domain are left out.
    int domain = account_domain(group);
    str list = get(acds, to_int(get(users, group, users_id)), acds_all_agents);
    std::set<int> agents;
    for (const str& name : split(list, ' ')) {
        if (string_is_empty(name))
            continue;
        int account = find_account(domain, name);
        if (account != 0)
            agents.insert(account);
    }
    return agents;
}

// The agent of the group that gets the message: the last one when it has
// a WebSocket connection open, else the one of the lowest such connection.
int pick_agent(int group, int last_agent)
{
    std::set<int> agents = group_agents(group);
    // Remembered as the fallback while the scan goes on, since the last agent's connection may
    // come later. With connections of agents 7 and then 9, a last agent 9 gets the message; if the
    // last agent was 5, it goes to 7. The result is 0 when no agent is connected.
    int first = 0;
    for (const auto& entry : connection_map) {
        const connection& c = entry.second;
        if (c.protocol != CONNECTION_WEBSOCKET || agents.count(c.account_id) == 0)
            continue;
        if (first == 0)
            first = c.account_id;
        if (c.account_id == last_agent)
            return last_agent;
    }
    return first;
}

// Finds the account for an incoming message and files it there. An existing conversation between
// the two numbers decides first, and the SMS number index is asked only when that gives no owner.
// An extension takes the message itself, a group passes it to one agent, and what finds no taker
// is logged and not stored.
void receive(const char* kind, const str& from, const str& to, const str& text,
             const str& content_type, const str& content)
{
    if (log_enabled(LOG_APP, 8)) {
        str line;
        str_format4(line, "Receive %s from %s to %s with text content %s", format_arg_cstr(kind),
                    format_arg_string(from), format_arg_string(to), format_arg_string(text));
        app_log(8, 0, line, empty_str, false);
    }
    int owner = 0;
    int last = 0;
    int conversation = paged_find_row2(chist, chist_n.name, from, chist_e.name, to);
    if (conversation > 0) {
        owner = to_int(paged_get(chist, conversation, chist_u.name));
        last = to_int(paged_get(chist, conversation, chist_l.name));
    }
    // The index is keyed by normalised numbers and compares exactly, so the number must arrive in
    // that form to be found.
    if (owner == 0)
        owner = find_account_by_sms_number(to);
    if (owner != 0 && is_extension(owner)) {
        add_chat_entry(owner, owner, from, to, text, content_type, content);
        return;
    }
    // A group with no agent connected falls through to the log line below; no chat entry is made.
    if (owner != 0 && is_agent_group(owner)) {
        int agent = pick_agent(owner, last);
        if (agent != 0) {
            add_chat_entry(owner, agent, from, to, text, content_type, content);
            return;
        }
    }
    if (log_enabled(LOG_APP, 3)) {
        str line;
        str_format3(line, "%s from %s to %s could not be delivered to an account",
                    format_arg_cstr(kind), format_arg_string(from), format_arg_string(to));
        app_log(3, 0, line, empty_str, false);
    }
}

// The link under which the REST side serves the entry's media.
str media_link(int owner, int domain, int chat_row)
{
    str name = url_encode(account_name(owner));
    str domain_text = url_encode(domain_name(domain));
    str link;
    str_format3(link, "/rest/user/%s@%s/chat?id=%s", format_arg_string(name),
                format_arg_string(domain_text), format_arg_string(str_from_int(chat_row)));
    return link;
}

} // namespace

void receive_sms(const str& from, const str& to, const str& text)
{
    // The empty content type marks an entry without media, for which add_chat_entry builds no
    // link.
    receive("SMS", from, to, text, str(), str());
}

void receive_mms(const str& from, const str& to, const str& text, const str& content_type,
                 const str& content)
{
    // Checked before any lookup, so an oversized MMS leaves a log line and no conversation or
    // entry, and its text is dropped too. Content of exactly the limit still passes.
    if (string_length(content) > MAX_MMS_CONTENT) {
        if (log_enabled(LOG_APP, 3)) {
            str line;
            str_format3(line, "MMS from %s to %s is too large (%d bytes)", format_arg_string(from),
                        format_arg_string(to), format_arg_int(string_length(content)));
            app_log(3, 0, line, empty_str, false);
        }
        return;
    }
    receive("MMS", from, to, text, content_type, content);
}

// Stores the message first and announces it afterwards: conversation, chat row, WebSocket event,
// then push. The order matters because the chat row stores the conversation's row number, and the
// event and link carry the chat row's number.
void add_chat_entry(int owner, int agent, const str& n, const str& e, const str& text,
                    const str& content_type, const str& content)
{
    int domain = account_domain(owner);
    // One timestamp for the entry, the conversation and the event, so that the three agree.
    str now = str_from_ulong(time_now());
    str entry;
    str_format2(entry, "{\"type\":\"text\",\"text\":%j,\"date\":%s}", format_arg_string(text),
                format_arg_string(now));
    str domain_text = str_from_int(domain);
    // The domain is part of the key, so the same two numbers in two domains keep separate
    // conversations.
    int conversation =
        paged_find_row3(chist, chist_n.name, n, chist_e.name, e, chist_d.name, domain_text);
    if (conversation <= 0) {
        if (app_log_wanted(7, domain)) {
            str line;
            str_format2(line, "Create new chat history for %s to %s ", format_arg_string(n),
                        format_arg_string(e));
            app_log(7, domain, line, empty_str, true);
        }
        // The owner is written only here, when the conversation is created; later messages change
        // the agent and the time but not the owner.
        conversation = paged_create_row(chist, false);
        paged_set(chist, conversation, chist_n.name, n, false);
        paged_set(chist, conversation, chist_e.name, e, false);
        paged_set(chist, conversation, chist_u.name, str_from_int(owner), false);
        paged_set(chist, conversation, chist_d.name, domain_text, false);
    }
    // receive reads this back as the last agent, which lets pick_agent keep a conversation with
    // the same person.
    paged_set(chist, conversation, chist_l.name, str_from_int(agent), false);
    paged_set(chist, conversation, chist_s.name, now, false);
    paged_set(chist, conversation, chist_r.name, str_from_cstr("true"), false);
    paged_write_row(chist, conversation);
    if (app_log_wanted(9, domain)) {
        str owner_name = account_name(owner);
        str agent_name = account_name(agent);
        str line;
        str_format4(line, "Add new chat entry for %s to %s (user=%s, agent=%s)",
                    format_arg_string(n), format_arg_string(e), format_arg_string(owner_name),
                    format_arg_string(agent_name));
        app_log(9, domain, line, entry, true);
    }
    int chat_row = paged_create_row(chat, false);
    paged_set(chat, chat_row, chat_r.name, str_from_int(conversation), false);
    paged_set(chat, chat_row, chat_i.name, str_from_cstr("in"), false);
    paged_set(chat, chat_row, chat_c.name, content_type, false);
    paged_set(chat, chat_row, chat_t.name, content, false);
    paged_set(chat, chat_row, chat_m.name, entry, false);
    paged_write_row(chat, chat_row);

    // Starts as all app registrations of the owner; the loop below strikes out those reached over
    // a WebSocket, and the rest get a push.
    std::vector<int> apps;
    for (int row : find_rows(fcmregs, fcmregs_user.name, str_from_int(owner)))
        apps.push_back(row);
    // The event carries only this link, not the media itself; for a plain text message it is
    // empty.
    str link = string_is_empty(content_type) ? str() : media_link(owner, domain, chat_row);
    str event;
    str_format6(event,
                "{\"action\":\"chat\",\"id\":%s,\"dest\":%j,\"text\":%j,\"date\":%s,"
                "\"content-type\":%j,\"url\":%j}",
                format_arg_string(str_from_int(chat_row)), format_arg_string(n),
                format_arg_string(text), format_arg_string(now), format_arg_string(content_type),
                format_arg_string(link));
    for (auto& item : connection_map) {
        connection& c = item.second;
        if (c.protocol != CONNECTION_WEBSOCKET || c.account_id != owner)
            continue;
        // Matching by token keeps an app with an open connection from being notified twice. With
        // registrations A and B and a connection registered as A, only B is pushed. The loop stops
        // after the erase because the indexes have shifted.
        for (size_t i = 0; i < apps.size(); i++)
            if (equals(get(fcmregs, apps[i], fcmregs_token), c.webclient_registration)) {
                apps.erase(apps.begin() + long(i));
                break;
            }
        send_websocket(c, 1, event);
    }
    // Switches off the push only; the WebSocket events have already gone out.
    if (equals_cstr(get_account_setting(owner, str_from_cstr("use_app")), "false") ||
        feature_hooks.send_push_notification == nullptr)
        return;
    str party = national_number_display(domain, n);
    for (int row : apps)
        feature_hooks.send_push_notification(get(fcmregs, row, fcmregs_token), text, party, party);
}

// Returns the sender number, or an empty string when SMS must not be sent, which callers take as
// the sign to stop. The domain's "true" or "false" is final, and any other value leaves the choice
// to the system default. The number comes from the user, then the domain, then the system; user 0
// skips the first step.
str sms_sender_number(int domain, int user)
{
    str enabled = get(domains, domain, domains_sms_enabled);
    if (equals_cstr(enabled, "false"))
        return str();
    if (!equals_cstr(enabled, "true") &&
        !equals_cstr(ctrl_read_registry(SETTING_SMS_DEFAULT_ENABLED), "true"))
        return str();
    str own = user != 0 ? get(users, user, users_sani) : str();
    if (!string_is_empty(own))
        return normalize_phone_number(domain, own);
    str ani = get(domains, domain, domains_sms_ani);
    if (!string_is_empty(ani))
        return normalize_phone_number(domain, ani);
    str system = ctrl_read_registry(SETTING_SMS_DEFAULT_ANI);
    if (string_is_empty(system))
        return str();
    // The system number belongs to no domain, so it is completed with the registry's SETTING_CCDEF
    // instead of the domain's rules.
    return to_global_number(ctrl_read_registry(SETTING_CCDEF), str(),
                            strip_number_formatting(system));
}

// Sends the text of each "sms" header to every cell phone of the account and takes the header out
// of the list: two headers and three phones make six messages. The "sms_enabled" setting is looked
// at for extensions only. When SMS is off or there is no sender, the list stays as it was.
void send_mail_sms_header(int account, mail_header_list& headers, const str& audio_link)
{
    if (is_extension(account) &&
        equals_cstr(get_account_setting(account, str_from_cstr("sms_enabled")), "false"))
        return;
    int domain = account_domain(account);
    str sender = sms_sender_number(domain, 0);
    if (string_is_empty(sender))
        return;
    std::vector<int> phones;
    for (int row : find_rows(cells, cells_user.name, str_from_int(account)))
        phones.push_back(row);
    // The index moves on only past a header that is kept; after an erase the next header already
    // stands at the same place.
    for (size_t i = 0; i < headers.size();) {
        if (!equals_cstr(headers[i].first, "sms") || string_is_empty(headers[i].second)) {
            i++;
            continue;
        }
        for (int row : phones)
            send_sms_message(domain, sender, get(cells, row, cells_number), headers[i].second, audio_link);
        headers.erase(headers.begin() + long(i));
    }
}

void send_sms_to_numbers(int domain, const str& numbers, const str& text)
{
    if (string_is_empty(numbers))
        return;
    // User 0 asks for the domain's or the system's number, never a personal one.
    str sender = sms_sender_number(domain, 0);
    if (string_is_empty(sender))
        return;
    for (const str& part : split(numbers, ' ')) {
        str number = canonical_number(domain, part);
        if (!string_is_empty(number))
            send_sms_message(domain, sender, number, text, str());
    }
}

// The audio link decides which hook is used, and neither stands in for the other: a message with a
// link is not sent as plain text when only send_sms is set.
void send_sms_message(int domain, const str& from, const str& to, const str& text, const str& audio_link)
{
    if (!string_is_empty(audio_link) && feature_hooks.js_sms_send_wav != nullptr) {
        feature_hooks.js_sms_send_wav(domain, from, to, text, audio_link);
        return;
    }
    if (string_is_empty(audio_link) && feature_hooks.send_sms != nullptr) {
        feature_hooks.send_sms(domain, from, to, text);
        return;
    }
    static bool logged = false;
    if (!logged && log_enabled(LOG_APP, 5)) {
        // Set only when the line is really written, so if the log level is raised later the notice
        // still appears, once per process.
        logged = true;
        app_log(5, 0, str_from_cstr("No SMS script is running: SMS are not sent"), empty_str,
                false);
    }
}
