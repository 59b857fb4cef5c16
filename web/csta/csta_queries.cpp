/*
 * Answers three CSTA queries, for the device list, an agent's state and a device's presence, and
 * builds the XML documents they return. Agent and presence requests are read into a parameter
 * list, resolved to accounts of the domain, and end in either fail or succeed, which set status,
 * error and answer together. The device list takes two steps: the request is answered with just a
 * cross reference, and the devices follow in separate messages that carry the same reference,
 * split to fit the frame size.
 */
#include "web/csta/csta_queries.h"

#include <cstring>
#include <list>

#include "calls/call_records.h"
#include "calls/presence/presence_hooks.h"
#include "calls/presence/registration_contacts.h"
#include "calls/web_services.h"
#include "config/account_entry.h"
#include "config/accounts.h"
#include "core/dial_pattern.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "web/csta/csta_internal.h"
#include "web/csta/csta_link.h"
#include "web/csta/csta_names.h"
#include "web/csta/csta_params.h"

static const int CSTA_CROSS_REF_CHARS = 20;

// --- documents -------------------------------------------------------------------------

str csta_get_switching_function_devices_response(const str& cross_ref)
{
    str out;
    str_format3(out,
                "%s\r\n<GetSwitchingFunctionDevicesResponse xmlns=\"%s\">\r\n<serviceCrossRefID>%m"
                "</serviceCrossRefID>\r\n</GetSwitchingFunctionDevicesResponse>",
                format_arg_cstr(CSTA_XML_DECL_LOWER), format_arg_cstr(CSTA_NS_ED4), format_arg_string(cross_ref));
    return out;
}

static str devices_head(const str& cross_ref, bool last)
{
    str out;
    str_format4(out,
                "%s\r\n<SwitchingFunctionDevices xmlns=\"%s\">\r\n<serviceCrossRefID>%m</serviceCrossRefID>\r\n"
                "<lastSegment>%s</lastSegment><deviceList>",
                format_arg_cstr(CSTA_XML_DECL), format_arg_cstr(CSTA_NS_ED4), format_arg_string(cross_ref),
                format_arg_cstr(last ? "true" : "false"));
    return out;
}

static const char* const DEVICES_TAIL = "</deviceList></SwitchingFunctionDevices>";

// The size of this element is what the segmenting counts, so a long display name leaves room for
// fewer devices in a frame.
static str device_element(const str& name, int account)
{
    str out;
    str_format2(out, "<device><deviceID>%m</deviceID><name>%m</name></device>", format_arg_string(name),
                format_arg_string(account_display_name(account)));
    return out;
}

str csta_agent_info_item(const str& group, const str& state)
{
    str out;
    str_format2(out, "<agentInfoItem><acdGroup>%m</acdGroup><agentState>%m</agentState></agentInfoItem>",
                format_arg_string(group), format_arg_string(state));
    return out;
}

// items is finished markup, one or more csta_agent_info_item results joined together or nothing at
// all, and so goes in with %s, while the plain values use %m.
str csta_agent_state_entry(const str& agent, const str& logged_on, const str& items)
{
    str out;
    str_format3(out,
                "<agentStateEntry><agentID>%m</agentID><loggedOnState>%m</loggedOnState><agentInfo>%s"
                "</agentInfo></agentStateEntry>",
                format_arg_string(agent), format_arg_string(logged_on), format_arg_string(items));
    return out;
}

str csta_get_agent_state_response(const str& entries)
{
    str out;
    str_format3(out,
                "%s\r\n<GetAgentStateResponse xmlns=\"%s\">\r\n<agentStateList>%s</agentStateList>\r\n"
                "</GetAgentStateResponse>",
                format_arg_cstr(CSTA_XML_DECL), format_arg_cstr(CSTA_NS_ED5), format_arg_string(entries));
    return out;
}

str csta_get_presence_state_response(const str& available, const str& busy, const str& dnd, const str& offline)
{
    str out;
    str_format6(out,
                "%s\r\n<GetPresenceStateResponse xmlns=\"%s\">\r\n<presenceState>\r\n<available>%m</available>"
                "\r\n<busy>%m</busy>\r\n<dnd>%m</dnd>\r\n<offline>%m</offline>\r\n</presenceState>\r\n"
                "</GetPresenceStateResponse>",
                format_arg_cstr(CSTA_XML_DECL), format_arg_cstr(CSTA_NS_ED6), format_arg_string(available),
                format_arg_string(busy), format_arg_string(dnd), format_arg_string(offline));
    return out;
}

// --- device list ----------------------------------------------------------------------

void csta_switching_function_device_rows(int domain, std::map<str, int>& rows)
{
    if (domain <= 0)
        return;
    std::list<str> patterns = split_list(S("*"), ' ');
    for (int account : find_active_accounts(S("domain"), str_from_int(domain))) {
        if (!is_extension(account))
            continue;
        str name = account_name(account);
        for (const str& pattern : patterns) {
            if (match_dial_pattern(name, pattern)) {
                rows[name] = account;
                break;
            }
        }
    }
}

// Packs the devices greedily in the map's key order. With a frame_room of 100 and elements of 60,
// 30 and 20 bytes, the first segment takes 60 + 30 = 90, since 20 more would make 110, and the
// second takes the last element. Only that one says lastSegment true.
std::vector<str> csta_switching_function_devices_segments(int domain, const str& cross_ref, int max_bytes)
{
    std::map<str, int> rows;
    csta_switching_function_device_rows(domain, rows);
    std::vector<str> devices;
    devices.reserve(rows.size());
    for (const auto& [name, account] : rows)
        devices.push_back(device_element(name, account));
    // Head and tail are the same length in every segment but the last
    // ("false" is one byte longer than "true").
    const int frame_room = max_bytes - string_length(devices_head(cross_ref, false)) -
                           static_cast<int>(strlen(DEVICES_TAIL));
    std::vector<str> segments;
    size_t at = 0;
    // The body runs once even without devices, so an empty domain still yields one segment with an
    // empty deviceList and lastSegment true, which tells the receiver that the list is complete.
    do {
        size_t end = at;
        int used = 0;
        // A device that alone is larger than a frame still goes alone; the
        // framing refuses it with its log line rather than cut it.
        while (end < devices.size() &&
               (end == at || used + string_length(devices[end]) <= frame_room)) {
            used += string_length(devices[end]);
            end++;
        }
        str doc = devices_head(cross_ref, end >= devices.size());
        for (size_t i = at; i < end; i++)
            append(doc, devices[i]);
        append_cstr(doc, DEVICES_TAIL);
        segments.push_back(doc);
        at = end;
    } while (at < devices.size());
    return segments;
}

str csta_switching_function_devices_xml(int domain, const str& cross_ref)
{
    // The largest int as the limit keeps all devices in one segment, so the first is the whole
    // list.
    std::vector<str> all = csta_switching_function_devices_segments(domain, cross_ref, 0x7fffffff);
    return all.empty() ? str() : all[0];
}

// Appends to message one frame per segment, all with the same invoke id, and keeps what message
// already held. The room for a document is the frame limit less the header, because
// csta_frame_message adds that header afterwards.
bool csta_send_switching_function_devices(int domain, int, const str& cross_ref, str& message)
{
    const int room = CSTA_MAX_FRAME_BYTES - CSTA_HEADER_BYTES;
    str invoke = S(CSTA_UNSOLICITED_INVOKE_ID);
    for (const str& doc : csta_switching_function_devices_segments(domain, cross_ref, room))
        append(message, csta_frame_message(invoke, doc));
    return true;
}

// --- requests --------------------------------------------------------------------------

namespace {

// Sets all three outputs, so a handler only has to return after it. The error name given to the
// caller is also the one in the reply.
void fail(const str& header, const char* name, int& status, str& error, str& answer)
{
    status = 500;
    error = S(name);
    answer = csta_error_reply(header, error);
}

// The invoke id is taken from the request's header, so the client can match the answer to its
// request.
void succeed(const str& header, const str& document, int& status, str& error, str& answer)
{
    status = 200;
    error = S("Ok");
    answer = csta_frame_message(csta_invoke_id(header), document);
}

// The hook may be unset; the agent then has the state "agentNull" in each group, and the request
// still succeeds.
str agent_state(int domain, int group, const str& agent)
{
    if (web_service_hooks.acd_agent_csta_state == nullptr)
        return S("agentNull");
    return web_service_hooks.acd_agent_csta_state(domain, group, agent);
}

bool logged_in(int agent, int group)
{
    return web_service_hooks.acd_agent_logged_in != nullptr && web_service_hooks.acd_agent_logged_in(agent, group);
}

const char* flag(bool on)
{
    return on ? "true" : "false";
}

} // namespace

// cross_ref goes to the caller as well as into the answer, because the device messages sent later
// must carry the same value.
void csta_get_switching_function_devices(int, int, const str& header, const str&, int&, str&, str& answer,
                                         str& cross_ref)
{
    cross_ref = random_alnum(CSTA_CROSS_REF_CHARS);
    // The status and the error name stay as they came: nothing can fail.
    answer = csta_frame_message(csta_invoke_id(header), csta_get_switching_function_devices_response(cross_ref));
}

void csta_get_agent_state(int domain, int, const str& header, const str& content, int& status, str& error,
                          str& answer)
{
    csta_params request;
    csta_params_read(request, content);
    // Only the part before "@" is looked up, so "201@pbx" becomes "201"; the domain comes from the
    // argument, not from the text.
    str device_text = field(csta_param_text(request, "device"), 0, '@');
    str group_text = field(csta_param_text(request, "acdgroup"), 0, '@');
    int agent = find_account(domain, device_text);
    if (agent <= 0) {
        fail(header, CSTA_ERR_INVALID_DEVICE_ID, status, error, answer);
        return;
    }
    str items;
    bool on;
    if (string_is_empty(group_text)) {
        // Without a group in the request, the login is asked for group 0 and the answer lists each
        // active account of type "acds" in the domain. If there are none, items stays empty and
        // the answer is still a success.
        on = logged_in(agent, 0);
        for (int group : find_active_accounts2(S("domain"), str_from_int(domain), S("type"), S("acds")))
            append(items, csta_agent_info_item(account_address(group), agent_state(domain, group, device_text)));
    } else {
        int group = find_account(domain, group_text);
        if (group <= 0) {
            fail(header, CSTA_ERR_INVALID_AGENT_GROUP, status, error, answer);
            return;
        }
        on = logged_in(agent, group);
        // The group is echoed as the client named it, less any "@" part, whereas the full list
        // above uses account_address.
        items = csta_agent_info_item(group_text, agent_state(domain, group, device_text));
    }
    succeed(header, csta_get_agent_state_response(csta_agent_state_entry(device_text, S(flag(on)), items)), status,
            error, answer);
}

void csta_get_presence_state(int domain, int, const str& header, const str& content, int& status, str& error,
                             str& answer)
{
    csta_params request;
    csta_params_read(request, content);
    int device = find_account(domain, field(csta_param_text(request, "device"), 0, '@'));
    if (device <= 0) {
        fail(header, CSTA_ERR_INVALID_DEVICE_ID, status, error, answer);
        return;
    }
    // The hook, when set, decides alone; the account's "dnd" setting counts only without it, and
    // only the exact value "true" turns it on.
    bool dnd = presence_hooks.extension_dnd_active != nullptr
                   ? presence_hooks.extension_dnd_active(device, 0)
                   : equals_cstr(get_account_setting(device, S("dnd")), "true");
    bool busy = web_service_hooks.extension_in_call != nullptr && web_service_hooks.extension_in_call(device);
    // Offline means that the device has no registered contact.
    bool offline = contact_sets_empty(account_contacts(device));
    // The other three flags are independent and can be true together, but any one of them rules
    // out available. A registered device in a call with dnd off gives available false, busy true,
    // dnd false, offline false.
    bool available = !(busy || offline || dnd);
    succeed(header,
            csta_get_presence_state_response(S(flag(available)), S(flag(busy)), S(flag(dnd)), S(flag(offline))),
            status, error, answer);
}
