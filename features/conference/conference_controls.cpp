// Keys inside the room, the hang-up of a member, the participant-list
// mail and the WebSocket events of joins and departures.
#include "features/conference/conference_leg.h"

#include "calls/control/call_phases.h"
#include "calls/control/teardown.h"
#include "calls/messaging/audio_commands.h"
#include "calls/presence/presence_hooks.h"
#include "calls/trunks/web_language.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "config/wipers.h"
#include "core/encoding.h"
#include "core/file_layer.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/resultset.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "core/timezone.h"
#include "features/email/mail_senders.h"
#include "features/email/mail_template.h"
#include "net/connection.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// i3 holds the role, a blank and the schedule row, so only the text before the first blank is
// compared: "chair 12" is tested as "chair". Without a blank the whole value is the role. An empty
// i3 differs from any named role, so a member without one counts as "not participant".
bool stored_role_is_not(int call, const char* role)
{
    str i3 = get(cobjs, call, cobjs_i3);
    int blank = find_char(i3, ' ');
    return !equals_cstr(blank < 0 ? i3 : str_left(i3, blank), role);
}

// The other members of the room with the view's key, in id order.
std::vector<int> other_members(const conference_leg& v)
{
    // The ids are copied into a vector of their own, so a caller can hang up the calls while it
    // walks the result.
    std::vector<int> out;
    str key = conference_key(v);
    // Without a key the view belongs to no conference yet, so it has no fellow members. The search
    // below tests the room account as well as the key, because two rooms may use equal PIN texts.
    if (string_is_empty(key))
        return out;
    for (int id : find_rows2(cobjs, S("iu"), call_view_get(v, cobjs_iu), S("i4"), key))
        if (id != v.call)
            out.push_back(id);
    return out;
}

void log1(const conference_leg& v, int level, const char* format, const str& a)
{
    // The level is asked first, so nothing is formatted for a line that no log wants.
    if (!conference_log_wanted(v.domain, level))
        return;
    str line;
    str_format1(line, format, format_arg_string(a));
    conference_log(v.domain, level, line);
}

void log2(const conference_leg& v, int level, const char* format, const str& a, const str& b)
{
    if (!conference_log_wanted(v.domain, level))
        return;
    str line;
    str_format2(line, format, format_arg_string(a), format_arg_string(b));
    conference_log(v.domain, level, line);
}

// The format must fit keys: one %d when keys is empty, else %d followed by %s.
void log_call(const conference_leg& v, int level, const char* format, int call, const str& keys)
{
    if (!conference_log_wanted(v.domain, level))
        return;
    str line;
    // The policy's line names the call alone.
    if (string_is_empty(keys))
        str_format1(line, format, format_arg_int(call));
    else
        str_format2(line, format, format_arg_int(call), format_arg_string(keys));
    conference_log(v.domain, level, line);
}

// Hangs up everybody in the conference but the view's own call. A chair who ends the conference by
// key therefore stays connected, and a leaving moderator's call is left to the hang-up already
// under way.
void clear_other_calls(const conference_leg& v, const char* format, const str& keys)
{
    for (int id : other_members(v)) {
        update_call_times(id, str());
        hangup_call(id, 486, S("Busy Here"), false);
        log_call(v, 8, format, id, keys);
    }
}

} // namespace

// The fallback "no_change" matches neither policy that conference_on_hangup tests, so a room with
// nothing configured goes on as before.
str conference_mod_exit_policy(const conference_leg& v)
{
    return conference_policy(v, schedules_mod_exit, conferences_mod_exit, "no_change");
}

// True when every other member is stored as "participant", which includes the case of no other
// member. The view's own role is not looked at, so the caller must check for "chair" itself. A
// member with an empty role makes the answer false.
bool conference_last_moderator(const conference_leg& v)
{
    if (string_is_empty(conference_key(v)))
        return false;
    for (int id : other_members(v))
        if (stored_role_is_not(id, "participant"))
            return false;
    return true;
}

// Keys gather in i2 from one event to the next, since the view does not outlive the event. With a
// code of "*21", the keys leave "*", "*2" and "*21", and the last one triggers the command.
void conference_room_dtmf(conference_leg& v, const str& key)
{
    int c = string_char_at(key, 0);
    // A star always starts a new code and discards what was gathered. It returns at once, so a
    // code is only ever compared after a digit.
    if (c == '*') {
        call_view_set(v, cobjs_i2, S("*"));
        return;
    }
    // Other keys, "#" among them, neither extend nor reset the gathered code.
    if (c < '0' || c > '9')
        return;
    // The keys are not cleared after a match. One more digit after "*21" gives "*211", so
    // repeating a command takes a new star. Where one code begins another, the shorter one runs
    // first on the way to the longer.
    str keys = call_view_get(v, cobjs_i2);
    append(keys, key);
    call_view_set(v, cobjs_i2, keys);
    bool chair = equals_cstr(v.role, "chair");
    // The whole gathered text must equal the setting, and a command whose setting is empty is
    // switched off.
    auto is = [&](int setting) {
        str value = ctrl_read_registry(setting);
        return !string_is_empty(value) && equals(value, keys);
    };
    str mixer = conference_mixer_id(v);
    // The first match wins, so of two commands with the same code only the earlier branch runs.
    // Ending, listing and muting or unmuting the whole room need the chair role. Muting and
    // unmuting one's own leg is open to every member.
    if (chair && is(SETTING_CONF_TERMINATE)) {
        if (conference_log_wanted(v.domain, 4)) {
            str line;
            str_format1(line, "Conference cleared up by pressing %s", format_arg_string(keys));
            conference_log(v.domain, 4, line);
        }
        clear_other_calls(v, "Conference call %d cleared up by pressing %s", keys);
    } else if (chair && is(SETTING_CONF_LIST)) {
        // The list is mailed to the account on the chair's leg. A leg with extension 0 has no
        // mailbox to send to, so the key does nothing there.
        int ext = to_int(get(legs, v.leg, legs_ext));
        if (ext != 0) {
            conference_send_participant_list(v, ext);
            log1(v, 8, "Conference: %s is pressed, sending the participnats list", keys);
        }
    } else if (is(SETTING_CONF_MUTE)) {
        log2(v, 8, "Conference: %s is pressed, mute the leg %s", keys, v.leg_name);
        post_call_mute(v.leg_name, true);
    } else if (is(SETTING_CONF_UNMUTE)) {
        log2(v, 8, "Conference: %s is pressed, unmute the leg %s", keys, v.leg_name);
        post_call_mute(v.leg_name, false);
        conference_stop_music_others(v, v.call);
    } else if (chair && is(SETTING_CONF_MUTEALL)) {
        log2(v, 8, "Conference: %s is pressed, mute the conf %s users", keys, conference_key(v));
        post_conf_mute(mixer, true);
    } else if (chair && is(SETTING_CONF_UNMUTEALL)) {
        log2(v, 8, "Conference: %s is pressed, unmute the conf %s users", keys, conference_key(v));
        post_conf_mute(mixer, false);
        conference_stop_music_others(v, v.call);
    }
}

// Count, role, key and mixer are read before anything is changed. The tests on n take the leaving
// call as still counted: above 1 somebody remains to hear the tone, and 1 means that nobody else
// is in the room.
void conference_on_hangup(conference_leg& v)
{
    int n = conference_member_count(v, true);
    bool last = equals_cstr(v.role, "chair") && conference_last_moderator(v);
    str key = conference_key(v);
    str mixer = conference_mixer_id(v);
    if (equals_cstr(conference_state(v), CONF_STATE_CONFERENCE) && n > 1) {
        str name = call_view_get(v, cobjs_i6);
        str tone = S("$m/dongding.wav");
        // i6 decides the announcement. A recording's name is appended after a blank, so "a.wav"
        // gives "$m/dongding.wav a.wav". The value "false" plays the tone alone, and an empty i6
        // plays the tone unless the room's intro is "none".
        if (!string_is_empty(name)) {
            if (!equals_cstr(name, "false")) {
                append_char(tone, ' ');
                append(tone, name);
            }
            post_play_conference_announcement(v.leg_name, mixer, tone);
        } else if (!equals_cstr(conference_room_column(v, conferences_intro), "none")) {
            post_play_conference_announcement(v.leg_name, mixer, tone);
        }
        // The exit policy is reached only when this call was in the conference and others remain.
        // A moderator who hangs up during the entry dialogue changes nothing for the room.
        if (last) {
            str policy = conference_mod_exit_policy(v);
            if (equals_cstr(policy, "mute_all")) {
                log1(v, 8, "Conference %s is configured to mute when last moderator exited", key);
                post_conf_mute(mixer, true);
            } else if (equals_cstr(policy, "hangup_all")) {
                log1(v, 5, "Conference %s is configured to hang up all when the last moderator exited", key);
                clear_other_calls(v, "Conference is configured to clear call %d when last moderator exited", str());
            }
        }
    }
    // The context is "c:" and the key, for example "c:-12" for room account 12. An empty key would
    // give the bare "c:", which names no conference.
    if (n == 1 && !string_is_empty(key)) {
        str context = S("c:");
        append(context, key);
        remove_wipers(context);
    }
    update_call_times(v.call, str());
    // The event text reads the caller, the called party and the domain from the call's row, so it
    // has to go out while that row still exists.
    conference_send_event(v.call, "conf-remove-id");
}

// --- the participant list ------------------------------------------------------

str conference_participant_row(int call, const str& zone)
{
    // i5 is the time of entry in seconds, shown in the zone the caller passes in, which is the
    // list recipient's and not the member's.
    str entered = get(cobjs, call, cobjs_i5);
    local_time t = get_localtime3(static_cast<int64_t>(to_long(entered)), zone);
    str when;
    str_format6(when, "%04d/%02d/%02d %02d:%02d:%02d", format_arg_int(t.year), format_arg_int(t.month),
                format_arg_int(t.day), format_arg_int(t.hours), format_arg_int(t.minutes),
                format_arg_int(t.seconds));
    str user = name_addr_user_part(get(cobjs, call, cobjs_from));
    str row;
    // The caller's user part comes from its From header: text, never markup.
    str_format2(row, "<tr><td>%s</td><td>%s</td></tr>\r\n", format_arg_string(when),
                format_arg_string(html_escape(user)));
    return row;
}

void conference_send_participant_list(conference_leg& v, int extension)
{
    // Without an address for the extension there is nobody to mail, so the list is not even built.
    if (string_is_empty(get_account_setting(extension, S("email_address"))))
        return;
    str zone = get_user_timezone(extension);
    str rows;
    // Unlike other_members, this search keeps the view's own call, so the chair who asked is
    // listed too.
    for (int id : find_rows2(cobjs, S("iu"), call_view_get(v, cobjs_iu), S("i4"), conference_key(v)))
        append(rows, conference_participant_row(id, zone));
    int domain = account_domain(extension);
    template_vars vars;
    vars[S("conference")] = account_name(v.room);
    vars[S("participants")] = rows;
    vars[S("user")] = str_from_int(extension);
    vars[S("lang")] = account_web_language(extension);
    email_source(domain, vars);
    vars[S("narrow")] = S("true");
    str stamp;
    str text = find_file(S("email_confstat.htm"), stamp, domain, extension);
    mail_header_list headers;
    // Rendering comes first because it receives the header list and because the subject is taken
    // from the title of the finished page.
    str html = html_numeric_entities(render_mail_template(text, domain, vars, S("email_confstat.htm"), headers));
    set_mail_header(S("Content-Type"), S("text/html;charset=\"utf-8\""), headers, 1);
    set_mail_header(S("Content-Transfer-Encoding"), S("base64"), headers, 1);
    set_mail_header(S("Subject"), html_title(html), headers, 1);
    send_email_to_user(extension, base64_encode(html, 18), headers);
}

// --- WebSocket events ----------------------------------------------------------

str conference_event_text(int call, const char* action)
{
    // The action goes in as it stands between the quotes of the format, so it must be a plain word
    // such as "conf-add-id". The other values rely on %j for their quoting. The id is sent as
    // text, not as a number.
    str out;
    str_format4(out, "{\"action\":\"%s\",\"id\":%j,\"from\":%j,\"to\":%j}", format_arg_cstr(action),
                format_arg_string(str_from_int(call)), format_arg_string(get(cobjs, call, cobjs_from)),
                format_arg_string(get(cobjs, call, cobjs_to)));
    return out;
}

namespace {

// The web login of the connection's session is the connection's user.
bool login_matches(const connection& c)
{
    // Without the hook, a session id or a live session the connection gets no events. The
    // session's "id" variable must also still name the account the connection was opened for.
    if (presence_hooks.find_http_session == nullptr || string_is_empty(c.session_id))
        return false;
    http_session* s = presence_hooks.find_http_session(c.session_id);
    if (s == nullptr)
        return false;
    auto it = s->variables.find(S("id"));
    return it != s->variables.end() && to_int(it->second) == c.account_id;
}

} // namespace

void conference_send_event(int call, const char* action)
{
    // The domain comes from the call's own row and limits the event to clients of the same tenant.
    int domain = to_int(get(cobjs, call, cobjs_domain));
    str text = conference_event_text(call, action);
    std::vector<int32_t> ids;
    // Only clients showing the "calls" or "accounts" view are told. This pass just collects ids,
    // so connection_map is not walked while messages are sent.
    for (const auto& [id, c] : connection_map)
        if (c.protocol == CONNECTION_WEBSOCKET && c.domain_id == domain &&
            (equals_cstr(c.websocket_view, "calls") || equals_cstr(c.websocket_view, "accounts")) &&
            login_matches(c))
            ids.push_back(id);
    // Sending may end a connection: each is looked up again.
    for (int32_t id : ids) {
        connection* c = find_connection(id);
        if (c != nullptr)
            send_websocket(*c, 1, text);
    }
}
