// The attendant's call entry: the dial handler of "attendant" calls, with
// the caller checks it runs first (SPAM and black list, permission, the
// domain's cell phones, night service) and the start of the welcome.
#include "features/attendant/attendant_calls.h"

#include <climits>
#include <cstdint>
#include "calls/call_records.h"
#include "calls/control/call_callbacks.h"
#include "calls/control/call_clock.h"
#include "calls/control/call_hooks.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_phases.h"
#include "calls/control/call_services.h"
#include "calls/control/call_wide.h"
#include "calls/control/dialling.h"
#include "calls/control/incoming_routing.h"
#include "calls/control/teardown.h"
#include "calls/control/trunk_numbers.h"
#include "calls/messaging/audio_commands.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/presence/dialog_state.h"
#include "calls/trunks/web_language.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/phone_number.h"
#include "core/str_literal.h"
#include "features/attendant/attendant_leg.h"
#include "features/attendant/attendant_states.h"
#include "features/attendant/extension_checks.h"
#include "features/schedules/service_flags.h"
#include "features/attendant/greetings.h"
#include "features/feature_seams.h"
#include "features/schedules/scheduled_calls.h"
#include "store/schema_tables.h"
#include "store/table.h"



namespace {


// Row 0 means the call has no attendant row. It reads as an empty setting, so callers treat a
// missing attendant and an unset column alike.
str setting(const attendant_leg& r, const table_column& column)
{
    return r.attendant_row != 0 ? get(attendants, r.attendant_row, column) : str();
}

// Asks for the level first, so a line nobody wants costs no formatting.
void log1(const attendant_leg& r, int level, const char* format, const str& a)
{
    if (!attendant_log_wanted(r, level))
        return;
    str line;
    str_format1(line, format, format_arg_string(a));
    attendant_log(r, level, line);
}

void log2(const attendant_leg& r, int level, const char* format, const str& a, const str& b)
{
    if (!attendant_log_wanted(r, level))
        return;
    str line;
    str_format2(line, format, format_arg_string(a), format_arg_string(b));
    attendant_log(r, level, line);
}

// The user part of the call's "from", in the domain's canonical form.
str caller_number(const attendant_leg& r)
{
    str user = name_addr_user_part(get(cobjs, r.call, cobjs_from));
    // An empty user part is returned as it is, so callers can test for a call without a number.
    return string_is_empty(user) ? user : canonical_number(r.domain, user);
}

// Gives 0 when the leg carries no extension, which the checks below take to mean an outside
// caller.
int caller_extension(const attendant_leg& r) { return to_int(get(legs, r.leg, legs_ext)); }

// Hands the call to the number as the attendant's account dials it; the
// new owner builds its own record, so this one writes nothing.
void hand_on(attendant_leg& r, const str& number)
{
    // The id is saved because r.call is cleared before dialling. With r.call at 0 the record no
    // longer owns the call, so callers must return straight after this.
    int call = r.call;
    r.call = 0;
    dial_number(r.account, account_dial_plan(r.account), call, number);
}

// Step 4: true when the caller was dropped or sent elsewhere.
bool spam_checked(attendant_leg& r, int destination)
{
    if (!check_caller_lists(r.call, r.account, r.domain))
        return false;
    str target;
    // An "attendants" account can send suspects elsewhere. For other accounts, or when the setting
    // is empty, target stays empty and the call is dropped below.
    if (r.account != 0 && equals_cstr(get(users, r.account, users_type), "attendants")) {
        str dest = setting(r, attendants_anonymous_dest);
        if (!string_is_empty(dest))
            target = normalize_phone_number(r.domain, dest);
    }
    if (string_is_empty(target)) {
        str number = caller_number(r);
        log1(r, 5, "Attendant: Caller %s is on black list, dropping the call", number);
        // A call to an extension is reported for that extension, a call to the attendant itself
        // (destination 0) for the whole domain.
        if (destination != 0)
            email_blacklisted_call(destination, r.call, number);
        else
            email_domain_blacklisted_call(r.call, number, r.domain);
        set_call_state(r.call, S(CALL_STATE_IDLE));
        hangup_call(r.call, 486, S("Number Blacklisted"), false);
        return true;
    }
    log1(r, 7, "Attendant: Call being redirected to %s because of suspected SPAM detection",
         target);
    hand_on(r, target);
    return true;
}

// Step 8: the caller rings the extension, is forwarded on busy, or is
// refused.
void dial_extension(attendant_leg& r, int destination, int caller)
{
    // An outside caller (0) connects without the "pcall" check; an extension needs the
    // destination's permission.
    if (caller == 0 ||
        has_call_permission(destination, caller, S("pcall"), true)) {
        r.target = destination;
        attendant_connect_destination(r);
        return;
    }
    // The busy forward must not loop. If 100 calls 200 without permission, a "cfb" of 200 leads
    // back to the destination and one of 100 back to the caller, so both end in the 403 below. A
    // "cfb" of 300 is taken if its times and numbers rules agree.
    str number = normalize_phone_number(r.domain, get_account_setting(destination, S("cfb")));
    if (!string_is_empty(number) && find_account(r.domain, number) != destination &&
        !attendant_number_is_caller(r, number) &&
        forward_condition_met(
            r.domain, destination, get_account_setting(destination, S("cfb_times")), r.leg,
            get_account_setting(destination, S("cfb_numbers")))) {
        // The target stays the dialled extension, not the forward number, as the redirect is made
        // on its behalf.
        r.target = destination;
        attendant_redirect(r, number, S("user-busy"));
        return;
    }
    set_call_state(r.call, S(CALL_STATE_IDLE));
    hangup_call(r.call, 403, S("Forbidden"), false);
}

// Music gain in 1/65536 for a volume in percent, kept within an int.
int music_gain(int64_t numerator, int64_t denominator)
{
    // Divides in 64 bits and truncates: 80 percent is 5242880 / 100 = 52428. A volume of 3276800
    // would give 2147483648, one above INT_MAX, and is clamped. The denominator must not be 0.
    int64_t gain = numerator / denominator;
    if (gain > INT_MAX)
        return INT_MAX;
    if (gain < INT_MIN)
        return INT_MIN;
    return static_cast<int>(gain);
}

// The star-code service takes the call with the domain's cell-phone code.
void run_cell_menu(int call, int extension, const str& code)
{
    // Turns the call into a star-code call of the extension before the service creates its view of
    // it.
    set_leg_extension(call, extension, S("starcode"), 0);
    const call_service* service = call_service_at(CALL_TYPE_STARCODE);
    if (service == nullptr || routing_hooks.process_star_code == nullptr) {
        hangup_call(call, 404, S("Not Found"), false);
        return;
    }
    // The view lives just for this one request; it is given back through destroy when the service
    // has one.
    call_view* view = service->create(call, 0);
    routing_hooks.process_star_code(view, code, true);
    if (service->destroy != nullptr)
        service->destroy(view);
}

} // namespace

// Destination 0 means the attendant itself, other values an extension to ring. Old legs and timers
// are cleared first; then each check may take the call over, and a true result must end this
// function because r.call may already be 0.
void attendant_on_dial(attendant_leg& r, int destination, bool check_cell, int alias)
{
    update_call_times(r.call, str());
    disconnect_other_legs(r.call, r.leg, 486, S("Busy Here"));
    // Drops timers left from an earlier phase, such as a pending "noanswer". It has to come before
    // the dialogue time-out is armed, or that would be cancelled too.
    cancel_call_callbacks(r.call, false);
    set_call_state(r.call, S(CALL_STATE_IDLE));

    int caller = caller_extension(r);
    if (caller == 0 && spam_checked(r, destination))
        return;

    // The record may hold values from an earlier pass of the same call, so names, digits, target
    // and loop count start afresh here.
    r.target_name = destination != 0 ? account_name(destination) : str();
    r.dialled_alias = alias;
    str_clear(r.redirect_number);
    str_clear(r.name_recording);
    str_clear(r.name_matches);
    str_clear(r.digits);
    str_clear(r.transferred_by);
    r.target = 0;
    r.loop_count = 0;

    if (check_cell && attendant_cell_phone_caller(r))
        return;
    // Runs after the cell-phone check, so a first language set on the attendant replaces the web
    // language that check may have put on the call.
    attendant_set_first_language(r);

    if (destination != 0) {
        dial_extension(r, destination, caller);
        return;
    }
    // Comes before fax detection and the time-out, which belong to a call that stays here; a
    // redirected one has r.call at 0.
    if (attendant_night_redirect(r))
        return;
    attendant_enable_fax_detection(r);
    attendant_arm_timeout(r);

    // With "start", in any case, the caller goes straight to the name search: no music, welcome or
    // announcement, though the time-out is already running.
    if (r.attendant_row != 0 &&
        equals_nocase_cstr(get(attendants, r.attendant_row, attendants_name_trigger), "start")) {
        str_clear(r.digits);
        attendant_set_state(r, S(ATTENDANT_STATE_SEARCH_NAME));
        return;
    }

    // Worked out before the call is set to connected, which would make the first condition false.
    // A trunk caller with an answer wait of "3" starts in the wait state; an extension caller has
    // no trunk and gets the welcome at once.
    bool wait = !equals_cstr(get(cobjs, r.call, cobjs_state), CALL_STATE_CONNECTED) &&
                !string_is_empty(get(legs, r.leg, legs_trunk)) &&
                !string_is_empty(setting(r, attendants_answer_wait));
    set_call_state(r.call, S(CALL_STATE_CONNECTED));
    r.state = S(wait ? ATTENDANT_STATE_WAIT : ATTENDANT_STATE_WELCOME);
    update_call_times(r.call, S("dt"));

    str source, seek;
    // 100 percent, a gain of 65536, holds unless the music source sets another volume. An empty
    // source is still posted and stops the music before the prompt.
    int volume = 100;
    attendant_music_source(r, source, seek, volume);
    post_play_music(r.leg_call_id, source, seek, music_gain(int64_t{ volume } * 65536, 100), 4);

    // The prompt is chosen from the record, so r.state must be set by now.
    attendant_play_prompt(r, attendant_state_prompt(r));

    if (r.attendant_row != 0) {
        str announce = get(attendants, r.attendant_row, attendants_announce);
        if (!string_is_empty(announce))
            announce_caller(r.call, announce);
    }
}

// True means the call was taken, by the callback or the star-code dialogue, and the caller must
// stop. False means it goes on as an outside call, though the target and the language may already
// have been changed.
bool attendant_cell_phone_caller(attendant_leg& r)
{
    if (!string_is_empty(get(legs, r.leg, legs_ext)))
        return false;
    str number = caller_number(r);
    if (string_is_empty(number))
        return false;
    int extension = find_account_seven_digits(r.domain, number);
    if (extension == 0)
        return false;
    // Stays set even when a later check returns false, so the welcome can start with the phone's
    // owner as target.
    r.target = extension;
    str address = account_address(extension);
    // Without a PIN the owner could not be verified, so neither callback nor star-code dialogue is
    // offered.
    if (string_is_empty(get_account_setting(extension, S("mb_pin")))) {
        log1(r, 5, "Received call from user %s from cell phone without PIN code", address);
        return false;
    }
    // A language already on the call is kept.
    if (string_is_empty(get(cobjs, r.call, cobjs_lang)))
        set(cobjs, r.call, cobjs_lang, account_web_language(extension), false,
            false);

    // Tested before the VPA switches, so the callback works with VPA off. It is due in 10000 ms;
    // meanwhile the call is not answered but hears a looping prompt under a 180 or a session
    // progress code.
    if (equals_cstr(get_account_setting(extension, S("cell_callback")), "true")) {
        // The owner's own cell phone is called back, whoever the caller is.
        schedule_call(call_time_now() + 10000, extension,
                                            S("cell_callback"), number, str());
        set_call_state(r.call, S(CALL_STATE_ALERTING));
        int code = ringing_response_code(r.leg);
        post_dialog_state_set(r.leg, r.leg_call_id,
                              S("$a/ex_hangup.wav space10 $a/mb_callback_number.wav"), true, false,
                              false, str(), code, S(code == 180 ? "Ringing" : "Session Progress"),
                              false, str());
        return true;
    }
    // Either switch turns VPA off, the extension's with "true" or the attendant's with "false".
    // Unset values leave it on.
    if (equals_cstr(get_account_setting(extension, S("no_vpa")), "true") ||
        equals_cstr(setting(r, attendants_att_vpa), "false")) {
        log2(r, 7, "Received call from cell phone %s, but VPA is turned off for extension %s",
             number, address);
        return false;
    }
    // A caller ID proves nothing: only the star-code dialogue, which asks
    // for the PIN, may make the caller the extension. Without it the
    // caller stays an outside caller and hears the normal welcome.
    str code = get(domains, r.domain, domains_code_cm);
    // Checked before the leg is marked, so a caller turned away here keeps an empty extension.
    if (string_is_empty(code)) {
        log2(r, 7,
             "Received call from cell phone %s of extension %s, but without a cell-phone code it "
             "stays an outside call",
             number, address);
        return false;
    }

    set(legs, r.leg, legs_ext, str_from_int(extension), false, false);
    if (call_hooks.stats_record_extension_calls != nullptr)
        call_hooks.stats_record_extension_calls(extension);
    set(legs, r.leg, legs_cell_leg, S("confirmed"), false, false);
    // Armed here because returning true makes attendant_on_dial skip its own arming. It needs
    // r.call, which is cleared below.
    attendant_arm_timeout(r);
    set_call_state(r.call, S(CALL_STATE_CONNECTED));
    log2(r, 7, "Received call from cell phone %s, extension %s", number, address);

    // Keeps the id for the steps after the dialogue starts. Clearing r.call at the end stops this
    // record from writing over what the star-code service stored.
    int call = r.call;
    run_cell_menu(call, extension, code);
    set(cobjs, call, cobjs_i3, str_from_int(r.account), false, false);
    r.call = 0;
    return true;
}

// Walks the pairs in order and the first one that applies takes the call; true means it has been
// handed on and r.call is 0.
bool attendant_night_redirect(attendant_leg& r)
{
    if (r.attendant_row == 0)
        return false;
    // Empty elements keep their place: flags "x  #t" with numbers "300 200 100" pair "#t" with
    // 100. The longer list's surplus is ignored.
    std::vector<str> flags = split(get(attendants, r.attendant_row, attendants_flag), ' ');
    std::vector<str> numbers = split(get(attendants, r.attendant_row, attendants_night), ' ');
    for (size_t i = 0; i < flags.size() && i < numbers.size(); i++) {
        str flag = to_lower(flags[i]);
        str number = normalize_phone_number(r.domain, numbers[i]);
        if (string_is_empty(flag) || string_is_empty(number))
            continue;
        // "#t" has no condition, so pairs after it are reached just when its number is empty.
        if (equals_cstr(flag, "#t")) {
            log1(r, 7, "Attendant: Redirect all calls to %s", number);
        } else if (equals_cstr(flag, "#a")) {
            // The address book holds numbers: the caller's is the user
            // part of its address.
            str caller = to_lower(caller_number(r));
            if (find_address_book_entry(r.domain, 0, caller) == 0)
                continue;
            log1(r, 7, "Attendant: Redirect call because it is in the address book to %s", number);
        } else {
            int account = find_account(r.domain, flag);
            // A name that is no service flag, such as an extension's, is logged and skipped, so a
            // later pair can still match.
            if (!equals_cstr(get(users, account, users_type), "srvflags")) {
                log1(r, 3, "Attendant: Account %s is not a Service Flag", flag);
                continue;
            }
            if (!equals_cstr(service_flag_state(account), "true"))
                continue;
            log1(r, 7, "Attendant: Goto night service %s", number);
        }
        hand_on(r, normalize_phone_number(r.domain, number));
        return true;
    }
    return false;
}

void attendant_set_first_language(attendant_leg& r)
{
    str language = setting(r, attendants_first_lang);
    if (string_is_empty(language))
        return;
    log1(r, 7, "Attendant: Set language to first language %s", language);
    set(cobjs, r.call, cobjs_lang, language, false, false);
}

// One input containing "f" in either case, such as "9f", is enough; the command is then posted
// once.
void attendant_enable_fax_detection(attendant_leg& r)
{
    if (r.attendant_row == 0)
        return;
    static const table_column* const inputs[] = {
        &attendants_input_0, &attendants_input_1, &attendants_input_2, &attendants_input_3,
        &attendants_input_4, &attendants_input_5, &attendants_input_6, &attendants_input_7,
        &attendants_input_8, &attendants_input_9,
    };
    for (const table_column* column : inputs)
        if (find_char(to_lower(get(attendants, r.attendant_row, *column)), 'f') >= 0) {
            post_fax_detection(r.leg_call_id, true);
            return;
        }
}

void attendant_arm_timeout(attendant_leg& r)
{
    if (r.attendant_row == 0)
        return;
    // Empty or non-numeric text gives 0, which arms nothing and leaves a pending time-out alone.
    int seconds = to_int(setting(r, attendants_hangup));
    // A negative or wrapped value would fire at once and end the dialogue.
    if (seconds <= 0)
        return;
    // Above 2147483 seconds the product would overflow, so 3000000 becomes INT_MAX ms, nearly 25
    // days.
    int delay_ms = seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000;
    // Replaces a "timeout" still pending on this call, so arming again restarts the period.
    schedule_call_callback(r.call, delay_ms, S("timeout"), str(), false);
}
