// Commands on the media of calls: muting, playing files and music on hold,
// the connections between call ports, conference announcements, fax
// detection and T.38, deleting files and ports, and the copy of the domain
// table. Also the port operations they share with the dialog commands.
#include <list>
#include <set>

#include "core/ip_address.h"
#include "net/sip_log_filter.h"
#include "core/lists.h"
#include "media/audio/audio_source.h"
#include "media/audio/audio_worker.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/port/port_audio.h"
#include "media/port/port_services.h"
#include "media/rtp/rtp_send.h"
#include "media/srv/srv_command.h"
#include "media/srv/srv_domains.h"
#include "media/srv/srv_fields.h"
#include "media/srv/srv_media_ops.h"
#include "media/srv/srv_services.h"
#include "runtime/record.h"
#include "runtime/trace_mutex.h"
#include "sip/transport/transport_services.h"

std::map<int, std::set<str>> domain_addresses;
std::map<str, int> domain_by_name;

bool srv_serves_domain(const str& name)
{
    if (domain_by_name.count(name) != 0)
        return true;
    for (const auto& entry : domain_by_name)
        if (equals_nocase(entry.first, name))
            return true;
    return false;
}

// --- port operations ------------------------------------------------------------

void set_play_spec(int port, const str& text, bool keep_long)
{
    call_port& p = call_port_at(port);
    if (equals(text, p.play_spec))
        return;
    close_audio_file(p.audio_source);
    p.play_open_option = keep_long ? 1 : 0;
    p.play_queue.clear();
    for (const str& name : split_list(text, ' '))
        p.play_queue.push_back(name);
    if (!p.play_queue.empty()) {
        str first = p.play_queue.front();
        p.play_queue.pop_front();
        open_audio_source_file(p.audio_source, first, keep_long);
        p.play_open_failed = source_has_name(p.audio_source) ? 0 : 1;
    }
    p.play_spec = text;
    determine_pt_mode(port);
}

void set_moh_source(int port, const str& text, const str& mode)
{
    call_port& p = call_port_at(port);
    if (equals(text, p.moh_file))
        return;
    p.moh_file = text;
    if (!string_is_empty(text))
        set_play_item(p.moh_item, port, text, mode);
    else
        play_item_close(p.moh_item);
    determine_pt_mode(port);
    start_sending(port);
}

void update_peer_port(int port)
{
    call_port& p = call_port_at(port);
    if (p.connected_ports.size() == 1)
        set_peer_port(p, *p.connected_ports.begin());
    else
        p.peer_port = -1;
}

// --- handlers -------------------------------------------------------------------

void soap_call_mute(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_call_mute", 0);
    command_fields f(value);
    int port = lookup_index(f.get(19));
    if (port >= 0)
        call_port_at(port).conference_listen_only = f.exact_true(84) ? 1 : 0;
}

void soap_change_rtp_dest(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_change_rtp_dest", 0);
    command_fields f(value);
    int port = lookup_index(f.get(19));
    if (port < 0)
        return;
    std::vector<int> named;
    for (const str& ref : f.text_set(2)) {
        int other = lookup_index(ref);
        if (other < 0)
            continue;
        add_connected_port(port, other);
        named.push_back(other);
    }
    for (const str& ref : f.text_set(139)) {
        int other = lookup_index(ref);
        if (other < 0)
            continue;
        remove_connected_port(port, other);
        named.push_back(other);
    }
    determine_pt_mode(port);
    for (int other : named)
        determine_pt_mode(other);
    start_sending(port);
}

void soap_clear_rtp_dest(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_clear_rtp_dest", 0);
    command_fields f(value);
    int port = lookup_index(f.get(19));
    if (port < 0)
        return;
    std::set<int32_t> members = call_port_at(port).connected_ports;
    for (int other : members)
        remove_connected_port(port, other);
}

void soap_play_conference_annoucement(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_play_conference_annoucement", 0);
    command_fields f(value);
    uint32_t conference = static_cast<uint32_t>(to_int(f.get(30)));
    if (conference_exists(conference))
        queue_conference_announcement(conference, f.get(85));
}

void soap_conf_mute(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_conf_mute", 0);
    command_fields f(value);
    uint32_t conference = static_cast<uint32_t>(to_int(f.get(30)));
    if (conference_exists(conference))
        set_conference_talk_restricted(conference, f.exact_true(84));
}

void soap_connect_calls(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_connect_calls", 0);
    command_fields f(value);
    std::set<int32_t> members;
    for (const str& ref : f.all(19)) {
        int port = lookup_index(ref);
        if (port >= 0)
            members.insert(port);
    }
    for (int port : members) {
        std::set<int32_t> others = members;
        others.erase(port);
        set_rtp_dest(port, others);
        start_sending(port);
    }
    for (int port : members)
        determine_pt_mode(port);
}

void soap_delete_callport(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_delete_callport", 0);
    command_fields f(value);
    int port = f.number(66, -1);
    if (port >= 0)
        erase_call_port(port);
}

void soap_delete_file(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_delete_file", 0);
    command_fields f(value);
    delete_something(f.get(85), f.exact_true(16));
}

void soap_replicate_domains(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_replicate_domains", 0);
    domain_addresses.clear();
    domain_by_name.clear();
    command_fields f(value);
    for (const str& domain : f.all(43)) {
        command_fields inner(domain);
        int id = inner.number(64, 0);
        std::set<str> names;
        std::set<str> addresses;
        for (const str& name : inner.all(6)) {
            names.insert(name);
            str raw = ip_address_literal(name);
            if (string_length(raw) != 4 && string_length(raw) != 16)
                continue;
            bool unspecified = true;
            for (int i = 0; i < string_length(raw); i++)
                if (string_char_at(raw, i) != 0)
                    unspecified = false;
            if (!unspecified)
                addresses.insert(raw);
        }
        if (id == 0)
            continue;
        domain_addresses[id] = addresses;
        for (const str& name : names)
            domain_by_name[name] = id;
    }
}

void soap_fax_detection(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_fax_detection", 0);
    command_fields f(value);
    int port = lookup_index(f.get(19));
    if (port >= 0)
        call_port_at(port).fax_tone_detect = f.exact_true(52) ? 1 : 0;
}

void soap_set_mohfile(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_set_mohfile", 0);
    command_fields f(value);
    int port = lookup_index(f.get(19));
    if (port < 0)
        return;
    call_port& p = call_port_at(port);
    if (f.has(82))
        set_moh_source(port, f.get(82), f.get(165));
    if (f.has(83))
        p.moh_gain = to_int(f.get(83));
    else if (f.has(82) && string_is_empty(f.get(82)))
        p.moh_gain = 0;
    if (f.has(80))
        p.moh_gain_step = to_int(f.get(80));
    if (f.has(81))
        p.moh_gain_target = to_int(f.get(81));
    // The control side starts music with a target and no gain: without a
    // ramp the gain would stay where it was (silence for a fresh port).
    if (!f.has(83) && f.has(81) && p.moh_gain_step == 0)
        p.moh_gain = p.moh_gain_target;
}

void soap_set_playback_speed(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_set_playback_speed", 0);
    command_fields f(value);
    int port = lookup_index(f.get(19));
    if (port >= 0)
        set_source_speed(call_port_at(port).audio_source, f.number(133, 1));
}

void soap_set_playfile(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_set_playfile", 0);
    command_fields f(value);
    str list = f.get(99);
    bool loop = f.any_case_true(100);
    bool report_end = f.any_case_true(98);
    bool keep_long = f.any_case_true(16);
    str speed = f.get(133);
    for (const str& ref : f.all(19)) {
        int port = lookup_index(ref);
        if (port < 0)
            continue;
        call_port& p = call_port_at(port);
        p.play_loop = loop ? 1 : 0;
        p.report_play_end = report_end ? 1 : 0;
        set_play_spec(port, list, keep_long);
        if (!string_is_empty(speed))
            set_source_speed(p.audio_source, to_int(speed));
    }
}

void ssoap_start_t38(const str& value)
{
    mutex_must_own(srv_run_mutex, "ssoap_start_t38", 0);
    command_fields f(value);
    int port = lookup_index(f.get(19));
    if (port < 0)
        return;
    bool t38 = !(f.has(52) && equals_cstr(f.get(52), "false"));
    start_t38_fax(port, f.get(109), equals_cstr(f.get(135), "ced"), t38);
}
