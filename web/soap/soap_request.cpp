/*
 * Takes the body of an HTTP request, checks that its root is an Envelope, and runs the elements
 * found directly inside a Body through one table that maps names to functions. Status, reason and
 * answer are passed by reference down the whole path and left alone by an element that is unknown
 * or refused, so the last operation that answered decides the reply. Rights are checked per
 * element, first the level the row asks for and then the optional limit, before the operation's
 * function is called. For a user's session the limit compares the device or call in the content
 * with the session's account.
 */
#include "web/soap/soap_request.h"

#include "calls/messaging/soap_envelope.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/http_session.h"
#include "formats/xml.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "web/csta/csta_params.h"
#include "web/soap/soap_admin.h"
#include "web/soap/soap_conference.h"
#include "web/soap/soap_csta.h"
#include "web/soap/soap_params.h"
#include "web/soap/soap_table_ops.h"

namespace {

using admin_operation = str (*)(const str& content);
using admin_session_operation = str (*)(http_session& session, const str& content);
using csta_operation = void (*)(int domain, int account, const str& content, int& status, str& reason,
                                str& answer);
using csta_session_operation = void (*)(http_session& session, int domain, int account, const str& content,
                                        int& status, str& reason, str& answer);

// One row of the operation table. An operation that is not built yet has
// no function: its element is recognised and carries nothing out.
struct soap_operation {
    const char* name;
    // Independent of the kind of function: dispatch tests it before it looks at the pointers.
    bool admin_only;
    // Each row sets one of the four pointers. dispatch wraps the answer of the admin pair in 200
    // "Ok", while the CSTA pair reports status and reason itself. The session variants are for
    // operations that need the http_session as well.
    admin_operation admin;
    admin_session_operation admin_session;
    csta_operation csta;
    csta_session_operation csta_session;
};

// First match wins; the names are unique, so an element whose level does
// not suffice calls nothing. The CSTA names are those of the CSTA link.
const soap_operation operations[] = {
    { "ReferCallRequest", true, ReferCallRequest, nullptr, nullptr, nullptr },
    { "DBSet", true, DBSet, nullptr, nullptr, nullptr },
    { "DBGet", true, DBGet, nullptr, nullptr, nullptr },
    { "GetRegistrations", true, GetRegistrations, nullptr, nullptr, nullptr },
    { "GetRegistrationCount", true, GetRegistrationCount, nullptr, nullptr, nullptr },
    { "DBSearch", true, DBSearch, nullptr, nullptr, nullptr },
    { "SetExtensionParameterRequest", true, SetExtensionParameterRequest, nullptr, nullptr, nullptr },
    { "ResetExtensionParameterRequest", true, nullptr, ResetExtensionParameterRequest, nullptr, nullptr },
    { "DBIndex", true, DBIndex, nullptr, nullptr, nullptr },
    { "makecall", false, nullptr, nullptr, csta_soap_make_call, nullptr },
    { "ClearCall", false, nullptr, nullptr, csta_soap_clear_call, nullptr },
    { "DirectedPickup", false, nullptr, nullptr, csta_soap_directed_pickup, nullptr },
    { "transfercall", false, nullptr, nullptr, csta_soap_transfer_call, nullptr },
    { "getdonotdisturb", false, nullptr, nullptr, csta_soap_get_do_not_disturb, nullptr },
    { "setdonotdisturb", false, nullptr, nullptr, nullptr, csta_soap_set_do_not_disturb },
    { "getforwarding", false, nullptr, nullptr, csta_soap_get_forwarding, nullptr },
    { "setforwarding", false, nullptr, nullptr, nullptr, csta_soap_set_forwarding },
    { "CreateExtension", true, CreateExtension, nullptr, nullptr, nullptr },
    { "DeleteExtension", true, DeleteExtension, nullptr, nullptr, nullptr },
    { "CreatePaging", true, CreatePaging, nullptr, nullptr, nullptr },
    { "DeletePaging", true, DeletePaging, nullptr, nullptr, nullptr },
    { "CreateDialplan", true, CreateDialplan, nullptr, nullptr, nullptr },
    { "DeleteDialplan", true, DeleteDialplan, nullptr, nullptr, nullptr },
    { "CreateTrunk", true, CreateTrunk, nullptr, nullptr, nullptr },
    { "DeleteTrunk", true, nullptr, DeleteTrunk, nullptr, nullptr },
    { "AddCredit", true, AddCredit, nullptr, nullptr, nullptr },
    { "CountRegistrations", true, CountRegistrations, nullptr, nullptr, nullptr },
    { "CreateDomain", true, CreateDomain, nullptr, nullptr, nullptr },
    { "DeleteDomain", true, DeleteDomain, nullptr, nullptr, nullptr },
    { "CreateAccount", true, CreateAccount, nullptr, nullptr, nullptr },
    { "ModifyAccount", true, ModifyAccount, nullptr, nullptr, nullptr },
    { "DeleteAccount", true, DeleteAccount, nullptr, nullptr, nullptr },
    { "ScheduleConference", true, ScheduleConference, nullptr, nullptr, nullptr },
    { "ModifyConference", true, ModifyConference, nullptr, nullptr, nullptr },
    { "DeleteConference", true, DeleteConference, nullptr, nullptr, nullptr },
};
// Taken from the table, so a new row also gets its slot in soap_names.
constexpr int OPERATION_COUNT = static_cast<int>(sizeof operations / sizeof operations[0]);

// The fixed names as strs, built once.
struct soap_names {
    str envelope, body;
    // Slot i holds the name of row i of operations; dispatch uses one index for both.
    str operation[OPERATION_COUNT];
};

const soap_names& names()
{
    static const soap_names n = [] {
        soap_names out;
        out.envelope = str_from_cstr("Envelope");
        out.body = str_from_cstr("Body");
        for (int i = 0; i < OPERATION_COUNT; i++)
            out.operation[i] = str_from_cstr(operations[i].name);
        return out;
    }();
    return n;
}

int session_number(const http_session& s, const char* key)
{
    // A variable that is not set reads as 0, which acts_for_own_account takes as no account.
    return to_int(session_variable(s, str_from_cstr(key)));
}

// The device parameter's user part, as the CSTA operations read it.
str device_user(const str& content, const char* key)
{
    csta_params p;
    csta_params_read(p, content);
    return field(csta_param_text(p, key), 0, '@');
}

// Whether an operation from "ajax.htm" acts for the session's own account:
// a user may place, pick up or clear only their own calls.
bool acts_for_own_account(const http_session& s, const str& local, const str& content)
{
    // Lower numbers carry more rights, so sessions below SESSION_USER are not tied to a device.
    if (s.level < SESSION_USER)
        return true;
    int domain = session_number(s, "domain");
    int account = session_number(s, "user");
    // Without an account there is nothing to own, and 0 must not go on to be compared with the
    // result of a lookup.
    if (account <= 0)
        return false;
    // The device is looked up in the session's domain, so the same number in another domain is not
    // taken for it.
    if (equals_nocase_cstr(local, "makecall"))
        return find_account(domain, device_user(content, "callingdevice")) == account;
    if (equals_nocase_cstr(local, "DirectedPickup"))
        return find_account(domain, device_user(content, "requestingdevice")) == account;
    if (equals_nocase_cstr(local, "ClearCall")) {
        csta_params p;
        csta_params_read(p, content);
        str call_tag = csta_param_text(p, "calltobecleared");
        // Stops before an empty id is searched for among the calls.
        if (string_is_empty(call_tag))
            return false;
        int call = find_row(cobjs, cobjs_id.name, call_tag);
        // A leg points to its call by the call's row number as text, so the tag is turned into a
        // row first. One leg must match both call and account: taking part in some other call is
        // not enough.
        return call > 0 &&
               find_row2(legs, legs_ref.name, str_from_int(call), legs_ext.name, str_from_int(account)) > 0;
    }
    // Other operations have no ownership rule here, so a user is refused even if a limit names
    // them.
    return false;
}

// Finds the row for one element and runs it if the session may. A refusal returns with the outputs
// untouched, so a request with nothing else in it ends with the caller's preset 200 and empty
// texts, not with an error.
void dispatch(http_session& session, const str& local, const str& content, const soap_request_limit* limit,
              int& status, str& reason, str& answer)
{
    const soap_names& n = names();
    for (int i = 0; i < OPERATION_COUNT; i++) {
        if (!equals_nocase(local, n.operation[i]))
            continue;
        const soap_operation& op = operations[i];
        if (op.admin_only && !session_is_system_admin(session))
            return;
        // Comes after the level check, so a limit can narrow what a session may do but not widen
        // it.
        if (limit != nullptr && !soap_limit_allows(session, *limit, local, content))
            return;
        if (op.admin != nullptr || op.admin_session != nullptr) {
            answer = op.admin != nullptr ? op.admin(content) : op.admin_session(session, content);
            // Set whatever the operation found; its own result is told in the answer.
            status = 200;
            reason = str_from_cstr("Ok");
        } else if (op.csta != nullptr || op.csta_session != nullptr) {
            // Both come from the session, not from the content of the request.
            int domain = session_number(session, "domain");
            int account = session_number(session, "user");
            if (op.csta != nullptr)
                op.csta(domain, account, content, status, reason, answer);
            else
                op.csta_session(session, domain, account, content, status, reason, answer);
        }
        // Ends the search at the first match, also for a row without a function.
        return;
    }
}

} // namespace

bool soap_limit_allows(const http_session& session, const soap_request_limit& limit, const str& local,
                       const str& content)
{
    // The name is compared first, so the content is parsed and looked up just for the operation
    // the limit names.
    return equals_nocase(local, limit.operation) && acts_for_own_account(session, local, content);
}

void soap_request(http_session& session, const str& body, int& status, str& reason, str& answer)
{
    soap_request_limited(session, body, nullptr, status, reason, answer);
}

void soap_request_limited(http_session& session, const str& body, const soap_request_limit* limit,
                          int& status, str& reason, str& answer)
{
    // The attachment is empty, so passwords in the body do not reach the log through this line.
    if (log_enabled(LOG_SOAP, 5)) {
        static const str line = str_from_cstr("Receive SOAP request via HTTP interface");
        log_add_message_global(LOG_SOAP, 5, 0, line, empty_str);
    }
    const soap_names& n = names();
    xml_node root;
    csta_parse_request(root, body);
    // An empty body or plain text has no Envelope root either and ends here, before any operation
    // has run.
    if (!equals_nocase(xml_local_name(root.name), n.envelope)) {
        status = 500;
        reason = str_from_cstr("Not Implemented");
        if (log_enabled(LOG_SOAP, 5)) {
            str line;
            // The name is logged with its prefix, as in "x:Envelopes", although the comparison
            // used the local part.
            str_format1(line, "SOAP: Unrecognized type %s, expect envelope", format_arg_string(root.name));
            log_add_message_global(LOG_SOAP, 5, 0, line, empty_str);
        }
        return;
    }
    // The raw markup inside the Envelope; xml_next_token takes one piece off its front per round,
    // which is what ends the loop.
    str rest = xml_text(root);
    xml_node part;
    while (!string_is_empty(rest)) {
        xml_parse(part, xml_next_token(rest), XML_DOCUMENT);
        if (!equals_nocase(xml_local_name(part.name), n.body))
            continue; // a Header, or anything else
        // Each Body is worked through, and its direct children are the operations: a DBSet nested
        // in another element is just part of that element's content.
        str operations_text = xml_text(part);
        xml_node element;
        while (!string_is_empty(operations_text)) {
            xml_parse(element, xml_next_token(operations_text), XML_DOCUMENT);
            // Text and comments between the operations have no name.
            if (string_is_empty(element.name))
                continue;
            // A later answer overwrites an earlier one, but the earlier operation keeps its effect
            // on the tables.
            dispatch(session, xml_local_name(element.name), xml_text(element), limit, status, reason, answer);
        }
    }
}
