// Stand-ins for media-engine services that are not built yet; each keeps
// its callers working with the least behaviour.
#include <vector>

#include "core/str.h"
#include "media/audio/audio_records.h"
#include "media/codec/payload_type_map.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/port/port_services.h"
#include "runtime/timer.h"

struct socket_address;

// --- the media loop ---
void resource_hangup(int, int, int, int) {}

// --- media clock, timers, pass-through, conferences, capture, recording ---
void setup_multicast_ports() {}
// No media time-out timer yet: only the seconds are kept.
void set_rtp_timeout(int port, int seconds) { call_port_at(port).rtp_timeout = seconds; }
void set_abs_timeout(int, int, const str&) {}
void determine_pt_mode(int) {}
void set_port_conference(int, uint32_t) {}
void clear_conferences() {}
void pcap_close(int) {}
void pcap_add_sip(int, const str&, const socket_address&, const socket_address&) {}
void recording_writer_close(int, const str&) {}

// --- what the call leg and the dialog commands ask of media units ---
#include "media/srv/srv_messages.h"
void apply_rtp_destination(int) {}
// The caller never came back: the control side ends the leg, the port goes.
void cleanup_hangup(int port)
{
    post_hangup(port, str_from_cstr("timeout"), str());
    erase_call_port(port);
}


// --- G.729 Annex A coder (not built yet): the block only becomes current ---
#include "media/codec/g729a.h"

g729a_state* g729a_current_state = nullptr;
void g729a_state_reset(g729a_state& block) { g729a_current_state = &block; }


// --- what the command handlers need of the media clock, mixing,
// conferences, SRTP, capture and fax (media/srv/srv_services.h) ---
#include "core/format.h"
#include "media/srv/srv_services.h"

namespace {
str seam_args(const char* format, int a, int b)
{
    str s;
    str_format2(s, format, format_arg_int(a), format_arg_int(b));
    return s;
}
bool seam_port(int n) { return n >= 0 && n < CALL_PORT_COUNT; }
} // namespace

// Connections are kept with their stream slots; nothing is sent yet.
void add_connected_port(int port, int other)
{
    if (!seam_port(other) || call_port_at(port).connected_ports.count(other) != 0)
        return;
    call_port_at(port).connected_ports.insert(other);
    claim_stream_slot(call_port_at(other), port, 0);
}
void remove_connected_port(int port, int other)
{
    if (!seam_port(other) || call_port_at(port).connected_ports.erase(other) == 0)
        return;
    release_stream_slot(call_port_at(other), port, 0);
}
bool set_rtp_dest(int port, const std::set<int32_t>& ports)
{
    std::set<int32_t> old = call_port_at(port).connected_ports;
    for (int n : old)
        if (ports.count(n) == 0)
            remove_connected_port(port, n);
    for (int n : ports)
        add_connected_port(port, n);
    note_seam_call("set_rtp_dest", seam_args("%d %d", port, static_cast<int>(ports.size())));
    return true;
}
void start_sending(int port)
{
    call_port_at(port).sending = 1;
    str s;
    str_format1(s, "%d", format_arg_int(port));
    note_seam_call("start_sending", s);
}
void add_listener_port(int port, int listener)
{
    call_port& p = call_port_at(port);
    if (!seam_port(listener) || p.listener_ports.count(listener) != 0)
        return;
    claim_stream_slot(call_port_at(listener), port, 1);
    p.listener_ports.insert(listener);
    determine_pt_mode(port);
}
void remove_listener_port(int port, int listener)
{
    call_port& p = call_port_at(port);
    if (!seam_port(listener) || p.listener_ports.erase(listener) == 0)
        return;
    release_stream_slot(call_port_at(listener), port, 1);
    determine_pt_mode(port);
}
// No conference table yet: no number names a conference.
bool conference_exists(uint32_t) { return false; }
void set_conference_talk_restricted(uint32_t, bool) {}
void queue_conference_announcement(uint32_t, const str&) {}
// Keys are only noted by their length and the role.
void set_srtp_keys(int port, const str& material, const str&, const str&, const str& role)
{
    str s = seam_args("%d %d", port, string_length(material));
    append_char(s, ' ');
    append(s, role);
    note_seam_call("set_srtp_keys", s);
}
void start_pcap(int port, int number, const str& file_name)
{
    if (number <= 0)
        return;
    call_port_at(port).pcap_id = number;
    str s = seam_args("%d %d", port, number);
    append_char(s, ' ');
    append(s, file_name);
    note_seam_call("start_pcap", s);
}
void pcap_add_sent_rtp(int port, const socket_address&, const socket_address&, const str& packet)
{
    note_seam_call("pcap_add_sent_rtp", seam_args("%d %d", port, string_length(packet)));
}
void fax_add_page(int port, const str& page, int total_pages)
{
    str s = seam_args("%d %d", port, string_length(page));
    str t;
    str_format1(t, " %d", format_arg_int(total_pages));
    append(s, t);
    note_seam_call("fax_add_page", s);
}
void start_t38_fax(int port, const str& file_name, bool ced, bool t38)
{
    str s = seam_args("%d %d", port, ced ? 1 : 0);
    str t;
    str_format2(t, " %d %s", format_arg_int(t38 ? 1 : 0), format_arg_string(file_name));
    append(s, t);
    note_seam_call("start_t38_fax", s);
}
