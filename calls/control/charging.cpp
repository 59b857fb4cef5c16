/*
 * Runs the charge for a call as a chain of ticks, each of which sets up the next through a leg
 * callback. A tick first finds the rated leg, which may not be the leg the chain runs on, then
 * checks the credit, takes the money, adds to the cost and only then schedules the next tick, so a
 * call that is cut off gets no further one. The running cost lives on the rated leg between ticks.
 * Credit, currency and the advice body come from call_hooks; without the credit check hook no call
 * runs out of money.
 */
#include "calls/control/charging.h"

#include "calls/control/call_callbacks.h"
#include "calls/control/call_hooks.h"
#include "calls/control/call_log.h"
#include "calls/control/call_objects.h"
#include "calls/control/teardown.h"
#include "calls/messaging/audio_commands.h"
#include "calls/messaging/sip_action_commands.h"
#include "config/settings.h"
#include "core/amount.h"
#include "core/format.h"
#include "core/resultset.h"
#include "core/setting_names.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"

static bool can_pay(int account, const amount& price)
{
    return call_hooks.has_credit == nullptr || call_hooks.has_credit(account, price);
}

static void deduct(int account, const amount& price)
{
    if (call_hooks.deduct_credit != nullptr)
        call_hooks.deduct_credit(account, price);
}

static void bill_line(int domain, const char* text)
{
    if (call_log_wanted(LOG_BILL, 8, domain))
        call_log(LOG_BILL, 8, domain, str_from_cstr(text), empty_str);
}

static void cut_off(int call, int domain, const char* line)
{
    if (call_log_wanted(LOG_APP, 5, domain))
        call_log(LOG_APP, 5, domain, str_from_cstr(line), empty_str);
    hangup_call(call, 402, str_from_cstr("Payment Required"), false);
}

// The leg itself when rated; else the first other live leg that is. A
// terminated leg is skipped: its rate no longer runs.
static int rated_leg(int call, int leg, bool& other_seen)
{
    other_seen = false;
    if (!string_is_empty(get(legs, leg, legs_cd)))
        return leg;
    for (int other : call_legs(call)) {
        if (other == leg)
            continue;
        // Set for a terminated or unrated leg too; it only picks the log line when no rated leg is
        // found.
        other_seen = true;
        if (!equals_cstr(get(legs, other, legs_state), LEG_STATE_TERMINATED) &&
            !string_is_empty(get(legs, other, legs_cd)))
            return other;
    }
    return 0;
}

static bool is_flat_rate(const str& rate) { return find_char(rate, '/') < 0; }

static void send_advice_of_charge(int call, int domain, const str& cost, const str& rate)
{
    str policy = ctrl_read_registry(SETTING_AOC_POLICY);
    // "true" sends whatever the rate, "false" sends nothing; other text, empty included, sends
    // only for a rate without a slash.
    if (!equals_cstr(policy, "true") && (equals_cstr(policy, "false") || !is_flat_rate(rate)))
        return;
    if (call_hooks.aoc_xml == nullptr)
        return;
    str currency = call_hooks.currency != nullptr ? call_hooks.currency(domain) : str();
    str body = call_hooks.aoc_xml(cost, currency);
    if (string_is_empty(body))
        return;
    for (int leg : call_legs(call))
        if (string_is_empty(get(legs, leg, legs_trunk)))
            post_send_aoc(get(legs, leg, legs_id), body);
}

void charge_tick(int call, int leg, const str& port, const amount& connect, bool first_tick,
                 bool answered)
{
    int domain = call_domain(call);
    if (call_log_wanted(LOG_BILL, 8, domain)) {
        str line;
        str_format1(line, "Port %d: Charge tick", format_arg_int(call));
        call_log(LOG_BILL, 8, domain, line, empty_str);
    }
    bool other_seen;
    // From here on price, account and cost belong to charged, while callbacks and tones stay with
    // leg and port.
    int charged = rated_leg(call, leg, other_seen);
    if (charged == 0) {
        bill_line(domain, other_seen ? "No duration for charge" : "No trunk for charge");
        return;
    }
    int seconds = to_int(get(legs, charged, legs_cd));
    int account = to_int(get(legs, charged, legs_cu));
    amount price = amount_parse(get(legs, charged, legs_cp));
    str rate = get(legs, charged, legs_rate);
    bool connect_charge = charge_check_positive(connect, 0);
    if (first_tick && answered) {
        // The answer starts the chain afresh: one left from before the
        // answer (a charged incoming call) would charge every tick twice.
        cancel_leg_callback_type_forced(call, leg, str_from_cstr("tocrg"));
    }
    if (first_tick && answered && connect_charge) {
        if (!can_pay(account, connect)) {
            cut_off(call, domain,
                    "Disconnect call because account does not have enough money left for connect charge");
            return;
        }
        deduct(account, connect);
    }
    // Skipped when a connect charge is given: an answered first tick takes that charge in place of
    // the tick price. Without one, the check also runs before the answer, so an unanswered call
    // can be ended here though nothing is deducted yet.
    if (!connect_charge && !can_pay(account, price)) {
        cut_off(call, domain, "Disconnect call because account does not have enough money left");
        return;
    }
    if (answered && !connect_charge)
        deduct(account, price);
    // The tick price goes into the cost even when it was not deducted: with 0.10 there already, a
    // first tick at 0.05 makes 0.15, whether the connect charge was taken instead or the call is
    // unanswered.
    str cost = amount_format(amount_add(amount_parse(get(legs, charged, legs_cc)), price));
    set(legs, charged, legs_cc, cost, false, false);
    if (call_log_wanted(LOG_BILL, 8, domain)) {
        str line;
        str_format1(line, "Set cost to %s", format_arg_string(cost));
        call_log(LOG_BILL, 8, domain, line, empty_str);
    }
    // A tick length of 0 ends the chain after this tick. The answered flag travels with the
    // callback to the next one.
    if (seconds > 0)
        schedule_leg_callback(call, leg, seconds * 1000, str_from_cstr("tocrg"),
                              str_from_cstr(answered ? "true" : "false"), true);
    str beep = get(domains, domain, domains_charge_beep);
    // For an answered call the price is already taken, so this asks whether the next tick can be
    // paid: at 0.05 a tick, 0.05 left gets the plain sound and 0.00 the warning. With neither
    // "always" nor "never" set, only the warning is played.
    if (!first_tick && !equals_cstr(beep, "never")) {
        if (!can_pay(account, price))
            post_play_file(port, str_from_cstr("$m/bi_charge3.wav"), false, false, str());
        else if (equals_cstr(beep, "always"))
            post_play_file(port, str_from_cstr("$m/bi_charge1.wav"), false, false, str());
    }
    send_advice_of_charge(call, domain, cost, rate);
}
