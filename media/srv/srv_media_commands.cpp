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
#include "runtime/wire.h"
#include "runtime/wire_schema.h"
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
    if (equals(text, p.play.play_spec))
        return;
    close_audio_file(p.play.audio_source);
    p.play.play_open_option = keep_long ? 1 : 0;
    p.play.play_queue.clear();
    for (const str& name : split_list(text, ' '))
        p.play.play_queue.push_back(name);
    if (!p.play.play_queue.empty()) {
        str first = p.play.play_queue.front();
        p.play.play_queue.pop_front();
        open_audio_source_file(p.play.audio_source, first, keep_long);
        p.play.play_open_failed = source_has_name(p.play.audio_source) ? 0 : 1;
    }
    p.play.play_spec = text;
    determine_pt_mode(port);
}

void set_moh_source(int port, const str& text, const str& mode)
{
    call_port& p = call_port_at(port);
    if (equals(text, p.play.moh_file))
        return;
    p.play.moh_file = text;
    if (!string_is_empty(text))
        set_play_item(p.play.moh_item, port, text, mode);
    else
        play_item_close(p.play.moh_item);
    determine_pt_mode(port);
    start_sending(port);
}

void update_peer_port(int port)
{
    call_port& p = call_port_at(port);
    if (p.links.connected_ports.size() == 1)
        set_peer_port(p, *p.links.connected_ports.begin());
    else
        p.links.peer_port = -1;
}

// --- handlers -------------------------------------------------------------------

void soap_call_mute(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_call_mute", 0);
    wire_fields f;
    wire_decode(wire_call_mute, value, f);
    int port = lookup_index(wire_text(f, CALL_MUTE_LEG));
    if (port >= 0)
        call_port_at(port).conf.conference_listen_only = wire_true(f, CALL_MUTE_ON) ? 1 : 0;
}

void soap_change_rtp_dest(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_change_rtp_dest", 0);
    wire_fields f;
    wire_decode(wire_change_rtp_dest, value, f);
    int port = lookup_index(wire_text(f, CHANGE_RTP_LEG));
    if (port < 0)
        return;
    std::vector<int> named;
    for (const str& ref : wire_text_set(f, CHANGE_RTP_CONNECT)) {
        int other = lookup_index(ref);
        if (other < 0)
            continue;
        add_connected_port(port, other);
        named.push_back(other);
    }
    for (const str& ref : wire_text_set(f, CHANGE_RTP_DISCONNECT)) {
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
    wire_fields f;
    wire_decode(wire_clear_rtp_dest, value, f);
    int port = lookup_index(wire_text(f, CLEAR_RTP_LEG));
    if (port < 0)
        return;
    std::set<int32_t> members = call_port_at(port).links.connected_ports;
    for (int other : members)
        remove_connected_port(port, other);
}

void soap_play_conference_annoucement(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_play_conference_annoucement", 0);
    wire_fields f;
    wire_decode(wire_conference_announcement, value, f);
    uint32_t conference = static_cast<uint32_t>(to_int(wire_text(f, CONF_ANNOUNCE_CONFERENCE)));
    if (conference_exists(conference))
        queue_conference_announcement(conference, wire_text(f, CONF_ANNOUNCE_FILES));
}

void soap_conf_mute(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_conf_mute", 0);
    wire_fields f;
    wire_decode(wire_conf_mute, value, f);
    uint32_t conference = static_cast<uint32_t>(to_int(wire_text(f, CONF_MUTE_CONFERENCE)));
    if (conference_exists(conference))
        set_conference_talk_restricted(conference, wire_true(f, CONF_MUTE_ON));
}

void soap_connect_calls(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_connect_calls", 0);
    wire_fields f;
    wire_decode(wire_connect_calls, value, f);
    std::set<int32_t> members;
    for (const str& ref : wire_list(f, CONNECT_CALLS_LEG)) {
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
    wire_fields f;
    wire_decode(wire_delete_callport, value, f);
    int port = wire_number(f, DELETE_CALLPORT_PORT, -1);
    if (port >= 0)
        erase_call_port(port);
}

void soap_delete_file(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_delete_file", 0);
    wire_fields f;
    wire_decode(wire_delete_file, value, f);
    delete_something(wire_text(f, DELETE_FILE_PATH), wire_true(f, DELETE_FILE_CACHE_ONLY));
}

void soap_replicate_domains(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_replicate_domains", 0);
    domain_addresses.clear();
    domain_by_name.clear();
    wire_fields f;
    wire_decode(wire_replicate_domains, value, f);
    for (const str& domain : wire_list(f, REPLICATE_DOMAINS_DOMAIN)) {
        wire_fields inner;
        wire_decode(wire_domain_entry, domain, inner);
        int id = wire_number(inner, DOMAIN_ENTRY_ID, 0);
        std::set<str> names;
        std::set<str> addresses;
        for (const str& name : wire_list(inner, DOMAIN_ENTRY_NAME)) {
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
    wire_fields f;
    wire_decode(wire_fax_detection, value, f);
    int port = lookup_index(wire_text(f, FAX_DETECTION_LEG));
    if (port >= 0)
        call_port_at(port).tones.fax_tone_detect = wire_true(f, FAX_DETECTION_ON) ? 1 : 0;
}

void soap_set_mohfile(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_set_mohfile", 0);
    wire_fields f;
    wire_decode(wire_set_mohfile, value, f);
    int port = lookup_index(wire_text(f, MOHFILE_LEG));
    if (port < 0)
        return;
    call_port& p = call_port_at(port);
    if (wire_has(f, MOHFILE_SOURCE))
        set_moh_source(port, wire_text(f, MOHFILE_SOURCE), wire_text(f, MOHFILE_SEEK));
    if (wire_has(f, MOHFILE_GAIN))
        p.play.moh_gain = to_int(wire_text(f, MOHFILE_GAIN));
    else if (wire_has(f, MOHFILE_SOURCE) && string_is_empty(wire_text(f, MOHFILE_SOURCE)))
        p.play.moh_gain = 0;
    if (wire_has(f, MOHFILE_STEP))
        p.play.moh_gain_step = to_int(wire_text(f, MOHFILE_STEP));
    if (wire_has(f, MOHFILE_TARGET))
        p.play.moh_gain_target = to_int(wire_text(f, MOHFILE_TARGET));
    // The control side starts music with a target and no gain: without a
    // ramp the gain would stay where it was (silence for a fresh port).
    if (!wire_has(f, MOHFILE_GAIN) && wire_has(f, MOHFILE_TARGET) && p.play.moh_gain_step == 0)
        p.play.moh_gain = p.play.moh_gain_target;
}

void soap_set_playback_speed(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_set_playback_speed", 0);
    wire_fields f;
    wire_decode(wire_set_playback_speed, value, f);
    int port = lookup_index(wire_text(f, PLAYBACK_SPEED_LEG));
    if (port >= 0)
        set_source_speed(call_port_at(port).play.audio_source, wire_number(f, PLAYBACK_SPEED_SPEED, 1));
}

void soap_set_playfile(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_set_playfile", 0);
    wire_fields f;
    wire_decode(wire_set_playfile, value, f);
    str list = wire_text(f, PLAYFILE_LIST);
    bool loop = wire_true_nocase(f, PLAYFILE_LOOP);
    bool report_end = wire_true_nocase(f, PLAYFILE_REPORT_END);
    bool keep_long = wire_true_nocase(f, PLAYFILE_CACHING);
    str speed = wire_text(f, PLAYFILE_SPEED);
    for (const str& ref : wire_list(f, PLAYFILE_LEG)) {
        int port = lookup_index(ref);
        if (port < 0)
            continue;
        call_port& p = call_port_at(port);
        p.play.play_loop = loop ? 1 : 0;
        p.play.report_play_end = report_end ? 1 : 0;
        set_play_spec(port, list, keep_long);
        if (!string_is_empty(speed))
            set_source_speed(p.play.audio_source, to_int(speed));
    }
}

void ssoap_start_t38(const str& value)
{
    mutex_must_own(srv_run_mutex, "ssoap_start_t38", 0);
    wire_fields f;
    wire_decode(wire_start_t38, value, f);
    int port = lookup_index(wire_text(f, START_T38_LEG));
    if (port < 0)
        return;
    bool t38 = !(wire_has(f, START_T38_T38) && equals_cstr(wire_text(f, START_T38_T38), "false"));
    start_t38_fax(port, wire_text(f, START_T38_FILE), equals_cstr(wire_text(f, START_T38_TONE), "ced"), t38);
}
