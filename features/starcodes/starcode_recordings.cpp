// The mailbox and recording codes and their dialogues.
// Prompt recording (i1 holds the target, built by the recording code only:
// "table row file column [value [value-when-deleted]]", values
// form-encoded):
//   "prerec" (prompt, beep) --played--> "record" (the file is written)
//   "record" --"#"--> "review_rec1" --"1"--> "review_rec2" (plays the file)
//   "review_rec1" --"2"--> "rec_fin"; --"3"--> "prerec" (again)
//   "prerec"/"record" --"*"--> "deleted"; "review_rec1" --"4"--> "deleted"
//   "rec_fin", "deleted": played, then the call ends
// The column holds the new value from the start of "record"; "deleted"
// puts the old one back and removes the file.
// Call-recording review (i1 the account reviewed, empty for the own; i2
// the current "recs" row; i3 the playback speed; i5 "true": details):
//   "rec_play1" (intro) --played--> "rec_play2" (newest unread)
//   "rec_play2" --played--> marked read, the next older unread
//   any key of the menu moves, marks or changes the speed; "0" plays the
//   menu ("rec_play3"); no row left: "$a/mb_end_of_message.wav", then the
//   call ends.
// Marking a recording read takes it out of the selection of unread rows;
// a move from a row no longer selected starts at the nearest unread row
// in the move's direction.
#include "features/starcodes/starcode_actions.h"
#include "features/starcodes/starcode_codes.h"

#include <set>

#include "calls/control/call_clock.h"
#include "calls/control/call_phases.h"
#include "calls/control/spoken_prompts.h"
#include "calls/feature_services.h"
#include "calls/messaging/audio_commands.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/messaging/sip_action_commands.h"
#include "calls/presence/dialog_state.h"
#include "config/accounts.h"
#include "core/encoding.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "core/timezone.h"
#include "features/attendant/extension_checks.h"
#include "features/email/mail_senders.h"
#include "features/feature_seams.h"
#include "features/mailbox/mailbox_leg.h"
#include "features/schedules/call_permissions.h"
#include "features/starcodes/starcode_call.h"
#include "features/starcodes/starcode_leg.h"
#include "runtime/clock.h"
#include "store/domain_export.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

static bool is(const str& state, const char* word) { return equals_cstr(state, word); }

// --- mailbox codes ---------------------------------------------------------

namespace {
// The call continues as the account's mailbox call; the star-code view
// lets go of it.
mailbox_leg* hand_to_mailbox(starcode_leg& v, int account)
{
    set_leg_extension(v.call, account, S("mailbox"), 0);
    return mailbox_leg_create(v.call, 0);
}
void handed_over(starcode_leg& v, mailbox_leg* box, str& k)
{
    mailbox_leg_destroy(box);
    v.call = 0;
    k = str();
}
} // namespace

// Someone else's mailbox is entered as a caller, not as its owner: the
// mailbox asks for that extension's PIN before it opens the messages.
bool starcode_govm(starcode_leg& v, const str&, const str& argument, str& k)
{
    k = S("mailbox");
    if (string_is_empty(argument))
        return true;
    int box_owner = find_account(v.domain, argument);
    if (box_owner == 0 || !is_extension(box_owner))
        return true;
    if (equals_cstr(get_account_setting(box_owner, extensions_mb_enable.name), "false")) {
        k = S("not_allowed");
        return true;
    }
    mailbox_leg* box = hand_to_mailbox(v, box_owner);
    mailbox_on_dial(box, false, 0);
    handed_over(v, box, k);
    return true;
}

bool starcode_readvm(starcode_leg& v, const str&, const str& argument, str& k)
{
    v.i1 = argument;
    k = S("readvm");
    return true;
}

// --- the recording code ----------------------------------------------------

namespace {

bool mailbox_disabled(const starcode_leg& v)
{
    return equals_cstr(get_account_setting(v.account, extensions_mb_enable.name), "false");
}

// Own greeting, name or memo: the mailbox runs the recording.
bool own_recording(starcode_leg& v, void (*start)(mailbox_leg&), str& k)
{
    if (mailbox_disabled(v)) {
        k = S("unavail");
        return true;
    }
    mailbox_leg* box = hand_to_mailbox(v, v.account);
    if (box != nullptr)
        start(*box);
    handed_over(v, box, k);
    return true;
}

bool personal_greeting(starcode_leg& v, int n, str& k)
{
    std::set<str> with = split_set(get_account_setting(v.account, extensions_personal_greetings.name), ' ');
    std::set<str> without = with;
    with.insert(str_from_int(n));
    without.erase(str_from_int(n));
    v.i1 = S("extensions ") + get(users, v.account, users_id) + S(" ") +
           personal_greeting_path(v.account, str_from_int(n)) + S(" personal_greetings ") +
           url_encode(join_set_space(with)) + S(" ") + url_encode(join_set_space(without));
    k = S("prerec");
    return true;
}

// A group's announcement. The target names the group's file and column;
// when the column held another file, that value comes back if the new
// recording is deleted.
bool group_recording(starcode_leg& v, const str& text, str& k)
{
    k = S("unavail");
    int star = find_char(text, '*');
    str name = star < 0 ? text : str_left(text, star);
    int n = star < 0 ? 0 : to_int(substr_from(text, star + 1));
    int group = find_account(v.domain, name);
    if (group == 0)
        return true;
    str type = starcode_account_type(group);
    str id = str_from_int(group);
    str file, column, permission;
    if (is(type, "attendants")) {
        if (n < 0 || n > 5)
            n = 0;
        file = n > 0 ? S("recordings/att") + str_from_int(n) + S("_") + id + S(".wav")
                     : S("recordings/att") + id + S(".wav");
        column = n > 0 ? S("wf") + str_from_int(n) : S("wavfile");
        permission = get_account_setting(group, attendants_admin.name);
    } else if (is(type, "ivrnodes")) {
        file = S("recordings/ivr") + id + S(".wav");
        column = S("wavfile");
        permission = get_account_setting(group, ivrnodes_admin.name);
    } else if (is(type, "acds")) {
        if (n < 0 || n > 9)
            n = 0;
        file = S("recordings/acd") + str_from_int(n) + S("_") + id + S(".wav");
        column = S("wavfile") + str_from_int(n);
        permission = get_account_setting(group, acds_admin.name);
    } else if (is(type, "hoots")) {
        file = S("recordings/pag") + id + S(".wav");
        column = S("wavfile");
        permission = get_account_setting(group, hoots_perm.name);
    } else {
        // Alerts pass the type check but have no announcement file to
        // record: nothing to offer.
        return true;
    }
    // An empty list lets every extension of the domain record.
    if (!string_is_empty(permission) && !match_any_pattern(account_name(v.account), permission))
        return true;
    str row = get(users, group, users_id);
    v.i1 = type + S(" ") + row + S(" ") + file + S(" ") + column;
    str before = get(table_by_name(type), to_int(row), column);
    if (!string_is_empty(before) && !equals(before, file))
        v.i1 = v.i1 + S(" ") + url_encode(file) + S(" ") + url_encode(before);
    k = S("prerec");
    return true;
}

} // namespace

bool starcode_rec(starcode_leg& v, const str& dialled, const str& argument, str& keyword)
{
    if (!v.trusted) {
        str ask = get(domains, v.domain, domains_mb_enter_pin);
        bool needed = equals_cstr(ask, "always") ||
                      (!equals_cstr(ask, "false") &&
                       !string_is_empty(get_account_setting(v.account, extensions_mb_pin.name)));
        if (needed) {
            v.i2 = dialled;
            v.i1 = str();
            keyword = S("pin");
            return true;
        }
    }
    if (string_is_empty(argument))
        return own_recording(v, mailbox_start_greeting_recording, keyword);
    if (equals_cstr(str_left(argument, 1), "*")) {
        if (mailbox_disabled(v)) {
            keyword = S("unavail");
            return true;
        }
        str after = substr_from(argument, 1);
        if (equals_cstr(after, "0"))
            return own_recording(v, mailbox_start_name_recording, keyword);
        int n = to_int(after);
        if (n == 9)
            return own_recording(v, mailbox_start_message_recording, keyword);
        if (n < 1 || n > 5) {
            keyword = S("unavail");
            return true;
        }
        return personal_greeting(v, n, keyword);
    }
    return group_recording(v, argument, keyword);
}

// --- the review codes ------------------------------------------------------

bool starcode_play_own_recs(starcode_leg& v, const str&, const str&, str& k)
{
    if (string_is_empty(get_account_setting(v.account, extensions_playrec.name))) {
        k = S("not_allowed");
        return true;
    }
    v.i1 = str();
    v.i2 = str();
    v.i3 = str();
    k = S("rec_play1");
    return true;
}

bool starcode_play_recs_of(starcode_leg& v, const str&, const str& argument, str& k)
{
    v.i1 = argument;
    v.i2 = str();
    v.i3 = str();
    int target = find_account(v.domain, argument);
    k = S(target != 0 && has_call_permission(v.account, target, S("playrec"), false) ? "rec_play1"
                                                                                    : "not_allowed");
    return true;
}

// --- the prompt recording --------------------------------------------------

namespace {
struct recording_target {
    str table_name, file, column, value, restore;
    int row = 0;
    bool usable = false;  // a configuration table and a row
};

recording_target target_of(const starcode_leg& v)
{
    recording_target t;
    std::vector<str> w = split(v.i1, ' ');
    w.resize(std::max<size_t>(w.size(), 6));
    t.table_name = w[0];
    t.row = to_int(w[1]);
    t.file = w[2];
    t.column = w[3];
    t.value = url_decode_form(w[4], false);
    if (string_is_empty(t.value))
        t.value = t.file;
    t.restore = url_decode_form(w[5], false);
    t.usable = !string_is_empty(t.table_name) && is_config_table(t.table_name) && t.row != 0 &&
               !string_is_empty(t.column);
    return t;
}

void stop_recording(starcode_leg& v)
{
    post_set_recording(v.leg_call_id, S("prompt"), str(), str(), false, str());
}

void discard_prompt_recording(starcode_leg& v)
{
    recording_target t = target_of(v);
    if (!t.usable)
        return;
    set(table_by_name(t.table_name), t.row, t.column, t.restore, true, true);
    stop_recording(v);
    if (!string_is_empty(t.file))
        post_delete_file(t.file, false);
}
} // namespace

void starcode_start_prompt_recording(starcode_leg& v)
{
    recording_target t = target_of(v);
    if (!t.usable || string_is_empty(t.file))
        return;
    post_delete_file(t.file, true);
    starcode_stop_prompt(v);
    post_set_recording(v.leg_call_id, S("prompt"), t.file, S("ulaw"), false, str());
    set(table_by_name(t.table_name), t.row, t.column, t.value, true, true);
}

void starcode_stop_prompt_recording(starcode_leg& v) { stop_recording(v); }

// Keys never change i1 here: it is the target.
bool starcode_recording_key(starcode_leg& v, const str& key)
{
    const str& s = v.state;
    if (is(s, "prerec")) {
        if (is(key, "*")) {
            discard_prompt_recording(v);
            starcode_enter_state(v, S("deleted"));
        }
        return true;
    }
    if (is(s, "record")) {
        if (is(key, "#")) {
            starcode_enter_state(v, S("review_rec1"));
        } else if (is(key, "1")) {
            starcode_enter_state(v, S("prerec"));
        } else if (is(key, "*")) {
            discard_prompt_recording(v);
            starcode_enter_state(v, S("deleted"));
        }
        return true;
    }
    if (is(s, "review_rec1")) {
        if (is(key, "1")) {
            starcode_enter_state(v, S("review_rec2"));
        } else if (is(key, "2")) {
            starcode_enter_state(v, S("rec_fin"));
        } else if (is(key, "3")) {
            starcode_enter_state(v, S("prerec"));
        } else if (is(key, "4")) {
            discard_prompt_recording(v);
            starcode_enter_state(v, S("deleted"));
        }
        return true;
    }
    return is(s, "review_rec2");
}

// --- the call-recording review ---------------------------------------------

namespace {

int review_target(const starcode_leg& v)
{
    return string_is_empty(v.i1) ? v.account : find_account(v.domain, v.i1);
}

// The unread recordings of the target, ascending row ids.
std::vector<int> unread_recordings(int target)
{
    const table_column& by = is_extension(target) ? recs_e : recs_a;
    std::vector<int> rows;
    for (int row : paged_find_rows(recs, by.name, str_from_int(target)))
        if (string_is_empty(paged_get(recs, row, recs_s.name)))
            rows.push_back(row);
    return rows;
}

int moved(const std::vector<int>& rows, int current, int step)
{
    if (rows.empty())
        return 0;
    if (current == 0)
        return rows.back();
    if (step == 0)
        return current;
    // The index to move from; a row that left the selection (marked read)
    // counts as standing between its neighbours.
    auto at = std::lower_bound(rows.begin(), rows.end(), current);
    long i = at - rows.begin();
    bool present = at != rows.end() && *at == current;
    int moves = step < 0 ? -step : step;
    if (!present) {
        if (step < 0)
            i--;           // the nearest older row is the first move
        moves--;
    }
    i += step < 0 ? -moves : moves;
    if (i < 0 || i >= static_cast<long>(rows.size()))
        return 0;
    return rows[static_cast<size_t>(i)];
}

str select_recording(starcode_leg& v, int step)
{
    int target = review_target(v);
    if (target == 0)
        return S("not_exist");
    if (target != v.account && !has_call_permission(v.account, target, S("playrec"), false))
        return S("not_allowed");
    v.i2 = str_from_int(moved(unread_recordings(target), to_int(v.i2), step));
    return S("rec_play2");
}

void mark_recording_read(starcode_leg& v, bool read)
{
    int row = to_int(v.i2);
    if (row > 0 && paged_row_exists(recs, row))
        paged_set(recs, row, recs_s.name, S(read ? "r" : ""), true);
}

bool send_recording_followup(starcode_leg& v)
{
    int row = to_int(v.i2);
    if (row <= 0 || !paged_row_exists(recs, row))
        return false;
    int record = paged_find_row(cdr, cdr_i.name, paged_get(recs, row, recs_c.name));
    if (record == 0)
        return false;
    str start = compact_local_time(to_long(paged_get(cdr, record, cdr_t0.name)),
                                   get_user_timezone(v.account));
    str text = S("From: ") + paged_get(cdr, record, cdr_f.name) + S("\r\nTo: ") +
               paged_get(cdr, record, cdr_t.name) + S("\r\nDomain: ") +
               domain_name(to_int(paged_get(cdr, record, cdr_d.name))) + S("\r\nStart: ") + start +
               S("\r\n");
    mail_header_list headers;
    set_mail_header(S("Content-Type"), S("text/plain"), headers, 1);
    set_mail_header(S("Content-Transfer-Encoding"), S("base64"), headers, 1);
    set_mail_header(S("Subject"), S("Follow-up on recording"), headers, 1);
    send_email_to_user(v.account, base64_encode(text, 18), headers);
    return true;
}

void select_and_enter(starcode_leg& v, int step) { starcode_enter_state(v, select_recording(v, step)); }

void set_speed(starcode_leg& v, int speed)
{
    post_set_playback_speed(v.leg_call_id, speed);
    v.i3 = str_from_int(speed);
}

str press_digit_prompt(const char* key, const char* file)
{
    return S(file) + S(" $a/bi_press_") + S(key) + S(".wav space10");
}

str spoken_user(const char* intro, const str& name_addr)
{
    str user = name_addr_user_part(name_addr);
    if (!is_keypad_string(user))
        return str();
    return S(intro) + S(" ") + prompt_keypad_string_default(user) + S(" ");
}

// What the review logs for each play: the phone (the user agent of the
// caller's registration) and its address without the port.
void log_access(const starcode_leg& v, int row)
{
    if (feature_hooks.log_recording_access == nullptr)
        return;
    str device;
    str reg = get(legs, v.leg, legs_reg);
    if (!string_is_empty(reg)) {
        int r = find_row(registrations, registrations_callid.name, reg);
        if (r != 0)
            device = get(registrations, r, registrations_user_agent);
    }
    str address = get(legs, v.leg, legs_source);
    std::vector<str> parts = split(address, ':');
    if (parts.size() > 2) {
        parts.pop_back();
        address = join(parts, ':');
    }
    feature_hooks.log_recording_access(row, account_name(v.account), device, address);
}

str current_recording_prompt(const starcode_leg& v)
{
    int c = to_int(v.i2);
    if (c == 0 || !paged_row_exists(recs, c))
        return S("$a/mb_end_of_message.wav space50");
    str list;
    if (!string_is_empty(v.i5)) {
        str lang = get(cobjs, v.call, cobjs_lang);
        uint64_t start_ms = parse_sec_ms(paged_get(recs, c, recs_t.name));
        list = S("$a/bi_received.wav ") +
               prompt_date(start_ms, call_time_now(), lang, get_user_timezone(v.account)) + S(" ");
        int record = paged_find_row(cdr, cdr_i.name, paged_get(recs, c, recs_c.name));
        if (record != 0)
            list = list + spoken_user("$a/bi_from.wav", paged_get(cdr, record, cdr_f.name)) +
                   spoken_user("$a/bi_to.wav", paged_get(cdr, record, cdr_t.name));
    }
    log_access(v, c);
    return list + paged_get(recs, c, recs_f.name) + S(" $m/bi_gong1.wav");
}

} // namespace

void starcode_review_play_end(starcode_leg& v)
{
    if (is(v.state, "rec_play2")) {
        // The end of the list has played: the review is over.
        if (to_int(v.i2) == 0) {
            starcode_hangup_busy(v);
            return;
        }
        mark_recording_read(v, true);
    }
    select_and_enter(v, -1);
}

bool starcode_review_key(starcode_leg& v, const str& key)
{
    if (!is(v.state, "rec_play1") && !is(v.state, "rec_play2") && !is(v.state, "rec_play3"))
        return false;
    int i3 = to_int(v.i3);
    bool normal = string_is_empty(v.i3);
    switch (string_is_empty(key) ? 0 : str_data(key)[0]) {
    case '#': mark_recording_read(v, true); select_and_enter(v, -1); break;
    case '*': select_and_enter(v, 1); break;
    case '7': select_and_enter(v, 10); break;
    case '9': select_and_enter(v, -10); break;
    case '4': select_and_enter(v, 0); break;
    case '8': mark_recording_read(v, false); select_and_enter(v, -1); break;
    case '6':
        mark_recording_read(v, true);
        send_recording_followup(v);
        select_and_enter(v, -1);
        break;
    case '5': v.i5 = string_is_empty(v.i5) ? S("true") : str(); break;
    case '1': set_speed(v, i3 < 0 ? i3 - 1 : -1); break;
    case '2': set_speed(v, normal || i3 == 1 ? 0 : 1); break;
    case '3': set_speed(v, normal || i3 < 2 ? 2 : i3 + 1); break;
    case '0': starcode_enter_state(v, S("rec_play3")); break;
    default: break;
    }
    return true;
}

// --- prompts ---------------------------------------------------------------

bool recording_prompt(const starcode_leg& v, str& list)
{
    const str& s = v.state;
    if (is(s, "prerec"))
        list = S("$a/mb_record_greet_start.wav $m/mb_beep.wav");
    else if (is(s, "record"))
        list = str();
    else if (is(s, "review_rec1"))
        list = S("$a/mb_record_name_verify.wav space20");
    else if (is(s, "review_rec2"))
        list = field(v.i1, 2, ' ') + S(" space10");
    else if (is(s, "rec_fin"))
        list = S("$a/bi_thank_you.wav");
    else if (is(s, "deleted"))
        list = S("$a/mb_message_deleted.wav");
    else if (is(s, "rec_play1"))
        list = press_digit_prompt("6", "$a/aa_play_mark.wav");
    else if (is(s, "rec_play2"))
        list = current_recording_prompt(v);
    else if (is(s, "rec_play3")) {
        static const struct {
            const char* key;
            const char* file;
        } menu[] = {
            { "1", "$a/aa_play_reverse.wav" }, { "2", "$a/aa_play_stop.wav" },
            { "3", "$a/aa_play_fastforward.wav" }, { "4", "$a/aa_play_again.wav" },
            { "5", "$a/aa_play_toggle.wav" }, { "6", "$a/aa_play_mark.wav" },
            { "7", "$a/aa_play_prev10.wav" }, { "8", "$a/aa_play_unread.wav" },
            { "9", "$a/aa_play_next10.wav" }, { "star", "$a/aa_play_prev.wav" },
            { "pound", "$a/aa_play_next.wav" },
        };
        list = str();
        for (const auto& m : menu)
            list = string_is_empty(list) ? press_digit_prompt(m.key, m.file)
                                         : list + S(" ") + press_digit_prompt(m.key, m.file);
    } else {
        return false;
    }
    return true;
}
