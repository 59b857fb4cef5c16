// What happens on the legs the attendant rang: ringing, answer, failure,
// the called party's prompt, hang-up, hold, transfer and the call object's
// timers. Every call between two extensions passes through here, so these
// handlers decide when a plain call connects, how it ends and where an
// unanswered caller goes.
#include "features/attendant/attendant_calls.h"

#include "calls/call_records.h"
#include "calls/control/account_legs.h"
#include "calls/control/call_callbacks.h"
#include "calls/control/call_hooks.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_phases.h"
#include "calls/control/call_services.h"
#include "calls/control/call_wide.h"
#include "calls/control/dialling.h"
#include "calls/control/teardown.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/trunks/external_call.h"
#include "calls/trunks/trunk_failover.h"
#include "calls/presence/dialog_state.h"
#include "config/account_entry.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/phone_number.h"
#include "core/resultset.h"
#include "core/str_literal.h"
#include "features/acd/service_leg.h"
#include "features/attendant/attendant_leg.h"
#include "features/attendant/attendant_states.h"
#include "features/attendant/extension_checks.h"
#include "features/attendant/attendant_digits.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"





// Turns what happens to an attendant call into its next step, chosen by the state name held in the
// leg record. An answer either lets call control connect the sides or is kept for a key press. A
// failure first tries another trunk, then waits for phones still ringing, and only then settles
// the caller's fate. Timers arrive through one dispatcher that ignores those overtaken by an
// answer. The handlers share the record's state, target and call. Once a call is handed to an
// orbit or to dialling, the record's call is set to 0 and must not be used again.
static bool state_is(const attendant_leg& r, const char* name) { return equals_cstr(r.state, name); }

// The caller is still waiting for the destination to answer.
static bool state_is_ringing(const attendant_leg& r)
{
    // The screening states ask3 and ask4 are left out. A caller who hangs up there is therefore
    // not recorded as missed, and the blind transfer timer does not pull the call back.
    return state_is(r, ATTENDANT_STATE_NOISE) || state_is(r, ATTENDANT_STATE_FINDAPP) ||
           state_is(r, ATTENDANT_STATE_RINGING) || state_is(r, ATTENDANT_STATE_REDIRECTING);
}

static void log_line(const attendant_leg& r, int level, const str& line)
{
    if (attendant_log_wanted(r, level))
        attendant_log(r, level, line);
}

// The format must hold exactly one %s, which receives the state name. The level is checked first
// so that no text is built for a line nobody wants.
static void log_state_line(const attendant_leg& r, int level, const char* format)
{
    if (!attendant_log_wanted(r, level))
        return;
    str line;
    str_format1(line, format, format_arg_string(r.state));
    attendant_log(r, level, line);
}

// Row 0 stands for "no such leg". The answer, play-end and failure handlers test for it, because
// an event can arrive for a leg that is already gone.
static int leg_by_id(const str& id) { return string_is_empty(id) ? 0 : find_row(legs, legs_id.name, id); }

static bool is_orbit(int account)
{
    return account != 0 && equals_cstr(get(users, account, users_type), "orbits");
}

// The code is one of the blank-separated words of the list.
static bool list_has_code(const str& list, int code)
{
    // Whole words are compared, not parts of the text: code 486 is found in " 486 603" but not in
    // "4860 1486 48". The first empty word marks the end of the list.
    str wanted = str_from_int(code);
    for (int i = 0;; i++) {
        str word = service_leg_word(list, i);
        if (string_is_empty(word))
            return false;
        if (equals(word, wanted))
            return true;
    }
}

// The items that spell a caller's number key by key; other characters
// are not spoken.
static str spoken_digits(const str& digits)
{
    str out;
    for (int i = 0; i < string_length(digits); i++) {
        int c = string_char_at(digits, i);
        const char* item = nullptr;
        // A writable copy, because index 6, the "0", is overwritten with the key: '4' gives
        // "$a/bi_4.wav". It is rebuilt for each character, and item points into it only until the
        // append below.
        char digit[] = "$a/bi_0.wav";
        if (c >= '0' && c <= '9') {
            digit[6] = static_cast<char>(c);
            item = digit;
        } else if (c == '*') {
            item = "$a/bi_star.wav";
        } else if (c == '#') {
            item = "$a/bi_pound.wav";
        } else if (c == '+') {
            item = "$a/bi_plus.wav";
        } else if (c == '-') {
            item = "$a/bi_minus.wav";
        } else if (c == '.') {
            item = "$a/bi_dot.wav";
        }
        // Letters have no recording, so a caller named "anonymous" yields an empty list, while
        // "+49" yields the items for plus, 4 and 9.
        if (item == nullptr)
            continue;
        if (!string_is_empty(out))
            append_char(out, ' ');
        append_cstr(out, item);
    }
    return out;
}

static void add_item(str& list, const char* item)
{
    if (!string_is_empty(list))
        append_char(list, ' ');
    append_cstr(list, item);
}

static void add_items(str& list, const str& items)
{
    // Returning early keeps a stray blank out of the list when there is no name recording or no
    // digit to speak.
    if (string_is_empty(items))
        return;
    if (!string_is_empty(list))
        append_char(list, ' ');
    append(list, items);
}

// The mailbox escape number of an account ("-": none), else the domain's.
static str mailbox_escape(int domain, int account)
{
    str own = get_account_setting(account, S("mailbox_escape"));
    // This test has to come before the non-empty one, or "-" would be returned as if it were a
    // number. It also lets an account opt out of an escape number its domain defines.
    if (equals_cstr(own, "-"))
        return str();
    if (!string_is_empty(own))
        return own;
    return get(domains, domain, domains_mailbox_escape);
}

// --- ringing and answer --------------------------------------------------------------

void attendant_on_ringing(attendant_leg& r, const leg_response&)
{
    // Once a destination rings, the dialogue time-out no longer applies.
    cancel_call_callback_type(r.call, S(ATTENDANT_TIMER_TIMEOUT));
    // A call that already counts as connected, including one on hold, must not fall back to
    // alerting when a further phone starts to ring.
    if (!is_connected_state(get(cobjs, r.call, cobjs_state)))
        set_call_state(r.call, S(CALL_STATE_ALERTING));
    // Only the two states before ringback move on. Screening has to stay in ask3, since the answer
    // handler recognises it by that state.
    if (state_is(r, ATTENDANT_STATE_NOISE) || state_is(r, ATTENDANT_STATE_FINDAPP))
        attendant_set_state(r, S(ATTENDANT_STATE_RINGING));
}

// True lets call control join the two sides. False means the attendant has answered the phone
// itself and the caller goes on waiting. A key press that accepts the call comes back as an
// internal answer, which skips both prompts and connects.
bool attendant_on_answered(attendant_leg& r, const str& leg_id, bool internal)
{
    int leg = leg_by_id(leg_id);
    if (leg == 0)
        return true;
    // The confirmation menu needs all three: a trunk leg, an extension it rings for and a
    // non-empty cell_conn setting. A desk phone of the same extension connects at once.
    int extension = to_int(get(legs, leg, legs_ext));
    // A cell phone that must confirm by key hears the menu; the caller keeps
    // hearing ringback.
    if (!internal && to_int(get(legs, leg, legs_trunk)) != 0 && extension != 0 &&
        !string_is_empty(get_account_setting(extension, S("cell_conn")))) {
        // State and timers are left alone, so the other phones ring on and the no-answer handling
        // still applies if nobody presses a key.
        attendant_answer_other_leg(r, leg_id, attendant_called_party_prompt(r));
        return false;
    }
    // Screening: the called party hears who calls and decides by key.
    if (!internal && state_is(r, ATTENDANT_STATE_ASK3)) {
        for (int other : call_legs(r.call))
            if (other != leg && other != r.leg)
                hangup_leg(r.call, other, 1487, S("Request Terminated"));
        attendant_answer_other_leg(r, leg_id, attendant_called_party_prompt(r));
        // In ask4 the menu repeats, the no-answer, forward and mailbox timers do nothing, and a
        // hang-up by this phone leads back to ask3.
        attendant_set_state(r, S(ATTENDANT_STATE_ASK4));
        return false;
    }
    // Ends the timers armed for the ringing phase, so that none of them is left to fall due during
    // the conversation.
    cancel_call_callbacks(r.call, false);
    set(cobjs, r.call, cobjs_sc, S("200"), false, false);
    attendant_set_state(r, S(ATTENDANT_STATE_CONNECTED));
    return true;
}

// The opening depends on the state: the caller's recorded name while screening, the spoken number
// while ringing, nothing in other states such as connected. The options follow, each conditional
// one offered only if it can work for this target and caller. Two states return a single
// announcement without the menu.
str attendant_called_party_prompt(attendant_leg& r)
{
    str list;
    if (state_is(r, ATTENDANT_STATE_ASK3) || state_is(r, ATTENDANT_STATE_ASK4)) {
        add_item(list, ATTENDANT_PROMPT_INCOMING_ANONYMOUS);
        add_items(list, r.name_recording);
        add_item(list, ATTENDANT_PROMPT_TRYING_TO_REACH);
    } else if (state_is(r, ATTENDANT_STATE_RINGING)) {
        add_items(list, spoken_digits(name_addr_user_part(get(cobjs, r.call, cobjs_from))));
        add_item(list, ATTENDANT_PROMPT_TRYING_TO_REACH);
    } else if (state_is(r, ATTENDANT_STATE_RING_REDIRECT)) {
        return S(ATTENDANT_PROMPT_REDIRECT_DEST);
    } else if (state_is(r, ATTENDANT_STATE_CALLBACK_ADDED)) {
        return S(ATTENDANT_PROMPT_CALLBACK_ADDED);
    }
    add_item(list, ATTENDANT_PROMPT_CONNECT_CALL);
    add_item(list, ATTENDANT_PROMPT_REJECT_CALL);
    if (voicemail_enabled(r.target))
        add_item(list, ATTENDANT_PROMPT_VOICEMAIL_CALL);
    add_item(list, ATTENDANT_PROMPT_REDIRECT_CALL);
    add_item(list, ATTENDANT_PROMPT_PARK_CALL);
    // The callback option needs a caller number that can be dialled, so an anonymous caller's menu
    // goes without it.
    if (!destination_is_invalid(r.domain, name_addr_user_part(get(cobjs, r.call, cobjs_from))))
        add_item(list, ATTENDANT_PROMPT_ADD_CALLBACK);
    if (!string_is_empty(mailbox_escape(r.domain, r.target)))
        add_item(list, ATTENDANT_PROMPT_SEND_OPERATOR);
    add_item(list, "space50");
    return list;
}

// Serves both the first answer and each repeat. When the list has played out, its end is reported
// and reaches attendant_on_other_leg_play_end, which decides whether to send it again.
void attendant_answer_other_leg(attendant_leg&, const str& leg_id, const str& list)
{
    post_dialog_state_set(leg_by_id(leg_id), leg_id, list, false, true, false, str(), 200, S("Ok"),
                          false, str());
}

void attendant_on_other_leg_play_end(attendant_leg& r, const str& leg_id)
{
    // The called party's menu repeats until a key or the end of the call.
    if (leg_by_id(leg_id) == 0)
        return;
    // A cell phone asked to confirm leaves the state at ringing, so its menu plays once and is not
    // repeated here.
    if (state_is(r, ATTENDANT_STATE_ASK4) || state_is(r, ATTENDANT_STATE_CALLBACK_ADDED))
        attendant_answer_other_leg(r, leg_id, attendant_called_party_prompt(r));
}

// --- failure -------------------------------------------------------------------------

// A failed attempt's outcome: the redirect of a 3xx, busy for 486,
// unavailable for the rest.
static void decide_failure(attendant_leg& r, int failed, int code, const str& contact,
                           bool park_allowed)
{
    int extension = to_int(get(legs, failed, legs_ext));
    // The Contact counts only for codes 300 to 399. A 486 that carries one is still treated as
    // busy.
    str user = code >= 300 && code <= 399 ? name_addr_user_part(contact) : str();
    // A Contact without a user part names nothing to dial.
    if (!string_is_empty(user)) {
        // The result is 0 when the user part names no account. The order of the branches matters:
        // the phone's own number and the voicemail code are checked before the general redirect,
        // which would otherwise dial them. Without voicemail both fall through to it.
        int account = find_account(r.domain, user);
        str govm = get(domains, r.domain, domains_code_govm);
        if (account != 0 && account == extension && voicemail_enabled(extension)) {
            // A phone that redirects to itself sends the caller to its mailbox.
            attendant_send_to_mailbox(r, S("user-busy"), 0);
        } else if (!string_is_empty(govm) && equals(govm, user) && voicemail_enabled(extension)) {
            attendant_send_to_mailbox(r, S("user-busy"), 0);
        } else if (park_allowed && is_orbit(account)) {
            // An orbit holds one call: if a call object already carries this account, the caller
            // is treated as having reached an unavailable destination.
            if (find_row(cobjs, cobjs_iu.name, str_from_int(account)) != 0) {
                attendant_destination_unavailable(r);
            } else {
                call_service_hooks.park_call_in_orbit(r.domain, to_int(get(legs, r.leg, legs_ext)),
                                                      r.call, r.leg, 0, account, 0);
                calculate_dialog_state(account);
                // The call now belongs to the orbit, so the record lets go of it.
                r.call = 0;
            }
        } else if (to_int(get(legs, failed, legs_trunk)) == 0 || account != 0) {
            // A phone of the domain may redirect anywhere. A trunk leg may do so only to an
            // account of the domain: 102 is followed, an outside number is not.
            attendant_redirect(r, user, S("user-busy"));
        } else {
            // An outside party's Contact is no number to dial with the
            // extension's rights.
            attendant_destination_unavailable(r);
        }
        return;
    }
    if (code == 486)
        attendant_destination_busy(r);
    else
        attendant_destination_unavailable(r);
}

// Tries the next trunk for a failed trunk leg; true when a new leg rings.
static bool try_trunk_failover(attendant_leg& r, int failed, int code)
{
    // A leg without a trunk is a local phone, for which there is nothing to fail over to.
    int trunk = to_int(get(legs, failed, legs_trunk));
    if (trunk == 0)
        return false;
    str number = get(legs, failed, legs_number);
    if (!trunk_failure_mail(trunk, code, number))
        return false;
    int new_leg = 0;
    bool cell = !string_is_empty(get(legs, failed, legs_cell_leg));
    // The new attempt repeats the failed leg's number and takes over its priority, its cell phone
    // flag and its trunk entry.
    int result = make_external_call(new_leg, r.call, r.leg, r.target, number,
                                    to_int(get(legs, failed, legs_prio)), cell,
                                    trunk_leg_entry(failed));
    // Returning false sends the caller through the normal failure handling, as if no failover had
    // been tried.
    if (result != 0 || new_leg == 0)
        return false;
    set(legs, new_leg, legs_ext, str_from_int(r.target), false, false);
    if (call_hooks.stats_record_extension_calls != nullptr)
        call_hooks.stats_record_extension_calls(r.target);
    calculate_dialog_state(r.target);
    return true;
}

void attendant_on_failed(attendant_leg& r, int code, const str& leg_id, const str& contact)
{
    int failed = leg_by_id(leg_id);
    if (failed == 0)
        return;
    set(cobjs, r.call, cobjs_sc, str_from_int(code), false, false);
    // Failover comes before the count of ringing phones. When it succeeds the attempt simply
    // continues, with its timers still running.
    if (try_trunk_failover(r, failed, code))
        return;
    // Legs already ended wait only for their hang-up message: they ring
    // no more, so they do not keep the attempt going.
    bool others_ring = false;
    for (int other : call_legs(r.call))
        if (other != failed && other != r.leg &&
            !equals_cstr(get(legs, other, legs_state), LEG_STATE_TERMINATED))
            others_ring = true;
    // This was the last phone, so its outcome becomes the outcome of the call.
    if (!others_ring) {
        cancel_call_callbacks(r.call, false);
        decide_failure(r, failed, code, contact, true);
        return;
    }
    // With three phones ringing and one answering 603, a domain list of "486 603" ends the whole
    // attempt, while "486" lets the other two ring on with their timers intact.
    if (!list_has_code(get(domains, r.domain, domains_urc), code))
        return;
    cancel_call_callbacks(r.call, false);
    for (int other : call_legs(r.call))
        if (other != failed && other != r.leg && !equals_cstr(get(legs, other, legs_inbound), "true"))
            hangup_leg(r.call, other, 1487, S("Request Terminated"));
    // Parking is not allowed on this path, so a redirect to an orbit is handled like a redirect to
    // any other number.
    decide_failure(r, failed, code, contact, false);
}

// --- hang-up, hold, transfer ---------------------------------------------------------

void attendant_on_hangup(attendant_leg& r, int leg, int main_leg)
{
    bool caller = leg == main_leg;
    int other = find_other_leg(r.call, leg);
    // The caller's hang-up ends the call in every state, a called party's only once connected.
    // Otherwise one phone of several has dropped out and the rest ring on.
    if (caller || state_is(r, ATTENDANT_STATE_CONNECTED)) {
        cancel_call_callbacks(r.call, false);
        attendant_delete_name_recording(r);
        // A caller who leaves during the busy prompt is not counted here, because the busy
        // handling has its own missed-call marking.
        if (state_is_ringing(r) || state_is(r, ATTENDANT_STATE_NO_ANSWER)) {
            // The caller gave up before an answer.
            set(cobjs, r.call, cobjs_sc, S("487"), false, false);
            attendant_mark_missed(r);
        }
        int caller_extension = to_int(get(legs, main_leg, legs_ext));
        bool teams = caller_extension != 0 && is_extension(caller_extension) &&
                     equals_cstr(get_account_setting(caller_extension, S("euse")), "teams");
        if (!teams && !string_is_empty(get(legs, leg, legs_cell_leg))) {
            // A cell phone that ends also ends what it parked.
            str owner = get(legs, leg, legs_ext);
            if (!string_is_empty(owner))
                for (int orbit_call : find_rows(cobjs, cobjs_ia.name, owner))
                    if (orbit_call != r.call && is_call_type(get(cobjs, orbit_call, cobjs_type), CALL_TYPE_ORBIT))
                        hangup_call(orbit_call, 486, S("Busy Here"), false);
        } else if (!teams && other != 0 && equals_cstr(get(legs, other, legs_cell_leg), "confirmed") &&
                   state_is(r, ATTENDANT_STATE_CONNECTED)) {
            // The confirmed cell phone stays up with the in-call star codes.
            attendant_move_leg_to_star_code(r, other);
        }
        // The steps above may already have ended the call, so its existence is checked before
        // hanging it up.
        if (call_exists(r.call))
            hangup_call(r.call, 486, S("Busy Here"), false);
        calculate_dialog_state(r.target);
        return;
    }
    // The called party hung up while hearing who calls: another phone may
    // still answer.
    if (state_is(r, ATTENDANT_STATE_ASK4))
        string_assign_cstr(r.state, ATTENDANT_STATE_ASK3);
}

// A call that is still ringing, in a menu or being screened refuses hold.
bool attendant_on_hold(attendant_leg& r) { return state_is(r, ATTENDANT_STATE_CONNECTED); }

void attendant_on_refer(attendant_leg& r, int transferor)
{
    // An empty, zero or negative value turns the return off. With 30, the blind timer is armed for
    // 30 seconds and the transferring extension is remembered by name.
    int seconds = to_int(get(domains, r.domain, domains_trback));
    if (seconds <= 0)
        return;
    r.transferred_by = account_name(transferor);
    attendant_arm_timer(r, seconds, S(ATTENDANT_TIMER_BLIND));
}

void attendant_return_to_transferor(attendant_leg& r)
{
    int transferor = string_is_empty(r.transferred_by) ? 0 : find_account(r.domain, r.transferred_by);
    // If the name is empty or no longer belongs to an extension, nothing changes and the call goes
    // on ringing where it is.
    if (!is_extension(transferor))
        return;
    set_leg_extension(r.call, 0, S("attendant"), 0);
    // A copy is passed on, so that changes made to the record while welcoming the caller cannot
    // alter the name in use.
    str name = r.transferred_by;
    attendant_welcome(r, name, false);
}

void attendant_hangup_busy(attendant_leg& r) { hangup_call(r.call, 486, S("Busy Here"), false); }

// --- time-outs -----------------------------------------------------------------------

// The target's no-answer forward when it applies to this caller now.
static bool no_answer_forward(attendant_leg& r, str& number)
{
    // The number is filled in even when the result is false, so callers may use it only after
    // true. A forward to the caller is refused: when 100 calls 101 and 101 forwards to 100, the
    // call would come back to its origin.
    number = normalize_phone_number(r.domain, get_account_setting(r.target, S("cfn")));
    if (string_is_empty(number) || attendant_number_is_caller(r, number))
        return false;
    return forward_condition_met(r.domain, r.target,
                                         get_account_setting(r.target, S("cfn_times")), r.leg,
                                         get_account_setting(r.target, S("cfn_numbers")));
}

static void end_other_legs(attendant_leg& r) { disconnect_other_legs(r.call, r.leg, 486, S("Busy Here")); }

// Camp-on first: the caller may wait for the callback.
static bool offer_camp_on(attendant_leg& r)
{
    if (!camp_on_allowed(r.call, r.leg, r.domain, r.target))
        return false;
    // This is the call object's state, not the attendant's: nobody has answered, but the caller is
    // now in a dialogue. The attendant's own state becomes ask_cb2.
    set_call_state(r.call, S(CALL_STATE_CONNECTED));
    attendant_set_state(r, S(ATTENDANT_STATE_ASK_CB2));
    return true;
}

static void ring_cell_phones(attendant_leg& r)
{
    for (int cell : find_rows(cells, cells_user.name, str_from_int(r.target))) {
        // Only an explicit "false" excludes a cell phone; an empty setting lets it ring.
        if (equals_cstr(get(cells, cell, cells_out), "false"))
            continue;
        str number = get(cells, cell, cells_number);
        if (!string_is_empty(number))
            attendant_dial_cell_phone(r, number);
    }
}

static void send_to_operator(attendant_leg& r)
{
    end_other_legs(r);
    // Only the first word counts: " 102  103" dials 102. Without an attendant row the number stays
    // empty.
    str operator_number = r.attendant_row != 0
                              ? service_leg_word(get(attendants, r.attendant_row, attendants_operator), 0)
                              : str();
    str number = normalize_phone_number(r.domain, operator_number);
    attendant_stop_fax_detection(r);
    attendant_stop_prompt(r);
    dial_number(r.account, account_dial_plan(r.account), r.call, number);
    // Dialling has taken over the call, which is why the prompt and fax detection had to be
    // stopped while the record still held it.
    r.call = 0;
}

void attendant_on_timeout(attendant_leg& r, const str& type, const str& argument)
{
    bool connected = state_is(r, ATTENDANT_STATE_CONNECTED);
    // Someone has picked up or is listening to the screening menu. The forward, no-answer and
    // mailbox timers must not cut that person off.
    bool deciding = connected || state_is(r, ATTENDANT_STATE_ASK4);
    str number;
    if (equals_cstr(type, ATTENDANT_TIMER_PRESS)) {
        // The timer's argument is fed in as if the caller had pressed it: "#" completes a number
        // typed so far, such as 101.
        attendant_on_dtmf(r, argument);
    } else if (equals_cstr(type, ATTENDANT_TIMER_TIMEOUT) || equals_cstr(type, ATTENDANT_TIMER_LOOPOUT)) {
        if (connected) {
            log_line(r, 8, S("Attendant: Received timeout when connected"));
        } else {
            log_state_line(r, 8, "Attendant: Timeout in state %s");
            attendant_hangup_busy(r);
        }
    } else if (equals_cstr(type, ATTENDANT_TIMER_BLIND)) {
        if (state_is_ringing(r)) {
            log_line(r, 5, S("Transfer call back to the origin"));
            attendant_return_to_transferor(r);
        }
    } else if (equals_cstr(type, ATTENDANT_TIMER_CELL)) {
        if (!connected)
            ring_cell_phones(r);
    } else if (equals_cstr(type, ATTENDANT_TIMER_EXTENSION)) {
        // The phones stop only if the forward really applies; otherwise they ring on. The
        // no-answer timer below ends them in either case.
        if (!deciding && no_answer_forward(r, number)) {
            end_other_legs(r);
            attendant_redirect(r, number, S("no-answer"));
        }
    } else if (equals_cstr(type, ATTENDANT_TIMER_NOANSWER)) {
        if (!deciding) {
            end_other_legs(r);
            // Camp-on comes before forwarding: if it is offered, the caller stays to decide and
            // the configured forward is not followed. With neither, the call fails with 408.
            if (offer_camp_on(r))
                return;
            if (no_answer_forward(r, number))
                attendant_redirect(r, number, S("no-answer"));
            else
                attendant_fail_call(r, S(ATTENDANT_STATE_NO_ANSWER), 408, S("Request Timeout"));
        }
    } else if (equals_cstr(type, ATTENDANT_TIMER_MAILBOX)) {
        if (!deciding) {
            end_other_legs(r);
            if (offer_camp_on(r))
                return;
            if (voicemail_enabled(r.target))
                attendant_send_to_mailbox(r, S("no-answer"), 0);
        }
    } else if (equals_cstr(type, ATTENDANT_TIMER_OPERATOR)) {
        if (!connected)
            send_to_operator(r);
    } else if (equals_cstr(type, ATTENDANT_TIMER_WAIT)) {
        if (!connected) {
            // The wait before answering is over: the welcome dialogue begins and the call's talk
            // time starts to count.
            attendant_set_state(r, S(ATTENDANT_STATE_WELCOME));
            update_call_times(r.call, S("dt"));
        }
    } else if (equals_cstr(type, "on_dtmf_timeout")) {
        attendant_clear_collected_dtmf(r, r.account);
    } else if (equals_cstr(type, "max_call_duration")) {
        // Unlike the dialogue time-out, this limit ends the call in any state, connected included.
        log_line(r, 5, S("Hangup: Due to max duration"));
        attendant_hangup_busy(r);
    }
}
