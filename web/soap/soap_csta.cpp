/*
 * Carries out CSTA requests that arrive as SOAP bodies and writes the SOAP answer to each. A
 * handler flattens the body into name and text pairs, finds its device or call within the given
 * domain, and then either writes a fault and returns or acts and writes a success document. The
 * refusals come before the first change, so a refused request leaves calls and settings as they
 * were. Nothing is kept here between requests; the lasting state is in the account settings and
 * the domain, call and leg tables.
 */
#include "web/soap/soap_csta.h"

#include <vector>

#include "calls/control/call_wide.h"
#include "calls/control/dialling.h"
#include "calls/control/teardown.h"
#include "calls/messaging/soap_envelope.h"
#include "config/accounts.h"
#include "core/call_tag.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/phone_number.h"
#include "core/str_literal.h"
#include "formats/xml.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/csta/csta_calls.h"
#include "web/csta/csta_features.h"
#include "web/csta/csta_names.h"
#include "web/pages/click_to_dial.h"

// The SOAP 1.1 envelope namespace as these answers have always written it.
static const char* const SOAP_ENV_NS = "http://schemas.xmlsoap.org/soap/envelope";

// The body goes in through %s, unescaped, because it is markup already. Callers must escape any
// outside text before they pass it here.
str csta_soap_envelope(const str& body)
{
    str out;
    str_format3(out,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"%s\" "
                "xmlns:csta=\"%s\"><SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n",
                format_arg_cstr(SOAP_ENV_NS), format_arg_cstr(CSTA_NS_ED4), format_arg_string(body));
    return out;
}

// The fault code and fault string are the same for every error; only csta:operation tells them
// apart. The name is escaped by %m, so "e&f" is written as "e&amp;f".
str csta_soap_fault(const str& error)
{
    str body;
    str_format2(body,
                "<SOAP-ENV:Fault><SOAP-ENV:faultcode>Client</SOAP-ENV:faultcode><SOAP-ENV:faultstring>CSTA Error"
                "</SOAP-ENV:faultstring><SOAP-ENV:detail><csta:CSTAErrorCode xmlns:csta=\"%s\"><csta:operation>%m"
                "</csta:operation></csta:CSTAErrorCode></SOAP-ENV:detail></SOAP-ENV:Fault>",
                format_arg_cstr(CSTA_NS_ED4), format_arg_string(error));
    return csta_soap_envelope(body);
}

// The name is written unescaped into both tags, so it must be a valid XML name and not request
// text.
str csta_soap_empty_response(const str& name)
{
    str body;
    str_format2(body, "<csta:%s></csta:%s>", format_arg_string(name), format_arg_string(name));
    return csta_soap_envelope(body);
}

// Returns a bare fragment without an envelope, so that several items can be appended inside one
// forwardingList.
str csta_soap_forward_list_item(const str& type, const str& status, const str& destination, int ring_count)
{
    str out;
    str_format3(out,
                "<csta:forwardListItem><csta:forwardingType>%m</csta:forwardingType><csta:forwardStatus>%m"
                "</csta:forwardStatus><csta:forwardDN>%m</csta:forwardDN>",
                format_arg_string(type), format_arg_string(status), format_arg_string(destination));
    // The item is still open here, since ringCount has to come before the closing tag appended
    // below.
    if (ring_count != 0) {
        str rings;
        str_format1(rings, "<csta:ringCount>%d</csta:ringCount>", format_arg_int(ring_count));
        append(out, rings);
    }
    append_cstr(out, "</csta:forwardListItem>");
    return out;
}

namespace {

// The parameters by lower-cased local name, entities decoded; a repeated
// one keeps its last value.
struct soap_params {
    std::vector<std::pair<str, str>> items;
    // The scan runs on past a match, which is what makes the last duplicate win. Keys must be
    // given in lower case. A missing parameter and an empty one both come back as an empty string,
    // so callers cannot tell them apart.
    str text(const char* key) const
    {
        str out;
        for (const auto& [name, value] : items)
            if (equals_cstr(name, key))
                out = value;
        return out;
    }
    str user_part(const char* key) const { return field(text(key), 0, '@'); }
};

// Nesting is ignored: each token with a name becomes an item, the wrapping elements included. The
// loop ends only because xml_next_token takes its token off the front of rest.
soap_params read_params(const str& content)
{
    soap_params out;
    str rest = content;
    xml_node node;
    while (!string_is_empty(rest)) {
        xml_parse(node, xml_next_token(rest), XML_DOCUMENT);
        if (string_is_empty(node.name))
            continue;
        // Dropping the prefix and the case lets "sns:ForwardingType" and "forwardingtype" reach
        // the same key. Only the name is folded; the value keeps its case.
        out.items.emplace_back(to_lower(xml_local_name(node.name)), xml_text_unescaped(node));
    }
    return out;
}

void ok(const str& document, int& status, str& reason, str& answer)
{
    status = 200;
    reason = S("Ok");
    answer = document;
}

// Call requests fail with "Internal Server Error", the settings requests
// with the error name itself.
void fault(const char* error, bool call_request, int& status, str& reason, str& answer)
{
    status = 500;
    // The flag changes the reason alone. An unknown device in MakeCall gives the reason "Internal
    // Server Error", while the document still names invalidCalledDeviceID.
    reason = S(call_request ? CSTA_INTERNAL_SERVER_ERROR : error);
    answer = csta_soap_fault(S(error));
}

// The format must hold exactly two string directives, filled by a and then b, and should use %m
// where the values come from a request.
str body_document(const char* format, const str& a, const str& b)
{
    str body;
    str_format2(body, format, format_arg_string(a), format_arg_string(b));
    return csta_soap_envelope(body);
}

} // namespace

void csta_soap_make_call(int domain, int, const str& content, int& status, str& reason, str& answer)
{
    soap_params p = read_params(content);
    str calling_device = p.user_part("callingdevice");
    str called = p.user_part("calleddirectorynumber");
    int calling = find_account(domain, calling_device);
    // An unknown caller and a missing number share one error, so the answer does not show which of
    // the two was wrong.
    if (calling <= 0 || string_is_empty(called)) {
        fault(CSTA_ERR_INVALID_CALLED_DEVICE_ID, true, status, reason, answer);
        return;
    }
    // The tag is made before dialling so that the same value goes to the new call and into the
    // answer as callID.
    str tag = new_call_tag();
    // Whether the call starts shows in the call's own events.
    if (equals_cstr(to_lower(p.text("autooriginate")), "donotprompt"))
        click_to_dial_call_no_prompt(tag, calling, account_name(calling), called, str());
    else
        click_to_dial_call(tag, calling, account_name(calling), called, str());
    // The deviceID is the caller as the request gave it, cut at the "@", and not the account's
    // stored name.
    ok(body_document("<csta:MakeCallResponse><csta:callingDevice><csta:callID>%m</csta:callID><csta:deviceID>%m"
                     "</csta:deviceID></csta:callingDevice></csta:MakeCallResponse>",
                     tag, calling_device),
       status, reason, answer);
}

void csta_soap_clear_call(int domain, int, const str& content, int& status, str& reason, str& answer)
{
    soap_params p = read_params(content);
    // Read whole and not with user_part, because the call id itself contains an "@" and would lose
    // its second half.
    str tag = p.text("calltobecleared");
    // An empty id skips the search, so it cannot match a row whose id is empty.
    int call = string_is_empty(tag) ? 0 : find_row(cobjs, cobjs_id.name, tag);
    // The row number is tested first, so the domain is read only from a row that was found. A call
    // of another domain gets the same error as an unknown id.
    if (call <= 0 || to_int(get(cobjs, call, cobjs_domain)) != domain) {
        fault(CSTA_ERR_INVALID_CONNECTION_ID, true, status, reason, answer);
        return;
    }
    // 486 "Busy Here" is a SIP status, passed on as the cause of the hangup.
    hangup_call(call, 486, S("Busy Here"), false);
    ok(csta_soap_envelope(S("<csta:ClearCallResponse></csta:ClearCallResponse>")), status, reason, answer);
}

void csta_soap_directed_pickup(int domain, int, const str& content, int& status, str& reason, str& answer)
{
    soap_params p = read_params(content);
    str requesting = p.user_part("requestingdevice");
    int account = find_account(domain, requesting);
    if (account <= 0) {
        fault(CSTA_ERR_INVALID_CALLED_DEVICE_ID, true, status, reason, answer);
        return;
    }
    // append extends its first argument, so it is given a copy and not the domain's stored code.
    // With a code of "*8" and ringinguser "101", the number becomes "*8101".
    str number = str_copy(get(domains, account_domain(account), domains_code_pickup));
    append(number, p.user_part("ringinguser"));
    click_to_dial_call_no_prompt(new_call_tag(), account, requesting, number, str());
    ok(csta_soap_envelope(S("<csta:DirectedPickupCallResponse></csta:DirectedPickupCallResponse>")), status,
       reason, answer);
}

// With device 100 talking to 101 and a transfer to 102, the leg of 100 is found first, the leg of
// 101 becomes the remaining one, the leg of 100 is disconnected, and 102 is dialled into the same
// call on behalf of 101.
void csta_soap_transfer_call(int domain, int, const str& content, int& status, str& reason, str& answer)
{
    soap_params p = read_params(content);
    str device = p.user_part("deviceid");
    str target = p.user_part("transferredto");
    int leg = csta_find_call_of_device(domain, p.text("callid"), device);
    if (leg <= 0) {
        fault(CSTA_ERR_INVALID_CALL_ID, true, status, reason, answer);
        return;
    }
    // Tested after the leg, so a request with both a wrong call id and no target reports the call
    // id.
    if (string_is_empty(target)) {
        fault(CSTA_ERR_INVALID_CALLED_DEVICE_ID, true, status, reason, answer);
        return;
    }
    int call = to_int(get(legs, leg, legs_ref));
    int remaining = 0;
    // Looks for a leg of the same call other than the transferring one. If there are several, the
    // last one found stays and the rest are disconnected below.
    for (int other : find_rows(legs, legs_ref.name, str_from_int(call)))
        if (other != leg)
            remaining = other;
    // A call with a single leg ends here, before anything has been changed.
    if (remaining <= 0) {
        fault(CSTA_ERR_INVALID_CALLED_DEVICE_ID, true, status, reason, answer);
        return;
    }
    int party = to_int(get(legs, remaining, legs_ext));
    str remaining_cid = get(legs, remaining, legs_cid);
    set(cobjs, call, cobjs_leg, str_from_int(remaining), false, false);
    // The call row was pointed at the remaining leg just before, so it does not refer to a leg
    // that is disconnected here.
    disconnect_other_legs(call, remaining, 486, S("Busy Here"));
    // The target is read by the number rules of the transferring device's domain, but dialled with
    // the dial plan of the party that stays.
    str number = normalize_phone_number(account_domain(find_account(domain, device)), target);
    dial_number(party, account_dial_plan(party), call, number);
    str body;
    // The id in the answer is that of the leg that stayed, not of the one being dialled.
    str_format1(body, "<csta:TransferCallResponse><csta:transferredCall>%m</csta:transferredCall>"
                      "</csta:TransferCallResponse>",
                format_arg_string(remaining_cid));
    ok(csta_soap_envelope(body), status, reason, answer);
}

// On failure the fault is already written, so a caller that gets 0 or less must return without
// touching status, reason or answer.
static int soap_device(int domain, const soap_params& p, int& status, str& reason, str& answer)
{
    int device = find_account(domain, p.user_part("device"));
    if (device <= 0)
        fault(CSTA_ERR_INVALID_DEVICE_ID, false, status, reason, answer);
    return device;
}

// A user's session sets only its own account, and only settings of the
// user portal's table; an administrator's session any device of the domain.
static bool user_may_set(const http_session& session, int device, const char* column, int& status, str& reason,
                         str& answer)
{
    // Relies on the order of the level constants: values below SESSION_USER pass at once, and
    // SESSION_USER or higher must meet the conditions that follow.
    if (session.level < SESSION_USER)
        return true;
    // Both conditions are needed: a user's own account is still refused when the column's rule is
    // not USER_SETTING_FREE.
    if (to_int(session_variable(session, S("user"))) == device &&
        user_setting_rule_of(str_from_cstr(column)) == USER_SETTING_FREE)
        return true;
    fault(CSTA_ERR_PRIVILEGE_VIOLATION, false, status, reason, answer);
    return false;
}

void csta_soap_get_do_not_disturb(int domain, int, const str& content, int& status, str& reason, str& answer)
{
    soap_params p = read_params(content);
    int device = soap_device(domain, p, status, reason, answer);
    if (device <= 0)
        return;
    // Only the exact text "true" counts as on; an empty setting is reported as false.
    bool on = equals_cstr(get_account_setting(device, S("dnd")), "true");
    str body;
    str_format1(body, "<csta:GetDoNotDisturbResponse><csta:doNotDisturbOn>%s</csta:doNotDisturbOn>"
                      "</csta:GetDoNotDisturbResponse>",
                format_arg_cstr(on ? "true" : "false"));
    ok(csta_soap_envelope(body), status, reason, answer);
}

void csta_soap_set_do_not_disturb(http_session& session, int domain, int, const str& content, int& status,
                                  str& reason, str& answer)
{
    soap_params p = read_params(content);
    int device = soap_device(domain, p, status, reason, answer);
    if (device <= 0 || !user_may_set(session, device, "dnd", status, reason, answer))
        return;
    // The text is handed on unchecked, and a request without the element hands on an empty string.
    csta_apply_dnd(device, session, p.text("donotdisturbon"));
    ok(csta_soap_empty_response(S(CSTA_RESP_SET_DND)), status, reason, answer);
}

void csta_soap_get_forwarding(int domain, int, const str& content, int& status, str& reason, str& answer)
{
    soap_params p = read_params(content);
    int device = soap_device(domain, p, status, reason, answer);
    if (device <= 0)
        return;
    std::vector<csta_forwarding_item> items = csta_forwarding_items(device);
    // With no forwarding set, the list still holds one item, which has a status of false and
    // neither type nor number.
    if (items.empty()) {
        ok(csta_soap_envelope(S("<csta:GetForwardingResponse><csta:forwardingList><csta:forwardListItem>"
                                "<csta:forwardStatus>false</csta:forwardStatus></csta:forwardListItem>"
                                "</csta:forwardingList></csta:GetForwardingResponse>")),
           status, reason, answer);
        return;
    }
    str body = S("<csta:GetForwardingResponse><csta:forwardingList>");
    // Whatever csta_forwarding_items returns is reported as active; a ring count of 0 leaves its
    // element out.
    for (const csta_forwarding_item& item : items)
        append(body, csta_soap_forward_list_item(S(item.type), S("true"), item.destination, item.ring_count));
    append_cstr(body, "</csta:forwardingList></csta:GetForwardingResponse>");
    ok(csta_soap_envelope(body), status, reason, answer);
}

// Only the exact text "true" in activateforward activates the forwarding; other text, or none, is
// passed on as false.
void csta_soap_set_forwarding(http_session& session, int domain, int, const str& content, int& status,
                              str& reason, str& answer)
{
    soap_params p = read_params(content);
    int device = soap_device(domain, p, status, reason, answer);
    if (device <= 0)
        return;
    // The value is matched with its case, unlike the element names: "forwardNoAns" is known and
    // "forwardnoans" gives a negative index. That must be refused before the index is used on
    // columns.
    int type = csta_forwarding_type_index(p.text("forwardingtype"));
    if (type < 0) {
        fault(CSTA_ERR_INVALID_FORWARDING_TYPE, false, status, reason, answer);
        return;
    }
    // The order must follow the indexes of csta_forwarding_type_index, with an entry for each
    // index it can return. The chosen column decides which setting the permission check looks at.
    static const char* const columns[] = { "cfa", "cfb", "cfn" };
    if (!user_may_set(session, device, columns[type], status, reason, answer))
        return;
    // forwarddn is stored as given, an "@" included.
    csta_apply_forwarding(device, session, type, equals_cstr(p.text("activateforward"), "true"),
                          p.text("forwarddn"), p.text("ringcount"));
    ok(csta_soap_empty_response(S(CSTA_RESP_SET_FORWARDING)), status, reason, answer);
}
