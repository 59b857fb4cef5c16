/*
 * Turns call-control requests into wire records and posts them to the server side. Prompt lists
 * are expanded to file names first: split into items, a marker swapped for its folder, the result
 * checked as a relative path. The play, recording and announcement senders then go through
 * post_audio_command, which may keep the finished record under a ticket while a script makes
 * missing speech files. The script's answer or a timer, whichever comes first, takes the entry out
 * and posts it. The register of names met, the held map and the ticket counter are static and
 * shared, so calls must be serialised.
 */
#include "calls/messaging/audio_commands.h"

#include <cstring>
#include <map>
#include <set>
#include <string>
#include "config/settings.h"
#include "core/files.h"
#include "core/format.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "core/timezone.h"
#include "runtime/clock.h"
#include "runtime/inbox.h"
#include "runtime/log.h"
#include "runtime/record.h"
#include "runtime/wire.h"
#include "runtime/wire_schema.h"
#include "runtime/timer.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

// Call control (calls/pending.cpp until it is built).
str call_language(int call);

// js_load_speech is null until a script host sets it; before that no command is held back.
speech_services speech_hooks;

// Setting 191, the tone language; it has no name in the settings table.
static const int language_tones_setting = 191;


static bool has_prefix(const str& s, const char* prefix)
{
    int n = static_cast<int>(strlen(prefix));
    // The length is compared first, so memcmp never reads past a string shorter than the prefix.
    return string_length(s) >= n && memcmp(str_peek(s), prefix, static_cast<size_t>(n)) == 0;
}

static void log_refused(const char* what, const str& value)
{
    if (!log_enabled(LOG_APP, 2))
        return;
    str line;
    str_format2(line, "%s %s is not a safe file name, left out", format_arg_cstr(what),
                format_arg_string(value));
    log_add_message_global(LOG_APP, 2, 0, line, empty_str);
}

// The server side plays a missing file as silence; without this line a
// caller hears nothing and nobody knows why.
static void log_missing_prompt(const str& name)
{
    if (!log_enabled(LOG_APP, 3))
        return;
    str line;
    str_format1(line, "Prompt %s is missing, played as silence", format_arg_string(name));
    log_add_message_global(LOG_APP, 3, 0, line, empty_str);
}

// With neither '.' nor '/' allowed, a language stays one part of the folder name and cannot add a
// path segment. An empty one and one of 17 letters both fail on length, and checked_language then
// gives "en".
bool is_safe_language(const str& language)
{
    int n = string_length(language);
    if (n < 1 || n > 16)
        return false;
    const char* p = str_peek(language);
    for (int i = 0; i < n; i++) {
        char c = p[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// Relative, no NUL or backslash, and no segment "..".
static bool is_safe_relative(const str& path)
{
    int n = string_length(path);
    if (n == 0)
        return false;
    const char* p = str_peek(path);
    if (p[0] == '/')
        return false;
    int segment = 0;
    // Runs one step past the last byte so that the end closes the last segment too: in "a/.." the
    // segment starts at 2, i reaches 4, and the length 4 - 2 == 2 leads to the two dots. "..b" has
    // length 3 and passes. i == n is tested first, so p[n] is not read.
    for (int i = 0; i <= n; i++) {
        if (i == n || p[i] == '/') {
            if (i - segment == 2 && p[segment] == '.' && p[segment + 1] == '.')
                return false;
            segment = i + 1;
            continue;
        }
        // A NUL would end the name early for C file functions, which would then open another name
        // than the one checked here.
        if (p[i] == 0 || p[i] == '\\')
            return false;
    }
    return true;
}

bool is_server_file_name(const str& path)
{
    if (!is_safe_relative(path))
        return false;
    std::string s(str_peek(path), static_cast<size_t>(string_length(path)));
    // rfind at position 0 is a prefix test. For "audio_" a slash must also follow somewhere:
    // "audio_upload/3.wav" passes, the bare "audio_en" does not.
    return s.rfind("recordings/", 0) == 0 || (s.rfind("audio_", 0) == 0 && s.find('/') != std::string::npos);
}

// Gives the call row a leg refers to, or 0 for an empty or unknown leg; tone_language takes 0 as
// having no domain to ask.
static int leg_call(const str& leg)
{
    if (string_is_empty(leg))
        return 0;
    int row = find_row(legs, legs_id.name, leg);
    return row == 0 ? 0 : to_int(get(legs, row, legs_ref));
}

static str checked_language(const str& language)
{
    if (is_safe_language(language))
        return language;
    // An empty language falls back quietly; a non-empty one that fails the check is logged as
    // well.
    if (!string_is_empty(language))
        log_refused("Language", language);
    return S("en");
}

static str prompt_language(const str& leg) { return checked_language(call_language(leg_call(leg))); }

// The domain's own value wins, then the setting, then "en". The check comes after the choice, so a
// domain value that fails it gives "en" and not the setting.
static str tone_language(const str& leg)
{
    int call = leg_call(leg);
    int domain = call == 0 ? 0 : to_int(get(cobjs, call, cobjs_domain));
    str language = domain == 0 ? str() : get(domains, domain, domains_lang_tones);
    if (string_is_empty(language))
        language = ctrl_read_registry(language_tones_setting);
    if (string_is_empty(language))
        language = S("en");
    return checked_language(language);
}

// Items of a list: split at blanks; an item ends at CR or LF, and what
// follows it up to the next blank is dropped.
static std::vector<str> list_items(const str& list)
{
    std::vector<str> items;
    int n = string_length(list);
    const char* p = str_peek(list);
    int i = 0;
    while (i < n) {
        while (i < n && p[i] == ' ')
            i++;
        int start = i;
        while (i < n && p[i] != ' ' && p[i] != '\r' && p[i] != '\n')
            i++;
        // Drops the empty item left by trailing blanks or by a CR or LF right after a blank.
        if (i > start)
            items.push_back(substr(list, start, i - start));
        // In "a.wav\r\nb.wav c.wav" the first item stops at the CR, this loop passes over
        // "\r\nb.wav", and the next item is "c.wav".
        while (i < n && p[i] != ' ')
            i++;
    }
    return items;
}

static bool starts_marker(const str& item, char marker)
{
    // The length test keeps both reads in range and makes a lone "$" an ordinary item.
    return string_length(item) > 1 && str_peek(item)[0] == '$' && str_peek(item)[1] == marker;
}

// Cuts the two marker characters and keeps the rest with its slash: "$a/x.wav" and "de" give
// "audio_" + "de" + "/x.wav". A bare "$m" has an empty rest and gives "audio_moh".
static str with_folder(const char* prefix, const str& language, const str& item)
{
    str out = S(prefix);
    append(out, language);
    append(out, substr(item, 2, string_length(item) - 2));
    return out;
}

// The file of one item: "$a/" in the call's language folder (looked up once
// per list), "$t/" in the tone set's, "$m/" in the music folder; any other
// item as it is. The marker is returned in kind (0 for none).
struct item_folders {
    explicit item_folders(const str& for_leg) : leg(for_leg) {}
    // A reference, so the string passed in must outlive this struct.
    const str& leg;
    str language;
    // Set at the first "$a" item: a list without one does not ask for the call's language, and a
    // refused language is logged once per list.
    bool have_language = false;
};

// The name returned is not yet checked. Both callers run is_safe_relative on it after the
// expansion, because the rest of an item may still hold a ".." segment.
static str item_file(item_folders& f, const str& item, char& kind)
{
    kind = 0;
    if (starts_marker(item, 'a')) {
        kind = 'a';
        if (!f.have_language) {
            f.language = prompt_language(f.leg);
            f.have_language = true;
        }
        return with_folder("audio_", f.language, item);
    }
    if (starts_marker(item, 't')) {
        kind = 't';
        return with_folder("audio_", tone_language(f.leg), item);
    }
    if (starts_marker(item, 'm')) {
        kind = 'm';
        return with_folder("audio_moh", str(), item);
    }
    return item;
}

str resolve_audio_path(const str& leg, const str& list)
{
    str out;
    item_folders folders(leg);
    for (const str& item : list_items(list)) {
        char kind;
        str name = item_file(folders, item, kind);
        // A refused item drops out alone and the others stay, joined by single blanks; if none is
        // left the result is empty.
        if (!is_safe_relative(name)) {
            log_refused("Prompt", name);
            continue;
        }
        if (!string_is_empty(out))
            append_char(out, ' ');
        append(out, name);
    }
    return out;
}

// --- the spoken-prompt register and the held commands ---------------------------

struct held_command {
    str command;  // as the sender built it
    str fallback; // the same without the missing prompts
    timeout timer;
};

// Names stay here whether or not the file was found, and also after the script has answered. The
// set is allocated once and never deleted, so no destructor takes it away at exit.
static std::set<std::string>& prompt_register()
{
    static std::set<std::string>& names = *new std::set<std::string>();
    return names;
}

// The map owns its records: whoever erases an entry must also delete it.
static std::map<int, held_command*>& held_commands()
{
    static std::map<int, held_command*>& held = *new std::map<int, held_command*>();
    return held;
}

// Counted up before use, so the first ticket is 1. audio_commands_reset leaves it alone, so a late
// answer to an old ticket finds no entry rather than a newer command.
static int next_ticket = 0;

static std::string key_of(const str& s) { return std::string(str_peek(s), static_cast<size_t>(string_length(s))); }

// The command with every field whose value is the resolved list replaced by
// the list without the missing names.
static str without_missing(const str& command, const str& resolved, const std::set<std::string>& missing)
{
    str kept;
    for (const str& item : list_items(resolved)) {
        if (missing.count(key_of(item)) != 0)
            continue;
        if (!string_is_empty(kept))
            append_char(kept, ' ');
        append(kept, item);
    }
    // tlv_next takes records off the front of its buffer, so the walk needs a copy.
    str buffer = command;
    str out;
    int type;
    str value;
    while (tlv_next(buffer, type, value)) {
        str fields;
        int code;
        str field;
        // A field is matched by its whole value, so resolved must equal what the sender encoded.
        // With "audio_en/a.wav audio_moh/b.wav" and the first name missing, the field becomes
        // "audio_moh/b.wav"; fields with other values are copied under their own codes.
        while (tlv_next(value, code, field))
            append(fields, tlv_append(code, equals(field, resolved) ? kept : field));
        append(out, tlv_append(type, fields));
    }
    return out;
}

static void speech_timed_out(int ticket)
{
    auto it = held_commands().find(ticket);
    if (it == held_commands().end())
        return;
    held_command* h = it->second;
    // Taken out before posting, so an answer that comes later finds nothing and the command is not
    // sent twice.
    held_commands().erase(it);
    if (log_enabled(LOG_APP, 2))
        log_add_message_global(LOG_APP, 2, 0,
                               S("Speech script did not answer in 10 s, playing without the missing prompts"),
                               empty_str);
    pbxsrv_post(h->fallback);
    delete h;
}

void speech_prompts_made(int ticket)
{
    auto it = held_commands().find(ticket);
    if (it == held_commands().end())
        return;
    held_command* h = it->second;
    held_commands().erase(it);
    // The fallback is still pending here and belongs to the record, so it is cleared before the
    // delete.
    clear(h->timer);
    pbxsrv_post(h->command);
    delete h;
}

// Held commands are dropped, not posted. With the register empty, the next use of a prompt looks
// for its file again.
void audio_commands_reset()
{
    prompt_register().clear();
    for (auto& [ticket, h] : held_commands()) {
        clear(h->timer);
        delete h;
    }
    held_commands().clear();
}

// list must be the raw list, since the marker tells speech from music and tones, and command must
// already hold the resolved form of that list for the same leg, or the fallback finds no field to
// shorten.
void post_audio_command(const str& leg, const str& list, const str& command)
{
    if (string_is_empty(command))
        return;
    std::vector<str> missing;
    std::set<std::string> missing_names;
    item_folders folders(leg);
    str buffer = list;
    while (!string_is_empty(buffer)) {
        int blank = find_char(buffer, ' ');
        str item = blank < 0 ? buffer : substr(buffer, 0, blank);
        buffer = blank < 0 ? str() : substr(buffer, blank + 1, string_length(buffer) - blank - 1);
        char kind;
        str name = item_file(folders, item, kind);
        // Items without a marker are not looked for on disk. Unsafe names were already logged when
        // the sender resolved the list.
        if (kind == 0 || !is_safe_relative(name))
            continue;
        bool spoken = kind == 'a';
        // Entered before the file exists: a second command for the same
        // prompt while the script works goes at once, and a missing file
        // is logged once.
        if (!prompt_register().insert(key_of(name)).second)
            continue;
        if (file_exists(name))
            continue;
        // The script can make "$a" prompts and no others. Missing tones and music, and missing
        // speech without a script host, are just logged and do not delay the command.
        if (spoken && speech_hooks.js_load_speech != nullptr) {
            missing.push_back(name);
            missing_names.insert(key_of(name));
        } else {
            log_missing_prompt(name);
        }
    }
    if (missing.empty() || speech_hooks.js_load_speech == nullptr) {
        pbxsrv_post(command);
        return;
    }
    int ticket = ++next_ticket;
    held_command* h = new held_command();
    h->command = command;
    // Built now, while leg and list are at hand; the timer later knows nothing but the ticket.
    h->fallback = without_missing(command, resolve_audio_path(leg, list), missing_names);
    held_commands()[ticket] = h;
    callback(h->timer, ctrl_timer_queue, ms_to_ns(SPEECH_FALLBACK_MS),
             callback_argument_int(speech_timed_out, ticket));
    // Has to come last: the script may answer inside this call, and speech_prompts_made then needs
    // the map entry and the armed timer, and deletes h. Do not touch h afterwards.
    speech_hooks.js_load_speech(missing, command, ticket);
}

// --- capture --------------------------------------------------------------------

str pcap_file_name()
{
    local_time t = get_localtime3(static_cast<int64_t>(time_now() / 1000), get_system_timezone());
    str out;
    str_format5(out, "pcap/%04d%02d%02d/%02d%02d", format_arg_int(t.year), format_arg_int(t.month),
                format_arg_int(t.day), format_arg_int(t.hours), format_arg_int(t.minutes));
    return out;
}

str call_pcap_stem(int call)
{
    if (call <= 0 || !row_exists(cobjs, call))
        return str();
    str stem = get(cobjs, call, cobjs_pcap);
    // Stored at the first request, so a leg captured in a later minute still gets the same stem as
    // the call's first one.
    if (string_is_empty(stem)) {
        stem = pcap_file_name();
        set(cobjs, call, cobjs_pcap, stem, false, false);
    }
    return stem;
}

// --- the senders ----------------------------------------------------------------

void log_play_list(const str& resolved, bool caching, int domain)
{
    if (string_is_empty(resolved) || !log_enabled(LOG_APP, 8))
        return;
    str line;
    str_format2(line, "Play %s, caching %s", format_arg_string(resolved),
                format_arg_string(wire_bool(caching)));
    log_add_message_global(LOG_APP, 8, domain, line, empty_str);
}


// The record and the log take the resolved list, post_audio_command the raw one with its markers.
// The fixed true at the end is the report-end field, which post_play_file_plain leaves to its
// caller.
void post_play_file(const str& leg, const str& list, bool caching, bool loop, const str& speed)
{
    str resolved = resolve_audio_path(leg, list);
    log_play_list(resolved, caching, 0);
    post_audio_command(leg, list,
                       wire_encode(wire_set_playfile, { wire_each(PLAYFILE_LEG, { leg }), wire_bool(loop),
                                                       wire_bool(caching), resolved, speed, wire_bool(true) }));
}


void post_play_file_plain(const std::vector<str>& legs, const str& list, bool caching, bool loop,
                          bool report_end)
{
    // The legs may belong to different calls, so none is named and the markers take the default
    // languages.
    str resolved = resolve_audio_path(str(), list);
    log_play_list(resolved, caching, 0);
    post_audio_command(str(), list,
                       wire_encode_some(wire_set_playfile, { { PLAYFILE_LEG, wire_each(PLAYFILE_LEG, legs) },
                                                            { PLAYFILE_LOOP, wire_bool(loop) },
                                                            { PLAYFILE_CACHING, wire_bool(caching) },
                                                            { PLAYFILE_LIST, resolved },
                                                            { PLAYFILE_REPORT_END, wire_bool(report_end) } }));
}


void post_play_music(const str& leg, const str& source, const str& seek, int target_level,
                     int level_step)
{
    str name = source;
    // "file:jazz" loses its five-character prefix, has no slash, becomes "$m/jazz" and resolves to
    // "audio_moh/jazz"; "file:moh/jazz.wav" keeps its own folder. A source without the prefix,
    // such as an rtp: address, is resolved unchanged.
    if (has_prefix(source, "file:")) {
        name = substr(source, 5, string_length(source) - 5);
        // A bare name is taken from the music folder.
        if (!has_prefix(name, "$") && find_char(name, '/') < 0) {
            str in_folder = S("$m/");
            append(in_folder, name);
            name = in_folder;
        }
    }
    wire_post_some(wire_set_mohfile, { { MOHFILE_LEG, leg },
                                        { MOHFILE_SOURCE, resolve_audio_path(leg, name) },
                                        { MOHFILE_TARGET, wire_decimal(target_level) },
                                        { MOHFILE_STEP, wire_decimal(level_step) },
                                        { MOHFILE_SEEK, seek } });
}


// An empty target fails all three tests, so a sender that gives it a meaning must test for it
// first, as post_set_recording does.
static bool is_recording_target(const str& target)
{
    return has_prefix(target, "sip:") || has_prefix(target, "sips:") ||
           is_server_file_name(target);
}

void post_set_recording(const str& leg, const str& tag, const str& target, const str& format,
                        bool conference, const str& list)
{
    if (!string_is_empty(target) && !is_recording_target(target)) {
        log_refused("Recording target", target);
        return;
    }
    // Stays empty for a stop command, or when the setting is 0 or less.
    str duration;
    int max = to_int(ctrl_read_registry(SETTING_MAX_REC_DURATION));
    if (!string_is_empty(target) && max > 0)
        duration = wire_decimal(max);
    post_audio_command(leg, list,
                       wire_encode(wire_set_recording, { leg, tag, format, target, duration, wire_bool(conference),
                                                        resolve_audio_path(leg, list) }));
}


void post_set_pcap(const str& leg, int call)
{
    wire_post(wire_set_pcap, { leg, wire_decimal(call), call_pcap_stem(call) });
}

void post_audio_flush(const str& file) { wire_post(wire_audio_flush, { file }); }

void post_call_mute(const str& leg, bool mute) { wire_post(wire_call_mute, { leg, wire_bool(mute) }); }

// An empty file is refused here, whereas post_set_recording takes an empty target as a stop.
void post_change_record_filename(const str& leg, const str& tag, const str& file)
{
    if (!is_recording_target(file)) {
        log_refused("Recording target", file);
        return;
    }
    wire_post(wire_change_record_filename, { leg, tag, file });
}

void post_clear_rtp_dest(const str& leg) { wire_post(wire_clear_rtp_dest, { leg }); }

// leg serves to choose the prompt languages; the record itself names the conference and not the
// leg.
void post_play_conference_announcement(const str& leg, const str& conference, const str& list)
{
    post_audio_command(leg, list,
                       wire_encode(wire_conference_announcement, { conference, resolve_audio_path(leg, list) }));
}

void post_conf_mute(const str& conference, bool mute)
{
    wire_post(wire_conf_mute, { conference, wire_bool(mute) });
}

void post_fax_detection(const str& leg, bool on) { wire_post(wire_fax_detection, { leg, wire_bool(on) }); }

void post_set_mute_recording(const str& leg, bool pause)
{
    wire_post(wire_set_mute_recording, { leg, wire_bool(pause) });
}

void post_set_playback_speed(const str& leg, int speed)
{
    wire_post(wire_set_playback_speed, { leg, wire_decimal(speed) });
}

// Without the answer tone the value is empty, and the record then goes out without that field.
void post_start_t38(const str& leg, const str& file, bool answer_tone, bool t38)
{
    wire_post(wire_start_t38, { leg, file, answer_tone ? S("ced") : str(), wire_bool(t38) });
}

void post_add_fax_page(const str& leg, const str& page, int page_count)
{
    wire_post(wire_add_fax_page, { leg, page, wire_decimal(page_count) });
}
