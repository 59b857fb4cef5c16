// The call-management menu of the star-code call and the dialogues it
// leads to. The offers depend on n, the number of calls the account
// parked (orbit calls whose "ia" is the account), counted anew when the
// menu plays and at each key:
//   "cm" n = 0: 1 outbound line, 2 calling-card callback, 3 own mailbox,
//        4 auto attendant, 5 callback list, 6 credit, 0 callback list
//   "cm" n > 0: 0 connect the first parked call, 1 call a number ("cmd"),
//        2 (n = 1) transfer it ("cmt"), 3 (n > 1) conference them all,
//        4 (n = 2) bridge the two ("cmbs" -> "cmbc" -> "cm"), (n > 2) "cmbf"
//   "cmd"/"cmt": digits, "*" back to "cm", "#" dials
//   "cblist": 0 call the first number, 1 "cmd", 2 move it last, 3 drop it
//   "rb" plays the credit and returns to "cm"; "credit" plays it and ends
//   "ob": 1 starts the agent group's next outbound call
#include "features/starcodes/call_menu.h"

#include <vector>

#include "calls/control/call_clock.h"
#include "calls/control/call_hooks.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_phases.h"
#include "calls/control/call_wide.h"
#include "calls/control/dialling.h"
#include "calls/control/spoken_prompts.h"
#include "calls/control/star_codes.h"
#include "calls/messaging/audio_commands.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/presence/dialog_state.h"
#include "calls/trunks/extcall.h"
#include "calls/trunks/extcall_events.h"
#include "calls/trunks/number_forms.h"
#include "config/account_entry.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/phone_number.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "features/acd/acd_leg.h"
#include "features/acd/acd_outbound.h"
#include "features/attendant/attendant_calls.h"
#include "features/attendant/attendant_leg.h"
#include "features/attendant/extension_checks.h"
#include "features/conference/conference_leg.h"
#include "features/mailbox/mailbox_leg.h"
#include "features/schedules/scheduled_calls.h"
#include "features/starcodes/starcode_call.h"
#include "features/starcodes/starcode_codes.h"
#include "features/starcodes/starcode_leg.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

bool is(const str& state, const char* word) { return equals_cstr(state, word); }

str language(const starcode_leg& v) { return get(cobjs, v.call, cobjs_lang); }
// Reads the text character by character, so "100" becomes three sound files, while prompt_number
// would speak it as one value.
str spelled(const starcode_leg& v, const str& text) { return prompt_keypad_string(text, language(v)); }

// The account's parked calls in id order.
std::vector<int> parked_calls(int account)
{
    // "ia" alone does not make a call parked, so rows of another type are left out. The order
    // matters to callers: the first entry is the one that key "0" connects and that a transfer
    // sends off.
    std::vector<int> out;
    for (int call : find_rows(cobjs, cobjs_ia.name, str_from_int(account)))
        if (equals_cstr(get(cobjs, call, cobjs_type), "orbit"))
            out.push_back(call);
    return out;
}

resultset domain_accounts(int domain, const char* type)
{
    return find_active_accounts2(users_domain.name, str_from_int(domain), users_type.name, S(type));
}

bool domain_has(int domain, const char* type) { return resultset_size(domain_accounts(domain, type)) > 0; }

// Blanks at either end are cut off before the list is split, so they do not count as numbers.
str callback_list(int account) { return trim_char(get_account_setting(account, extensions_callback.name), ' '); }

// Used both for playlists and for writing back the callback list. Empty items add no blank, so
// "a", "" and "b" give "a b", and nothing but empty items gives an empty string.
str join_items(const std::vector<str>& items)
{
    str out;
    for (const str& item : items) {
        if (string_is_empty(item))
            continue;
        out = string_is_empty(out) ? item : out + S(" ") + item;
    }
    return out;
}

// The conditions here mirror those in menu_key. If one side changes, the caller hears an offer
// whose key does nothing, or has a key that is not announced.
str menu_prompt(const starcode_leg& v)
{
    size_t n = parked_calls(v.account).size();
    std::vector<str> items = { S("$m/bi_gong1.wav"), S("space10") };
    if (n == 1)
        items.push_back(S("$a/aa_resume_call.wav"));
    else if (n > 1)
        items.push_back(S("$a/aa_pickup_parked_call.wav"));
    items.push_back(S("$a/aa_outbound.wav"));
    items.push_back(prompt_name(1));
    // These offers exist only without parked calls, because the same digits mean something else
    // once a call is parked. Each depends on a condition of its own, but the digits stay fixed:
    // without calling cards the mailbox is still 3.
    if (n == 0) {
        if (domain_has(v.domain, "callingcards")) {
            items.push_back(S("$a/aa_recv_cb.wav"));
            items.push_back(prompt_name(2));
        }
        if (voicemail_enabled(v.account)) {
            items.push_back(S("$a/aa_goto_mailbox.wav"));
            items.push_back(prompt_name(3));
        }
        if (domain_has(v.domain, "attendants")) {
            items.push_back(S("$a/aa_goto_attendant.wav"));
            items.push_back(prompt_name(4));
        }
        // Asking for the first entry is the test for a list that is not empty.
        if (!string_is_empty(callback_list_entry(v.account, 0))) {
            items.push_back(S("$a/aa_start_callback_list.wav"));
            items.push_back(spelled(v, S("5")));
        }
        if (!string_is_empty(get(users, v.account, users_credit))) {
            items.push_back(S("$a/aa_check_credit.wav"));
            items.push_back(prompt_name(6));
        }
    }
    // With one parked call there is someone to transfer. A conference needs two or more, and a
    // bridge exactly two.
    if (n == 1) {
        items.push_back(S("$a/aa_call_transfer.wav"));
    } else if (n > 1) {
        items.push_back(S("$a/aa_call_conference.wav"));
        if (n == 2)
            items.push_back(S("$a/aa_call_bridge.wav"));
    }
    items.push_back(S("space50"));
    return join_items(items);
}

// Whole units as a number; with a fraction, the units, the point spelled
// and the fraction as a number.
str spoken_credit(const starcode_leg& v, const str& credit)
{
    // For "12.5" the point is at index 2, so the left part is "12" and the rest from index 3 is
    // "5". A credit of "7" has no point and is spoken as a single number.
    int dot = find_char(credit, '.');
    if (dot < 0)
        return prompt_number(to_int(credit), language(v));
    return join_items({ prompt_number(to_int(str_left(credit, dot)), language(v)), spelled(v, S(".")),
                        prompt_number(to_int(substr_from(credit, dot + 1)), language(v)) });
}

str callback_prompt(const starcode_leg& v)
{
    // Calling the next number, moving it and deleting it all need a first entry, so an empty list
    // leaves just the offer to call a number.
    str first = callback_list_entry(v.account, 0);
    if (string_is_empty(first))
        return S("$a/aa_call_number.wav space20 space10");
    return join_items({ S("$a/aa_call_next.wav"), spelled(v, first), S("space10"),
                        S("$a/aa_move_number.wav"), S("$a/aa_delete_number.wav"),
                        S("$a/aa_call_number.wav"), S("space20"), S("space10") });
}

// The call no longer is a star-code call: its new owner's columns must
// not be overwritten by this view.
void handed_on(starcode_leg& v)
{
    // A call number of 0 marks the view as no longer owning the call. The type is checked because
    // the step before may have failed, in which case it is still a star-code call and the view
    // keeps it.
    if (v.call != 0 && !equals_cstr(get(cobjs, v.call, cobjs_type), "starcode"))
        v.call = 0;
}

void dial_in(starcode_leg& v, int call, const str& number)
{
    // The dialling is done in the name of the menu's account and with its dial plan, even when the
    // call passed in is a parked one and not the caller's own.
    dial_number(v.account, account_dial_plan(v.account), call, number);
}

void outbound_line(starcode_leg& v)
{
    // Only the exact word "false" hides the account; an empty setting shows it.
    bool shows_account = !equals_cstr(get(domains, v.domain, domains_disa_cid), "false");
    set(cobjs, v.call, cobjs_disa, S(shows_account ? "true" : "false"), true, false);
    // Showing the account also counts the call in its statistics. When it is hidden, the leg's
    // extension is cleared, since it still names the caller from the star-code call.
    if (shows_account) {
        set(legs, v.leg, legs_ext, str_from_int(v.account), false, false);
        // The hook is optional, so it is tested before use.
        if (call_hooks.stats_record_extension_calls != nullptr)
            call_hooks.stats_record_extension_calls(v.account);
    } else {
        set(legs, v.leg, legs_ext, str(), false, false);
    }
    // The call is handed to the outside line before the extcall record is created from it, because
    // that record takes its data from the call.
    set_leg_extension(v.call, v.account, S("extcall"), 0);
    extcall line;
    extcall_leg_create(line, v.call, 0);
    // A caller ID can be forged, so only a domain that says so skips the PIN.
    if (equals_cstr(get(domains, v.domain, domains_trust_callerid), "true"))
        extcall_connected(line);
    else
        extcall_ask_pin(line);
    // The record lives just for this step; later events find the call through its table row.
    extcall_leg_destroy(line);
    v.call = 0;
}

// Returns false when the domain has no calling cards, so that the key falls through to the rest of
// the menu instead of ending the call.
bool calling_card_callbacks(starcode_leg& v)
{
    bool any = false;
    // The callback goes to the number the caller rang from, brought into the domain's canonical
    // form.
    str number = canonical_number(v.domain, name_addr_user_part(get(cobjs, v.call, cobjs_from)));
    for (int card : domain_accounts(v.domain, "callingcards")) {
        // There is one entry per card and all share the number and the delay. With two cards at
        // time t, both fall due at t + 10000 and differ only in the card.
        schedule_call(call_time_now() + 10000, v.account, S("callback"), number, str_from_int(card));
        any = true;
    }
    // The caller hangs up here to be called back. Without any entry nobody would call, so the line
    // is kept.
    if (any)
        starcode_hangup_busy(v);
    return any;
}

void own_mailbox(starcode_leg& v)
{
    // The call has to belong to the mailbox before the diversion is set and the mailbox leg is
    // created on it.
    set_leg_extension(v.call, v.account, S("mailbox"), 0);
    dial_service_hooks.mailbox_set_diversion(v.call, v.account, S("unconditional"));
    mailbox_leg* box = mailbox_leg_create(v.call, 0);
    mailbox_on_dial(*box, true, 0);
    // The leg is returned as a pointer, so it must be given back here on the way out.
    mailbox_leg_destroy(box);
    v.call = 0;
}

bool auto_attendant(starcode_leg& v)
{
    // An attendant named in i3 takes precedence. If i3 is empty or names another kind of account,
    // the domain's first active attendant is used instead.
    int a = to_int(v.i3);
    if (!is_attendant(a)) {
        a = 0;
        for (int first : domain_accounts(v.domain, "attendants")) {
            a = first;
            break;
        }
    }
    // With no attendant at all the call is still untouched, so the menu can go on.
    if (a == 0)
        return false;
    set_leg_extension(v.call, a, S("attendant"), 0);
    // The number is copied before the view lets go of the call, because the attendant still needs
    // it. Releasing first keeps this view out of whatever the attendant writes.
    int call = v.call;
    v.call = 0;
    attendant_leg r;
    attendant_leg_create(r, call, 0);
    attendant_on_dial(r, 0, true, 0);
    attendant_leg_destroy(r);
    return true;
}

void connect_first_parked(starcode_leg& v, int parked)
{
    set(cobjs, v.call, cobjs_leg, get(cobjs, parked, cobjs_leg), false, false);
    set(cobjs, v.call, cobjs_type, get(cobjs, parked, cobjs_i8), false, false);
    // The parked call dials the domain's connect code followed by the caller's leg number: a code
    // "*99" and leg 7 give "*997". By then the caller's call has already taken over the parked
    // party's leg and the type kept in i8.
    str code = get(domains, v.domain, domains_code_connect) + str_from_int(v.leg);
    dial_in(v, parked, code);
    // The caller's call now carries the parked party.
    v.call = 0;
}

void conference_all(starcode_leg& v, const std::vector<int>& parked)
{
    // Kept in a local because the outcome is read from this call after dialling, when the view may
    // no longer speak for it.
    int call = v.call;
    dial_in(v, call, get(domains, v.domain, domains_code_conf));
    // The conference code moved the caller into a room, or found none.
    int room = to_int(get(cobjs, call, cobjs_iu));
    // Dialling returns no result, so success is read from the table. Both the owner and the type
    // must say conference before other calls are sent to that room.
    bool joined = is_conference(room) && equals_cstr(get(cobjs, call, cobjs_type), "conference");
    // The view is released even when no room was found, because the dialled code has already dealt
    // with the call.
    v.call = 0;
    if (!joined)
        return;
    // The result of each join is ignored, so a parked call without a leg is skipped and the others
    // still get in.
    for (int h : parked)
        join_parked_call_to_conference(v, h, room);
}

// Every path returns true, so a key without a meaning is swallowed and the menu stays as it is.
bool menu_key(starcode_leg& v, const str& key)
{
    // Calls may have been parked or picked up since the prompt was played, so a key acts on the
    // present count and not on the one announced.
    std::vector<int> parked = parked_calls(v.account);
    size_t n = parked.size();
    // A key whose condition fails is not answered here but runs on to the checks below. For 2, 3
    // and 4 those need parked calls, so nothing happens.
    if (n == 0) {
        if (is(key, "1")) {
            outbound_line(v);
            return true;
        }
        if (is(key, "2") && calling_card_callbacks(v))
            return true;
        if (is(key, "3") && voicemail_enabled(v.account)) {
            own_mailbox(v);
            return true;
        }
        if (is(key, "4") && auto_attendant(v))
            return true;
        if (is(key, "5") && !string_is_empty(callback_list_entry(v.account, 0))) {
            starcode_enter_state(v, S("cblist"));
            return true;
        }
        if (is(key, "6") && !string_is_empty(get(users, v.account, users_credit))) {
            starcode_enter_state(v, S("rb"));
            return true;
        }
    }
    if (is(key, "0")) {
        if (n == 0)
            starcode_enter_state(v, S("cblist"));
        else
            connect_first_parked(v, parked[0]);
    } else if (is(key, "1")) {
        // i1 collects the digits, so it is emptied before number entry starts; otherwise an old
        // number would precede the new one.
        v.i1 = str();
        starcode_enter_state(v, S("cmd"));
    } else if (is(key, "2") && n == 1) {
        v.i1 = str();
        starcode_enter_state(v, S("cmt"));
    } else if (is(key, "3") && n > 1) {
        conference_all(v, parked);
    } else if (is(key, "4") && n == 2) {
        // The bridge is made first and the success prompt follows, without the result being looked
        // at.
        bridge_parked_calls(v.account, parked[0], parked[1]);
        starcode_enter_state(v, S("cmbs"));
    } else if (is(key, "4") && n > 2) {
        starcode_enter_state(v, S("cmbf"));
    }
    return true;
}

void number_key(starcode_leg& v, const str& key)
{
    // Any key cuts the prompt short, including the first digit of a number.
    starcode_stop_prompt(v);
    if (!is(key, "#")) {
        // A star means "back" only after something was entered. As the first key it is a digit, so
        // "*54" can be typed, but a second star drops the entry.
        if (is(key, "*") && !string_is_empty(v.i1)) {
            v.i1 = str();
            starcode_enter_state(v, S("cm"));
        } else {
            v.i1 = v.i1 + key;
        }
        return;
    }
    // "#" on an empty entry is ignored, so the caller can carry on typing.
    if (string_is_empty(v.i1))
        return;
    str number = canonical_number(v.domain, v.i1);
    if (is(v.state, "cmd")) {
        set(cobjs, v.call, cobjs_from, account_json(v.account, str()), false, false);
        // The view is released before dialling, because the number may turn the call into
        // something other than a star-code call.
        int call = v.call;
        v.call = 0;
        dial_in(v, call, number);
        return;
    }
    // The parked call goes to the number; the caller returns to the menu.
    std::vector<int> parked = parked_calls(v.account);
    // The parked party may have hung up or been picked up while the digits were typed. Then
    // nothing is transferred, but the caller still gets back to the menu.
    if (!parked.empty())
        dial_in(v, parked[0], number);
    int call = v.call;
    set(cobjs, call, cobjs_from, get(cobjs, call, cobjs_to), false, false);
    v.call = 0;
    // A fresh view is read from the table after "from" was changed, and the domain's menu code is
    // run on it as if the caller had dialled it. The old view has released the call by then, so
    // the two do not both own it.
    starcode_leg menu;
    starcode_leg_create(menu, call);
    process_star_code(menu, get(domains, menu.domain, domains_code_cm), true);
    starcode_leg_destroy(menu);
}

void callback_list_key(starcode_leg& v, const str& key)
{
    str list = callback_list(v.account);
    std::vector<str> numbers;
    for (const str& n : split_list(list, ' '))
        numbers.push_back(n);
    if (is(key, "0")) {
        // Without a number to call the key does nothing and the state stays.
        if (numbers.empty())
            return;
        int call = v.call;
        v.call = 0;
        // The number stays in the list after being called; the caller removes it with 3 or moves
        // it back with 2.
        dial_in(v, call, normalize_phone_number(v.domain, numbers[0]));
    } else if (is(key, "1")) {
        v.i1 = str();
        starcode_enter_state(v, S("cmd"));
    } else if (is(key, "2") || is(key, "3")) {
        // For "100 200 300", key 2 stores "200 300 100" and key 3 stores "200 300". A list of one
        // number is unchanged by 2 and emptied by 3.
        if (!numbers.empty()) {
            str first = numbers[0];
            numbers.erase(numbers.begin());
            if (is(key, "2"))
                numbers.push_back(first);
            set_account_setting(v.account, extensions_callback.name, join_items(numbers));
        }
        // The state is entered again even if the list was empty, so the prompt is played afresh
        // with the number that is now first.
        starcode_enter_state(v, S("cblist"));
    }
}

void outbound_campaign_key(starcode_leg& v, const str& key)
{
    if (!is(key, "1"))
        return;
    // In this state i1 holds the agent group and not typed digits. A value that is no such group
    // leaves the call waiting.
    int group = to_int(v.i1);
    if (!is_acd(group))
        return;
    // The pending offer is withdrawn before the call is started, so the agent is not offered it
    // again while being connected.
    acd_clear_outbound_offer(v.account);
    acd_leg record;
    acd_leg_create(record, v.call, 0);
    acd_start_outbound_call(record, group, v.account, 1);
    acd_leg_destroy(record);
    // Starting the call may or may not take it over, so ownership is decided from its type and not
    // assumed as in the other hand-overs.
    handed_on(v);
}

} // namespace

// For a state that is not listed the result is false and the list is left as it was, so the caller
// of this function can look elsewhere.
bool call_menu_prompt(const starcode_leg& v, str& list)
{
    const str& s = v.state;
    if (is(s, "cm")) {
        list = menu_prompt(v);
    } else if (is(s, "cmd") || is(s, "cmt")) {
        list = S("$a/aa_redirect_dest.wav");
    } else if (is(s, "cmbs")) {
        list = S("$a/aa_bridge_success.wav");
    } else if (is(s, "cmbf")) {
        list = S("$a/aa_bridge_failure.wav");
    } else if (is(s, "cblist")) {
        list = callback_prompt(v);
    } else if (is(s, "rb")) {
        // Here the credit goes through prompt_decimal, while the "credit" state below splits it
        // itself and adds the extension.
        list = S("$a/ex_your_credit.wav ") +
               prompt_decimal(get(users, v.account, users_credit), language(v));
    } else if (is(s, "credit")) {
        list = join_items({ S("$a/ex_your_credit.wav"),
                            spoken_credit(v, get(users, v.account, users_credit)),
                            S("$a/aa_for.wav"), S("$a/aa_extension.wav"),
                            spelled(v, account_name(v.account)) });
    } else if (is(s, "ob")) {
        list = S("$a/aa_start_callback_list.wav ") + spelled(v, S("1")) + S(" space50");
    } else {
        return false;
    }
    return true;
}

// True means that the state belongs to this menu, not that the key had an effect. States that only
// play something, such as "rb" or "cmbs", give false.
bool starcode_call_menu_key(starcode_leg& v, const str& key)
{
    // This is a reference into the view, and the handlers may change the state behind it. Each
    // branch therefore returns at once instead of comparing again.
    const str& s = v.state;
    if (is(s, "cm"))
        return menu_key(v, key);
    if (is(s, "cmd") || is(s, "cmt")) {
        number_key(v, key);
        return true;
    }
    if (is(s, "cblist")) {
        callback_list_key(v, key);
        return true;
    }
    if (is(s, "ob")) {
        outbound_campaign_key(v, key);
        return true;
    }
    return false;
}

str callback_list_entry(int account, int n)
{
    // Other kinds of account and negative positions give an empty string, the same answer as a
    // position past the end, so callers need a single test.
    if (!is_extension(account) || n < 0)
        return str();
    int i = 0;
    // The counter is compared before it is raised, so positions start at 0: in "100 200 300", 1
    // gives "200" and 3 gives nothing.
    for (const str& number : split_list(get_account_setting(account, extensions_callback.name), ' '))
        if (i++ == n)
            return number;
    return str();
}

void bridge_parked_calls(int account, int first, int second)
{
    // Both leg numbers are read before the first call changes hands, so that the join does not
    // depend on what that step does to its row.
    int l1 = to_int(get(cobjs, first, cobjs_leg));
    int l2 = to_int(get(cobjs, second, cobjs_leg));
    set_leg_extension(first, account, S("starcode"), 0);
    // The first call's party moves over to the second call and is joined with the party there; the
    // first call does not carry the conversation.
    join_leg_to_call(second, l1, l2);
}

// Returns the name of the state to go to: "trans" after the move, "unavail" if there is nobody to
// move. The room is not checked here, so it must already be known to be a conference.
str join_parked_call_to_conference(starcode_leg& v, int parked, int room)
{
    int l = to_int(get(cobjs, parked, cobjs_leg));
    if (l == 0) {
        // The level is asked first so that the text is not built when nobody wants it.
        if (starcode_log_wanted(v, 5)) {
            str line;
            str_format1(line, "Conference: cobj %d does not have any primary leg", format_arg_int(parked));
            starcode_log(v, 5, line);
        }
        return S("unavail");
    }
    update_call_times(parked, str());
    // Any other leg is ended with a busy answer before the move, so the one party that was parked
    // is all that enters the room.
    disconnect_other_legs(parked, l, 486, S("Busy Here"));
    str name = get(legs, l, legs_id);
    post_dialog_state_set(l, name, str(), false, false, false, str(), 200, S("Ok"), false, str());
    post_play_music(name, str(), str(), 0, 0);
    // The call must belong to the room before the conference leg is created on it, since adding
    // the call relies on that ownership.
    set_leg_extension(parked, room, S("conference"), 0);
    conference_leg c;
    conference_leg_create(c, parked, l);
    // The call is added in the name of the account that used the menu, not of the parked party.
    conference_add_call(c, v.account);
    conference_leg_destroy(c);
    return S("trans");
}
