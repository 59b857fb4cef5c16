/*
 * Keeps the record of an external call event and plays the prompts of its states. An event takes a
 * view whose record is filled from the call object's columns; handlers change the fields in
 * memory, and destroying the view writes the differences back and returns it to a spare list.
 * Entering a state turns its name into a blank-separated prompt list, plays the first item and
 * leaves the rest in `prompts`, to be fetched one at a time as each item ends. The record does not
 * see changes made to its stored columns in between, and can overwrite them.
 */
#include "calls/trunks/extcall.h"

#include <vector>
#include "calls/control/account_legs.h"
#include "calls/control/call_callbacks.h"
#include "calls/control/call_log.h"
#include "calls/control/call_phases.h"
#include "calls/control/call_view.h"
#include "calls/control/call_wide.h"
#include "calls/control/spoken_prompts.h"
#include "calls/control/teardown.h"
#include "calls/messaging/dialog_commands.h"
#include "config/accounts.h"
#include "config/music_sources.h"
#include "core/amount.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "runtime/log.h"
#include "sip/message/name_addr.h"
#include "sip/message/sip_uri.h"
#include "store/row_file.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {


// Indexes into `loaded`, shared by create and destroy. The header sizes the array 6 and destroy
// releases from index 5 down, so a further column needs all these places changed.
enum loaded_column { LOADED_IS, LOADED_IF, LOADED_I1, LOADED_I2, LOADED_I3, LOADED_I6 };

// The prompts of the states that play a fixed list.
const struct {
    // A list may be empty: such a state is known but plays nothing, unlike a name missing here,
    // which extcall_state goes on to compute or log.
    const char* state;
    const char* prompts;
} fixed_prompts[] = {
    { EXTCALL_NOISE, "$m/noise.wav" },
    { EXTCALL_RINGING2, "" },
    { EXTCALL_CONNECTED, "" },
    { EXTCALL_NOTALLOWED, "$a/ex_permission.wav $a/ex_not_allowed.wav space20" },
    { EXTCALL_ENTER_EXTENSION, "$a/ex_enter_extension_number.wav space20" },
    { EXTCALL_ENTER_PIN, "$a/ex_enter_access_code.wav space20" },
    { EXTCALL_WRONG_PIN, "$a/ex_wrong_pin_try_again.wav space20" },
    { EXTCALL_AP, "$a/ex_enter_access_code.wav space20" },
    { EXTCALL_WAP, "$a/ex_wrong_pin_try_again.wav space20" },
    { EXTCALL_WAC, "$a/ex_wrong_id.wav space20" },
    { EXTCALL_WAIT, "$a/pb_hold.wav" },
    { EXTCALL_NUM, "$a/ex_enter_number.wav space20" },
    { EXTCALL_EMPTY, "$a/ex_empty.wav space20" },
    { EXTCALL_DNCU, "$a/ex_do_not_call1.wav $a/ex_do_not_call2.wav space20" },
    { EXTCALL_DNCD, "$a/ex_do_not_call1.wav space20" },
    { EXTCALL_DNC2, "$a/ex_do_not_call3.wav" },
    { EXTCALL_BUSY, "$a/busy.wav space10" },
    { EXTCALL_ERROR, "$a/ex_wrong_id.wav space20" },
    { EXTCALL_DISCONNECTED, "$a/ex_disconnected.wav space50 $a/busy.wav" },
    { EXTCALL_CB2, "$a/mb_enter_callback_number.wav $a/code_pound_confirm.wav" },
};

bool is_state(const extcall& r, const char* state) { return equals_cstr(r.state, state); }

// Compares with the text read at create, so an untouched column is neither set nor a reason to
// write the row.
bool store_changed(int call, const table_column& column, const str& before, const str& now)
{
    if (equals(before, now))
        return false;
    set(cobjs, call, column, now, false, false);
    return true;
}

// Rejoins what extcall_leg_create split: "111" and "222 333" give "111 222 333" again, so an
// unchanged list compares equal.
str i3_text(const extcall& r)
{
    if (string_is_empty(r.more_numbers))
        return r.number;
    str text = r.number;
    append_char(text, ' ');
    append(text, r.more_numbers);
    return text;
}

// The credit warning of "numw": a calling card with a threshold whose
// identified account's credit is below it.
str credit_warning(const extcall& r)
{
    if (!equals_cstr(get(users, r.account, users_type), "callingcards"))
        return str();
    int card = to_int(get(users, r.account, users_id));
    if (card <= 0 || !row_exists(callingcards, card))
        return str();
    str threshold = get(callingcards, card, callingcards_balthres);
    if (string_is_empty(threshold))
        return str();
    str credit = get(users, find_account(r.domain, r.identity), users_credit);
    // Credit equal to the threshold gives no warning; only a smaller amount does.
    if (!amount_less(amount_parse(credit), amount_parse(threshold)))
        return str();
    str warning = S("$a/ex_your_credit.wav ");
    append(warning, prompt_keypad_string(credit, get(cobjs, r.call, cobjs_lang)));
    append_cstr(warning, " space10");
    return warning;
}

str callback_offer(const extcall& r)
{
    name_addr from;
    name_addr_from_text(from, get(cobjs, r.call, cobjs_from));
    str caller = sip_uri_user(name_addr_uri_const(from));
    name_addr_destroy(from);
    str list;
    // A caller whose user part cannot be spoken as keys is not offered option 1; the prompt for
    // another number, option 2, is added in both cases.
    if (is_keypad_string(caller)) {
        list = S("$a/mb_use_caller_id.wav ");
        append(list, prompt_keypad_string_default(caller));
        append_char(list, ' ');
        append(list, prompt_name(1));
        append_char(list, ' ');
    }
    append_cstr(list, "$a/mb_use_other_caller_id.wav ");
    append(list, prompt_name(2));
    append_cstr(list, " space20");
    return list;
}

// The negated loop flag asks for a report when the item ends, which is what leads to
// extcall_play_next and the next item; a looping prompt has no end to report. Before the answer
// the media goes out with 183, so playing does not answer the call.
void play(const extcall& r, const str& list, bool loop, bool caching)
{
    bool answered = extcall_call_answered(r);
    post_dialog_state_set(r.leg, r.leg_ref, list, loop, !loop, caching, str(), answered ? 200 : 183,
                          S(answered ? "Ok" : "Session Progress"), false, str());
}

struct extcall_view : call_view {
    extcall record;
};

// Views of finished events, reused; events nest, so a list.
std::vector<extcall_view*>& spare_views = *new std::vector<extcall_view*>();

} // namespace

bool is_all_digits(const str& text)
{
    for (int i = 0; i < string_length(text); i++) {
        int c = string_char_at(text, i);
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

void extcall_leg_create(extcall& r, int call, int leg)
{
    r.call = call;
    r.leg = leg != 0 ? leg : to_int(get(cobjs, call, cobjs_leg));
    r.leg_ref = get(legs, r.leg, legs_id);
    r.account = to_int(get(cobjs, call, cobjs_iu));
    r.domain = to_int(get(cobjs, call, cobjs_domain));
    // The texts as read stay here unchanged while handlers edit the fields below, so destroy can
    // tell what differs.
    r.loaded[LOADED_IS] = get(cobjs, call, cobjs_is);
    r.loaded[LOADED_IF] = get(cobjs, call, cobjs_if);
    r.loaded[LOADED_I1] = get(cobjs, call, cobjs_i1);
    r.loaded[LOADED_I2] = get(cobjs, call, cobjs_i2);
    r.loaded[LOADED_I3] = get(cobjs, call, cobjs_i3);
    r.loaded[LOADED_I6] = get(cobjs, call, cobjs_i6);
    r.state = r.loaded[LOADED_IS];
    r.prompts = r.loaded[LOADED_IF];
    r.identity = r.loaded[LOADED_I1];
    r.code = r.loaded[LOADED_I2];
    r.digits = r.loaded[LOADED_I6];
    const str& i3 = r.loaded[LOADED_I3];
    // Split at the first blank: "111 222 333" gives the number "111" and leaves "222 333" for
    // later tries.
    int blank = find_char(i3, ' ');
    r.number = blank < 0 ? i3 : str_left(i3, blank);
    r.more_numbers = blank < 0 ? str() : substr_from(i3, blank + 1);
}

void extcall_leg_destroy(extcall& r)
{
    if (r.call != 0 && row_exists(cobjs, r.call)) {
        bool changed = store_changed(r.call, cobjs_is, r.loaded[LOADED_IS], r.state);
        // In the lines that follow, store_changed stands left of `||` so that it runs for each
        // column; the other way round, the first change would skip the remaining ones.
        changed = store_changed(r.call, cobjs_if, r.loaded[LOADED_IF], r.prompts) || changed;
        changed = store_changed(r.call, cobjs_i1, r.loaded[LOADED_I1], r.identity) || changed;
        changed = store_changed(r.call, cobjs_i2, r.loaded[LOADED_I2], r.code) || changed;
        changed = store_changed(r.call, cobjs_i3, r.loaded[LOADED_I3], i3_text(r)) || changed;
        changed = store_changed(r.call, cobjs_i6, r.loaded[LOADED_I6], r.digits) || changed;
        if (changed)
            write_row(cobjs, r.call, true);
    }
    // A view goes back to the spare list undeleted, so its record's texts are released here and
    // not left until its next use.
    for (int i = 5; i >= 0; i--)
        cleanup(r.loaded[i]);
    cleanup(r.more_numbers);
    cleanup(r.digits);
    cleanup(r.number);
    cleanup(r.code);
    cleanup(r.identity);
    cleanup(r.prompts);
    cleanup(r.state);
    cleanup(r.leg_ref);
}

str extcall_state(const extcall& r)
{
    for (const auto& row : fixed_prompts)
        if (is_state(r, row.state))
            return S(row.prompts);
    // The trunk of the far leg decides what the caller hears: "space10" when its `earlymedia` is
    // "false", the ringback file otherwise.
    if (is_state(r, EXTCALL_RINGING1)) {
        int other = find_other_leg(r.call, r.leg);
        int trunk = to_int(get(legs, other, legs_trunk));
        return S(equals_cstr(get(trunks, trunk, trunks_earlymedia), "false") ? "space10"
                                                                             : "$t/ringback.wav");
    }
    if (is_state(r, EXTCALL_AC)) {
        str list = S("$a/ex_enter_customer_id.wav ");
        // A numeric `cmcmode` is a code length and the last digit completes the entry, so the
        // request to confirm with the pound key is left out.
        if (!is_number(get(domains, r.domain, domains_cmcmode)))
            append_cstr(list, "$a/code_pound_confirm.wav ");
        append_cstr(list, "space20");
        return list;
    }
    if (is_state(r, EXTCALL_NUMW)) {
        str warning = credit_warning(r);
        if (!string_is_empty(warning))
            append_char(warning, ' ');
        append_cstr(warning, "$a/ex_enter_number.wav space20");
        return warning;
    }
    if (is_state(r, EXTCALL_CB1))
        return callback_offer(r);
    if (call_log_wanted(LOG_APP, 0, r.domain > 0 ? r.domain : 0)) {
        str line;
        str_format1(line, "Extcall: Illegal state %s", format_arg_string(r.state));
        call_log(LOG_APP, 0, r.domain > 0 ? r.domain : 0, line, empty_str);
    }
    return str();
}

void extcall_set_state(extcall& r, const str& state)
{
    // Stored first, because the tests below and extcall_state read the record's state, not the
    // argument.
    r.state = state;
    bool ringing = is_state(r, EXTCALL_NOISE) || is_state(r, EXTCALL_RINGING1) || is_state(r, EXTCALL_RINGING2);
    update_call_times(r.call, S(is_state(r, EXTCALL_CONNECTED) ? "dt" : ringing ? "dr" : "dw"));
    if (is_state(r, EXTCALL_BUSY) || is_state(r, EXTCALL_ERROR))
        schedule_leg_callback(r.call, r.leg, 30000, S("hang-up"), str(), false);
    // Joins the legs in place of playing: the caller's prompt is ended first, then the far leg is
    // connected to the caller's. The queue is not refilled.
    if (is_state(r, EXTCALL_RINGING2)) {
        int other = find_other_leg(r.call, r.leg);
        post_dialog_state_set(r.leg, r.leg_ref, str(), false, false, false, str(), 183,
                              S("Session Progress"), false, str());
        post_connect_calls(get(legs, other, legs_id), r.leg_ref);
        return;
    }
    r.prompts = extcall_state(r);
    if (!string_is_empty(r.prompts))
        extcall_play_next(r);
}

bool extcall_play_next(extcall& r)
{
    static const str blanks = str_from_cstr(" \t\r\n");
    if (string_is_empty(r.prompts))
        return false;
    // With "$a/busy.wav space10" queued, this call plays "$a/busy.wav" and leaves "space10"; the
    // next plays that and leaves nothing, and the one after returns false.
    str item = field(r.prompts, 0, ' ');
    r.prompts = trim(words_from(r.prompts, 1, ' '), blanks);
    bool loop = is_state(r, EXTCALL_NOISE) || is_state(r, EXTCALL_RINGING1) || is_state(r, EXTCALL_RINGING2);
    bool caching = is_state(r, EXTCALL_NOISE) || is_state(r, EXTCALL_RINGING1);
    play(r, item, loop, caching);
    return true;
}

bool extcall_call_answered(const extcall& r)
{
    return is_connected_state(get(cobjs, r.call, cobjs_state));
}

bool extcall_is_connected(const extcall& r) { return is_state(r, EXTCALL_CONNECTED); }

void extcall_stop_prompt(const extcall& r)
{
    bool answered = extcall_call_answered(r);
    post_dialog_state_set(r.leg, r.leg_ref, str(), false, false, false, str(), answered ? 200 : 183,
                          S(answered ? "Ok" : "Session Progress"), false, str());
}

void extcall_hangup(const extcall& r) { hangup_call(r.call, 486, S("Busy Here"), false); }

void extcall_hold_music(int leg, int domain, str& source, str& seek, int& volume, int& music_id)
{
    int call = to_int(get(legs, leg, legs_ref));
    int accounts[] = { to_int(get(cobjs, call, cobjs_iu)), to_int(get(legs, leg, legs_ext)) };
    for (int account : accounts) {
        if (!is_extension(account))
            continue;
        int row = to_int(get_account_setting(account, S("moh")));
        if (moh_row_source(row, domain, source, seek, volume, music_id))
            return;
    }
    music_on_hold_source(domain, source, seek, volume, music_id);
}

call_view* extcall_view_create(int call, int leg)
{
    extcall_view* v;
    if (spare_views.empty()) {
        v = new extcall_view();
    } else {
        v = spare_views.back();
        spare_views.pop_back();
    }
    extcall_leg_create(v->record, call, leg);
    // Copied after the record has resolved a leg of 0, so the registry's part of the view names
    // the real leg.
    v->call = v->record.call;
    v->leg = v->record.leg;
    return v;
}

void extcall_view_destroy(call_view* view)
{
    if (view == nullptr)
        return;
    auto* v = static_cast<extcall_view*>(view);
    // Writes back before the view is spare again. The pointer must not be used afterwards, since
    // the next create may hand the same view out.
    extcall_leg_destroy(v->record);
    spare_views.push_back(v);
}

// Valid only for a view made by extcall_view_create; the cast is unchecked.
extcall& extcall_of(call_view* view) { return static_cast<extcall_view*>(view)->record; }
