// When a leg is recorded, into which file and in which format; the leg's
// list of recordings ("reci"), its recording modes ("rm": "adhoc" while its
// own recording runs, "mute" while it has paused the call's automatic
// recordings) and the client matter code that completes file names made
// before it was known ("%cmc%"). The recordings themselves run on the
// server side, which learns of each change by command. Control side,
// under ctrl_run_mutex.
#pragma once
#include "core/str.h"

// "on" un-mutes the call's recordings when this leg muted them, else starts
// the leg's ad-hoc recording ("record") into a new message file of its
// extension; "off" mutes the call's automatic recordings when this leg has
// none of its own running, else stops it. Anything else only republishes
// the call state. "Record: Call %s not found" (SIP 1, global) for an
// unknown leg; a leg that is not an extension's is left alone.
void call_record_control(const str& leg, const str& command);
// An automatic recording ("tape") of the leg because account's policy asked
// for it; direction "i" or "o"; extension 0 for none. Hotel rooms are left
// out unless their domain's "roomrec" is "true"; a file the leg records
// into already is not started twice. The account's web clients hear
// {"action":"rec-start"} in any case.
void start_call_recording(int call, int leg, int account, const str& direction, int extension,
                          bool play_notice);
// The pattern with its "$" codes replaced (letters without regard to case).
// Every value put in is made safe as one name: "/", "\", NUL, control
// characters, a leading "." and a "." after a "." or a separator become "_", and it is cut at
// RECORDING_VALUE_MAX bytes; the pattern's own "/" stay. "$c" with no code
// gives "%cmc%". omit_ids leaves "$k" and "$s" empty.
str recording_file_name(const str& pattern, int domain, int account, const str& direction,
                        const str& from_party, const str& to_party, const str& zone,
                        const str& cmc, const str& call_id, const str& name, bool omit_ids);
constexpr int RECORDING_VALUE_MAX = 100;
// The text a party of a call gets in recording file names: the URI's user
// in the domain's national form when the URI says "user=phone" or its host
// is a name of that domain, else user@domain.
str recording_party_text(const str& name_address, int domain);
// Fills an empty text with the local time "%d %s %s %s:%s:%s %d" (year,
// month, day, hour, minute, second, day of the week from 1); a filled one
// stays, so one expansion sees one instant.
void fill_local_time(str& text, const str& zone);
// Appends an entry to the leg's "reci"; false, changing nothing, when one
// with that file name is there already.
bool add_recording_entry(int leg, int group, int extension, const str& id, const str& file,
                         const str& format, bool automatic);
// "$a/bi_recording.wav" when the domain's "rec_message" is "true".
str recording_notice_file(int domain);
// Stores the call's code and completes the file names waiting for it (the
// first "%cmc%" of each), telling the server side each new name.
void set_client_matter_code(int call, const str& code);
// The format setting record_compress stands for: "true" "gsm", "" and
// "false" "linear", anything else itself.
str recording_format();
