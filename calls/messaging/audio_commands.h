// What a caller hears and what is recorded: the play, music, recording,
// capture and fax commands, with the prompt-name expansion they share and
// the hold-back of play commands until their spoken prompts exist. Control
// side, under ctrl_run_mutex; nothing waits for the server side.
//
// Prompt items, languages, recording targets and file paths end up as file
// names on the server side, and some come from outside (IVR web services,
// forms). So items must be relative without a ".." segment, languages match
// [A-Za-z0-9_-]{1,16}, and recording and delete paths lie under
// "recordings/" or an "audio_" folder of the working directory; what fails
// is dropped with a line (APP, 2). The server side checks again.
#pragma once
#include <vector>
#include "core/str.h"

// Expands "$a" (the call's prompt language), "$t" (the tone language) and
// "$m" (the music folder) at the front of each item; other items pass as
// they are. leg is the leg reference ("id" of "legs"); empty or unknown
// gives the default languages. Items that are not safe relative names are
// left out (logged).
str resolve_audio_path(const str& leg, const str& list);

// Posts command (one outer record) now, or, when the list names "$a"
// prompts not met before whose files do not exist, hands them to the
// speech script first (speech_hooks). If the script has not answered
// within SPEECH_FALLBACK_MS the command goes without those prompts.
void post_audio_command(const str& leg, const str& list, const str& command);
constexpr int SPEECH_FALLBACK_MS = 10000;

// Made by the script host: it makes the files and then calls
// speech_prompts_made(ticket). Null (the default) posts at once.
struct speech_services {
    void (*js_load_speech)(const std::vector<str>& files, const str& command, int ticket) = nullptr;
};
extern speech_services speech_hooks;
// Posts the command held under ticket, once; a ticket already served (or
// posted by the fallback) does nothing.
void speech_prompts_made(int ticket);
// Forgets the register and every held command (restart, tests).
void audio_commands_reset();

// "Play %s, caching %s" (APP 8) for a list that is not empty.
void log_play_list(const str& resolved, bool caching, int domain);

// "pcap/%04d%02d%02d/%02d%02d" of now in the system time zone.
str pcap_file_name();
// The call object's capture stem, made and stored on first use; empty for
// call 0 or a missing row.
str call_pcap_stem(int call);

// Safe as a file name the server side writes or deletes: relative, no ".."
// segment, under "recordings/" or an "audio_" folder.
bool is_server_file_name(const str& path);
bool is_safe_language(const str& language);

void post_play_file(const str& leg, const str& list, bool caching, bool loop, const str& speed);
void post_play_file_plain(const std::vector<str>& legs, const str& list, bool caching, bool loop,
                          bool report_end);
void post_play_music(const str& leg, const str& source, const str& seek, int target_level,
                     int level_step);
// An empty target stops the recording of that tag; a target that is not a
// sip:/sips: URI and not a server file name posts nothing (logged).
void post_set_recording(const str& leg, const str& tag, const str& target, const str& format,
                        bool conference, const str& list);
void post_set_pcap(const str& leg, int call);
void post_audio_flush(const str& file);
void post_call_mute(const str& leg, bool mute);
void post_change_record_filename(const str& leg, const str& tag, const str& file);
void post_clear_rtp_dest(const str& leg);
void post_play_conference_announcement(const str& leg, const str& conference, const str& list);
void post_conf_mute(const str& conference, bool mute);
void post_fax_detection(const str& leg, bool on);
void post_set_mute_recording(const str& leg, bool pause);
void post_set_playback_speed(const str& leg, int speed);
void post_start_t38(const str& leg, const str& file, bool answer_tone, bool t38);
// page is T.4-coded data and has no bound: one too long posts nothing.
void post_add_fax_page(const str& leg, const str& page, int page_count);

// The tables these senders write by, for the tests.
