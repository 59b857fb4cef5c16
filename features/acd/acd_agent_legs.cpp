// The agent legs of a queued call: ringing, answer (with the cell-phone
// confirmation and the dialled number's announcement), the connection
// with its bookkeeping, refusals, and the agents that missed the call.
#include "features/acd/acd_calls.h"

#include <climits>
#include <set>

#include "calls/call_records.h"
#include "calls/control/account_legs.h"
#include "calls/control/call_callbacks.h"
#include "calls/control/call_clock.h"
#include "calls/control/call_hooks.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_phases.h"
#include "calls/control/call_wide.h"
#include "calls/control/dialling.h"
#include "calls/control/leg_responses.h"
#include "calls/control/recording_control.h"
#include "calls/control/teardown.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/presence/dialog_state.h"
#include "calls/trunks/external_call.h"
#include "calls/trunks/trunk_failover.h"
#include "calls/trunks/web_language.h"
#include "config/accounts.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/phone_number.h"
#include "core/str_literal.h"
#include "features/acd/acd_events.h"
#include "features/acd/acd_group.h"
#include "features/acd/acd_leg.h"
#include "features/acd/acd_outbound.h"
#include "features/acd/acd_status.h"
#include "features/acd/acd_selection.h"
#include "features/email/mail_senders.h"
#include "features/email/mail_template.h"
#include "features/feature_seams.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

// Row 0 means no leg, and the callers test for it. An empty id is answered without a search, so it
// cannot match a row whose id is empty.
int leg_named(const str& call_id) { return string_is_empty(call_id) ? 0 : find_row(legs, legs_id.name, call_id); }

// The set drops duplicates and empty pieces, so a list with double spaces or repeated agents comes
// out clean when it is joined again.
std::set<str> word_set(const str& text)
{
    std::set<str> out;
    for (const str& w : split(text, ' '))
        if (!string_is_empty(w))
            out.insert(w);
    return out;
}

void add_missed(acd_leg& r, const str& agent)
{
    int call = static_cast<int>(r.call);
    std::set<str> missed = word_set(get(cobjs, call, cobjs_missed));
    // An agent is listed and logged at most once per call, however many of its legs rang too long.
    if (missed.count(agent) != 0)
        return;
    acd_say1(r, 7, "Agent %s missed a call", account_name(to_int(agent)));
    missed.insert(agent);
    set(cobjs, call, cobjs_missed, join_set(missed, ' '), true, false);
}

void acd_check_missed_leg(acd_leg& r, int leg, uint64_t now, const str& duration)
{
    // Only a call that is still ringing can be missed. Once it is connected, the other legs end
    // without counting against their agents.
    if (!equals_cstr(r.state, ACD_STATE_RINGING) || leg == 0 || !row_exists(legs, leg))
        return;
    // The setting is in seconds, and an empty one means 10 seconds. A setting of 0 makes any
    // ringing time above 0 ms count.
    int64_t allowed = string_is_empty(duration) ? 10000 : static_cast<int64_t>(to_int(duration)) * 1000;
    str ext = get(legs, leg, legs_ext);
    // A leg that was connected was not missed, and legs to anything but an extension have no agent
    // to note.
    if (!string_is_empty(get(legs, leg, legs_connect)) || !is_extension(to_int(ext)))
        return;
    uint64_t rang = parse_sec_ms(get(legs, leg, legs_ring));
    // The order matters: now must be known to be later than rang before the unsigned subtraction,
    // which would wrap otherwise. With the default limit a leg that rang 10000 ms is not missed,
    // one that rang 10001 ms is.
    if (rang == 0 || now <= rang || static_cast<int64_t>(now - rang) <= allowed)
        return;
    // Going through the number gives each agent one spelling, so the set recognises an agent it
    // already holds.
    add_missed(r, str_from_int(to_int(ext)));
}

void acd_arm_color_timer(acd_leg& r, const char* condition, const char* parameter, const char* color)
{
    int seconds = to_int(acd_setting(r, parameter));
    str colour = acd_setting(r, color);
    // A timer needs all three settings: the condition "talking", a positive time and a colour. The
    // colour itself is handed over as the callback's data.
    if (equals_cstr(acd_setting(r, condition), "talking") && seconds > 0 && !string_is_empty(colour))
        schedule_call_callback(static_cast<int>(r.call), seconds * 1000, S(ACD_TIMER_COLOR), colour, false);
}

void acd_play_to_agent(acd_leg&, int leg, const str& prompts)
{
    post_dialog_state_set(leg, get(legs, leg, legs_id), prompts, false, true, false, str(), 200, S("Ok"), false,
                          str());
}

// The nested on_leg_response builds its own record from the row: ours is
// written first and then let go, since the nested handling wrote the call.
void acd_internal_answer(acd_leg& r, int leg, int code)
{
    acd_leg_write(r);
    // From here on r no longer names the call. A caller that needs the row afterwards must have
    // copied its number first.
    r.call = 0;
    leg_response response;
    response.leg = get(legs, leg, legs_id);
    response.code = code;
    response.reason = S("Internally Generated");
    response.internal = 1;
    on_leg_response(response);
}

// Caller-supplied texts go into the mail: escaped in an HTML template,
// without line breaks in a header.
str one_line(const str& text)
{
    str out;
    for (int i = 0; i < string_length(text); i++) {
        uint8_t c = static_cast<uint8_t>(string_char_at(text, i));
        // Each character is replaced on its own, so a CR LF pair becomes two spaces. A line break
        // left in the text would end the header and let the rest start a new one.
        append_char(out, c == '\r' || c == '\n' ? ' ' : c);
    }
    return out;
}

void send_connect_mail(acd_leg& r, int agent)
{
    str address = get_account_setting(agent, S("email_address"));
    str ecc = acd_setting(r, "ecc");
    // The mail goes out only when it is switched on in the group, the agent has an address and
    // there is a template text.
    if (!equals_cstr(acd_setting(r, "ecf"), "true") || string_is_empty(address) || string_is_empty(ecc))
        return;
    int call = static_cast<int>(r.call);
    // The template decides about escaping before it is rendered, because the values have to be
    // escaped while they are filled in. Plain text gets them unchanged.
    bool html_template = find(to_lower(ecc), S("<html")) >= 0;
    auto value = [&](const str& v) { return html_template ? html_escape(v) : v; };
    template_vars vars;
    str from = get(cobjs, call, cobjs_from);
    str name = acd_setting(r, "display");
    vars[S("from")] = value(from);
    vars[S("to")] = value(get(cobjs, call, cobjs_to));
    vars[S("cmc")] = value(get(cobjs, call, cobjs_cmc));
    vars[S("name")] = value(name);
    vars[S("lang")] = domain_web_language(r.domain);
    email_source(r.domain, vars);
    mail_header_list headers;
    str body = render_mail_template(ecc, r.domain, vars, S("email_acd_connect.htm"), headers);
    str lower = to_lower(body);
    int open = find(lower, S("<html"));
    int close = find(lower, S("</html>"));
    // The content type depends on the rendered body, not on the template. Something must stand
    // between the tags: in "<html></html>" the closing tag is at 6, which is not above 0 + 6, so
    // that body goes out as plain text.
    bool html = open >= 0 && close > open + 6;
    str subject;
    if (html)
        subject = html_title(body);
    // Plain text, or HTML without a title, gets a subject made of the group's display name and the
    // caller.
    if (string_is_empty(subject))
        str_format2(subject, "%s: %s", format_arg_string(name), format_arg_string(from));
    set_mail_header(S("Content-Type"), html ? S("text/html;charset=\"utf-8\"") : S("text/plain"), headers, 1);
    set_mail_header(S("Content-Transfer-Encoding"), S("base64"), headers, 1);
    // The title and the caller's name can both contain line breaks, so either form of the subject
    // passes through one_line.
    set_mail_header(S("Subject"), one_line(subject), headers, 1);
    send_email_to_address(r.domain, address, base64_encode(body, 18), headers);
}

} // namespace

str acd_cell_confirm_prompt() { return S(" $a/aa_connect_call.wav space50"); }

void acd_on_ringing(acd_leg& r)
{
    acd_status_cache_clear(r.domain);
    set_call_state(static_cast<int>(r.call), S(CALL_STATE_ALERTING));
}

bool acd_on_hold(acd_leg& r)
{
    acd_status_cache_clear(r.domain);
    return equals_cstr(r.state, ACD_STATE_CONNECTED);
}

void acd_on_call_update(acd_leg& r) { acd_serve_next(static_cast<int>(r.account), static_cast<int>(r.call)); }

// Returns true only when the agent has been connected here. False means that the call was
// connected before, or that it waits for a step of the agent: a key on the cell phone, or the end
// of the announcement. Those waits are finished by acd_on_other_leg_dtmf and
// acd_on_other_leg_play_end.
bool acd_on_answered(acd_leg& r, const str& leg_call_id, bool internal)
{
    if (equals_cstr(r.state, ACD_STATE_CONNECTED)) {
        acd_say(r, 3, S("Call already connected"));
        return false;
    }
    acd_status_cache_clear(r.domain);
    int call = static_cast<int>(r.call);
    int leg = leg_named(leg_call_id);
    if (leg != 0 && !internal && equals_cstr(get(legs, leg, legs_cell_leg), "alerting") &&
        to_int(get(legs, leg, legs_ext)) != 0) {
        // With this setting the agent must first confirm by key, so that a mailbox answering the
        // cell phone does not take the call. The state stays as it is and the other legs go on
        // ringing.
        if (!string_is_empty(get_account_setting(to_int(get(legs, leg, legs_ext)), S("cell_conn")))) {
            acd_play_to_agent(r, leg, acd_cell_confirm_prompt());
            return false;
        }
        set(legs, leg, legs_cell_leg, S("connected"), false, false);
    }
    // This has to come before the colour timers are armed below, or it could cancel them again.
    cancel_call_callbacks(call, false);
    static const char* const pool_columns[5][3] = {
        { "cond1", "parm1", "color1" }, { "cond2", "parm2", "color2" }, { "cond3", "parm3", "color3" },
        { "cond4", "parm4", "color4" }, { "cond5", "parm5", "color5" },
    };
    for (const auto& p : pool_columns)
        acd_arm_color_timer(r, p[0], p[1], p[2]);
    // A call in this state was placed for an outbound entry, so the answer is recorded there with
    // its time, and the announcement branch does not apply.
    if (equals_cstr(r.state, ACD_STATE_OBS)) {
        acd_set_state(r, S(ACD_STATE_OBC));
        int ob = static_cast<int>(r.outbound_row);
        if (ob != 0 && paged_row_exists(outbounds, ob)) {
            paged_set(outbounds, ob, outbounds_time.name, format_sec_ms(call_time_now()), false);
            paged_set(outbounds, ob, outbounds_status.name, S("Ok"), true);
        }
    } else {
        // The dialled number can have its own announcement for the agent. Without one the call is
        // connected at once.
        int alias = to_int(get(cobjs, call, cobjs_il));
        str wav = alias > 0 ? get(user_alias, alias, user_alias_wav) : str();
        if (string_is_empty(wav)) {
            if (!equals_cstr(acd_setting(r, "connect"), "false"))
                send_group_action_url(call, r.domain, static_cast<int>(r.account),
                                      leg != 0 ? to_int(get(legs, leg, legs_ext)) : 0);
            acd_set_state(r, S(ACD_STATE_CONNECTED));
        } else {
            // The other agents are released before the announcement plays, so none of them can
            // answer while this one listens.
            disconnect_other_legs(call, leg, 1487, S("Call Completed Elsewhere"));
            if (leg != 0)
                acd_play_to_agent(r, leg, wav);
            // The state is not yet connected. This flag tells the key and play-end handlers that
            // the end of the announcement, or a # before it, completes the connection.
            r.confirm_pending = true;
            return false;
        }
    }
    acd_connect_agent(r, leg);
    return true;
}

// The caller has already set the new state, since the event and the call row below both take it
// from r.state. The function is reached straight from an answer or later, after an announcement.
void acd_connect_agent(acd_leg& r, int leg)
{
    int call = static_cast<int>(r.call);
    int group = static_cast<int>(r.account);
    str contyp = acd_setting(r, "contyp");
    if (equals_cstr(contyp, "pickup") || equals_cstr(contyp, "ivr") || equals_cstr(contyp, "always"))
        set_call_state(call, S(CALL_STATE_CONNECTED));
    int ob = static_cast<int>(r.outbound_row);
    if (ob != 0 && paged_row_exists(outbounds, ob))
        paged_set(outbounds, ob, outbounds_status.name, S("Ok"), true);
    r.agent = leg != 0 ? get(legs, leg, legs_ext) : str();
    // Without a numeric extension the agent's bookkeeping, mail and event are skipped, but the
    // legs are still connected further down.
    if (!string_is_empty(r.agent) && is_number(r.agent)) {
        int agent = to_int(r.agent);
        send_agent_connect_info(call, agent);
        set(cobjs, call, cobjs_ia, r.agent, false, false);
        acd_clear_outbound_offer(agent);
        acd_say1(r, 8, "Connected agent %s", account_name(agent));
        acd_note_agent_usage(r, acd_settings_row(group), agent);
        send_connect_mail(r, agent);
        acd_send_event(group, call, r.state, str());
    }
    acd_serve_next(group, call);
    // The row is checked again after the queue has been served, because everything below reads and
    // writes it.
    if (!row_exists(cobjs, call))
        return;
    int main = to_int(get(cobjs, call, cobjs_leg));
    // The main leg can be 0, and so can the agent's leg; an empty id is then passed for it.
    answer_from_leg(call, main, main != 0 ? get(legs, main, legs_id) : str(), leg,
                    leg != 0 ? get(legs, leg, legs_id) : str());
    if (to_int(get(cobjs, call, cobjs_iu)) != 0 && account_domain_flag(group, S("rec"), r.domain, S("rec_acd")))
        start_call_recording(call, main, group, S("i"), to_int(get(cobjs, call, cobjs_ia)), false);
    set(cobjs, call, cobjs_is, r.state, false, false);
    calculate_dialog_state(group);
}

void acd_on_other_leg_dtmf(acd_leg& r, const str& leg_call_id, const str& digits)
{
    int leg = leg_named(leg_call_id);
    if (leg == 0)
        return;
    // Keys are handled one at a time, so an empty or longer text is logged and dropped.
    if (string_length(digits) != 1) {
        acd_say1(r, 0, "Received unknown DTMF %s", digits);
        return;
    }
    if (!equals_cstr(r.state, ACD_STATE_RINGING) && !equals_cstr(r.state, ACD_STATE_NEXT))
        return;
    int call = static_cast<int>(r.call);
    if (equals_cstr(get(legs, leg, legs_cell_leg), "alerting")) {
        disconnect_other_legs(call, leg, 1487, S("Call Completed Elsewhere"));
        if (equals_cstr(digits, "1")) {
            set(legs, leg, legs_cell_leg, S("confirmed"), false, false);
            // The leg was marked as confirmed just before, so the answer raised here does not meet
            // "alerting" again and prompt a second time. Afterwards r.call is 0 and r must not be
            // used for the call.
            acd_internal_answer(r, leg, 200);
        }
        return;
    }
    if (r.confirm_pending && equals_cstr(digits, "#")) {
        // Clearing the flag first keeps a later end of play from connecting the same agent again.
        r.confirm_pending = false;
        acd_play_to_agent(r, leg, str());
        acd_set_state(r, S(ACD_STATE_CONNECTED));
        acd_connect_agent(r, leg);
    }
}

void acd_on_other_leg_play_end(acd_leg& r, const str& leg_call_id)
{
    int leg = leg_named(leg_call_id);
    if (leg == 0)
        return;
    // The announcement ran to its end without a #, which connects the agent just the same.
    if (equals_cstr(r.state, ACD_STATE_RINGING) && r.confirm_pending) {
        r.confirm_pending = false;
        acd_set_state(r, S(ACD_STATE_CONNECTED));
        acd_connect_agent(r, leg);
        return;
    }
    // The confirmation prompt ended without a key, so the cell phone leg counts as failed. The
    // failure is handled before the hangup because it still reads the leg's row, including its
    // ring time.
    if (equals_cstr(get(legs, leg, legs_cell_leg), "alerting")) {
        acd_on_failed(r, 487, leg_call_id, str());
        hangup_leg(static_cast<int>(r.call), leg, 487, S("Request Terminated"));
    }
}

// A failure goes through several steps, and each that succeeds ends the handling: another try over
// a trunk, then a redirect. Only if neither takes over is the agent checked for a missed call.
void acd_on_failed(acd_leg& r, int code, const str& leg_call_id, const str& redirect)
{
    // The outbound entry is closed before the leg is looked up, so this happens even when no such
    // leg exists.
    if (equals_cstr(r.state, ACD_STATE_OBS)) {
        int ob = static_cast<int>(r.outbound_row);
        if (ob != 0 && paged_row_exists(outbounds, ob)) {
            paged_set(outbounds, ob, outbounds_time.name, format_sec_ms(call_time_now()), false);
            paged_set(outbounds, ob, outbounds_status.name, S("Error"), true);
        }
        acd_set_state(r, S(ACD_STATE_OBC));
    }
    int leg = leg_named(leg_call_id);
    if (leg == 0)
        return;
    int call = static_cast<int>(r.call);
    int group = static_cast<int>(r.account);
    int trunk = to_int(get(legs, leg, legs_trunk));
    str number = get(legs, leg, legs_number);
    // The result of this call decides whether the number is tried again.
    if (trunk != 0 && trunk_failure_mail(trunk, code, number)) {
        int ext = to_int(get(legs, leg, legs_ext));
        bool cell = !string_is_empty(get(legs, leg, legs_cell_leg));
        int new_leg = 0;
        // The new leg takes over number, priority and the cell phone property. If it does not
        // start, the code goes on to the redirect and missed-call steps.
        int result = make_external_call(new_leg, call, static_cast<int>(r.leg), group, number,
                                        to_int(get(legs, leg, legs_prio)), cell, trunk_leg_entry(leg));
        if (result == EXTERNAL_CALL_STARTED && new_leg != 0) {
            // The extension is copied so that the new leg still belongs to the same agent in later
            // answer and missed-call checks.
            if (is_extension(ext)) {
                set(legs, new_leg, legs_ext, str_from_int(ext), false, false);
                if (call_hooks.stats_record_extension_calls != nullptr)
                    call_hooks.stats_record_extension_calls(ext);
            }
            set(legs, new_leg, legs_party, get(legs, leg, legs_party), true, false);
            if (is_extension(ext))
                calculate_dialog_state(ext);
            // The agent is still being called over the new leg, so the old one is not counted as
            // missed.
            return;
        }
    }
    if (code >= 300 && code <= 399 && !string_is_empty(redirect) &&
        equals_cstr(acd_setting(r, "allow_redirect"), "true")) {
        str target = normalize_phone_number(r.domain, name_addr_user_part(redirect));
        // The record lets go of the call before dialling, which works on the row through the
        // number saved in call. The settings and the target had to be read before this.
        r.call = 0;
        dial_number(group, account_dial_plan(group), call, target);
        return;
    }
    acd_mark_missed_agent(r, leg);
}

void acd_mark_missed_agents(acd_leg& r)
{
    int call = static_cast<int>(r.call);
    // Time and limit are read once, so all legs are measured against the same moment. The loop
    // leaves out r.leg, which is the record's own leg.
    uint64_t now = call_time_now();
    str duration = acd_setting(r, "missed_duration");
    for (int leg : call_legs(call))
        if (leg != static_cast<int>(r.leg))
            acd_check_missed_leg(r, leg, now, duration);
}

void acd_mark_missed_agent(acd_leg& r, int leg)
{
    acd_check_missed_leg(r, leg, call_time_now(), acd_setting(r, "missed_duration"));
}

void acd_change_callerid(acd_leg& r)
{
    if (!equals_cstr(acd_setting(r, "change_callerid"), "true"))
        return;
    int call = static_cast<int>(r.call);
    // The text set for the dialled number goes first, and the group's display name is used when
    // there is none.
    int alias = to_int(get(cobjs, call, cobjs_il));
    str text = alias > 0 ? get(user_alias, alias, user_alias_text) : str();
    if (string_is_empty(text))
        text = acd_setting(r, "display");
    str from = hunt_caller_display(r.domain, call, 0, text, acd_setting(r, "from_header"));
    set(cobjs, call, cobjs_from, from, true, false);
}
