/*
 * Answers the CSTA requests that read or change a device's message waiting, do-not-disturb and
 * forwarding settings, and turns setting changes into events for monitors. Each request handler
 * parses the content, resolves the device and the session's right on it through checked_device,
 * then reads or writes account settings and fills status, error and answer. A result of 0 from
 * checked_device means that the error answer is already in place, so the handler must stop there.
 * State lives in the account settings, not in this code. The setters send no events themselves;
 * csta_notify_setting_change does that when it is called for a changed setting.
 */
#include "web/csta/csta_features.h"

#include "calls/presence/registrar.h"
#include "config/accounts.h"
#include "config/config_hooks.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/str_literal.h"
#include "runtime/log.h"
#include "web/csta/csta_calls.h"
#include "web/csta/csta_events.h"
#include "web/csta/csta_internal.h"
#include "web/csta/csta_link.h"
#include "web/csta/csta_names.h"
#include "web/csta/csta_params.h"
#include "web/csta/csta_sessions.h"

// Seconds of ringing per ring.
static const int CSTA_SECONDS_PER_RING = 6;

// The division drops the remainder and the added 1 keeps the result at 1 or more: "20" gives 20 /
// 6 = 3, plus 1 = 4. Writing is not the exact inverse: 3 rings are stored as 18 seconds, which
// read back as 4.
int csta_ring_count(const str& seconds)
{
    int s = to_int(seconds);
    // A negative timeout is no timeout at all.
    return (s > 0 ? s : 0) / CSTA_SECONDS_PER_RING + 1;
}

std::vector<csta_forwarding_item> csta_forwarding_items(int account)
{
    std::vector<csta_forwarding_item> items;
    str cfa = get_account_setting(account, S("cfa"));
    str cfr = get_account_setting(account, S("cfr"));
    // Immediate forwarding leaves no call for the other kinds to act on, so the list ends with
    // this one item. With cfa "100" and cfr "150" the destination is "150".
    if (!string_is_empty(cfa) || !string_is_empty(cfr)) {
        csta_forwarding_item item;
        item.type = CSTA_FORWARDING_TYPES[0];
        item.destination = string_is_empty(cfr) ? cfa : cfr;
        items.push_back(item);
        return items;
    }
    str cfb = get_account_setting(account, S("cfb"));
    if (!string_is_empty(cfb)) {
        csta_forwarding_item item;
        item.type = CSTA_FORWARDING_TYPES[1];
        item.destination = cfb;
        items.push_back(item);
    }
    str cfn = get_account_setting(account, S("cfn"));
    if (!string_is_empty(cfn)) {
        csta_forwarding_item item;
        item.type = CSTA_FORWARDING_TYPES[2];
        item.destination = cfn;
        // The count is at least 1 even without a stored timeout, so a no-answer item shows its
        // ringCount. The items above keep 0, which leaves the element out.
        item.ring_count = csta_ring_count(get_account_setting(account, S("cfn_timeout")));
        items.push_back(item);
    }
    return items;
}

bool csta_message_waiting(int account)
{
    // "2/5" is cut to "2" and gives true; "0/5" and an empty setting give false. The number after
    // the slash has no influence.
    return to_int(field(get_account_setting(account, S("vm_indicator")), 0, '/')) != 0;
}

int csta_forwarding_type_index(const str& type)
{
    // The index found here also selects the row of the kinds table in csta_apply_forwarding, so
    // the bound, the table and CSTA_FORWARDING_TYPES have to change together.
    for (int i = 0; i < 3; i++)
        if (equals_cstr(type, CSTA_FORWARDING_TYPES[i]))
            return i;
    return -1;
}

// The format must hold exactly one %s, because value is the single argument passed for it.
static void change_log(int account, const http_session& session, const char* format, const str& value)
{
    str line;
    str_format1(line, format, format_arg_string(value));
    log_account_change(account, session, line);
}

void csta_apply_forwarding(int account, const http_session& session, int type, bool activate,
                           const str& destination, const str& ring_count)
{
    // Rows stand in the order of CSTA_FORWARDING_TYPES. The no-answer row has no set_text because
    // its line needs two arguments and is built separately below; type < 2 keeps that null pointer
    // from being used.
    static const struct {
        const char* column;
        const char* set_text;
        const char* cleared_text;
    } kinds[] = {
        { "cfa", "Call forward set to %s", "Call forward cleared" },
        { "cfb", "Call forward on busy set to %s", "Call forward on busy cleared" },
        { "cfn", nullptr, "Call forward on timeout cleared" },
    };
    // An index outside the table, such as the -1 for an unknown type text, changes and logs
    // nothing.
    if (type < 0 || type > 2)
        return;
    const auto& k = kinds[type];
    // Clearing ignores destination and ring_count, so a caller may pass any text for them.
    if (!activate) {
        log_account_change(account, session, S(k.cleared_text));
        // The timeout stays: a later activation without one reports it.
        set_account_setting(account, S(k.column), str());
        return;
    }
    if (type < 2) {
        change_log(account, session, k.set_text, destination);
        set_account_setting(account, S(k.column), destination);
        return;
    }
    // "3" becomes 18 seconds. Text without a number counts as 0, and "0" is then stored.
    int seconds = to_int(ring_count) * CSTA_SECONDS_PER_RING;
    str line;
    str_format2(line, "Call forward on timeout set to %s after %d seconds", format_arg_string(destination),
                format_arg_int(seconds));
    log_account_change(account, session, line);
    // Two separate writes, so a monitor can hear two events, one for each name. The event for cfn
    // takes its ring count from the stored cfn_timeout, the one for cfn_timeout from the new
    // value.
    set_account_setting(account, S("cfn"), destination);
    set_account_setting(account, S("cfn_timeout"), str_from_int(seconds));
}

void csta_apply_dnd(int account, const http_session& session, const str& value)
{
    change_log(account, session, "DND set to %s", value);
    set_account_setting(account, S("dnd"), value);
}

// --- documents -------------------------------------------------------------------------

static str ed3_document(const char* root, const str& body)
{
    str out;
    // The body goes in through %s as it is, so it must be finished XML; text from settings has to
    // be escaped before it gets here.
    str_format5(out, "%s\r\n<%s xmlns=\"%s\">\r\n%s\r\n</%s>", format_arg_cstr(CSTA_XML_DECL),
                format_arg_cstr(root), format_arg_cstr(CSTA_NS_ED3), format_arg_string(body),
                format_arg_cstr(root));
    return out;
}

// The result is one complete element without a line break, since ed3_document puts the breaks
// around the body.
static str flag_line(const char* element, bool on)
{
    str out;
    str_format3(out, "<%s>%s</%s>", format_arg_cstr(element), format_arg_cstr(on ? "true" : "false"),
                format_arg_cstr(element));
    return out;
}

str csta_get_message_waiting_indicator_response(bool on)
{
    return ed3_document("GetMessageWaitingIndicatorResponse", flag_line("messageWaitingOn", on));
}

str csta_get_do_not_disturb_response(bool on)
{
    return ed3_document("GetDoNotDisturbResponse", flag_line("doNotDisturbOn", on));
}

str csta_forward_list_item(const str& type, const str& status, const str& destination, int ring_count)
{
    str out;
    // %m escapes text for XML, so a destination "a&b" comes out as "a&amp;b". That makes the item
    // fit for the unescaped body of ed3_document.
    if (ring_count == 0)
        str_format3(out,
                    "<forwardListItem><forwardingType>%m</forwardingType><forwardStatus>%m</forwardStatus>"
                    "<forwardDN>%m</forwardDN></forwardListItem>",
                    format_arg_string(type), format_arg_string(status), format_arg_string(destination));
    else
        str_format4(out,
                    "<forwardListItem><forwardingType>%m</forwardingType><forwardStatus>%m</forwardStatus>"
                    "<forwardDN>%m</forwardDN><ringCount>%d</ringCount></forwardListItem>",
                    format_arg_string(type), format_arg_string(status), format_arg_string(destination),
                    format_arg_int(ring_count));
    return out;
}

str csta_get_forwarding_response(const std::vector<csta_forwarding_item>& items)
{
    // Without forwarding the list still carries one item, with the status false and neither type
    // nor destination.
    if (items.empty())
        return ed3_document("GetForwardingResponse",
                            S("<forwardingList><forwardListItem>\r\n<forwardStatus>false</forwardStatus>\r\n"
                              "</forwardListItem></forwardingList>"));
    str body = S("<forwardingList>");
    // The status is a constant because csta_forwarding_items adds an item only for a setting that
    // is not empty.
    for (const csta_forwarding_item& item : items)
        append(body, csta_forward_list_item(S(item.type), S("true"), item.destination, item.ring_count));
    append_cstr(body, "</forwardingList>");
    return ed3_document("GetForwardingResponse", body);
}

// --- requests --------------------------------------------------------------------------

namespace {

// The error name is handed out twice, as the caller's error text and inside the reply document.
void fail(const str& header, const char* name, int& status, str& error, str& answer)
{
    status = 500;
    error = S(name);
    answer = csta_error_reply(header, error);
}

// The answer takes the invoke id from the request's header, which lets the client match it to its
// request.
void succeed(const str& header, const str& document, int& status, str& error, str& answer)
{
    status = 200;
    error = S("Ok");
    answer = csta_frame_message(csta_invoke_id(header), document);
}

// The device of the request and the session's right on it; 0 after the
// error answer. invalid_line names the request for its "invalid device
// id" line, where it has one.
int checked_device(int domain, int account, const str& header, const csta_params& request, int& status,
                   str& error, str& answer, const char* invalid_line)
{
    str device_text = field(csta_param_text(request, "device"), 0, '@');
    int device = find_account(domain, device_text);
    if (device <= 0) {
        // Callers without a name of their own pass nullptr and get the error answer without this
        // log line.
        if (invalid_line != nullptr && csta_log_wanted(LOG_CSTA, 5, domain, true)) {
            str line;
            str_format2(line, "%s: invalid device id %s", format_arg_cstr(invalid_line),
                        format_arg_string(device_text));
            csta_log(LOG_CSTA, 5, domain, line, empty_str, true);
        }
        fail(header, CSTA_ERR_INVALID_DEVICE_ID, status, error, answer);
        return 0;
    }
    // The right is checked after the lookup because it needs the account found there. An unknown
    // device therefore answers with the invalid device error whatever the session may do.
    if (!csta_may_act(domain, account, device, device_text, 0, status, error, answer, header))
        return 0;
    return device;
}

} // namespace

void csta_get_message_waiting_indicator(int domain, int account, const str& header, const str& content,
                                        int& status, str& error, str& answer)
{
    csta_params request;
    csta_params_read(request, content);
    int device = checked_device(domain, account, header, request, status, error, answer, nullptr);
    if (device > 0)
        succeed(header, csta_get_message_waiting_indicator_response(csta_message_waiting(device)), status, error,
                answer);
}

void csta_set_mwi(int domain, int account, const str& header, const str& content, int& status, str& error,
                  str& answer)
{
    csta_params request;
    csta_params_read(request, content);
    int device = checked_device(domain, account, header, request, status, error, answer, "csta_set_mwi");
    if (device <= 0)
        return;
    bool published = false;
    // Parameters are looked up by lower-case element names, while values keep their case: "FALSE"
    // does not match and leaves the indicator alone.
    if (equals_cstr(csta_param_text(request, "messagewaitingon"), "false")) {
        // An extension's changed indicator is published by the store's own
        // hook; a second round would only repeat every NOTIFY and push.
        published = !string_is_empty(get_account_setting(device, S("vm_indicator"))) && is_extension(device) &&
                    config_hooks.notify_new_voicemail != nullptr;
        // The test for an old value has to come before this write; afterwards the setting would
        // read empty and published would stay false.
        set_account_setting(device, S("vm_indicator"), str());
    }
    // Reached with published false when the value was not "false", the indicator was already
    // empty, the device is no extension or the store has no hook.
    if (!published && registrar_hooks.notify_new_voicemail != nullptr)
        registrar_hooks.notify_new_voicemail(device, 0);
    succeed(header, csta_response_xml(S(CSTA_RESP_SET_MWI)), status, error, answer);
}

void csta_get_do_not_disturb(int domain, int account, const str& header, const str& content, int& status,
                             str& error, str& answer)
{
    csta_params request;
    csta_params_read(request, content);
    int device = checked_device(domain, account, header, request, status, error, answer, nullptr);
    if (device > 0)
        succeed(header,
                csta_get_do_not_disturb_response(equals_cstr(get_account_setting(device, S("dnd")), "true")),
                status, error, answer);
}

void csta_set_dnd(int domain, int account, const str& header, const str& content, int& status, str& error,
                  str& answer, const http_session& session)
{
    csta_params request;
    csta_params_read(request, content);
    int device = checked_device(domain, account, header, request, status, error, answer, "csta_set_dnd");
    if (device <= 0)
        return;
    // The value is not checked: "TRUE" is stored as "TRUE", and csta_get_do_not_disturb then
    // reports false, since it accepts only "true".
    csta_apply_dnd(device, session, csta_param_text(request, "donotdisturbon"));
    succeed(header, csta_response_xml(S(CSTA_RESP_SET_DND)), status, error, answer);
}

void csta_get_forwarding(int domain, int account, const str& header, const str& content, int& status,
                         str& error, str& answer)
{
    csta_params request;
    csta_params_read(request, content);
    int device = checked_device(domain, account, header, request, status, error, answer, nullptr);
    if (device > 0)
        succeed(header, csta_get_forwarding_response(csta_forwarding_items(device)), status, error, answer);
}

void csta_set_forwarding(int domain, int account, const str& header, const str& content, int& status,
                         str& error, str& answer, const http_session& session)
{
    csta_params request;
    csta_params_read(request, content);
    int device = checked_device(domain, account, header, request, status, error, answer, nullptr);
    if (device <= 0)
        return;
    // An unknown type is refused before anything is logged or stored.
    int type = csta_forwarding_type_index(csta_param_text(request, "forwardingtype"));
    if (type < 0) {
        fail(header, CSTA_ERR_INVALID_FORWARDING_TYPE, status, error, answer);
        return;
    }
    // Whatever is not exactly "true" deactivates, so "no" clears the forwarding as "false" does.
    csta_apply_forwarding(device, session, type, equals_cstr(csta_param_text(request, "activateforward"), "true"),
                          csta_param_text(request, "forwarddn"), csta_param_text(request, "ringcount"));
    succeed(header, csta_response_xml(S(CSTA_RESP_SET_FORWARDING)), status, error, answer);
}

// --- change notification -------------------------------------------------------------------

void csta_notify_setting_change(int domain, int account, const str& name, const str& value)
{
    // Looked up first, so that an account nobody monitors costs one query and writes no log line.
    resultset monitors = csta_monitor_rows(account);
    if (resultset_empty(monitors))
        return;
    if (csta_log_wanted(LOG_CSTA, 8, domain, true)) {
        str line;
        str_format3(line, "notifying the %s=%s for %s", format_arg_string(name),
                    format_arg_string(string_is_empty(value) ? S("empty") : value),
                    format_arg_string(account_name(account)));
        csta_log(LOG_CSTA, 8, domain, line, empty_str, true);
    }
    // The forwarding settings have no separate on/off flag: a destination means active, an empty
    // value means cleared.
    str status = string_is_empty(value) ? S("false") : S("true");
    if (equals_cstr(name, "dnd")) {
        csta_do_not_disturb_event(monitors, value);
    } else if (equals_cstr(name, "cfa")) {
        csta_forwarding_event(monitors, S(CSTA_FORWARDING_TYPES[0]), status, value, 0);
    } else if (equals_cstr(name, "cfb")) {
        csta_forwarding_event(monitors, S(CSTA_FORWARDING_TYPES[1]), status, value, 0);
    } else if (equals_cstr(name, "cfn")) {
        // Only the destination arrives as value, so the ring count comes from the stored timeout.
        // With none stored it is 1.
        csta_forwarding_event(monitors, S(CSTA_FORWARDING_TYPES[2]), status, value,
                              csta_ring_count(get_account_setting(account, S("cfn_timeout"))));
    } else if (equals_cstr(name, "cfn_timeout")) {
        // A timeout matters only together with a destination. While cfn is empty its change is
        // logged but sends no event.
        str cfn = get_account_setting(account, S("cfn"));
        if (!string_is_empty(cfn))
            csta_forwarding_event(monitors, S(CSTA_FORWARDING_TYPES[2]), S("true"), cfn, csta_ring_count(value));
    } else if (equals_cstr(name, "REGISTER")) {
        // A registration value other than "true" counts as out of service.
        if (equals_cstr(value, "true"))
            csta_back_in_service_event(monitors);
        else
            csta_out_of_service_event(monitors);
    }
}
