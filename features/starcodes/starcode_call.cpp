/*
 * Runs a star-code call as a set of named states, moved on by two kinds of event: the end of a
 * prompt and a key from the caller. The matcher or an event handler picks a state, the state
 * yields a blank-separated prompt list in v.prompts, and the items are played from its front one
 * by one. When the list is empty, the end-of-play handler repeats the question, goes to a next
 * state or hangs up. Keyed digits gather in v.i1, the code waiting for a PIN is in v.i2, the
 * wrong-PIN count in v.i3 and the start time of the state in v.i4. A call passed to another
 * service leaves v.call at 0, so code that runs after a matcher or a hand-over must test it before
 * touching the call.
 */
#include "features/starcodes/starcode_call.h"

#include "calls/control/call_clock.h"
#include "calls/control/wrong_pins.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_phases.h"
#include "calls/control/call_services.h"
#include "calls/control/call_view.h"
#include "calls/control/call_wide.h"
#include "calls/control/dialling.h"
#include "calls/control/spoken_prompts.h"
#include "calls/control/star_codes.h"
#include "calls/control/teardown.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/messaging/sip_action_commands.h"
#include "calls/presence/dialog_info.h"
#include "calls/presence/dialog_state.h"
#include "calls/presence/registrar.h"
#include "calls/presence/watch_permissions.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/records.h"
#include "core/str_literal.h"
#include "features/feature_seams.h"
#include "features/park/park.h"
#include "features/schedules/call_permissions.h"
#include "features/starcodes/star_code_match.h"
#include "features/starcodes/starcode_codes.h"
#include "features/starcodes/starcode_leg.h"
#include "runtime/clock.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

static bool is(const str& state, const char* word) { return equals_cstr(state, word); }
// The word list must end with nullptr, as nothing else stops the loop.
static bool is_one_of(const str& state, const char* const* words)
{
    for (; *words != nullptr; words++)
        if (equals_cstr(state, *words))
            return true;
    return false;
}

// --- prompts ---------------------------------------------------------------

namespace {
// A state and its prompt list. An empty list, as for "tap", makes starcode_play_next_prompt return
// false without posting anything.
struct state_prompt {
    const char* state;
    const char* prompts;
};
// Searched only after the forwarding, hotel, recording and call-menu helpers have declined, so an
// entry for a state one of them answers would have no effect.
const state_prompt fixed_prompts[] = {
    { "trace", "$a/code_trace.wav" },
    { "bcidd", "$a/code_bcidd.wav" },
    { "bcide", "$a/code_bcide.wav" },
    { "cfad", "$a/code_cfad.wav" },
    { "cfbd", "$a/code_cfbd.wav" },
    { "cfnd", "$a/code_cfnd.wav" },
    { "dndd", "$a/code_dndd.wav" },
    { "dnde", "$a/code_dnde.wav" },
    { "clrvm", "$a/code_clrvm.wav" },
    { "banoe", "$a/code_banoe.wav" },
    { "banod", "$a/code_banod.wav" },
    { "vme", "$a/code_vme.wav" },
    { "vmd", "$a/code_vmd.wav" },
    { "trans", "$a/code_transfered.wav" },
    { "numnotfound", "$a/ex_connection_error.wav" },
    { "park_failed", "$a/code_park_failed.wav" },
    { "retrieve_failed", "$a/code_pickup_failed.wav" },
    { "not_exist", "$a/aa_not_existing.wav" },
    { "not_allowed", "$a/ex_permission.wav" },
    { "tap", "" },
    { "cleanup", "$a/code_pound_confirm.wav space20" },
    { "pin", "$a/ex_enter_access_code.wav space20" },
    { "wrongpin", "$a/mb_wrong_pin.wav space10" },
    { "ie", "$a/aa_enter_extension_number.wav space50" },
    { "pe", "$a/aa_enter_extension_number.wav space50" },
    { "re", "$a/aa_enter_extension_number.wav space50" },
};

// The states that repeat their question until it has been asked for more
// than 20 s.
const char* const waiting_states[] = { "cfr1", "cfr2", "wkw", "pin", "ie", "pe", "cleanup", "cmd",
                                       "cmt", "cblist", "cmbc", "re", "ob", nullptr };
// States whose number entry a "#" or "*" starts again.
const char* const number_states[] = { "cfr1", "cfr2", "cfr6", "ie", "pe", "re", nullptr };

// Where a state goes once its prompts have played out. starcode_on_play_end looks here after
// waiting_states, so a state put in both lists would repeat and never move on. The step from
// "cfae" to "cfae1" and its like is also made by starcode_on_dtmf when a digit comes early.
const struct {
    const char* state;
    const char* next;
} next_states[] = {
    { "cfr6", "cfr2" }, { "cfae", "cfae1" }, { "cfbe", "cfbe1" }, { "cfne", "cfne1" },
    { "cfaa", "cfaa1" }, { "prerec", "record" }, { "wrongpin", "pin" }, { "cmbs", "cmbc" },
    { "cmbf", "cmd" }, { "rb", "cm" },
};

str digits_of(const str& text) { return prompt_keypad_string_default(text); }

// Whole seconds since v.i4, rounded down: an age of 20,999 ms gives 20, so a test for more than 20
// first holds at 21,000 ms. A start time that is not in the past gives 0, which keeps the unsigned
// subtraction from wrapping round.
uint64_t state_age_s(const starcode_leg& v)
{
    uint64_t now = call_time_now();
    uint64_t since = parse_sec_ms(v.i4);
    return now > since ? (now - since) / 1000 : 0;
}
} // namespace

str starcode_state_prompt(const starcode_leg& v)
{
    const str& s = v.state;
    str dialogue;
    // The helpers are asked in turn and the first to return true has filled dialogue; the rest are
    // then not called.
    if (forwarding_prompt(v, dialogue) || hotel_prompt(v, dialogue) || recording_prompt(v, dialogue) ||
        call_menu_prompt(v, dialogue))
        return dialogue;
    for (const state_prompt& p : fixed_prompts)
        if (is(s, p.state))
            return S(p.prompts);
    if (is(s, "agent_login") || is(s, "agent_logout")) {
        str list = is(s, "agent_login") ? S("$a/code_agent_login.wav")
                                        : S("$a/code_agent_logout.wav");
        // The number is optional. With one, a login list reads code_agent_login, bi_to, then the
        // digits; without one, the connecting word is left out too.
        if (!string_is_empty(v.i1))
            list = list + S(is(s, "agent_login") ? " $a/bi_to.wav " : " $a/bi_from.wav ") +
                   digits_of(v.i1);
        return list;
    }
    if (is(s, "black") || is(s, "white") || is(s, "dnc")) {
        const char* file = is(s, "black")   ? "$a/code_blacklist.wav"
                           : is(s, "white") ? "$a/code_whitelist.wav"
                                            : "$a/code_do_not_call.wav";
        str spoken = digits_of(v.i1);
        return string_is_empty(spoken) ? S(file) : spoken + S(" ") + S(file);
    }
    if (is(s, "thanks")) {
        str spoken = digits_of(v.i1);
        return string_is_empty(spoken) ? S("$a/bi_thank_you.wav")
                                       : spoken + S(" $a/bi_thank_you.wav");
    }
    // The orbit's name comes from v.i1, which the parking code must set before this state is
    // entered. It is spoken in the language of the call's row.
    if (is(s, "park")) {
        // Orbits keep no short-message choice yet: the orbit is always named.
        str spoken = prompt_keypad_string(v.i1, get(cobjs, v.call, cobjs_lang));
        return string_is_empty(spoken) ? S("$a/code_park.wav") : S("$a/code_park.wav ") + spoken;
    }
    // Any keyword not handled above, such as "unavail", ends here. starcode_on_play_end also hangs
    // up on states it does not know, so a new state needs entries in both places.
    return S("$a/code_unavailable.wav");
}

// Takes one item off the front and keeps the rest for the next end of play.
// "$a/ex_enter_access_code.wav space20" posts the file and leaves "space20"; the second call posts
// "space20" and leaves nothing; the third returns false.
bool starcode_play_next_prompt(starcode_leg& v)
{
    str list = trim(v.prompts, S(" \t\r\n"));
    if (string_is_empty(list)) {
        v.prompts = str();
        return false;
    }
    int blank = find_char(list, ' ');
    str file = blank < 0 ? list : str_left(list, blank);
    v.prompts = blank < 0 ? str() : trim(substr_from(list, blank + 1), S(" \t\r\n"));
    // The background noise loops while the caller is expected to key.
    bool loop = is(file, "$m/noise.wav");
    post_dialog_state_set(v.leg, v.leg_call_id, file, loop, !loop, false, str(), 200, S("Ok"),
                          false, str());
    return true;
}

void starcode_stop_prompt(starcode_leg& v)
{
    // The same message that starts a prompt, with an empty file name in place of the item.
    post_dialog_state_set(v.leg, v.leg_call_id, str(), false, false, false, str(), 200, S("Ok"),
                          false, str());
}

void starcode_hangup_busy(starcode_leg& v)
{
    // After a hand-over v.call is 0, and the call now run by another service must not be ended
    // from here.
    if (v.call != 0)
        hangup_call(v.call, 486, S("Busy Here"), false);
}

// Callers may pass v.state itself as the keyword to ask the same question again.
void starcode_enter_state(starcode_leg& v, const str& keyword)
{
    bool recording = is(keyword, "prerec") || is(keyword, "deleted");
    update_call_times(v.call, S(recording ? "dw" : "dt"));
    // Repeating a state keeps its first start time. Were it stamped on each repeat, the 20 s limit
    // would start over with every question and an idle caller would never be hung up.
    if (!equals(keyword, v.state))
        v.i4 = format_sec_ms(call_time_now());
    // The old state is copied before it is overwritten, because leaving "record" has to stop the
    // running recording further down.
    str old = v.state;
    v.state = keyword;
    if (is(keyword, "record")) {
        v.prompts = str();
        starcode_start_prompt_recording(v);
        return;
    }
    // Going back to the call menu runs its code afresh. process_star_code sets the state and plays
    // the prompts itself, so nothing more may follow here.
    if (is(keyword, "cmbc")) {
        process_star_code(v, get(domains, v.domain, domains_code_cm), true);
        return;
    }
    if (is(old, "record"))
        starcode_stop_prompt_recording(v);
    // starcode_state_prompt reads v.state, so the new state has to be stored by now.
    v.prompts = starcode_state_prompt(v);
    if (!string_is_empty(v.prompts))
        starcode_play_next_prompt(v);
}

// --- processing a code -----------------------------------------------------

void process_star_code(starcode_leg& v, const str& dialled, bool trusted)
{
    // A call that ended before its code came has nothing to play to.
    if (v.call == 0 || !row_exists(cobjs, v.call))
        return;
    if (starcode_log_wanted(v, 5)) {
        str line;
        str_format1(line, "Process star code %s", format_arg_string(dialled));
        starcode_log(v, 5, line);
    }
    update_call_times(v.call, str());
    disconnect_other_legs(v.call, v.leg, 486, S("Busy Here"));
    set_call_state(v.call, S(CALL_STATE_CONNECTED));
    // Emptied before the matcher runs, because the code's action may leave its result here:
    // starcode_park puts the orbit's name in v.i1, starcode_ob an account's row number.
    v.i1 = str();
    v.i2 = str();
    v.i3 = str();
    v.i4 = format_sec_ms(call_time_now());
    v.i5 = str();
    v.state = match_star_code(v, dialled, trusted);
    // The action may have given the call away, as starcode_conf does when it moves the caller into
    // a room.
    if (v.call == 0)
        return;
    // The first word alone decides, so the state may carry more text after a blank.
    str word = field(v.state, 0, ' ');
    if (is(word, "mailbox") || is(word, "readvm")) {
        set_leg_extension(v.call, v.account, S("mailbox"), 0);
        mailbox_leg* box = mailbox_leg_create(v.call, 0);
        if (is(word, "mailbox")) {
            dial_service_hooks.mailbox_set_diversion(v.call, v.account, S("unconditional"));
            mailbox_on_dial(box, false, 0);
        } else {
            // For "readvm" the matcher has left the message to read as a number in v.i1.
            mailbox_read_message(box, to_int(v.i1));
        }
        mailbox_leg_destroy(box);
        // The mailbox owns the call from here on, although the leg object used to start it is
        // already destroyed.
        v.call = 0;
        return;
    }
    v.prompts = starcode_state_prompt(v);
    starcode_play_next_prompt(v);
}

// --- the PIN question ------------------------------------------------------

namespace {

// One more wrong PIN, weighed for the caller's address as a refused
// INVITE's digest answer is. True once the tolerated number is used up;
// that is logged once.
bool count_wrong_pin(starcode_leg& v)
{
    int wrong = to_int(v.i3) + 1;
    v.i3 = str_from_int(wrong);
    // Counted for the address on every wrong PIN, also while the domain's limit still allows
    // another try.
    str host = count_wrong_pin_of_leg(v.leg);
    // With a limit of 3, the third wrong PIN gives 3 and the caller may try again; the fourth
    // gives 4 and uses the tries up.
    if (wrong <= tolerated_wrong_pins(v.domain))
        return false;
    if (starcode_log_wanted(v, 4)) {
        str line;
        str_format2(line, "Star code: Too many wrong PINs for account %s from %s, call ended",
                    format_arg_string(account_name(v.account)), format_arg_string(host));
        starcode_log(v, 4, line);
    }
    return true;
}

// Makes the same comparison as count_wrong_pin on the stored count, so that later events can learn
// the outcome. Both must change together.
bool pin_tries_used_up(const starcode_leg& v)
{
    return to_int(v.i3) > tolerated_wrong_pins(v.domain);
}

void wrong_pin(starcode_leg& v)
{
    v.i1 = str();
    // The result is not needed here: "wrongpin" is entered either way, and the end-of-play and key
    // handlers ask pin_tries_used_up what may follow.
    count_wrong_pin(v);
    starcode_enter_state(v, S("wrongpin"));
}

void pin_digit(starcode_leg& v, const str& key)
{
    // starcode_on_dtmf has already appended the key, so v.i1 equals it just when this is the first
    // digit. That digit cuts the question short.
    if (equals(v.i1, key))
        starcode_stop_prompt(v);
    str pin = get_account_setting(v.account, extensions_mb_pin.name);
    // An empty PIN opens nothing.
    if (!string_is_empty(pin) && equals(v.i1, pin)) {
        // Neither the PIN nor the count stays in the call's row.
        str code = v.i2;
        // v.i2 may be cleared now because the code it held was copied first; the matcher below
        // needs that copy.
        v.i1 = str();
        v.i2 = str();
        v.i3 = str();
        // A code that hands the call on leaves the view unwritten: the new
        // owner must not find the keys and the count in its columns.
        set(cobjs, v.call, cobjs_i1, str(), false, false);
        set(cobjs, v.call, cobjs_i2, str(), false, false);
        set(cobjs, v.call, cobjs_i3, str(), false, false);
        v.state = match_star_code(v, code, true);
        // Prompts are played only if the matched code has kept the call.
        if (v.call != 0) {
            v.prompts = starcode_state_prompt(v);
            starcode_play_next_prompt(v);
        }
        return;
    }
    // A PIN is judged when its full length is reached, without "#". For a four-digit PIN, three
    // keys just wait and the fourth either matches above or counts as wrong here.
    if (string_length(v.i1) == string_length(pin))
        wrong_pin(v);
}

// --- the extension number ("ie", "pe", "re") --------------------------------

bool alias_begins_with(int domain, const str& prefix)
{
    // Tells whether more keys could still complete a name. With aliases 401 and 520 in the domain,
    // "4" gives true and "41" gives false. Aliases shorter than the prefix are passed over.
    int n = string_length(prefix);
    for (int row : find_rows(user_alias, user_alias_domain.name, str_from_int(domain))) {
        str name = get(user_alias, row, user_alias_name);
        if (string_length(name) >= n && equals(str_left(name, n), prefix))
            return true;
    }
    return false;
}

void intercom_to(starcode_leg& v, int extension)
{
    // Checked between the caller's account and the keyed extension before anything about the call
    // is changed, so a refusal can still play its prompt here.
    if (!has_call_permission(v.account, extension, S("picom"), false)) {
        starcode_enter_state(v, S("not_allowed"));
        return;
    }
    set_leg_extension(v.call, 0, S("attendant"), 0);
    const call_service* attendant = call_service_at(CALL_TYPE_ATTENDANT);
    if (attendant == nullptr || attendant->on_dial_intercom == nullptr) {
        hangup_call(v.call, 404, S("Not Found"), false);
    } else {
        call_view* view = attendant->create(v.call, 0);
        attendant->on_dial_intercom(view, v.i1);
        attendant->destroy(view);
    }
    // Cleared on both paths: the call has either gone to the attendant service or been hung up.
    v.call = 0;
}

void park_on(starcode_leg& v)
{
    int orbit = park_call(v.domain, v.account, v.leg, v.i1);
    if (orbit == 0) {
        starcode_enter_state(v, S("park_failed"));
        return;
    }
    // Replaces the keyed digits with the name of the orbit really used. This must come before
    // entering "park", whose prompt speaks v.i1.
    v.i1 = account_name(orbit);
    str identity = S("\"") + account_display_name(orbit) + S("\" <") + account_uri(orbit, 0) +
                   S(">");
    post_caller_id(v.leg_call_id, identity);
    starcode_enter_state(v, S("park"));
}

void retrieve_from(starcode_leg& v, int extension)
{
    // Returns the parked call, or 0 if there is none to fetch.
    int parked = dial_service_hooks.find_parked_call(extension, v.leg, v.i1);
    if (parked == 0) {
        starcode_enter_state(v, S("retrieve_failed"));
        return;
    }
    // The parked party, not the parker's ended leg that may still have
    // its row.
    int main_leg = to_int(get(cobjs, parked, cobjs_leg));
    // Picks the leg to join the caller with. If the main leg is 7 and a leg 9 exists, 9 is skipped
    // while 7 is alive; once 7 is gone or terminated, 9 may be taken.
    for (int leg : find_rows(legs, legs_ref.name, str_from_int(parked))) {
        if (equals_cstr(get(legs, leg, legs_state), LEG_STATE_TERMINATED) ||
            (leg != main_leg && leg_exists(main_leg) &&
             !equals_cstr(get(legs, main_leg, legs_state), LEG_STATE_TERMINATED)))
            continue;
        join_leg_to_call(parked, v.leg, leg);
        // The caller's leg now belongs to the parked call, so this view must let go before it
        // returns.
        v.call = 0;
        return;
    }
}

void extension_digit(starcode_leg& v, const str& key)
{
    if (equals(v.i1, key))
        starcode_stop_prompt(v);
    // Looked up after every digit, and the first extension found is acted on at once. If 40 and
    // 401 both exist, keying 4 and 0 already selects 40.
    int x = find_account(v.domain, v.i1);
    if (x != 0) {
        // The digits name an account of another kind. Nothing is refused yet, as further keys may
        // still lead to an extension.
        if (!is_extension(x))
            return;
        if (is(v.state, "ie"))
            intercom_to(v, x);
        else if (is(v.state, "pe"))
            park_on(v);
        else
            retrieve_from(v, x);
        return;
    }
    // Gives up as soon as no alias of the domain starts with the digits, rather than waiting for a
    // complete number.
    if (!alias_begins_with(v.domain, v.i1))
        starcode_enter_state(v, S("not_exist"));
}

// --- the clean-up confirmation ---------------------------------------------

void cleanup_confirmed(starcode_leg& v)
{
    // In "cleanup" v.i1 holds the account to reset, not keyed digits. That is why starcode_on_dtmf
    // neither appends to it nor erases it in this state.
    int a = to_int(v.i1);
    set_account_setting(a, extensions_vm_indicator.name, S("0/0 (0/0)"));
    if (registrar_hooks.notify_new_voicemail != nullptr)
        registrar_hooks.notify_new_voicemail(a, 0);
    resync_accounts(a);
    reset_extension(a, leg_ipadr_params(v.leg), 1);
    starcode_hangup_busy(v);
}

} // namespace

// --- events ----------------------------------------------------------------

void starcode_on_play_end(starcode_leg& v)
{
    if (starcode_play_next_prompt(v))
        return;
    if (is_one_of(v.state, waiting_states)) {
        if (state_age_s(v) > 20)
            starcode_hangup_busy(v);
        else
            starcode_enter_state(v, v.state);
        return;
    }
    if (is(v.state, "cm")) {
        // The call menu repeats like a waiting state, but an orbit call tied to the account lifts
        // the 20 s limit: the caller is kept for as long as one exists.
        int parked = 0;
        for (int call : find_rows(cobjs, cobjs_ia.name, str_from_int(v.account)))
            if (is_call_type(get(cobjs, call, cobjs_type), CALL_TYPE_ORBIT))
                parked++;
        if (parked == 0 && state_age_s(v) > 20)
            starcode_hangup_busy(v);
        else
            starcode_enter_state(v, v.state);
        return;
    }
    // The wrong-PIN prompt after the last tolerated try leads nowhere.
    if ((is(v.state, "wrongpin") && pin_tries_used_up(v)) || starcode_hot_desk_ended(v)) {
        starcode_hangup_busy(v);
        return;
    }
    // Must come after the test for used-up PIN tries, since this table would lead "wrongpin" back
    // to "pin" and allow another try.
    for (const auto& n : next_states) {
        if (is(v.state, n.state)) {
            starcode_enter_state(v, S(n.next));
            return;
        }
    }
    if (is(v.state, "rec_play1") || is(v.state, "rec_play2") || is(v.state, "rec_play3")) {
        starcode_review_play_end(v);
        return;
    }
    // Without this exit "tap" would fall through to the hang-up below.
    if (is(v.state, "tap"))
        return;
    // This question repeats with no time limit, and "review_rec2" falls back to "review_rec1".
    if (is(v.state, "review_rec1") || is(v.state, "review_rec2")) {
        starcode_enter_state(v, S("review_rec1"));
        return;
    }
    // Confirmations and errors are left over here: they play once and the call ends.
    starcode_hangup_busy(v);
}

void starcode_on_dtmf(starcode_leg& v, const str& key)
{
    // A reference, not a copy: once a branch changes the state, s shows the new one. Each branch
    // must therefore be the last to test it.
    const str& s = v.state;
    // The last wrong-PIN prompt plays out; keys no longer count.
    if ((is(s, "wrongpin") || is(s, "pin")) && pin_tries_used_up(v))
        return;
    if (((is(s, "cfr2") || is(s, "cfr6")) && starcode_hot_desk_ended(v)))
        return;
    // These handlers see the key first and return true when they have used it; the general rules
    // below then do not apply.
    if (starcode_review_key(v, key) || starcode_recording_key(v, key) ||
        starcode_call_menu_key(v, key))
        return;
    // "#" is dealt with here in full and never becomes part of v.i1.
    if (is(key, "#")) {
        if (is(s, "cfae1") || is(s, "cfbe1") || is(s, "cfne1") || is(s, "cfaa1")) {
            starcode_forward_confirm(v);
        } else if (is(s, "wkw")) {
            starcode_wakeup_key(v, key);
        } else if (is(s, "cleanup")) {
            cleanup_confirmed(v);
        } else if (is_one_of(s, number_states)) {
            v.i1 = str();
            starcode_enter_state(v, s);
        } else if (is(s, "pin")) {
            // "#" counts as a wrong PIN even when no digit was keyed.
            wrong_pin(v);
        } else if (is(s, "wrongpin")) {
            v.i1 = str();
            starcode_enter_state(v, S("pin"));
        }
        return;
    }
    if (is(key, "*")) {
        static const char* const forwarding[] = { "cfae", "cfae1", "cfbe", "cfbe1", "cfne",
                                                  "cfne1", "cfaa", "cfaa1", nullptr };
        // The order of the tests matters. In a forwarding state "*" clears the forwarding only
        // while v.i1 is empty: after "12", a first "*" erases the digits in the last branch and a
        // second one reaches starcode_forward_clear.
        if (is(s, "wkw")) {
            starcode_wakeup_key(v, key);
        } else if (is_one_of(s, forwarding) && string_is_empty(v.i1)) {
            starcode_forward_clear(v, key);
        } else if (is_one_of(s, number_states)) {
            v.i1 = str();
            starcode_enter_state(v, s);
        } else if (is(s, "pin") || is(s, "wrongpin")) {
            // Unlike "#", "*" starts the PIN again without adding to the wrong-PIN count.
            v.i1 = str();
            starcode_enter_state(v, S("pin"));
        } else if (!is(s, "review_rec2") && !is(s, "cleanup")) {
            // A first "*" erases the keys typed so far.
            v.i1 = str();
        }
        return;
    }
    // These states keep v.i1 as it is; in "cleanup" an appended digit would change which account
    // is reset.
    if (!is(s, "prerec") && !is(s, "review_rec2") && !is(s, "cleanup"))
        v.i1 = v.i1 + key;
    if (is(s, "ie") || is(s, "pe") || is(s, "re")) {
        extension_digit(v, key);
    } else if (is(s, "cfr1") || is(s, "cfr2") || is(s, "cfr6")) {
        starcode_hot_desk_digit(v, key);
    } else if (is(s, "wkw")) {
        starcode_wakeup_key(v, key);
    } else if (is(s, "pin")) {
        pin_digit(v, key);
    } else if (is(s, "wrongpin")) {
        starcode_stop_prompt(v);
        // The digit that interrupts the wrong-PIN prompt is the first of the new PIN. The state is
        // set directly, because starcode_enter_state would play the question over the caller's
        // keying.
        v.i1 = key;
        v.state = S("pin");
    } else if (is(s, "cfae") || is(s, "cfbe") || is(s, "cfne") || is(s, "cfaa")) {
        // Keying began while the question played.
        v.state = s + S("1");
        starcode_stop_prompt(v);
    }
}

void starcode_on_hangup(starcode_leg& v, int leg, int main_leg)
{
    // The end of a leg other than the main one matters only when the call is in the connected
    // state.
    if (leg != main_leg && !is(v.state, SERVICE_STATE_CONNECTED))
        return;
    str ext = get(legs, v.leg, legs_ext);
    // When the caller's leg has both an extension and a trunk, the orbit calls tied to that
    // extension are hung up along with this one.
    if (!string_is_empty(ext) && !string_is_empty(get(legs, v.leg, legs_trunk))) {
        for (int call : find_rows(cobjs, cobjs_ia.name, ext)) {
            // The star-code call itself is left out of the loop, as it is hung up at the end.
            if (call == v.call || !is_call_type(get(cobjs, call, cobjs_type), CALL_TYPE_ORBIT))
                continue;
            if (starcode_log_wanted(v, 5)) {
                str line;
                str_format2(line, "starcode cobj %d: hangup cobj %d too", format_arg_int(v.call),
                            format_arg_int(call));
                starcode_log(v, 5, line);
            }
            hangup_call(call, 486, S("Busy Here"), false);
        }
    }
    starcode_hangup_busy(v);
}

bool starcode_on_hold(starcode_leg&) { return true; }
