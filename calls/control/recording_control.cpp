/*
 * Starts, mutes, stops and names call recordings by updating leg and call rows and posting audio
 * commands. Two kinds are kept apart: "record", switched by a command, whose state is words in
 * legs_rm, and the automatic "tape", whose files are listed as JSON in legs_reci. File names come
 * from a pattern with "$" codes, and outside text passes through one cleaning step before it
 * enters a path. A client code that arrives late is patched into names already listed, so the
 * placeholder written at the start must survive until then.
 */
#include "calls/control/recording_control.h"

#include <cstring>
#include <vector>
#include "calls/control/call_clock.h"
#include "calls/control/call_hooks.h"
#include "calls/control/call_log.h"
#include "calls/control/call_objects.h"
#include "calls/messaging/audio_commands.h"
#include "calls/presence/dialog_state.h"
#include "calls/recording_entry.h"
#include "calls/trunks/number_forms.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/resultset.h"
#include "core/setting_names.h"
#include "core/timezone.h"
#include "net/connection.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

// Stands in a file name while the call has no code; set_client_matter_code searches for exactly
// this text, so both places must use the one constant.
static const char* const CMC_PLACEHOLDER = "%cmc%";

// A URI marked user=phone, or one on this domain's host, gives a plain number in national form;
// the rest get the domain's name after an "@".
str recording_party_text(const str& name_address, int domain)
{
    name_addr na;
    name_addr_from_text(na, name_address);
    const sip_uri& uri = name_addr_uri_const(na);
    str user = sip_uri_user(uri);
    if (equals_cstr(to_lower(sip_uri_get_parameter(uri, str_from_cstr("user"))), "phone") ||
        find_domain_exact(sip_uri_host_lower(uri)) == domain)
        return national_number_display(domain, user);
    return user + str_from_cstr("@") + domain_name(domain);
}

// --- recording modes -----------------------------------------------------------------

static std::vector<str> mode_words(const str& text)
{
    // "mute  adhoc mute" gives "mute" and "adhoc": empty words from double blanks and repeats are
    // dropped. put_word relies on this, as it removes only the first match.
    std::vector<str> words;
    str rest = text;
    while (!string_is_empty(rest)) {
        int at = find_char(rest, ' ');
        str word = at < 0 ? rest : str_left(rest, at);
        rest = at < 0 ? str() : substr_from(rest, at + 1);
        if (string_is_empty(word))
            continue;
        bool seen = false;
        for (const str& w : words)
            seen = seen || equals(w, word);
        if (!seen)
            words.push_back(word);
    }
    return words;
}

static bool has_word(const std::vector<str>& words, const char* word)
{
    for (const str& w : words)
        if (equals_cstr(w, word))
            return true;
    return false;
}

// Makes a word present or absent whatever the state before; a word that is already there is not
// added twice.
static void put_word(std::vector<str>& words, const char* word, bool present)
{
    for (size_t i = 0; i < words.size(); i++) {
        if (equals_cstr(words[i], word)) {
            if (!present)
                words.erase(words.begin() + static_cast<long>(i));
            return;
        }
    }
    if (present)
        words.push_back(str_from_cstr(word));
}

// Works on its own copy and sorts it, so the same set of modes gives the same stored text whatever
// order they were added in: "mute" then "adhoc" is stored as "adhoc mute".
static str join_words(std::vector<str> words)
{
    for (size_t i = 1; i < words.size(); i++)
        for (size_t j = i; j > 0 && less_than(words[j], words[j - 1]); j--)
            std::swap(words[j], words[j - 1]);
    str out;
    for (size_t i = 0; i < words.size(); i++) {
        if (i > 0)
            append_cstr(out, " ");
        append(out, words[i]);
    }
    return out;
}

static void leg_line(int domain, int call, int leg, const char* format, const str* file)
{
    if (!call_log_wanted(LOG_APP, 8, domain))
        return;
    str line;
    if (file != nullptr)
        str_format3(line, format, format_arg_int(call), format_arg_int(leg), format_arg_string(*file));
    else
        str_format2(line, format, format_arg_int(call), format_arg_int(leg));
    call_log(LOG_APP, 8, domain, line, empty_str);
}

// Goes to every leg of the call, since call_records_automatically accepts a recording list on any
// of them, not just on the leg the command named.
static void mute_all(int call, bool muted)
{
    for (int other : call_legs(call))
        post_set_mute_recording(get(legs, other, legs_id), muted);
}

// legs_reci gets its entries through add_recording_entry; the "on" command below leaves it
// untouched, so a recording started there does not count as automatic.
static bool call_records_automatically(int call)
{
    for (int other : call_legs(call))
        if (!string_is_empty(get(legs, other, legs_reci)))
            return true;
    return false;
}

// Applies "on" or "off" to the leg with this reference. "on" lifts a mute if there is one, else it
// starts an ad hoc recording into a new message file. "off" only mutes when the recording is
// automatic, so that a later "on" can resume it; an ad hoc recording is stopped outright.
void call_record_control(const str& reference, const str& command)
{
    int leg = string_is_empty(reference) ? 0 : find_row(legs, legs_id.name, reference);
    if (leg == 0) {
        if (call_log_wanted_global(LOG_SIP, 1)) {
            str line;
            str_format1(line, "Record: Call %s not found", format_arg_string(reference));
            call_log_global(LOG_SIP, 1, line, empty_str);
        }
        return;
    }
    int extension = to_int(get(legs, leg, legs_ext));
    if (!is_extension(extension))
        return;
    std::vector<str> modes = mode_words(get(legs, leg, legs_rm));
    int call = to_int(get(legs, leg, legs_ref));
    int domain = call_domain(call);
    if (equals_cstr(command, "on")) {
        if (has_word(modes, "mute")) {
            mute_all(call, false);
            put_word(modes, "mute", false);
            leg_line(domain, call, leg, "The call %d, leg %d un-mute", nullptr);
        } else {
            // Without the hook, or when it yields no message or no file name, nothing is started
            // and "adhoc" is not set.
            int message = call_hooks.new_recording_message != nullptr
                              ? call_hooks.new_recording_message(call, extension, str_from_cstr("rec"),
                                                                 str_from_cstr("wav"))
                              : 0;
            str file = message != 0 ? get(messages, message, messages_filename) : str();
            if (!string_is_empty(file)) {
                post_set_recording(reference, str_from_cstr("record"), file, str_from_cstr("gsm"), false,
                                   recording_notice_file(domain));
                leg_line(domain, call, leg, "The call %d, leg %d is being recorded at %s", &file);
                put_word(modes, "adhoc", true);
            }
        }
    } else if (equals_cstr(command, "off")) {
        if (!has_word(modes, "adhoc") && call_records_automatically(call)) {
            mute_all(call, true);
            put_word(modes, "mute", true);
            leg_line(domain, call, leg, "The call %d, leg %d mute", nullptr);
        } else {
            // Also the path when nothing records at all. The empty file name is what asks for the
            // end.
            post_set_recording(reference, str_from_cstr("record"), str(), str(), false, str());
            leg_line(domain, call, leg, "The call %d, leg %d recording off", nullptr);
            put_word(modes, "adhoc", false);
        }
    }
    set(legs, leg, legs_rm, join_words(modes), false, false);
    publish_call_state(domain);
}

// --- file names ----------------------------------------------------------------------

str recording_format()
{
    str value = ctrl_read_registry(SETTING_RECORD_COMPRESS);
    if (equals_cstr(value, "true"))
        return str_from_cstr("gsm");
    if (string_is_empty(value) || equals_cstr(value, "false"))
        return str_from_cstr("linear");
    return value;
}

void fill_local_time(str& text, const str& zone)
{
    // Text that is already filled is kept, so the first use fixes the instant for later uses of
    // the same string.
    if (string_is_empty(text))
        text = format_local_time(static_cast<int64_t>(call_time_now() / 1000), zone);
}

// Caller text (From and To users, Call-IDs, codes) ends up in a path: one
// value may not climb out of its folder, make a ".." or hide as a dot file.
static void append_safe(str& out, const str& value)
{
    const char* p = reinterpret_cast<const char*>(str_data(value));
    int64_t n = string_length(value);
    if (n > RECORDING_VALUE_MAX)
        n = RECORDING_VALUE_MAX;
    // Each byte gives one byte, and the test looks at the original neighbours, not the replaced
    // ones: "../a" becomes "___a", while "a.b" stays.
    for (int64_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        // A dot that could start a name or make "..": first, or after a
        // dot or a separator.
        bool dot_start = c == '.' && (i == 0 || p[i - 1] == '.' || p[i - 1] == '/' || p[i - 1] == '\\');
        bool bad = c == '/' || c == '\\' || c < 0x20 || c == 0x7f || dot_start;
        append_char(out, bad ? '_' : c);
    }
}

// The fields of format_local_time's "Y M D h:m:s w".
struct time_fields {
    str year, month, day, hour, minute, second;
};

static time_fields split_time(const str& text)
{
    time_fields f;
    str parts[6];
    int n = 0;
    str current;
    // Stops after six parts, so for "2024 3 9 14:05:07 6" the weekday is not stored. Shorter text
    // leaves the later fields empty.
    for (int64_t i = 0; i < string_length(text) && n < 6; i++) {
        char c = static_cast<char>(str_data(text)[i]);
        if (c == ' ' || c == ':') {
            parts[n++] = current;
            current = str();
        } else {
            append_char(current, static_cast<uint8_t>(c));
        }
    }
    if (n < 6)
        parts[n] = current;
    f.year = parts[0];
    f.month = parts[1];
    f.day = parts[2];
    f.hour = parts[3];
    f.minute = parts[4];
    f.second = parts[5];
    return f;
}

static str gmt_stamp()
{
    local_time t = get_localtime3(static_cast<int64_t>(call_time_now() / 1000), str_from_cstr("GMT"));
    str out;
    str_format6(out, "%d-%s-%sT%s:%s:%s", format_arg_int(t.year),
                format_arg_string(str_from_int(t.month, 2)), format_arg_string(str_from_int(t.day, 2)),
                format_arg_string(str_from_int(t.hours, 2)),
                format_arg_string(str_from_int(t.minutes, 2)),
                format_arg_string(str_from_int(t.seconds, 2)));
    return out;
}

// One expansion with the local time shared by the caller (so that two
// expansions of one recording name the same instant).
static str expand_file_name(const str& pattern, int domain, int account, const str& direction,
                            const str& from_party, const str& to_party, const str& zone,
                            const str& cmc, const str& call_id, const str& name, bool omit_ids,
                            str& local)
{
    str out;
    int64_t literal_start = 0; // where the text since the previous code began
    const char* p = reinterpret_cast<const char*>(str_data(pattern));
    int64_t n = string_length(pattern);
    for (int64_t i = 0; i < n; i++) {
        if (p[i] != '$') {
            append_char(out, static_cast<uint8_t>(p[i]));
            continue;
        }
        if (i + 1 >= n)
            break;
        // Setting bit 0x20 turns "A" into "a", so codes ignore case; "$" (0x24) already has that
        // bit, so "$$" still works.
        char code = static_cast<char>(p[++i] | 0x20);
        time_fields t;
        // The time is read only for codes that need it; the first of them fills local, and later
        // ones reuse it.
        if (code == 'd' || code == 't' || code == 'y' || code == 'm' || code == 'w' || code == 'h' ||
            code == 'b' || code == 'e') {
            fill_local_time(local, zone);
            t = split_time(local);
        }
        switch (code) {
        case '$': append_cstr(out, "$"); break;
        case 'a': append_safe(out, account_name(account)); break;
        case 'o': append_safe(out, domain_name(domain)); break;
        case 'r': append_cstr(out, "recordings"); break;
        case 'i': append_safe(out, direction); break;
        case 'p': append_safe(out, equals_cstr(direction, "i") ? from_party : to_party); break;
        case 'u': append_safe(out, to_party); break;
        case 'n': append_safe(out, from_party); break;
        case 'k':
            // The id is left out but the text around it stays. A pattern without "$k" and "$s"
            // gives the same name with and without omit_ids.
            if (!omit_ids)
                append_safe(out, get(domains, domain, domains_rec_custid));
            break;
        case 's':
            if (!omit_ids)
                append_safe(out, get(domains, domain, domains_rec_siteid));
            break;
        case 'x':
            // An empty name also takes back the plain text since the previous code. For
            // "$u-$x.wav" with "201" as the called party, literal_start is 3 and "201-" is cut to
            // "201", giving "201.wav"; with the name "100" it is "201-100.wav".
            if (string_is_empty(name))
                out = str_left(out, static_cast<int>(literal_start));
            else
                append_safe(out, name);
            break;
        case 'd':
            append_safe(out, t.year);
            append_safe(out, t.month);
            append_safe(out, t.day);
            break;
        case 't':
            append_safe(out, t.hour);
            append_safe(out, t.minute);
            append_safe(out, t.second);
            break;
        case 'y': append_safe(out, t.year); break;
        case 'm': append_safe(out, t.month); break;
        case 'w': append_safe(out, t.day); break;
        case 'h': append_safe(out, t.hour); break;
        case 'b':
        case 'e': append_safe(out, t.minute); break;
        case 'g': append(out, gmt_stamp()); break;
        case 'c':
            if (string_is_empty(cmc))
                append_cstr(out, CMC_PLACEHOLDER);
            else
                append_safe(out, cmc);
            break;
        case 'l': append_safe(out, call_id); break;
        default: break;
        }
        literal_start = string_length(out);
    }
    return out;
}

str recording_file_name(const str& pattern, int domain, int account, const str& direction,
                        const str& from_party, const str& to_party, const str& zone,
                        const str& cmc, const str& call_id, const str& name, bool omit_ids)
{
    // A fresh string for each call, so the time is read anew for every name made through here.
    str local;
    return expand_file_name(pattern, domain, account, direction, from_party, to_party, zone, cmc,
                            call_id, name, omit_ids, local);
}

str recording_notice_file(int domain)
{
    // The name is returned with its "$a" unexpanded; an empty string is what start_call_recording
    // also passes for no notice.
    if (equals_cstr(get(domains, domain, domains_rec_message), "true"))
        return str_from_cstr("$a/bi_recording.wav");
    return str();
}

// --- the list of a leg ---------------------------------------------------------------

bool add_recording_entry(int leg, int group, int extension, const str& id, const str& file,
                         const str& format, bool automatic)
{
    // A leg lists a file name once: a repeat leaves the row untouched and returns false, which
    // makes start_call_recording give up.
    std::vector<recording_entry> list;
    recording_list_json(get(legs, leg, legs_reci), list);
    for (const recording_entry& e : list)
        if (equals(e.filename, file))
            return false;
    recording_entry e;
    recording_entry_init(e);
    e.id = id;
    e.filename = file;
    e.codec = format;
    e.automatic = automatic ? 1 : 0;
    e.extension = extension;
    e.group = group;
    e.start = u64_to_hex(static_cast<uint64_t>(call_monotonic_now()));
    list.push_back(e);
    set(legs, leg, legs_reci, recording_entry_json(list), false, false);
    return true;
}

static void announce_start(int account)
{
    str frame = str_from_cstr("{\"action\":\"rec-start\"}");
    // Account 0 is excluded, or connections whose account_id is 0 would match it.
    for (auto& [id, c] : connection_map)
        if (c.protocol == CONNECTION_WEBSOCKET && c.account_id == account && account != 0)
            send_websocket(c, 1, frame);
}

// Lists and starts the automatic recording of one leg, then tells the account's websocket
// connections. The entry is stored before any command is posted, so a second start under the same
// name ends there, without a second recording or announcement.
void start_call_recording(int call, int leg, int account, const str& direction, int extension,
                          bool play_notice)
{
    int domain = account_domain(account);
    if (is_extension(account) &&
        equals_cstr(get_account_setting(account, str_from_cstr("euse")), "hotel") &&
        !equals_cstr(get(domains, domain, domains_roomrec), "true"))
        return;
    str pattern = ctrl_read_registry(SETTING_RECORD_LOCATION);
    if (!string_is_empty(pattern)) {
        str format = recording_format();
        str from_party = recording_party_text(get(cobjs, call, cobjs_from), domain);
        str to_party = recording_party_text(get(legs, leg, legs_to), domain);
        str zone = is_extension(account) ? get_user_timezone(account) : get_domain_timezone(domain);
        str name = extension != 0 ? account_name(extension) : str();
        str cmc = get(cobjs, call, cobjs_cmc);
        str call_id = get(legs, leg, legs_cid);
        str local;
        str full = expand_file_name(pattern, domain, account, direction, from_party, to_party, zone,
                                    cmc, call_id, name, false, local);
        if (!add_recording_entry(leg, account, extension, str_from_cstr("tape"), full, format, true))
            return;
        // The second expansion leaves out the values of "$k" and "$s"; local is already filled, so
        // the local time codes agree with the full name. The recording starts under this brief
        // name and is then changed to the listed one.
        str brief = expand_file_name(pattern, domain, account, direction, from_party, to_party, zone,
                                     cmc, call_id, name, true, local);
        leg_line(domain, call, leg, "The call %d, leg %d is being recorded at %s", &full);
        post_set_recording(call_id, str_from_cstr("tape"), brief, format, false,
                           play_notice ? recording_notice_file(domain) : str());
        // The rename must follow the start, as it refers to the recording that the start sets up.
        // Equal names need none.
        if (!equals(full, brief))
            post_change_record_filename(call_id, str_from_cstr("tape"), full);
    }
    announce_start(account);
}

// Stores the code for names made later and puts it into those already listed.
void set_client_matter_code(int call, const str& code)
{
    if (!call_exists(call))
        return;
    set(cobjs, call, cobjs_cmc, code, false, false);
    str safe;
    // Cleaned in the same way as for "$c", so both routes give the same text.
    append_safe(safe, code);
    for (int leg : call_legs(call)) {
        std::vector<recording_entry> list;
        recording_list_json(get(legs, leg, legs_reci), list);
        bool changed = false;
        for (recording_entry& e : list) {
            // With code "42", the placeholder in "a-%cmc%.wav" is found at 2 and the name becomes
            // "a-42.wav". That name no longer holds a placeholder, so a later code does not rename
            // it.
            int at = find(e.filename, str_from_cstr(CMC_PLACEHOLDER));
            if (at < 0)
                continue;
            str renamed = str_left(e.filename, at) + safe +
                          substr_from(e.filename, at + static_cast<int>(strlen(CMC_PLACEHOLDER)));
            post_change_record_filename(get(legs, leg, legs_id), str_from_cstr("tape"), renamed);
            e.filename = renamed;
            changed = true;
        }
        if (changed)
            set(legs, leg, legs_reci, recording_entry_json(list), false, false);
    }
}
