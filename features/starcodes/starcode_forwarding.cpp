// The dialogues that change where calls go: call forwarding by keyed
// number, the redirection of attendants, hunt groups and agent groups, and
// hot desking.
//   "cfae"/"cfbe"/"cfne"/"cfaa" (question) --played or a digit--> "...1"
//   "...1" (noise while keying) --"#"--> stored, "cfae2"/"cfbe2"/"cfne2"
//       (or "not_allowed" when no group took the redirection)
//   question or "...1" --"*" with nothing keyed--> off: "cfad"/"cfbd"/"cfnd"
//   "cfr1" (extension?) --own phone's extension--> "cfr4" (cleared)
//   "cfr1" --an extension with a PIN--> "cfr2" (PIN?) --right PIN--> "cfr3"
//       (seated) or "cfr4" (it was seated here: cleared)
//   "cfr2" --wrong PIN--> "cfr6" --played--> "cfr2"; past the domain's
//       tolerated wrong PINs "cfr6" plays once more and the call ends
//   "cfr1" --an extension without PIN--> "cfr5"
#include "features/starcodes/redirection.h"

#include "calls/control/call_phases.h"
#include "calls/control/spoken_prompts.h"
#include "calls/control/wrong_pins.h"
#include "calls/presence/registration_contacts.h"
#include "config/account_entry.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/setting_names.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "features/acd/acd_queue_pages.h"
#include "features/schedules/call_permissions.h"
#include "features/starcodes/starcode_call.h"
#include "features/starcodes/starcode_codes.h"
#include "features/starcodes/starcode_leg.h"
#include "runtime/log.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"

static bool is(const str& state, const char* word) { return equals_cstr(state, word); }

// --- redirection -----------------------------------------------------------

static void log_redirection(int domain, const char* pattern, const str& target, const str& dest)
{
    bool global = log_enabled(LOG_APP, 6);
    bool local = domain > 0 && log_enabled_domain(LOG_APP, 6, domain);
    if (!global && !local)
        return;
    str line;
    str_format3(line, pattern, format_arg_string(target), format_arg_string(domain_name(domain)),
                format_arg_string(dest));
    if (global)
        log_add_message_global(LOG_APP, 6, domain, line, empty_str);
    if (local)
        log_add_message_domain(LOG_APP, 6, domain, line, empty_str);
}

int set_redirection(int domain, int account, int target, const str& table_name,
                    const str& flag_column, const str& night_column, const str& destination)
{
    if (!has_call_permission(account, target, S("predir"), false))
        return 0;
    table& t = table_by_name(table_name);
    int row = to_int(get(users, target, users_id));
    if (row <= 0)
        return 1;
    str f = get(t, row, flag_column);
    str n = get(t, row, night_column);
    bool redirected = equals_cstr(to_lower(field(trim(f, S(" ")), 0, ' ')), "#t");
    str name = account_name(target);
    const str blanks = S(" \t\r\n");
    if (string_is_empty(destination)) {
        if (!redirected)
            return 1;
        log_redirection(domain, "Clearing redirection for %s in domain %s", name, str());
        set(t, row, flag_column, trim(words_from(trim(f, S(" ")), 1, ' '), blanks), false, false);
        set(t, row, night_column, trim(words_from(trim(n, S(" ")), 1, ' '), blanks), true, true);
        return 1;
    }
    if (!redirected) {
        log_redirection(domain, "Setting redirection for %s in domain %s to %s", name, destination);
        set(t, row, flag_column, trim(S("#t ") + f, blanks), false, false);
        set(t, row, night_column, trim(destination + S(" ") + n, blanks), true, true);
        if (equals_cstr(table_name, "acds"))
            acd_close(target, destination);
        return 1;
    }
    log_redirection(domain, "Changing redirection for %s in domain %s to %s", name, destination);
    set(t, row, night_column,
        trim(destination + S(" ") + words_from(trim(n, S(" ")), 1, ' '), blanks), true, true);
    return 1;
}

int set_redirection_all(int account, int domain, const str& table_name, const str& flag_column,
                        const str& night_column, const str& destination)
{
    int count = 0;
    for (int target : find_active_accounts2(users_domain.name, str_from_int(domain),
                                            users_type.name, table_name))
        count += set_redirection(domain, account, target, table_name, flag_column, night_column,
                                 destination);
    return count;
}

// --- the forwarding dialogue -----------------------------------------------

namespace {
struct forward_kind {
    const char* prefix;       // "cfae": the question; +"1" keying; +"2" done
    const char* setting;
    const char* stored;       // change-log text of "#"
    const char* cleared;      // change-log text of "*"
    const char* off;          // the state after "*"
};
const forward_kind forward_kinds[] = {
    { "cfae", "cfa", "Call forward to %s", "Clear call forward (%s)", "cfad" },
    { "cfbe", "cfb", "Call forward on busy to %s", "Clear call forward on busy (%s)", "cfbd" },
    { "cfne", "cfn", "Call forward on no answer to %s", "Clear call forward on no answer (%s)",
      "cfnd" },
};

const forward_kind* kind_of(const str& state)
{
    for (const forward_kind& k : forward_kinds)
        if (equals_cstr(str_left(state, 4), k.prefix))
            return &k;
    return nullptr;
}

// "#" (destination keyed) or "*" (destination empty) on a redirection.
void redirect(starcode_leg& v, const str& destination, bool confirmed)
{
    int count = 0;
    static const char* const tables[] = { "attendants", "hunts", "acds" };
    if (string_is_empty(v.i2)) {
        for (const char* t : tables)
            count += set_redirection_all(v.account, v.domain, S(t), S("flag"), S("night"),
                                         destination);
    } else {
        int group = find_account(v.domain, v.i2);
        str type = starcode_account_type(group);
        for (const char* t : tables)
            if (group != 0 && equals_cstr(type, t))
                count += set_redirection(v.domain, v.account, group, type, S("flag"), S("night"),
                                         destination);
    }
    if (count < 1)
        starcode_enter_state(v, S("not_allowed"));
    else
        starcode_enter_state(v, S(confirmed ? "cfae2" : "cfad"));
}
} // namespace

// Keyed digits are stored as keyed: no number normalisation.
void starcode_forward_confirm(starcode_leg& v)
{
    if (is(v.state, "cfaa1")) {
        redirect(v, v.i1, true);
        return;
    }
    const forward_kind* k = kind_of(v.state);
    if (k == nullptr)
        return;
    starcode_record_change1(v, v.account, k->stored, v.i1);
    set_account_setting(v.account, S(k->setting), v.i1);
    starcode_notify(v.account);
    starcode_enter_state(v, S(k->prefix) + S("2"));
}

void starcode_forward_clear(starcode_leg& v, const str& key)
{
    if (is(v.state, "cfaa") || is(v.state, "cfaa1")) {
        redirect(v, str(), false);
        return;
    }
    const forward_kind* k = kind_of(v.state);
    if (k == nullptr)
        return;
    starcode_record_change1(v, v.account, k->cleared, key);
    set_account_setting(v.account, S(k->setting), str());
    starcode_notify(v.account);
    starcode_enter_state(v, S(k->off));
}

// --- hot desking -----------------------------------------------------------

namespace {

// Hot desking uses i5 for its count of wrong PINs: the review, the only
// other user of i5, never runs on the same call.
bool hot_desk_tries_used_up(const starcode_leg& v)
{
    return to_int(v.i5) > tolerated_wrong_pins(v.domain);
}

// Seating an extension takes its calls, so wrong PINs are limited as the
// mailbox PIN is and weigh against the caller's address.
void hot_desk_wrong_pin(starcode_leg& v)
{
    int wrong = to_int(v.i5) + 1;
    v.i5 = str_from_int(wrong);
    str host = count_wrong_pin_of_leg(v.leg);
    if (wrong > tolerated_wrong_pins(v.domain))
        starcode_log2(v, 4, "Hot desking: Too many wrong PINs for extension %s from %s, call ended",
                      account_name(to_int(v.i3)), host);
    v.i1 = str();
    starcode_enter_state(v, S("cfr6"));
}

void clear_seat(starcode_leg& v, int x, const str& key)
{
    starcode_record_change1(v, x, "Clear host desking (%s)", key);
    set_account_setting(x, extensions_cfr.name, str());
}

// The extension whose phone is being used: the "ext" of the caller's leg.
int phone_extension(const starcode_leg& v)
{
    str ext = get(legs, v.leg, legs_ext);
    int id = to_int(ext);
    return id > 0 ? id : find_account(v.domain, ext);
}

void extension_keyed(starcode_leg& v, const str& key)
{
    if (equals(v.i1, key))
        starcode_stop_prompt(v);
    int x = find_account(v.domain, v.i1);
    if (x == 0 || !is_extension(x))
        return;
    if (x != phone_extension(v)) {
        str pin = get_account_setting(x, extensions_mb_pin.name);
        if (string_is_empty(pin)) {
            starcode_log1(v, 5,
                          "Extension %s has no PIN, hot desking not possible for that account",
                          v.i1);
            starcode_enter_state(v, S("cfr5"));
            return;
        }
        v.i1 = str();
        v.i2 = pin;
        v.i3 = str_from_int(x);
        starcode_enter_state(v, S("cfr2"));
        return;
    }
    starcode_log1(v, 5, "Extension %s cleared hot seating", v.i1);
    clear_seat(v, x, key);
    starcode_enter_state(v, S("cfr4"));
}

void pin_keyed(starcode_leg& v, const str& key)
{
    if (equals(v.i1, key))
        starcode_stop_prompt(v);
    if (string_length(v.i1) != string_length(v.i2))
        return;
    if (!equals(v.i1, v.i2)) {
        hot_desk_wrong_pin(v);
        return;
    }
    str me = account_name(v.account);
    int x = to_int(v.i3);
    str xname = account_name(x);
    // Neither the PIN nor the count stays in the call's row.
    v.i1 = str();
    v.i2 = str();
    v.i5 = str();
    if (equals(get_account_setting(x, extensions_cfr.name), me)) {
        starcode_log1(v, 5, "Extension %s cleared hot desking", xname);
        clear_seat(v, x, key);
        starcode_enter_state(v, S("cfr4"));
        return;
    }
    int y = find_extension_by_cfr(v.domain, me);
    if (y != 0 && !equals_cstr(ctrl_read_registry(SETTING_MULTIPLE_HOT_DESTKING), "true")) {
        starcode_log1(v, 5, "Hot desking for extension %s is being replaced", xname);
        clear_seat(v, y, key);
    } else {
        starcode_log2(v, 5, "Extension %s sets hot desking to %s", xname, me);
    }
    starcode_record_change1(v, x, "Set host desking to %s", me);
    set_account_setting(x, extensions_cfr.name, me);
    starcode_enter_state(v, S("cfr3"));
}

} // namespace

void starcode_hot_desk_digit(starcode_leg& v, const str& key)
{
    if (is(v.state, "cfr1"))
        extension_keyed(v, key);
    else
        pin_keyed(v, key);
}

bool starcode_hot_desk_ended(const starcode_leg& v)
{
    return is(v.state, "cfr6") && hot_desk_tries_used_up(v);
}

// --- prompts ---------------------------------------------------------------

bool forwarding_prompt(const starcode_leg& v, str& list)
{
    static const struct {
        const char* state;
        const char* prompts;
    } fixed[] = {
        { "cfae", "$a/code_cfae.wav $a/code_cf1.wav space10 $a/mb_to_delete.wav $a/bi_press_star.wav" },
        { "cfbe", "$a/code_cfbe.wav $a/code_cf1.wav space10 $a/mb_to_delete.wav $a/bi_press_star.wav" },
        { "cfne", "$a/code_cfne.wav $a/code_cf1.wav space10 $a/mb_to_delete.wav $a/bi_press_star.wav" },
        { "cfaa", "$a/aa_welcome_auto.wav $a/code_cfae.wav $a/code_cf1.wav space10 "
                  "$a/mb_to_delete.wav $a/bi_press_star.wav" },
        { "cfae1", "$m/noise.wav" }, { "cfbe1", "$m/noise.wav" },
        { "cfne1", "$m/noise.wav" }, { "cfaa1", "$m/noise.wav" },
        { "cfr1", "$a/ex_enter_extension_number.wav space50" },
        { "cfr2", "$a/ex_enter_access_code.wav space50" },
        { "cfr3", "$a/bi_active.wav" },
        { "cfr4", "$a/bi_inactive.wav" },
        { "cfr5", "$a/code_unavailable.wav" },
        { "cfr6", "$a/ex_wrong_pin_try_again.wav space20" },
    };
    for (const auto& f : fixed) {
        if (is(v.state, f.state)) {
            list = S(f.prompts);
            return true;
        }
    }
    static const struct {
        const char* state;
        const char* file;
    } spoken[] = { { "cfae2", "$a/code_cf2.wav" }, { "cfbe2", "$a/code_cf3.wav" },
                   { "cfne2", "$a/code_cf4.wav" } };
    for (const auto& s : spoken) {
        if (is(v.state, s.state)) {
            str digits = prompt_keypad_string(v.i1, get(cobjs, v.call, cobjs_lang));
            list = string_is_empty(digits) ? S(s.file) : S(s.file) + S(" ") + digits;
            return true;
        }
    }
    return false;
}
