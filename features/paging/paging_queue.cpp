// The paging queue: page messages ("messages" rows of type "page" whose
// "user" is the group) played one at a time on a playback call (a "hoot"
// call object without a caller leg). The flag "new" orders them:
//
//   "true"              recording still being made; never picked
//   "to_be_played"      finished recording; played first, file goes with it
//   "permanent"         hoot request or trigger page; the file stays
//   "marked_for_delete" stopped from the web; deleted at the next run
//
// The queue has no timer: the end of any call object of the group runs it
// again (call control), so a message that arrives during a playback waits
// for that end. Also here: the member calls of stored and static pages,
// hoot requests, the stop from the web, the failure notice and the page
// mail.
#include "features/paging/paging_leg.h"

#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "calls/call_records.h"
#include "calls/control/account_legs.h"
#include "calls/control/call_callbacks.h"
#include "calls/control/call_clock.h"
#include "calls/control/call_limits.h"
#include "calls/control/call_objects.h"
#include "calls/control/ring_melodies.h"
#include "calls/control/teardown.h"
#include "calls/messaging/audio_commands.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/party_text.h"
#include "calls/presence/dialog_state.h"
#include "calls/trunks/web_language.h"
#include "config/accounts.h"
#include "core/call_tag.h"
#include "core/dates.h"
#include "core/file_layer.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "core/timezone.h"
#include "features/email/compose_email.h"
#include "features/email/mail_senders.h"
#include "features/email/mail_template.h"
#include "features/email/notifications.h"
#include "features/mailbox/message_store.h"
#include "runtime/clock.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// The group's playback call other than ignore_call; 0 when the group is
// free. Every row is looked at: the temporary call object of a hoot
// request can come first in row order while a playback call runs.
int playback_call(int group, int ignore_call)
{
    // A call object that has a caller leg does not count as a playback, so it does not hold the
    // queue back. Row 0 is no call, so an ignore_call of 0 leaves nothing out.
    for (int call : find_rows(cobjs, cobjs_iu.name, str_from_int(group)))
        if (call != ignore_call && string_is_empty(get(cobjs, call, cobjs_leg)))
            return call;
    return 0;
}

// The result holds row numbers as of the search. Rows deleted afterwards stay in it, so a reader
// that deletes in between has to test row_exists.
resultset page_messages(int group)
{
    return find_rows2(messages, messages_user.name, str_from_int(group), messages_type.name, S("page"));
}

// The row_exists test is needed because queue_paging_message deletes marked rows and then searches
// the same result set again. The first match in result order wins; 0 means no row has this flag.
int first_with_flag(const resultset& rows, const char* flag)
{
    for (int row : rows)
        if (row_exists(messages, row) && equals_cstr(get(messages, row, messages_new), flag))
            return row;
    return 0;
}

bool is_prompt_item(const str& item)
{
    // The length test comes first, so p[0] to p[2] are inside the text, and something must follow
    // the slash: "$a/2.wav" passes, a bare "$a/" has length 3 and does not.
    const char* p = str_peek(item);
    int n = string_length(item);
    return n > 3 && p[0] == '$' && (p[1] == 'a' || p[1] == 'm' || p[1] == 't') && p[2] == '/';
}

// The pauses and tones of spoken lists ("space5", "dtmf:1:100"), which the
// server side makes itself and opens no file for.
bool is_pseudo_item(const str& item)
{
    // At least one character has to follow the five of the prefix, so "space" and "dtmf:" alone
    // are refused.
    const char* p = str_peek(item);
    int n = string_length(item);
    int start = 0;
    if (n > 5 && std::string(p, 5) == "space")
        start = 5;
    else if (n > 5 && std::string(p, 5) == "dtmf:")
        start = 5;
    else
        return false;
    // Both prefixes are five long, so p[0] tells them apart: after "space" only digits pass, after
    // "dtmf:" also *, #, : and A to D. "dtmf:1:100" passes, "dtmf:1;rm" stops at the semicolon and
    // "spacex" at the x.
    for (int i = start; i < n; i++)
        if (!isdigit(static_cast<unsigned char>(p[i])) && !(start == 5 && p[0] == 'd' && strchr("*#:ABCD", p[i])))
            return false;
    return true;
}

bool has_dot_dot_segment(const str& path)
{
    // Whole segments are compared, so a name such as "a..b.wav" passes while "recordings/../x.wav"
    // is caught at its second segment.
    for (const str& segment : split(path, '/'))
        if (equals_cstr(segment, ".."))
            return true;
    return false;
}

} // namespace

// --- the queue ---------------------------------------------------------------------

void queue_paging_message(int group, int ignore_call)
{
    // A busy group returns here before anything is deleted or picked. A message marked while it
    // plays therefore keeps its row until its playback call is gone.
    if (!is_hoot(group) || playback_call(group, ignore_call) != 0)
        return;
    resultset rows = page_messages(group);
    for (int row : rows)
        if (equals_cstr(get(messages, row, messages_new), "marked_for_delete"))
            delete_message(row);
    // Two passes over the rows, not one: a finished recording far down the list still goes before
    // a "permanent" message that stands earlier.
    int message = first_with_flag(rows, "to_be_played");
    if (message == 0)
        message = first_with_flag(rows, "permanent");
    if (message == 0)
        return;
    // Without a call object the message is left as it is, flag included, so a later run can pick
    // it again.
    int call = create_row(cobjs, false);
    if (call == 0)
        return;
    str from = get(messages, message, messages_from);
    str to = get(messages, message, messages_to);
    set(cobjs, call, cobjs_id, new_call_tag(), false, false);
    set(cobjs, call, cobjs_domain, str_from_int(account_domain(group)), false, false);
    set(cobjs, call, cobjs_ofrom, from, false, false);
    set(cobjs, call, cobjs_from, from, false, false);
    set(cobjs, call, cobjs_oto, to, false, false);
    set(cobjs, call, cobjs_to, to, true, false);
    // cobjs_leg is left unset on this row. An empty one is how playback_call recognises the call
    // as the group's running playback.
    set_leg_extension(call, group, S("hoot"), 0);
    set_call_state(call, S(CALL_STATE_IDLE));
    paging_leg v;
    paging_leg_create(v, call, 0);
    // There is no caller on a playback. With leg 0, paging_group_call works with caller 0 and so
    // neither adds a caller to the members nor leaves one out.
    v.leg = 0;
    v.leg_name = str();
    paging_play_message(v, message);
    paging_leg_destroy(v);
}

void paging_play_message(paging_leg& v, int message)
{
    // The message row is noted on the call object because the view made in queue_paging_message is
    // destroyed as soon as dialling is done, while the call lives on.
    call_view_set(v, cobjs_i3, str_from_int(message));
    bool urgent = equals_cstr(get(messages, message, messages_urgent), "true");
    // The list is begin chime, message, end chime, for example "audio_moh/page_begin.wav
    // recordings/a.wav audio_moh/page_end.wav". An urgent message goes without chimes, and a chime
    // that is not available is left out on its own. The message's file name may itself be a list
    // of several items separated by spaces.
    std::vector<str> list;
    str begin = paging_start_audio(v, str());
    if (!urgent && paging_audio_available(v, begin))
        list.push_back(begin);
    list.push_back(get(messages, message, messages_filename));
    str end = paging_end_audio(v, str());
    if (!urgent && paging_audio_available(v, end))
        list.push_back(end);
    // The list has to be on the call before paging_group_call runs: the multicast branch reads it
    // back at once for its play command.
    call_view_set(v, cobjs_if, join(list, ' '));
    paging_group_call(v, PAGING_STORED, message);
}

// Starts the page in one of two ways: a single multicast stream that plays at once, or a leg to
// each member that can be reached, with v.pending counting the legs still open. The message number
// is used here just for the failure notice and may be 0 when no message is behind the page.
void paging_group_call(paging_leg& v, const char* state, int message)
{
    int call = v.call;
    if (call == 0)
        return;
    // A stream has nobody to answer it, so this branch looks up no members, checks no call limits
    // and sets the call to connected straight away.
    if (equals_cstr(paging_column(v, hoots_mode), "multicast")) {
        // One new tag names the dialog, its leg and the target of the play command. The dialog is
        // started first because the play command refers to it.
        str tag = new_call_tag();
        call_view_set(v, cobjs_i1, tag);
        str display = paging_column(v, hoots_display);
        post_start_page_dialog(tag, paging_column(v, hoots_ip), string_is_empty(display) ? S("PA") : display,
                               paging_column(v, hoots_codec), v.domain);
        create_leg(false, tag, tag, get(cobjs, call, cobjs_from), get(cobjs, call, cobjs_to), call, false);
        post_play_file_plain({ tag }, call_view_get(v, cobjs_if), true, false, true);
        set_call_state(call, S(CALL_STATE_CONNECTED));
        paging_set_state(v, state);
        if (equals_cstr(str_from_cstr(state), PAGING_STATIC_PLAYING))
            hoot_action_url_body(v);
        return;
    }

    // Only the exact text "false" leaves the caller out; an empty setting lets the caller hear the
    // page. If extension 200 pages, it joins the members even when hoots_ext does not list it.
    // With "false" it is skipped without a log line even when it is listed.
    bool with_caller = !equals_cstr(paging_column(v, hoots_playback), "false");
    int caller = v.leg != 0 ? to_int(get(legs, v.leg, legs_ext)) : 0;
    // A set, so a name listed twice, or a caller who is also on the list, is called once. Members
    // are dialled in order of account number, not in list order.
    std::set<int> members;
    if (with_caller && caller != 0 && is_extension(caller))
        members.insert(caller);
    for (const str& word : split_list(paging_column(v, hoots_ext), ' ')) {
        if (string_is_empty(word))
            continue;
        int member = find_account(v.domain, word);
        if (!with_caller && member != 0 && member == caller)
            continue;
        if (is_extension(member) && !contact_sets_empty(paging_contacts(member)))
            members.insert(member);
        else
            paging_log_text(v.domain, 5, "Paging: Extension %s cannot be paged", word);
    }
    // The notice goes before the hangup because it deletes the message. The end of the call runs
    // the queue again, and with the row still there it could pick the same message over and over.
    // The two other failures below keep this order too.
    if (members.empty()) {
        page_playback_failed(v.domain, message);
        paging_log_line(v.domain, 5, "Paging: No registered destinations at this moment");
        set_call_state(call, S(CALL_STATE_IDLE));
        hangup_call(call, 404, S("Not Found"), false);
        return;
    }
    // The limit is checked once for the whole group before the first leg is made: three members
    // need room for three calls, or nobody is called.
    if (!check_call_limits(v.domain, static_cast<int>(members.size()), false)) {
        page_playback_failed(v.domain, message);
        paging_log_line(v.domain, 5, "Paging: Paging would cause too many active calls");
        paging_set_state(v, PAGING_REFUSED);
        hangup_call(call, 503, S("Service Unavailable"), false);
        return;
    }
    paging_put_state(v, state);
    str address = get(cobjs, call, cobjs_to);
    for (int member : members) {
        // A member in the set can still drop out here. The contacts are tested again because the
        // caller was put in the set without that test.
        if (!extension_accepts_call(member, true, true, true))
            continue;
        contact_sets contacts = paging_contacts(member);
        if (contact_sets_empty(contacts))
            continue;
        set(cobjs, call, cobjs_melody, intercom_ring_melody(), false, false);
        // One member may give several legs or none, so pending grows by the number of legs made,
        // and each leg gets its own 3000 ms callback.
        resultset made = call_account(contacts, call, v.leg, address, address, member, false, false);
        v.pending += static_cast<int>(resultset_size(made));
        for (int leg : made)
            schedule_leg_callback(call, leg, 3000, str(), account_name(member), false);
    }
    // Reached when members were found but no leg came of them, for example because none of them
    // accepts a call now.
    if (v.pending == 0) {
        page_playback_failed(v.domain, message);
        hangup_call(call, 486, S("Busy Here"), false);
        return;
    }
    hoot_action_url_body(v);
}

// --- hoot requests ---------------------------------------------------------------

bool is_paging_file_list(const str& file)
{
    // Stays false for an empty text or one of blanks only, so such a list is refused although no
    // item in it is wrong.
    bool any = false;
    for (const str& item : split_list(file, ' ')) {
        if (string_is_empty(item))
            continue;
        // This comes before the prompt test, which looks just at the start of an item and would
        // let "$a/../../x.wav" through. One refused item refuses the whole list.
        if (has_dot_dot_segment(item))
            return false;
        if (!is_prompt_item(item) && !is_pseudo_item(item) && !is_server_file_name(item))
            return false;
        any = true;
    }
    return any;
}

// Turns a request into a queued message. A temporary call object carries the two parties while the
// message row is made, then the queue runs, and the temporary call is hung up whether or not a
// playback started. If the group is busy the message simply stays in the table.
void hoot_request(int requester, int domain, const str& group_name, const str& file, bool urgent)
{
    if (paging_log_wanted(domain, 5)) {
        str line;
        str_format3(line, "Hoot %s: Request received from %s to play %s", format_arg_string(group_name),
                    format_arg_string(account_name(requester)), format_arg_string(file));
        paging_log(domain, 5, line);
    }
    int group = find_account(domain, group_name);
    if (group == 0 || !is_hoot(group)) {
        paging_log_text(domain, 5, "Hoot: %s Not a paging account", group_name);
        return;
    }
    // Web forms and REST bodies reach here: the server side opens this
    // path, so only prompts and our own audio and recording files go.
    if (!is_paging_file_list(file)) {
        paging_log_text(domain, 4, "Hoot: file %s refused, not a prompt or a recording", file);
        return;
    }
    int call = create_row(cobjs, false);
    if (call == 0)
        return;
    set(cobjs, call, cobjs_id, new_call_tag(), false, false);
    set(cobjs, call, cobjs_domain, str_from_int(domain), false, false);
    set_leg_extension(call, group, S("hoot"), 0);
    str from = requester != 0 ? S("<") + account_uri(requester, 0) + S(">") : str();
    str to = S("<") + account_uri(group, 0) + S(">");
    set(cobjs, call, cobjs_ofrom, from, false, false);
    set(cobjs, call, cobjs_from, from, false, false);
    set(cobjs, call, cobjs_oto, to, false, false);
    set(cobjs, call, cobjs_to, to, true, false);
    set_call_state(call, S(CALL_STATE_IDLE));
    // The message takes its parties from the temporary call, so From and To must be set before
    // this line.
    int message = new_recording_message(call, group, S("page"), file);
    if (message != 0) {
        // A single name without a folder would be taken for an extension.
        set(messages, message, messages_filename, file, true, false);
        if (urgent)
            set(messages, message, messages_urgent, S("true"), true, false);
        set(messages, message, messages_new, S("permanent"), true, false);
    }
    paging_leg v;
    paging_leg_create(v, call, 0);
    // The temporary call belongs to the group and has no caller leg, so it looks like a playback.
    // Without passing it as ignore_call the group would seem busy and nothing would start.
    queue_paging_message(group, call);
    paging_leg_destroy(v);
    hangup_call(call, 486, S("Busy Here"), false);
}

void stop_paging_from_web(int group, int message)
{
    // With no playback running, nothing is marked and waiting messages stay in the queue.
    int call = playback_call(group, 0);
    paging_log_line(account_domain(group), 4, "Web interface requested to stop this paging");
    if (call == 0)
        return;
    // Marked before the hangup, because the end of the call runs the queue, and that run has to
    // find the mark to delete the message.
    if (message != 0 && row_exists(messages, message))
        set(messages, message, messages_new, S("marked_for_delete"), true, false);
    hangup_call(call, 486, S("Busy Here"), false);
}

// Sends the failure notice for the domain and drops the message. With message 0, or a row already
// gone, the notice still goes out, with both parties blank.
void page_playback_failed(int domain, int message)
{
    bool row = message != 0 && row_exists(messages, message);
    str from = row ? get(messages, message, messages_from) : str();
    str to = row ? get(messages, message, messages_to) : str();
    str body;
    str_format2(body, "The system could not play back the message from %s to %s.", format_arg_string(from),
                format_arg_string(to));
    send_notification(domain, SETTING_EMAIL_PAGE_FAILURE, S("Page playback failed"), break_lines(body, 72),
                      str());
    // Deleted last, since From and To are read from this row for the text above.
    if (row)
        delete_message(message);
}

// Mails the group's own address about a page. It does nothing when the call is gone or the group
// has no "email" setting.
void send_page_email(paging_leg& v)
{
    if (v.call == 0 || string_is_empty(get_account_setting(v.group, S("email"))))
        return;
    template_vars vars;
    vars[S("from")] = format_call_party(get(cobjs, v.call, cobjs_from), v.domain, str());
    vars[S("to")] = format_call_party(get(cobjs, v.call, cobjs_to), v.domain, str());
    str started = get(cobjs, v.call, cobjs_ss);
    // A call without a start time gets neither "start" nor "duration" among the template's
    // variables.
    if (!string_is_empty(started)) {
        uint64_t start_ms = parse_sec_ms(started);
        str when = format_local_time(static_cast<int64_t>(start_ms / 1000), get_domain_timezone(v.domain));
        // The last character of the formatted time is cut off. The length test keeps an empty text
        // from asking substr for a length of -1.
        if (string_length(when) > 0)
            when = substr(when, 0, string_length(when) - 1);
        vars[S("start")] = trim(when, S(" \t\r\n"));
        uint64_t now = call_time_now();
        // Whole seconds, rounded down: 5200 ms gives 5. The times are unsigned, so a start later
        // than now must be caught here, or the difference would wrap to a huge number.
        vars[S("duration")] = str_from_int(static_cast<int>(now > start_ms ? (now - start_ms) / 1000 : 0));
    }
    vars[S("lang")] = domain_web_language(v.domain);
    email_source(v.domain, vars);
    vars[S("narrow")] = S("true");
    str name = S("email_page.htm");
    mail_header_list headers;
    // The template is rendered before the mail is built, because the same header list is passed to
    // the renderer first and then to html_mail and the sender.
    str html = render_mail_template(find_file_plain(name, v.domain), v.domain, vars, name, headers);
    send_email_to_user(v.group, html_mail(html, headers, html_title(html), true), headers);
}

// The name is made from the account number, not the group's name: 42 gives "recordings/pag42.wav".
// Each group has this one path, so a new upload lands where the previous one was.
str paging_file_path(int group)
{
    str path;
    str_format1(path, "recordings/pag%d.wav", format_arg_int(group));
    return path;
}

// Only the form field "wavfile" has a place to go; for other fields the path is empty.
str paging_upload_path(int group, const str& field)
{
    return equals_cstr(field, "wavfile") ? paging_file_path(group) : str();
}
