/*
 * Builds the texts of outgoing IVR, ACD and calling card requests, as SOAP documents and in one
 * case as JSON. Each SOAP function appends its elements to one string in a fixed order, then wraps
 * it in an element named after the request and in the SOAP envelope. Nothing is sent or stored
 * here, and the result depends on the arguments alone.
 */
#include "web/soap/soap_documents.h"

#include "calls/acd_entry.h"
#include "calls/messaging/soap_envelope.h"
#include "core/encoding.h"
#include "core/format.h"

namespace {

// The value is escaped but the name is not, so names must be fixed XML names. An empty value still
// writes both tags, with nothing between them.
void element(str& out, const char* name, const str& value)
{
    append_char(out, '<');
    append_cstr(out, name);
    append_char(out, '>');
    append(out, xml_escape(value));
    append_cstr(out, "</");
    append_cstr(out, name);
    append_char(out, '>');
}

// Used where an empty value means that the element should be absent and not present but empty.
void optional_element(str& out, const char* name, const str& value)
{
    if (!string_is_empty(value))
        element(out, name, value);
}

// The fields are inserted as they are and must be escaped already, as element does. The sns prefix
// is not declared here, so it has to be bound by soap_envelope.
str document(const char* name, str& fields)
{
    str body = str_from_cstr("<sns:");
    append_cstr(body, name);
    append_char(body, '>');
    append(body, fields);
    append_cstr(body, "</sns:");
    append_cstr(body, name);
    append_char(body, '>');
    return soap_envelope(body);
}

} // namespace

str soap_ivr_input_request(const str& call_id, const str& output, const str& from, const str& to,
                           const str& address)
{
    str f;
    element(f, "CallID", call_id);
    element(f, "Output", output);
    element(f, "From", from);
    element(f, "To", to);
    element(f, "IpAdr", address);
    return document("IVRInput", f);
}

str soap_acd_welcome_request(const str& queue, const acd_entry& e)
{
    str f;
    element(f, "Queue", queue);
    // Appended as raw text because element would escape the tags nested inside it. The closing tag
    // below must match.
    append_cstr(f, "<Element>");
    element(f, "CallID", e.callid);
    element(f, "From", e.from);
    element(f, "To", e.to);
    element(f, "Duration", str_from_int(e.duration));
    element(f, "State", e.state);
    optional_element(f, "Extension", e.extension);
    optional_element(f, "Agent", e.agent);
    optional_element(f, "Reason", e.reason);
    append_cstr(f, "</Element>");
    return document("ACDWelcome", f);
}

// All nine keys are written even when extension, agent or reason is empty, unlike the XML form,
// which drops those three. The format has no quotes around %j, so that directive must supply them
// for text.
str acd_call_state_json(const str& queue, const acd_entry& e)
{
    str out;
    str_format9(out,
                "{\"acd\":%j,\"callid\":%j,\"from\":%j,\"to\":%j,\"duration\":%j,\"state\":%j,"
                "\"extension\":%j,\"agent\":%j,\"reason\":%j}",
                format_arg_string(queue), format_arg_string(e.callid), format_arg_string(e.from),
                format_arg_string(e.to), format_arg_int(e.duration), format_arg_string(e.state),
                format_arg_string(e.extension), format_arg_string(e.agent), format_arg_string(e.reason));
    return out;
}

// The elements do not follow the order of the parameters: queue and agent come before from and to
// in the call but after them in the document. All five have the same type, so the compiler does
// not notice swapped arguments.
str soap_acd_available_request(const str& call_id, const str& queue, const str& agent, const str& from,
                               const str& to)
{
    str f;
    element(f, "CallID", call_id);
    element(f, "From", from);
    element(f, "To", to);
    element(f, "Queue", queue);
    element(f, "Agent", agent);
    return document("ACDAvailable", f);
}

str soap_calling_card_login_request(const str& call_id, const str& unique_id, const str& account,
                                    const str& from, const str& to)
{
    str f;
    element(f, "CallID", call_id);
    element(f, "UniqueID", unique_id);
    element(f, "Account", account);
    element(f, "From", from);
    element(f, "To", to);
    return document("CallingCardLogin", f);
}

// The three extra parameters are tested one by one, so an empty parameter1 with a filled
// parameter2 writes Parameter2 alone.
str soap_calling_card_credit_request(const str& call_id, const str& unique_id, const str& account,
                                     const str& destination, const str& from, const str& to,
                                     const str& parameter1, const str& parameter2, const str& parameter3)
{
    str f;
    element(f, "CallID", call_id);
    element(f, "UniqueID", unique_id);
    element(f, "Account", account);
    element(f, "From", from);
    element(f, "To", to);
    element(f, "Destination", destination);
    optional_element(f, "Parameter1", parameter1);
    optional_element(f, "Parameter2", parameter2);
    optional_element(f, "Parameter3", parameter3);
    return document("CallingCardCredit", f);
}

str soap_calling_card_cdr_request(const str& call_id, const str& unique_id, const str& destination,
                                  const str& from, const str& to, const str& duration)
{
    str f;
    element(f, "CallID", call_id);
    element(f, "UniqueID", unique_id);
    element(f, "From", from);
    element(f, "To", to);
    element(f, "Destination", destination);
    // Here the duration is text and is dropped when empty, whereas the ACD request takes a number
    // and writes it even when it is 0.
    optional_element(f, "Duration", duration);
    return document("CallingCardCDR", f);
}
