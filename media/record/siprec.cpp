/*
 * Collects who takes part in a recorded call and prints it as the XML document that goes to a
 * recording server. fill_siprec_metadata takes the parties from the port table, and
 * siprec_metadata_xml later turns the record into text without looking at the ports again. Each
 * section has its own printer, built on a few helpers that write one indented line at a time.
 * Values pass through the %m format, which escapes them for XML, while tag and attribute names are
 * written as they are.
 */
#include "media/record/siprec.h"

#include <cstdio>
#include <set>

#include "core/format.h"
#include "core/timezone.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "runtime/clock.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"

str siprec_time_string(int64_t seconds)
{
    // The empty zone name is the zone layer's "GMT".
    local_time t = get_localtime3(seconds, str());
    char text[32];
    // Zero padding keeps the width fixed: 5 March 2024, 7:08:09 becomes 2024-03-05T07:08:09Z, 20
    // characters, which fits the buffer with room to spare.
    snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hours, t.minutes,
             t.seconds);
    return str_from_cstr(text);
}

// Adds to the participant list without clearing it, so m should start out empty; filling the same
// record twice would list the parties twice.
void fill_siprec_metadata(siprec_metadata& m, const str& session_id, int recorded_port)
{
    // Milliseconds to whole seconds; the fraction is dropped, so 1999 gives 1.
    m.start_time = siprec_time_string(static_cast<int64_t>(time_now() / 1000));
    // Set before the range check: the record counts as filled even when the port number is out of
    // range and no participant is added.
    m.session.session_id = session_id;
    if (recorded_port < 0 || recorded_port >= CALL_PORT_COUNT)
        return;
    // A set, so the recorded port is listed once even if it is among its own links, and the order
    // is by port number: port 5 linked to 7 and 6 gives 5, 6, 7.
    std::set<int> ports(call_ports[recorded_port].links.connected_ports.begin(),
                        call_ports[recorded_port].links.connected_ports.end());
    ports.insert(recorded_port);
    for (int n : ports) {
        // A link may name a slot that is out of range or already free; it has no party to report.
        if (n < 0 || n >= CALL_PORT_COUNT || call_port_is_free(call_ports[n]))
            continue;
        const call_port& p = call_ports[n];
        siprec_participant participant;
        participant.participant_id = p.call_id;
        // The participant is identified by the port's call id, and its name is that of the far
        // end, keyed by the printed URI.
        participant.names[print_uri(name_addr_uri_const(p.headers.remote_party))] = name_addr_display(p.headers.remote_party);
        m.participants.push_back(participant);
    }
}

namespace {

void indent(str& out, int depth)
{
    for (int i = 0; i < depth; i++)
        append_cstr(out, "  ");
}

// <tag>text</tag> on a line of its own.
void leaf(str& out, int depth, const char* tag, const str& text)
{
    indent(out, depth);
    str line;
    // The tag goes in unescaped, so it has to be a fixed name from the code; call data belongs in
    // text, where "A & B" becomes "A &amp; B".
    str_format3(line, "<%s>%m</%s>\n", format_arg_cstr(tag), format_arg_string(text), format_arg_cstr(tag));
    append(out, line);
}

// Leaves out an optional element altogether, where leaf would write an empty one.
void leaf_if_set(str& out, int depth, const char* tag, const str& text)
{
    if (!string_is_empty(text))
        leaf(out, depth, tag, text);
}

// <tag a="v"> or <tag a="v" b="w"> on a line of its own.
void open_tag(str& out, int depth, const char* tag, const char* a, const str& av, const char* b = nullptr,
              const str& bv = str())
{
    indent(out, depth);
    str line;
    // A null b selects the form with one attribute; bv is then ignored.
    if (b == nullptr)
        str_format3(line, "<%s %s=\"%m\">\n", format_arg_cstr(tag), format_arg_cstr(a), format_arg_string(av));
    else
        str_format5(line, "<%s %s=\"%m\" %s=\"%m\">\n", format_arg_cstr(tag), format_arg_cstr(a),
                    format_arg_string(av), format_arg_cstr(b), format_arg_string(bv));
    append(out, line);
}

void close_tag(str& out, int depth, const char* tag)
{
    indent(out, depth);
    append_cstr(out, "</");
    append_cstr(out, tag);
    append_cstr(out, ">\n");
}

// The depth is fixed at 2 because the elements that call this open at depth 1.
void associate_times(str& out, const str& associate, const str& disassociate)
{
    leaf_if_set(out, 2, "associate-time", associate);
    leaf_if_set(out, 2, "disassociate-time", disassociate);
}

} // namespace

str siprec_group_xml(const siprec_group& g)
{
    str out;
    open_tag(out, 1, "group", "group_id", g.group_id);
    associate_times(out, g.associate_time, g.disassociate_time);
    close_tag(out, 1, "group");
    return out;
}

str siprec_session_xml(const siprec_session& s)
{
    str out;
    open_tag(out, 1, "session", "session_id", s.session_id);
    // Ids and reasons are written even when an entry is empty, unlike the optional fields after
    // them.
    for (const str& id : s.sip_session_ids)
        leaf(out, 2, "sipSessionID", id);
    for (const str& reason : s.reasons)
        leaf(out, 2, "reason", reason);
    leaf_if_set(out, 2, "group-ref", s.group_ref);
    leaf_if_set(out, 2, "start-time", s.start_time);
    leaf_if_set(out, 2, "stop-time", s.stop_time);
    close_tag(out, 1, "session");
    return out;
}

str siprec_participant_xml(const siprec_participant& p)
{
    str out;
    open_tag(out, 1, "participant", "participant_id", p.participant_id);
    // The map is sorted by address, so the same names print in the same order each time. A missing
    // display name still gives an empty name element.
    for (const auto& [aor, name] : p.names) {
        indent(out, 2);
        str line;
        str_format2(line, "<nameID aor=\"%m\"><name>%m</name></nameID>\n", format_arg_string(aor),
                    format_arg_string(name));
        append(out, line);
    }
    close_tag(out, 1, "participant");
    return out;
}

str siprec_stream_xml(const siprec_stream& s)
{
    str out;
    // The stream points back to its session by id; nothing here checks that such a session exists.
    open_tag(out, 1, "stream", "stream_id", s.stream_id, "session_id", s.session_id);
    leaf_if_set(out, 2, "label", s.label);
    close_tag(out, 1, "stream");
    return out;
}

str siprec_session_recording_assoc_xml(const siprec_session_recording_assoc& a)
{
    str out;
    open_tag(out, 1, "sessionrecordingassoc", "session_id", a.session_id);
    associate_times(out, a.associate_time, a.disassociate_time);
    close_tag(out, 1, "sessionrecordingassoc");
    return out;
}

str siprec_participant_session_assoc_xml(const siprec_participant_session_assoc& a)
{
    str out;
    open_tag(out, 1, "participantsessionassoc", "participant_id", a.participant_id, "session_id", a.session_id);
    associate_times(out, a.associate_time, a.disassociate_time);
    close_tag(out, 1, "participantsessionassoc");
    return out;
}

str siprec_participant_stream_assoc_xml(const siprec_participant_stream_assoc& a)
{
    str out;
    open_tag(out, 1, "participantstreamassoc", "participant_id", a.participant_id);
    // One element for each stream id. With both lists empty, just the opening and closing tags
    // remain.
    for (const str& id : a.send)
        leaf(out, 2, "send", id);
    for (const str& id : a.recv)
        leaf(out, 2, "recv", id);
    close_tag(out, 1, "participantstreamassoc");
    return out;
}

// The sections come in a fixed order, and an empty list writes nothing. A record filled by
// fill_siprec_metadata alone gives the start time, the session and its participants.
str siprec_metadata_xml(const siprec_metadata& m)
{
    str out = str_from_cstr("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<recording xmlns=\"urn:ietf:params:xml:ns:recording:1\">\n"
                            "  <datamode>complete</datamode>\n");
    leaf_if_set(out, 1, "start-time", m.start_time);
    leaf_if_set(out, 1, "end-time", m.end_time);
    for (const auto& g : m.groups)
        append(out, siprec_group_xml(g));
    // Not conditional: the session element is written even when its id is empty, so check
    // siprec_is_filled first if that matters.
    append(out, siprec_session_xml(m.session));
    for (const auto& p : m.participants)
        append(out, siprec_participant_xml(p));
    for (const auto& s : m.streams)
        append(out, siprec_stream_xml(s));
    for (const auto& a : m.session_recording_assocs)
        append(out, siprec_session_recording_assoc_xml(a));
    for (const auto& a : m.participant_session_assocs)
        append(out, siprec_participant_session_assoc_xml(a));
    for (const auto& a : m.participant_stream_assocs)
        append(out, siprec_participant_stream_assoc_xml(a));
    // No line break after the last tag, unlike the lines before it.
    append_cstr(out, "</recording>");
    return out;
}
