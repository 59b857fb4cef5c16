/*
 * Builds the XML replies to CSTA queries and keeps a session's monitors as rows of
 * csta_session_table. Three replies are constant text, built on first use and kept in a static
 * string; the others are assembled per request. Where a request names a device, device_account
 * turns its text into an account number, and a result of 0 ends in an error reply through
 * answer_error. MonitorStart hands out the number of its new row as the cross reference id, and
 * MonitorStop accepts that number only from the session stored in the row.
 */
#include "web/csta/csta_devices.h"

#include <string>

#include "calls/call_records.h"
#include "calls/presence/registration_contacts.h"
#include "calls/presence/watch_permissions.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/str_literal.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/csta/csta_internal.h"
#include "web/csta/csta_link.h"
#include "web/csta/csta_names.h"
#include "web/csta/csta_params.h"
#include "web/csta/csta_sessions.h"
#include "web/server/http_sessions.h"

// Lines joined by CR LF, no line end after the last.
static str join_lines(const std::string* lines, int count)
{
    std::string out;
    for (int i = 0; i < count; i++) {
        if (i > 0)
            out += "\r\n";
        out += lines[i];
    }
    return str_from_bytes(out.data(), static_cast<int64_t>(out.size()));
}

// The leading blank lets the result follow an element name directly. The value is not escaped, so
// ns has to be free of quotes and other XML special characters; the callers pass constants.
static std::string ns_attr(const char* ns)
{
    return std::string(" xmlns=\"") + ns + "\"";
}

static std::string xsi_attr()
{
    return std::string(" xmlns:xsi=\"") + CSTA_NS_XSI + "\"";
}

// One empty element per name: "<name/>" or, with blank, "<name />".
static void add_empty_elements(std::vector<std::string>& lines, const char* const* names, int count, bool blank)
{
    // The count is written by hand at each call and has to change together with the array: a
    // larger one reads past the end, a smaller one silently drops names.
    for (int i = 0; i < count; i++)
        lines.push_back(std::string("<") + names[i] + (blank ? " />" : "/>"));
}

static str join(const std::vector<std::string>& lines)
{
    return join_lines(lines.data(), static_cast<int>(lines.size()));
}

// The tests compare this text byte for byte, so the order of the elements and the "<name/>" form
// without a blank are part of the result.
str csta_get_switching_function_caps_response()
{
    static const char* const lengths[] = { "accountInfo", "authCode", "agentID", "agentPassword",
                                           "callIDInConnectionID", "correlatorData", "privateData",
                                           "deviceIdentifiers", "userData", "buttonLabel", "lampLabel",
                                           "charactersToSend" };
    std::vector<std::string> l = {
        CSTA_XML_DECL,
        "<GetSwitchingFunctionCapsResponse" + ns_attr(CSTA_NS_ED4) + ">",
        "<switchingSubDomainName>VorAdevod</switchingSubDomainName>",
        "<manufacturerName>Quelmar</manufacturerName>",
        "<profiles>", "<basicTelephonyProfile>true</basicTelephonyProfile>", "</profiles>",
        "<deviceIDFormat/>", "<swDomainFeatures/>", "<swAppearanceAddressability/>", "<swAppearanceTypes/>",
        "<ignoreUnsupportedParameters>ignoreParameters</ignoreUnsupportedParameters>",
        "<connectionView>fixed</connectionView>",
        "<maxLengthParameters>",
    };
    // Each name becomes an element that holds 128, such as "<authCode>128</authCode>", in the
    // order of the array.
    for (const char* name : lengths)
        l.push_back(std::string("<") + name + ">128</" + name + ">");
    l.push_back("</maxLengthParameters>");
    l.push_back("</GetSwitchingFunctionCapsResponse>");
    return join(l);
}

// The lists are constant text and are not derived from the requests that are really handled, so a
// service added or dropped elsewhere needs an edit here as well.
str csta_get_csta_features_response()
{
    static const char* const call_control[] = { "answerCall", "clearConnection", "deflectCall", "holdCall",
                                                "makeCall", "retrieveCall", "singleStepTransfer" };
    static const char* const events[] = { "connectionCleared", "delivered", "diverted", "established",
                                          "failed", "held", "netwReached", "retrieved",
                                          "serviceInitiated", "transferred" };
    std::vector<std::string> l = {
        CSTA_XML_DECL,
        "<GetCSTAFeaturesResponse" + ns_attr(CSTA_NS_APPL_SESSION) + xsi_attr() + ">",
        "<supportedServices>",
        "<capExchangeServList>", "<getSwitchingFunctionCaps/>", "<getSwitchingFunctionDevices/>",
        "</capExchangeServList>",
        "<systemStatServList>", "<requestSystemStatus/>", "<systemStatus/>", "</systemStatServList>",
        "<monitoringServList>", "<monitorStart/>", "<monitorStop/>", "</monitoringServList>",
        "<snapshotServList>", "<snapshotDevice/>", "</snapshotServList>",
        "<callControlServList>",
    };
    add_empty_elements(l, call_control, 7, false);
    l.push_back("</callControlServList>");
    l.push_back("</supportedServices>");
    l.push_back("<supportedEvents>");
    l.push_back("<callControlEvtsList>");
    add_empty_elements(l, events, 10, false);
    l.push_back("</callControlEvtsList>");
    l.push_back("</supportedEvents>");
    l.push_back("</GetCSTAFeaturesResponse>");
    return join(l);
}

// Nothing from the request or the tables goes in: the snapshot stays empty even while the device
// has calls.
str csta_snapshot_device_response()
{
    const std::string l[] = {
        CSTA_XML_DECL_LOWER,
        "<SnapshotDeviceResponse" + ns_attr(CSTA_NS_ED4) + ">",
        "<crossRefIDorSnapshotData>", "<snapshotData />", "</crossRefIDorSnapshotData>",
        "</SnapshotDeviceResponse>",
    };
    return join_lines(l, 6);
}

// The fixed documents are built once; the text never changes.
static void answer_fixed(const str& header, str& answer, str (*build)(), str& cache)
{
    // An empty cache is the mark for "not built yet", so build has to return some text or it would
    // run on each request. The invoke id differs per request and therefore stays outside the
    // cached part.
    if (string_is_empty(cache))
        cache = build();
    answer = csta_frame_message(csta_invoke_id(header), cache);
}

// Content, status and error are unnamed because this request cannot be refused; the caller's
// status stays as it was.
void csta_get_switching_function_caps(int, int, const str& header, const str&, int&, str&, str& answer)
{
    // Each of the three handlers needs a static of its own. A shared one would answer all three
    // requests with whichever document was built first.
    static str cache;
    answer_fixed(header, answer, csta_get_switching_function_caps_response, cache);
}

void csta_get_csta_features(int, int, const str& header, const str&, int&, str&, str& answer)
{
    static str cache;
    answer_fixed(header, answer, csta_get_csta_features_response, cache);
}

void csta_snapshot_device(int, int, const str& header, const str&, int&, str&, str& answer)
{
    static str cache;
    answer_fixed(header, answer, csta_snapshot_device_response, cache);
}

// --- logical device information ---------------------------------------------------

str csta_device_id_xml(const resultset& rows, int account)
{
    str address = account_address(account);
    str out;
    for (auto it = resultset_begin_const(rows); it != resultset_end_const(rows); resultset_const_iterator_next(it)) {
        int row = resultset_iterator_value_const(it);
        // A phone that registered without an instance still gets an element, with the plain
        // address.
        str instance = get(registrations, row, registrations_instance);
        str element;
        if (string_is_empty(instance)) {
            // %m writes its argument escaped for XML, so an "a&b" in the data comes out as
            // "a&amp;b".
            str_format1(element, "<deviceID>%m</deviceID>", format_arg_string(address));
        } else {
            // For "<urn:uuid:X>" the length is 12, so 12 - 11 = 1 character is taken from offset
            // 10, the "X". With 11 characters or fewer nothing is left between the two ends and
            // the count would be zero or negative, so the part stays empty while ";instance=" is
            // still written. Only the length is tested, not the prefix.
            int n = string_length(instance);
            // "<urn:uuid:" in front and ">" behind.
            str bare = n > 11 ? substr(instance, 10, n - 11) : str();
            str_format2(element, "<deviceID>%m;instance=%m</deviceID>", format_arg_string(address),
                        format_arg_string(bare));
        }
        append(out, element);
    }
    return out;
}

// Looks no further than the first row with an instance; an empty set gives false.
static bool has_instance(const resultset& rows)
{
    for (auto it = resultset_begin_const(rows); it != resultset_end_const(rows); resultset_const_iterator_next(it))
        if (!string_is_empty(get(registrations, resultset_iterator_value_const(it), registrations_instance)))
            return true;
    return false;
}

str csta_get_logical_device_information_response(int account)
{
    static const char* const call_control[] = { "acceptCall", "alternateCall", "answerCall", "callBack",
                                                "clearConnection", "consultationCall", "holdCall", "makeCall",
                                                "reconnectCall", "retrieveCall" };
    static const char* const logical[] = { "getDoNotDisturb", "getForwarding", "setDoNotDisturb",
                                           "setForwarding" };
    static const char* const events[] = { "connectionCleared", "delivered", "established", "held",
                                          "offered", "originated", "serviceInitiated" };
    // This local owns the set that sip refers to, so it has to live until the last use of sip near
    // the end of the function.
    contact_sets contacts = account_contacts(account);
    const resultset& sip = contacts.sip;
    // One SIP registration is enough. Without any, the device list below is empty and
    // appearanceAddressable is false too.
    bool physical = !resultset_empty(sip);
    std::vector<std::string> l = {
        CSTA_XML_DECL_LOWER,
        "<GetLogicalDeviceInformationResponse" + ns_attr(CSTA_NS_ED4) + ">",
        "<deviceCategory>station</deviceCategory>",
        std::string("<hasPhysicalElement>") + (physical ? "true" : "false") + "</hasPhysicalElement>",
        "<logDevServList>",
        "<callControlServList>",
    };
    add_empty_elements(l, call_control, 10, true);
    l.push_back("</callControlServList>");
    l.push_back("<callAssociatedServList>");
    l.push_back("</callAssociatedServList>");
    l.push_back("<logicalServList>");
    add_empty_elements(l, logical, 4, true);
    l.push_back("</logicalServList>");
    l.push_back("</logDevServList>");
    l.push_back("<logDevEvtsList>");
    l.push_back("<callControlEvtsList>");
    add_empty_elements(l, events, 7, true);
    l.push_back("</callControlEvtsList>");
    l.push_back("<callAssociatedEvtsList>");
    l.push_back("</callAssociatedEvtsList>");
    l.push_back("<logicalEvtsList>");
    l.push_back("<doNotDisturb />");
    l.push_back("<forwarding />");
    l.push_back("</logicalEvtsList>");
    l.push_back("</logDevEvtsList>");
    l.push_back("<deviceMaintEvtsList>");
    l.push_back("<backInService />");
    l.push_back("<outOfService />");
    l.push_back("</deviceMaintEvtsList>");
    // The ids come as one run without line ends and already escaped, so they go in as they are and
    // the list stays on a single line.
    str ids = csta_device_id_xml(sip, account);
    l.push_back("<otherPhysicalDeviceList>" + std::string(c_str(ids), static_cast<size_t>(string_length(ids))) +
                "</otherPhysicalDeviceList>");
    // Stricter than hasPhysicalElement: an account whose only phone registered without an instance
    // has a physical element but is not addressable.
    l.push_back(std::string("<appearanceAddressable>") + (has_instance(sip) ? "true" : "false") +
                "</appearanceAddressable>");
    l.push_back("<appearanceType>selectedStandard</appearanceType>");
    l.push_back("</GetLogicalDeviceInformationResponse>");
    return join(l);
}

// The account a device text names in the domain: its text before "@".
static int device_account(int domain, const str& device, str& name)
{
    int at = find_char(device, '@');
    name = at < 0 ? device : substr(device, 0, at);
    // Returning 0 here keeps an unset domain or an empty name away from the account search;
    // callers treat 0 or less as "no such device".
    if (domain <= 0 || string_is_empty(name))
        return 0;
    return find_account(domain, name);
}

static void answer_error(const str& header, const char* name, int& status, str& error, str& answer)
{
    // The failure goes out twice, as status and error name for the caller and as the reply for the
    // client. The name is set first because the reply is built from it.
    status = 500;
    error = str_from_cstr(name);
    answer = csta_error_reply(header, error);
}

void csta_get_logical_device_information(int domain, int, const str& header, const str& content, int& status,
                                         str& error, str& answer)
{
    csta_params request;
    csta_params_read(request, content);
    str name;
    // A request without a device ends in the same error as one that names an unknown account. The
    // session's account is not checked against the device, unlike in csta_monitor_start.
    int account = device_account(domain, csta_param_text(request, "device"), name);
    if (account <= 0) {
        answer_error(header, CSTA_ERR_INVALID_DEVICE_ID, status, error, answer);
        return;
    }
    answer = csta_frame_message(csta_invoke_id(header), csta_get_logical_device_information_response(account));
}

// --- monitors -----------------------------------------------------------------------

str csta_monitor_start_response(int cross_ref_id, const str& active_calls, bool with_active_calls)
{
    // Left empty, this drops the element from the reply. When calls were asked for and there are
    // none, "<activeCalls></activeCalls>" is still written, so the two cases can be told apart.
    str calls_line;
    if (with_active_calls)
        str_format1(calls_line, "  <activeCalls>%s</activeCalls>\r\n", format_arg_string(active_calls));
    str out;
    // The calls go in by %s because they are finished markup, whose tags %m would escape. Their
    // line brings its own CR LF, so no blank line remains when it is missing.
    str_format5(out,
                "%s\r\n<MonitorStartResponse xmlns=\"%s\" xmlns:xsi=\"%s\">\r\n"
                "  <monitorCrossRefID>%d</monitorCrossRefID>\r\n"
                "  <actualMonitorMediaClass>\r\n    <voice>true</voice>\r\n    <im>true</im>\r\n"
                "  </actualMonitorMediaClass>\r\n%s</MonitorStartResponse>",
                format_arg_cstr(CSTA_XML_DECL), format_arg_cstr(CSTA_NS_APPL_SESSION), format_arg_cstr(CSTA_NS_XSI),
                format_arg_int(cross_ref_id), format_arg_string(calls_line));
    return out;
}

str csta_monitor_stop_response()
{
    str out;
    str_format3(out, "%s\r\n<MonitorStopResponse xmlns=\"%s\" xmlns:xsi=\"%s\" />", format_arg_cstr(CSTA_XML_DECL),
                format_arg_cstr(CSTA_NS_APPL_SESSION), format_arg_cstr(CSTA_NS_XSI));
    return out;
}

// "<call>" per call of the account: an IVR node's call objects by their
// id, an extension's legs by their Call-ID; nothing for other types.
static str active_calls(int account)
{
    str out;
    // The searched columns hold the account number as text, hence the conversion.
    str key = str_from_int(account);
    resultset rows;
    const table* t = nullptr;
    const table_column* column = nullptr;
    // Row numbers mean something only within their own table, so each branch has to set rows,
    // table and column together for the shared loop below.
    if (is_ivrnode(account)) {
        rows = find_rows(cobjs, cobjs_iu.name, key);
        t = &cobjs;
        column = &cobjs_id;
    } else if (is_extension(account)) {
        rows = find_rows(legs, legs_ext.name, key);
        t = &legs;
        column = &legs_cid;
    } else {
        return out;
    }
    for (auto it = resultset_begin_const(rows); it != resultset_end_const(rows); resultset_const_iterator_next(it)) {
        str element;
        str_format1(element, "<call>%m</call>", format_arg_string(get(*t, resultset_iterator_value_const(it), *column)));
        append(out, element);
    }
    return out;
}

void csta_monitor_start(int domain, int, const str& header, const str& content, int& status, str& error,
                        str& answer, const str& session_id)
{
    csta_params request, object, media;
    csta_params_read(request, content);
    // The names are looked up in lower case, although clients write the element as
    // "monitorObject".
    csta_params_nested(object, request, "monitorobject");
    csta_params_nested(media, request, "requestedmonitormediaclass");
    // The media classes and the monitor type do not change the answer:
    // voice and im are always granted.
    str device;
    int account = device_account(domain, csta_param_text(object, "deviceobject"), device);
    // Case does not matter, so "TRUE" counts; a missing or different value means that no calls are
    // reported.
    bool report = equals_cstr(to_lower(csta_param_text(request, "reportstatus")), "true");
    // Tested before the permission, so an unknown device is reported as an invalid object and
    // account 0 never reaches the permission check.
    if (account <= 0) {
        if (log_enabled(LOG_CSTA, 6)) {
            str line;
            str_format1(line, "Monitor Start Request failed for device obj=%s", format_arg_string(device));
            log_add_message_global(LOG_CSTA, 6, domain, line, empty_str);
        }
        answer_error(header, CSTA_ERR_INVALID_MONITOR_OBJECT, status, error, answer);
        return;
    }
    // Stays 0 when the session is not found; the permission check below then decides for account
    // 0.
    int watcher = 0;
    if (const http_session* s = find_http_session_by_id(session_id))
        watcher = to_int(session_variable(*s, S("user")));
    // This has to come before any row is touched, so that a refused request leaves the session's
    // earlier monitor in place.
    if (!dialog_subscribe_allowed(account, watcher)) {
        if (csta_log_wanted(LOG_APP, 6, domain, true)) {
            str line;
            str_format2(line, "MonitorStart request failed because %s does not have permission to monitor %s",
                        format_arg_string(account_address(watcher)), format_arg_string(device));
            csta_log(LOG_APP, 6, domain, line, empty_str, true);
        }
        answer_error(header, CSTA_ERR_PRIVILEGE_VIOLATION, status, error, answer);
        return;
    }
    str account_text = str_from_int(account);
    // Removing the session's earlier row for this account first keeps one monitor per account.
    // After the new row is filled in, the same call would delete that one as well, since it
    // matches in both columns.
    delete_rows2(csta_session_table, csta_session_u.name, account_text, csta_session_i.name, session_id);
    int row = create_row(csta_session_table, false);
    set(csta_session_table, row, csta_session_i, session_id, false, false);
    set(csta_session_table, row, csta_session_u, account_text, false, false);
    set(csta_session_table, row, csta_session_d, device, false, false);
    // The session id itself is kept out of the log; CSTA_HIDDEN_ID is written instead.
    if (csta_log_wanted(LOG_CSTA, 8, domain, true)) {
        str line;
        str_format2(line, "Add monitor %s %s", format_arg_string(device), format_arg_cstr(CSTA_HIDDEN_ID));
        csta_log(LOG_CSTA, 8, domain, line, empty_str, true);
    }
    // The call tables are searched only when the client asked for the calls.
    str calls = report ? active_calls(account) : str();
    answer = csta_frame_message(csta_invoke_id(header), csta_monitor_start_response(row, calls, report));
}

void csta_monitor_stop(int, int, const str& header, const str& content, int& status, str& error, str& answer,
                       const str& session_id)
{
    csta_params request;
    csta_params_read(request, content);
    int row = to_int(csta_param_text(request, "monitorcrossrefid"));
    // The row has to exist before its session column is read. An empty session id is refused
    // before the comparison, as it would equal an empty column. A wrong number and a monitor of
    // another session give the same error, so the reply does not tell whether the row exists.
    if (row <= 0 || !row_exists(csta_session_table, row) || string_is_empty(session_id) ||
        !equals(get(csta_session_table, row, csta_session_i), session_id)) {
        answer_error(header, CSTA_ERR_INVALID_MONITOR_CROSS_REF_ID, status, error, answer);
        return;
    }
    delete_row(csta_session_table, row);
    answer = csta_frame_message(csta_invoke_id(header), csta_monitor_stop_response());
}
