/*
 * Turns three control commands into recording changes on a call port: start or stop, rename, and
 * mute. Each handler runs under srv_run_mutex, decodes its fields and ignores a leg that resolves
 * to no port. A start goes one of two ways: a "sip:" or "sips:" target sets up a new outgoing call
 * that listens to the port, while another target opens a file writer kept in the port's map under
 * the caller's key. An empty target stops the writer under that key. After a file start or stop
 * the port's pass-through mode is worked out again.
 */
#include "media/record/port_recording.h"

#include <vector>

#include "core/call_tag.h"
#include "core/format.h"
#include "core/lists.h"
#include "media/audio/recording_writer.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/port/port_audio.h"
#include "media/port/port_services.h"
#include "media/record/siprec.h"
#include "media/srv/srv_command.h"
#include "media/srv/srv_media_ops.h"
#include "runtime/log.h"
#include "runtime/profiler.h"
#include "runtime/trace_mutex.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"
#include "sip/dialog/call_leg.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_message.h"
#include "sip/routing/routing_services.h"

int recording_format_code(const str& name)
{
    static const struct { const char* name; int code; } formats[] = {
        { "gsm", 49 }, { "true", 49 }, { "linear", 1 }, { "linear2", 2 },
    };
    for (const auto& f : formats)
        if (equals_cstr(name, f.name))
            return f.code;
    // An unknown name is no error: "Linear" or an empty name still gives a usable code, so a start
    // command is not refused over its format.
    return 7;
}

void add_record_file(int port, const str& key, const str& name, int format, int max_seconds, bool append)
{
    // Initialised on the first call, so the profiling point is registered once and its id reused.
    static const int point = [] {
        int id;
        profile_register(id, "add_record_file");
        return id;
    }();
    profile_scope scope;
    profile_enter(scope, point);
    call_port& p = call_port_at(port);
    if (string_is_empty(name)) {
        // Looked up with find, not [], so that a stop for an unknown key leaves no empty entry
        // behind.
        auto it = p.rec.recorders.find(key);
        if (it == p.rec.recorders.end())
            return;
        // Close before erase: the writer lives inside the entry and goes away with it.
        recording_close(it->second.writer);
        p.rec.recorders.erase(it);
    } else {
        // Creates the entry or reuses the one already under this key. On reuse the running writer
        // goes straight to recording_open, and the old file is finished there: restarting "k" from
        // rec/1.wav to rec/2.wav queues the final append of rec/1.wav.
        recording_entry& e = p.rec.recorders[key];
        e.format = format;
        e.max_length = max_seconds;
        e.file_name = name;
        e.append = append ? 1 : 0;
        recording_open(e.writer, name, format, max_seconds, append);
    }
    // Recording needs decoded audio: pass-through may no longer do.
    determine_pt_mode(port);
}

// Leaves the entry's file_name as it was; only the writer learns the new name.
void rename_port_recording(int port, const str& key, const str& name)
{
    call_port& p = call_port_at(port);
    auto it = p.rec.recorders.find(key);
    if (it != p.rec.recorders.end())
        set_recording_new_name(it->second.writer, name);
}

static void log_no_port(int domain, const str& call_id)
{
    bool global = log_enabled(LOG_GENERAL, 5);
    // A domain of 0 or less has no log of its own, so only the global log is asked. The line is
    // built once, and just when one of the two logs wants it.
    bool local = domain > 0 && log_enabled_domain(LOG_GENERAL, 5, domain);
    if (!global && !local)
        return;
    str line;
    str_format1(line, "Cannot allocate Call-ID %s", format_arg_string(call_id));
    if (global)
        log_add_message_global(LOG_GENERAL, 5, domain, line, empty_str);
    if (local)
        log_add_message_domain(LOG_GENERAL, 5, domain, line, empty_str);
}

bool start_siprec_call(int recorded_port, const str& uri, int max_seconds)
{
    call_port& recorded = call_port_at(recorded_port);
    str call_id = new_call_tag();
    // The mask clears the sign bit, so the tag is a number from 0 to 2147483647 without a minus
    // sign.
    str tag = str_from_int(random_number() & 0x7fffffff);
    int port = allocate_call_port(call_id, tag);
    if (port < 0) {
        // There is no new port to take a log domain from, so the recorded port's is used.
        log_no_port(recorded.log_domain, call_id);
        return false;
    }
    prepare_call_port(port, call_id);
    call_port& r = call_port_at(port);
    set_max_call_duration(r, max_seconds);
    r.log_domain = recorded.log_domain;
    register_call_id(call_id, tag, port);
    r.dialog.dialog_state_given = 1;
    // The new port starts as a plain listener: empty play list and trunk, conference 0, no SRTP
    // request, no DTMF or play-end reports.
    set_play_spec(port, str(), false);
    set_port_conference(port, 0);
    r.tones.report_dtmf = 0;
    r.play.play_loop = 0;
    r.play.report_play_end = 0;
    set_trunk(port, str());
    set_srtp_request(r, false);
    r.headers.ringtone = str();
    r.headers.ringtone_domain = str();
    r.headers.hdr_diversion = str();

    // The recording server sees the call from the recorded party's side:
    // our local party is the recorded port's peer, and the server is asked
    // as if it were the recorded port's own party.
    name_addr_from_uri(r.headers.local_party, name_addr_uri_const(recorded.headers.remote_party));
    name_addr_set_display(r.headers.local_party, name_addr_display(recorded.headers.remote_party));
    // Our side needs its own tag for the new dialog. The remote party gets none, since the server
    // has not answered yet.
    name_addr_set_tag(r.headers.local_party, tag);
    name_addr_from_uri(r.headers.remote_party, name_addr_uri_const(recorded.headers.local_party));
    name_addr_set_display(r.headers.remote_party, name_addr_display(recorded.headers.local_party));

    // Must come before the INVITE goes out, because the INVITE carries this metadata. The session
    // id is the new call's id, not the recorded one's.
    fill_siprec_metadata(r.rec.siprec, call_id, recorded_port);

    std::vector<name_addr> routes;
    parse_name_addr_list(routes, uri);
    set_initial_route(port, routes, str(), str());
    set_port_state(port, 100, str_from_cstr("Trying"));
    if (call_port_is_free(r))
        return true; // the INVITE could not be sent and the port is gone
    start_sending(port);
    // Linked last, so a port that was freed while sending never becomes a listener of the recorded
    // port.
    add_listener_port(recorded_port, port);
    return true;
}

// --- command handlers ---------------------------------------------------------------

void soap_set_recording(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_set_recording", 1);
    wire_fields f;
    wire_decode(wire_set_recording, value, f);
    // The leg may be a port number or a call id: "4" and "four" can reach the same port.
    int port = lookup_index(wire_text(f, SET_RECORDING_LEG));
    if (port < 0)
        return;
    str list = wire_text(f, SET_RECORDING_PROMPT);
    if (!string_is_empty(list)) {
        // Every party hears the notice before the recording starts.
        set_play_spec(port, list, false);
        // The links are copied first, so the loop does not depend on them staying unchanged while
        // set_play_spec runs.
        std::vector<int> others(call_port_at(port).links.connected_ports.begin(),
                                call_port_at(port).links.connected_ports.end());
        for (int other : others)
            if (other >= 0 && other < CALL_PORT_COUNT)
                set_play_spec(other, list, false);
    }
    str target = wire_text(f, SET_RECORDING_TARGET);
    str scheme = field(target, 0, ':');
    int max_seconds = wire_number(f, SET_RECORDING_MAX_DURATION, 0);
    // The colon is required as well, so a target of plain "sip" is still a file name.
    if (find_char(target, ':') >= 0 && (equals_cstr(scheme, "sip") || equals_cstr(scheme, "sips"))) {
        // Key, format and append play no part in a server call, and the port's recorders stay
        // untouched.
        start_siprec_call(port, target, max_seconds);
        return;
    }
    // An empty target is a stop, which uses no format.
    int format = string_is_empty(target) ? 0 : recording_format_code(wire_text(f, SET_RECORDING_FORMAT));
    add_record_file(port, wire_text(f, SET_RECORDING_TAG), target, format, max_seconds,
                    wire_true_nocase(f, SET_RECORDING_APPEND));
}

void soap_change_record_filename(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_change_record_filename", 1);
    wire_fields f;
    wire_decode(wire_change_record_filename, value, f);
    int port = lookup_index(wire_text(f, CHANGE_RECORD_LEG));
    if (port >= 0)
        rename_port_recording(port, wire_text(f, CHANGE_RECORD_TAG), wire_text(f, CHANGE_RECORD_FILE));
}

// The flag belongs to the port, not to a key, so it covers all its recordings at once. A value
// other than "true" in some letter case unmutes.
void soap_set_mute_recording(const str& value)
{
    mutex_must_own(srv_run_mutex, "soap_set_mute_recording", 1);
    wire_fields f;
    wire_decode(wire_set_mute_recording, value, f);
    int port = lookup_index(wire_text(f, MUTE_RECORDING_LEG));
    if (port >= 0)
        call_port_at(port).rec.recording_muted = wire_true_nocase(f, MUTE_RECORDING_ON) ? 1 : 0;
}
