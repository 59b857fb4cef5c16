// The hotel features of the star codes (room status prompts, the wake-up
// dialogue, the do-not-disturb report) and the address-book and caller-ID
// list operations.
#include "features/starcodes/hotel_lists.h"

#include "calls/control/call_clock.h"
#include "calls/control/call_hooks.h"
#include "calls/control/call_phases.h"
#include "calls/control/spoken_prompts.h"
#include "calls/feature_services.h"
#include "config/account_entry.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/phone_number.h"
#include "core/str_literal.h"
#include "features/starcodes/starcode_call.h"
#include "features/starcodes/starcode_codes.h"
#include "features/starcodes/starcode_leg.h"
#include "runtime/log.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "runtime/clock.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

void report_dnd_to_pms(const str& extension, int domain, bool on)
{
    int link = feature_hooks.pms_link != nullptr ? feature_hooks.pms_link(domain) : 0;
    if (link == 0)
        return;
    str value = S(on ? "1" : "0");
    if (log_enabled(LOG_WEBSERVER, 8)) {
        str line;
        str_format2(line, "PMS: DND %s message sent from domain %s", format_arg_string(value),
                    format_arg_string(domain_name(domain)));
        log_add_message_global(LOG_WEBSERVER, 8, domain, line, empty_str);
    }
    if (feature_hooks.pms_send_dnd != nullptr)
        feature_hooks.pms_send_dnd(link, extension, value);
}

// --- wake-up time ----------------------------------------------------------

static bool is_digit_at(const str& s, int i) { return str_data(s)[i] >= '0' && str_data(s)[i] <= '9'; }

bool valid_wakeup_digits(const str& digits, bool final)
{
    int n = string_length(digits);
    if (n != 3 && n != 4)
        return false;
    for (int i = 0; i < n; i++)
        if (!is_digit_at(digits, i))
            return false;
    char tens = str_data(digits)[n - 2];
    if (tens < '0' || tens > '5')
        return false;
    if (n == 4)
        return to_int(str_left(digits, 2)) <= 23;
    char first = str_data(digits)[0];
    return final || (first != '0' && first != '1' && first != '2');
}

str set_wakeup_time(int account, const str& digits)
{
    // Stored as the setting keeps it, "H:MM" ("0715" is "7:15"), so what the
    // caller hears in "wkc" is what is stored.
    str text;
    if (!string_is_empty(digits)) {
        int hour_digits = string_length(digits) == 3 ? 1 : 2;
        text = str_from_int(to_int(str_left(digits, hour_digits))) + S(":") + str_right(digits, 2);
    }
    set_account_setting(account, extensions_wakeup.name, text);
    std::vector<str_pair> vars = starcode_account_variables(account);
    const struct {
        const char* name;
        str value;
    } more[] = {
        { "email_vmail", get_account_setting(account, extensions_email_vmail.name) },
        { "email_address", get_account_setting(account, extensions_email_address.name) },
        { "parm1", get(users, account, users_param1) },
        { "parm2", get(users, account, users_param2) },
        { "parm3", get(users, account, users_param3) },
    };
    for (const auto& m : more)
        vars.push_back(str_pair{ S(m.name), m.value });
    int domain = account_domain(account);
    if (!string_is_empty(text)) {
        vars.push_back(str_pair{ S("wakeuptime"), text });
        starcode_action_requests(account, domain, users_acturl_wakeupcall,
                                 domains_acturl_wakeupcall, vars);
    } else {
        starcode_action_requests(account, domain, users_acturl_clearwakeup,
                                 domains_acturl_clearwakeup, vars);
    }
    return text;
}

// "wkw": the guest keys the time; four digits that make no time start the
// question again.
void starcode_wakeup_key(starcode_leg& v, const str& key)
{
    if (equals_cstr(key, "*")) {
        v.i1 = str();
        set_wakeup_time(v.account, str());
        starcode_enter_state(v, S("wko"));
        return;
    }
    if (equals_cstr(key, "#")) {
        if (valid_wakeup_digits(v.i1, true)) {
            v.i1 = set_wakeup_time(v.account, v.i1);
            starcode_enter_state(v, S("wkc"));
        } else {
            v.i1 = str();
            starcode_enter_state(v, S("wkw"));
        }
        return;
    }
    if (string_length(v.i1) == 1)
        starcode_stop_prompt(v);
    if (valid_wakeup_digits(v.i1, false)) {
        v.i1 = set_wakeup_time(v.account, v.i1);
        starcode_enter_state(v, S("wkc"));
    } else if (string_length(v.i1) >= 4) {
        v.i1 = str();
        starcode_enter_state(v, S("wkw"));
    }
}

bool hotel_prompt(const starcode_leg& v, str& list)
{
    static const char* const rooms[] = {
        "$a/code_room_cleaning_required.wav",    "$a/code_room_cleaning_in_progress.wav",
        "$a/code_room_inspection_required.wav",  "$a/code_room_maintenance_required.wav",
        "$a/code_room_out_of_order.wav",         "$a/code_room_pick_up.wav",
        "$a/code_room_passed_inspection.wav",    "$a/code_room_failed_inspection.wav",
        "$a/code_room_cleaning_skipped.wav",
    };
    if (equals_cstr(v.state, "roomcleaned")) {
        // Only the exact texts "2" to "10" pick a status prompt ("05" does not).
        list = S("$a/code_roomcleaned.wav");
        for (int status = 2; status <= 10; status++)
            if (equals(v.i1, str_from_int(status)))
                list = S(rooms[status - 2]);
        return true;
    }
    if (equals_cstr(v.state, "wkw")) {
        list = S("$a/wk_welcome.wav $a/wk_enter_time.wav $a/wk_enter_cancel.wav "
                 "$a/bi_press_star.wav space50");
        return true;
    }
    if (equals_cstr(v.state, "wkc")) {
        str time = prompt_time(v.i1, get(cobjs, v.call, cobjs_lang));
        list = string_is_empty(time) ? S("$a/wk_on.wav") : S("$a/wk_on.wav ") + time;
        return true;
    }
    if (equals_cstr(v.state, "wko")) {
        list = S("$a/wk_off.wav");
        return true;
    }
    return false;
}

// --- the personal address book ---------------------------------------------

bool add_to_address_book(starcode_leg& v, int account, const str& number, const str& column,
                         const str& value)
{
    str n = number;
    if (string_is_empty(n)) {
        int last = paged_last_match(cdre, cdre_u.name, str_from_int(account));
        if (last == 0)
            return false;
        uint64_t ended_ms = parse_sec_ms(paged_get(cdre, last, cdre_e.name));
        uint64_t now_ms = call_time_now();
        // Whole seconds: 300.9 s after the end still counts.
        if (now_ms < ended_ms || (now_ms - ended_ms) / 1000 > 300)
            return false;
        str user = name_addr_user_part(paged_get(cdre, last, cdre_f.name));
        if (!string_is_empty(user) && !destination_is_invalid(v.domain, user))
            n = user;
    }
    if (string_is_empty(n))
        return false;
    v.i1 = n;
    str owner = str_from_int(account);
    for (int row : find_rows(adrbook, adrbook_number.name, n)) {
        if (equals(get(adrbook, row, adrbook_user), owner)) {
            set(adrbook, row, column, value, true, true);
            return true;
        }
    }
    int row = create_row(adrbook, false);
    set(adrbook, row, adrbook_domain, str_from_int(v.domain), false, false);
    set(adrbook, row, adrbook_user, owner, false, false);
    set(adrbook, row, adrbook_number, n, false, false);
    set(adrbook, row, adrbook_display_number, n, false, false);
    set(adrbook, row, column, value, true, true);
    if (call_hooks.mark_adrbook_changed != nullptr)
        call_hooks.mark_adrbook_changed(account);
    return true;
}

// --- caller-ID lists ---------------------------------------------------------

// The number of an item: "number" or "label:number"; false for items of
// three or more parts.
static bool item_number(const str& item, str& number)
{
    std::vector<str> parts = split(item, ':');
    if (parts.size() > 2)
        return false;
    number = parts.back();
    return true;
}

bool ani_list_contains(int domain, const str& list, const str& number)
{
    for (const str& item : split_list(list, ' ')) {
        str n;
        if (item_number(item, n) && equals(normalize_phone_number(domain, n), number))
            return true;
    }
    return false;
}

// The caller-ID code puts the number first in its display form while the
// items hold it in any form, so both sides are compared normalised too.
void ani_list_put_first(int domain, int account, const str& number)
{
    std::vector<str> items{ number };
    str normal = normalize_phone_number(domain, number);
    for (const str& item : split_list(get(users, account, users_ani), ' ')) {
        str n;
        if (item_number(item, n) && (equals(normalize_phone_number(domain, n), number) ||
                                     equals(normalize_phone_number(domain, n), normal)))
            continue;
        items.push_back(item);
    }
    set(users, account, users_ani, join(items, ' '), true, true);
}
