#include "web/csta/csta_events.h"

#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/str_literal.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "store/table.h"
#include "web/csta/csta_internal.h"
#include "web/csta/csta_link.h"
#include "web/csta/csta_names.h"
#include "web/csta/csta_sessions.h"
#include "web/server/http_sessions.h"

std::set<str> csta_delivered_calls;
std::set<str> csta_established_calls;

// Past this many ids a set's growth is logged at each insertion: the ids
// of calls that were never cleared would otherwise pile up unseen.
static const size_t CSTA_CALL_SET_WARNING = 1024;

// --- delivery ------------------------------------------------------------------------

static void log_global(int level, const str& text, const str& attachment)
{
    log_add_message_global(LOG_CSTA, level, 0, text, attachment);
}

void csta_send_to_monitor(int monitor, const str& document)
{
    if (log_enabled(LOG_CSTA, 8)) {
        str line;
        str_format1(line, "Sending to monitor ID %d", format_arg_int(monitor));
        log_global(8, line, document);
    }
    str session_id = csta_session_key(monitor);
    if (string_is_empty(session_id)) {
        if (log_enabled(LOG_CSTA, 8)) {
            str line;
            str_format1(line, "Could not find session id for monitor id %d", format_arg_int(monitor));
            log_global(8, line, document);
        }
        return;
    }
    const http_session* s = find_http_session_by_id(session_id);
    if (s == nullptr) {
        // The id opens the web pages too: the line does not show it.
        if (log_enabled(LOG_CSTA, 5)) {
            str line;
            str_format1(line, "No session for sending CSTA content to session id %s",
                        format_arg_cstr(CSTA_HIDDEN_ID));
            log_global(5, line, document);
        }
        return;
    }
    int id = to_int(session_variable(*s, S("tcp_socket")));
    if (id <= 0)
        return;
    str frame = csta_frame_message(S("9999"), document);
    if (string_is_empty(frame))
        return;
    connection* c = find_connection(id);
    if (c == nullptr) {
        if (log_enabled(LOG_CSTA, 5)) {
            str line;
            str_format1(line, "Could not find socket %d", format_arg_int(id));
            log_global(5, line, empty_str);
        }
        return;
    }
    if (c->csta_busy) {
        // The request's answer goes first; the link writes these after it.
        c->csta_deferred.push_back(frame);
        return;
    }
    send(*c, frame);
    if (connection_flag(*c)) {
        if (log_enabled(LOG_CSTA, 5))
            log_global(5, S("Output suspended"), empty_str);
        return;
    }
    if (log_enabled(LOG_CSTA, 7)) {
        str line;
        str_format1(line, "Send %d bytes", format_arg_int(string_length(frame)));
        log_global(7, line, document);
    }
}

// --- documents -----------------------------------------------------------------------

namespace {

// A document with the monitor's row id and device still open: literal
// text, then a slot, ... and the tail. The other texts are escaped once
// for the whole monitor set.
struct event_doc {
    std::vector<std::string> literal; // literal[i] comes before slot[i]
    std::vector<char> slot;           // 'm' the row id, 'd' the device
    std::string current;

    event_doc(const char* root, const char* ns)
    {
        current = CSTA_XML_DECL;
        current += "\r\n<";
        current += root;
        current += " xmlns=\"";
        current += ns;
        current += "\">";
    }
    void open(int indent)
    {
        current += "\r\n";
        current.append(static_cast<size_t>(indent), ' ');
    }
    void text(const char* t) { current += t; }
    void escaped(const str& t)
    {
        str e = xml_escape(t);
        current.append(reinterpret_cast<const char*>(str_data(e)), static_cast<size_t>(string_length(e)));
    }
    void raw(const str& t)
    {
        current.append(reinterpret_cast<const char*>(str_data(t)), static_cast<size_t>(string_length(t)));
    }
    void put_slot(char kind)
    {
        literal.push_back(current);
        slot.push_back(kind);
        current.clear();
    }
    void close(const char* root)
    {
        current += "\r\n</";
        current += root;
        current += ">";
    }
    str render(int monitor, const str& device_escaped) const
    {
        size_t n = current.size() + 16 * slot.size();
        for (const std::string& l : literal)
            n += l.size() + static_cast<size_t>(string_length(device_escaped));
        str out;
        reserve(out, static_cast<int>(n));
        char number[16];
        int digits = snprintf(number, sizeof number, "%d", monitor);
        for (size_t i = 0; i < slot.size(); i++) {
            append_bytes(out, literal[i].data(), static_cast<int>(literal[i].size()));
            if (slot[i] == 'm')
                append_bytes(out, number, digits);
            else
                append(out, device_escaped);
        }
        append_bytes(out, current.data(), static_cast<int>(current.size()));
        return out;
    }
};

void monitor_line(event_doc& d, int indent)
{
    d.open(indent);
    d.text("<monitorCrossRefID>");
    d.put_slot('m');
    d.text("</monitorCrossRefID>");
}

// <name><callID>%m</callID><deviceID>%m</deviceID></name> with the device of the monitor.
void connection_line(event_doc& d, int indent, const char* name, const str& call_id)
{
    d.open(indent);
    d.text("<");
    d.text(name);
    d.text("><callID>");
    d.escaped(call_id);
    d.text("</callID><deviceID>");
    d.put_slot('d');
    d.text("</deviceID></");
    d.text(name);
    d.text(">");
}

// <name><deviceIdentifier>%m</deviceIdentifier></name>, with the monitor's
// device when value is null.
void device_line(event_doc& d, int indent, const char* name, const str* value)
{
    d.open(indent);
    d.text("<");
    d.text(name);
    d.text("><deviceIdentifier>");
    if (value != nullptr)
        d.escaped(*value);
    else
        d.put_slot('d');
    d.text("</deviceIdentifier></");
    d.text(name);
    d.text(">");
}

void plain_line(event_doc& d, int indent, const char* text)
{
    d.open(indent);
    d.text(text);
}

// <name>%m</name>
void value_line(event_doc& d, int indent, const char* name, const str& value)
{
    d.open(indent);
    d.text("<");
    d.text(name);
    d.text(">");
    d.escaped(value);
    d.text("</");
    d.text(name);
    d.text(">");
}

void deliver(const event_doc& d, const resultset& monitors)
{
    for (int monitor : monitors) {
        str device = xml_escape(get(csta_session_table, monitor, csta_session_d));
        csta_send_to_monitor(monitor, d.render(monitor, device));
    }
}

void note_insertion(const std::set<str>& set, const char* format)
{
    if (set.size() > CSTA_CALL_SET_WARNING && log_enabled(LOG_CSTA, 3)) {
        str line;
        str_format1(line, format, format_arg_long_as_int(static_cast<int64_t>(set.size())));
        log_add_message_global(LOG_CSTA, 3, 0, line, empty_str);
    }
}

const char* const ORIGINATED = "OriginatedEvent";
const char* const DELIVERED = "DeliveredEvent";
const char* const ESTABLISHED = "EstablishedEvent";

void party_lines(event_doc& d, const str& calling, const str& called)
{
    device_line(d, 2, "callingDevice", &calling);
    device_line(d, 2, "calledDevice", &called);
}

void send_delivered(const resultset& monitors, const str& calling, const str& called, const str& call_id,
                    const str& local_state)
{
    if (csta_delivered_calls.count(call_id) != 0)
        return;
    csta_delivered_calls.insert(str_copy(call_id));
    note_insertion(csta_delivered_calls, "%d DeliveredEvent");
    event_doc d(DELIVERED, CSTA_NS_ED4);
    monitor_line(d, 2);
    connection_line(d, 2, "connection", call_id);
    device_line(d, 2, "alertingDevice", &called);
    party_lines(d, calling, called);
    plain_line(d, 2, "<lastRedirectionDevice><notKnown /></lastRedirectionDevice>");
    d.open(2);
    d.text("<localConnectionInfo>");
    d.raw(local_state);
    d.text("</localConnectionInfo>");
    plain_line(d, 2, "<cause>normal</cause>");
    d.close(DELIVERED);
    deliver(d, monitors);
}

} // namespace

void csta_originated_event(const resultset& monitors, const str& calling, const str& called, const str& call_id)
{
    event_doc d(ORIGINATED, CSTA_NS_ED4);
    monitor_line(d, 2);
    connection_line(d, 2, "originatedConnection", call_id);
    party_lines(d, calling, called);
    plain_line(d, 2, "<localConnectionInfo>connected</localConnectionInfo>");
    plain_line(d, 2, "<cause>normal</cause>");
    d.close(ORIGINATED);
    deliver(d, monitors);
}

void csta_delivered_event(const resultset& monitors, const str& calling, const str& called, const str& call_id,
                          const str& local_state)
{
    send_delivered(monitors, calling, called, call_id, local_state);
}

void csta_established_event(const resultset& monitors, const str& calling, const str& called, const str& call_id)
{
    if (csta_delivered_calls.count(call_id) == 0)
        send_delivered(monitors, calling, called, call_id, S("ringing"));
    if (csta_established_calls.count(call_id) != 0)
        return;
    csta_established_calls.insert(str_copy(call_id));
    note_insertion(csta_established_calls, "%d EstablishedEvent");
    if (resultset_empty(monitors))
        return;
    event_doc d(ESTABLISHED, CSTA_NS_ED4);
    monitor_line(d, 2);
    connection_line(d, 2, "establishedConnection", call_id);
    device_line(d, 2, "answeringDevice", &called);
    party_lines(d, calling, called);
    plain_line(d, 2, "<lastRedirectionDevice><notKnown /></lastRedirectionDevice>");
    plain_line(d, 2, "<localConnectionInfo>connected</localConnectionInfo>");
    plain_line(d, 2, "<cause>normal</cause>");
    d.close(ESTABLISHED);
    deliver(d, monitors);
}

void csta_connection_cleared_event(const resultset& monitors, const str& call_id)
{
    static const char* const root = "ConnectionClearedEvent";
    event_doc d(root, CSTA_NS_ED4);
    monitor_line(d, 2);
    connection_line(d, 2, "droppedConnection", call_id);
    device_line(d, 2, "releasingDevice", nullptr);
    plain_line(d, 2, "<localConnectionInfo>null</localConnectionInfo>");
    plain_line(d, 2, "<cause>normalClearing</cause>");
    d.close(root);
    deliver(d, monitors);
    csta_forget_call_id(call_id);
}

void csta_held_event(const resultset& monitors, const str& call_id)
{
    static const char* const root = "HeldEvent";
    event_doc d(root, CSTA_NS_ED4);
    monitor_line(d, 0);
    connection_line(d, 0, "heldConnection", call_id);
    device_line(d, 0, "holdingDevice", nullptr);
    plain_line(d, 0, "<cause>normal</cause>");
    d.close(root);
    deliver(d, monitors);
}

void csta_retrieved_event(const resultset& monitors, const str& call_id)
{
    static const char* const root = "RetrievedEvent";
    event_doc d(root, CSTA_NS_ED4);
    monitor_line(d, 0);
    connection_line(d, 0, "retrievedConnection", call_id);
    device_line(d, 0, "retrievingDevice", nullptr);
    plain_line(d, 0, "<cause>consultation</cause>");
    d.close(root);
    deliver(d, monitors);
}

void csta_do_not_disturb_event(const resultset& monitors, const str& value)
{
    static const char* const root = "DoNotDisturbEvent";
    event_doc d(root, CSTA_NS_ED4);
    monitor_line(d, 2);
    d.open(2);
    d.text("<device>");
    d.put_slot('d');
    d.text("</device>");
    value_line(d, 2, "doNotDisturbOn", value);
    d.close(root);
    deliver(d, monitors);
}

void csta_forwarding_event(const resultset& monitors, const str& type, const str& status, const str& forward_to,
                           int ring_count)
{
    static const char* const root = "ForwardingEvent";
    event_doc d(root, CSTA_NS_ED4);
    monitor_line(d, 2);
    device_line(d, 2, "device", nullptr);
    value_line(d, 2, "forwardingType", type);
    value_line(d, 2, "forwardStatus", status);
    value_line(d, 2, "forwardTo", forward_to);
    if (equals_cstr(type, CSTA_FORWARDING_TYPES[2])) {
        d.open(2);
        d.text("<ringCount>");
        d.text(std::to_string(ring_count).c_str());
        d.text("</ringCount>");
    }
    d.close(root);
    deliver(d, monitors);
}

static void service_event(const resultset& monitors, const char* root)
{
    event_doc d(root, CSTA_NS_ED4);
    monitor_line(d, 2);
    device_line(d, 2, "device", nullptr);
    d.close(root);
    deliver(d, monitors);
}

void csta_out_of_service_event(const resultset& monitors)
{
    service_event(monitors, "OutOfServiceEvent");
}

void csta_back_in_service_event(const resultset& monitors)
{
    service_event(monitors, "BackInServiceEvent");
}

void csta_service_initiated_event(const resultset& monitors, const str& initiating, const str& call_id)
{
    static const char* const root = "ServiceInitiatedEvent";
    event_doc d(root, CSTA_NS_ED4);
    monitor_line(d, 0);
    connection_line(d, 0, "initiatedConnection", call_id);
    device_line(d, 0, "initiatingDevice", &initiating);
    plain_line(d, 0, "<localConnectionInfo>initiated</localConnectionInfo>");
    plain_line(d, 0, "<cause>normal</cause>");
    d.close(root);
    deliver(d, monitors);
}

void csta_diverted_event(const resultset& monitors, const str& new_destination, const str& call_id,
                         const str& cause)
{
    static const char* const root = "DivertedEvent";
    event_doc d(root, CSTA_NS_ED4);
    monitor_line(d, 0);
    connection_line(d, 0, "connection", call_id);
    device_line(d, 0, "divertingDevice", nullptr);
    device_line(d, 0, "newDestination", &new_destination);
    plain_line(d, 0, "<lastRedirectionDevice><numberDialed /></lastRedirectionDevice>");
    plain_line(d, 0, "<localConnectionInfo>null</localConnectionInfo>");
    value_line(d, 0, "cause", cause);
    d.close(root);
    deliver(d, monitors);
}

str csta_stop_event_xml(int monitor, const str& call_id, const str& device, const str& message)
{
    static const char* const root = "StopEvent";
    event_doc d(root, CSTA_NS_ED3);
    monitor_line(d, 2);
    connection_line(d, 2, "connection", call_id);
    value_line(d, 2, "message", message);
    plain_line(d, 2, "<cause>End of Message Detected</cause>");
    d.close(root);
    return d.render(monitor, xml_escape(device));
}

str csta_dtmf_detected_event_xml(int monitor, const str& call_id, const str& device, const str& digit)
{
    static const char* const root = "DtmfDetectedEvent";
    event_doc d(root, CSTA_NS_ED3);
    monitor_line(d, 2);
    connection_line(d, 2, "overConnection", call_id);
    value_line(d, 2, "dtmfChar", digit);
    d.close(root);
    return d.render(monitor, xml_escape(device));
}

void csta_forget_call_id(const str& call_id)
{
    if (string_is_empty(call_id))
        return;
    csta_established_calls.erase(call_id);
    csta_delivered_calls.erase(call_id);
}
