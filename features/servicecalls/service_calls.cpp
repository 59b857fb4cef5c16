/*
 * Runs calls that the server itself sets up, such as wake-up, click-to-dial, camp-on, callback and
 * fax calls. caller_start_call makes the call object and its view, then a starter writes a kind
 * string with its parameters into the call's columns and rings the first party. When a leg
 * answers, the kind decides whether the call goes straight to another service or plays a prompt
 * and waits for a key, with one timer limiting both the ringing and the choice. State lives in the
 * call's row, except for coded fax pages, which wait in a map keyed by leg row. Call control
 * reaches the handlers through the table registered by caller_install, and a view must end in
 * caller_leg_destroy so that its changes are stored.
 */
#include "features/servicecalls/service_calls.h"

#include <map>
#include <vector>
#include "calls/call_records.h"
#include "calls/control/account_legs.h"
#include "calls/control/call_callbacks.h"
#include "calls/control/call_clock.h"
#include "calls/control/call_hooks.h"
#include "calls/control/call_objects.h"
#include "calls/control/call_phases.h"
#include "calls/control/call_services.h"
#include "calls/control/call_view.h"
#include "calls/control/dialling.h"
#include "calls/control/ring_melodies.h"
#include "calls/control/spoken_prompts.h"
#include "calls/control/teardown.h"
#include "calls/messaging/dialog_commands.h"
#include "calls/presence/dialog_state.h"
#include "calls/presence/registration_contacts.h"
#include "calls/trunks/external_call.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/format.h"
#include "core/phone_number.h"
#include "core/resultset.h"
#include "core/setting_names.h"
#include "core/timezone.h"
#include "calls/trunks/extcall.h"
#include "calls/trunks/extcall_events.h"
#include "features/attendant/attendant_calls.h"
#include "features/attendant/attendant_leg.h"
#include "features/attendant/alert_leg.h"
#include "features/attendant/ivrnode.h"
#include "features/acd/acd_calls.h"
#include "features/acd/acd_leg.h"
#include "features/conference/conference_leg.h"
#include "features/email/notifications.h"
#include "features/starcodes/starcode_call.h"
#include "features/starcodes/starcode_leg.h"
#include "calls/trunks/number_forms.h"
#include "calls/messaging/audio_commands.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

// Adds no fields to call_view, so the handlers can cast the base pointer they receive back to the
// type that view_create allocated.
struct caller_leg : call_view {};

namespace {

// The kind string has two uses: it selects the behaviour in each handler, and it is the type name
// of the call's timer. The timer can be cancelled by type only while this column still holds the
// string it was scheduled with.
str kind_of(caller_leg* v) { return call_view_get(*v, cobjs_is); }
bool kind_is(caller_leg* v, const char* kind) { return equals_cstr(kind_of(v), kind); }
// Column i1 holds the owner as an account number while this service has the call. connect_callback
// replaces it with the account's name, so it reads the owner before that.
int owner_of(caller_leg* v) { return to_int(call_view_get(*v, cobjs_i1)); }
int domain_of(caller_leg* v) { return to_int(call_view_get(*v, cobjs_domain)); }

void log_app(int domain, int level, const str& line)
{
    log_add_message_both(LOG_APP, level, domain, line);
}

void log_fixed(int domain, int level, const char* text) { log_app(domain, level, str_from_cstr(text)); }

void hang_up(int call) { hangup_call(call, 486, str_from_cstr("Busy Here"), false); }

// The first non-empty value wins: the extension's own setting, the domain's, the server's, then
// "en". An account that is not an extension starts at the domain, so with "de" there it gets "de"
// whatever its own setting says.
str call_start_language(int account, int domain)
{
    str lang;
    if (is_extension(account))
        lang = get_account_setting(account, str_from_cstr("lang_audio"));
    if (string_is_empty(lang))
        lang = get(domains, domain, domains_lang_audio);
    if (string_is_empty(lang))
        lang = ctrl_read_registry(SETTING_LANGUAGE_AUDIO);
    return string_is_empty(lang) ? str_from_cstr("en") : lang;
}

// Coded fax pages by leg row, waiting for the leg's call port: dialling
// makes the leg, but the server side names its port only later.
std::map<int, std::vector<str>> pending_fax_pages;

// Called both right after dialling and again at the answer. If the leg has no port yet, the pages
// stay in the map for the later call; once posted they are gone from it, so a repeat call sends
// nothing twice.
void post_pending_fax_pages(int leg)
{
    auto it = pending_fax_pages.find(leg);
    if (it == pending_fax_pages.end())
        return;
    str port = get(legs, leg, legs_id);
    if (string_is_empty(port))
        return;
    // The pages are moved out first because erasing the entry destroys the vector it holds. Each
    // page is then posted with the total count, so three pages all go out with the number 3.
    std::vector<str> pages = std::move(it->second);
    pending_fax_pages.erase(it);
    for (const str& page : pages)
        post_add_fax_page(port, page, static_cast<int>(pages.size()));
}

// Removes the entries of one call and also those whose leg row no longer exists, whichever call
// they came from. Passing 0 therefore serves as a general sweep.
void drop_pending_fax_pages(int call)
{
    for (auto it = pending_fax_pages.begin(); it != pending_fax_pages.end();) {
        // The row check comes first so that the owning call is read only from a leg that exists.
        // Erasing returns the next iterator, which is why the loop header does not advance it.
        if (!row_exists(legs, it->first) || to_int(get(legs, it->first, legs_ref)) == call)
            it = pending_fax_pages.erase(it);
        else
            ++it;
    }
}

// The kind and its columns; i6 is the caller-ID number of click-to-dial
// and empty for every other kind.
void set_kind(caller_leg* v, const char* kind, int seconds, const str& second, const str& first,
              int extra, const str& caller_id = str())
{
    // All six columns are written on each start, so nothing is left from an earlier kind. Column
    // i4 is the party that caller_dial_first_party rings, i2 is the time limit in seconds, and the
    // meaning of i3 and i5 depends on the kind.
    call_view_set(*v, cobjs_is, str_from_cstr(kind));
    call_view_set(*v, cobjs_i2, str_from_int(seconds));
    call_view_set(*v, cobjs_i3, second);
    call_view_set(*v, cobjs_i4, first);
    call_view_set(*v, cobjs_i5, str_from_int(extra));
    call_view_set(*v, cobjs_i6, caller_id);
}

// Common ending of most starters. A call whose first party cannot be rung is hung up here, so the
// starter's caller gets no result and has nothing to clean up but the view.
void dial_or_hang_up(caller_leg* v)
{
    int made = 0;
    if (!caller_dial_first_party(v, false, made)) {
        hang_up(v->call);
        return;
    }
    // The first party has the kind's seconds to answer too (re-armed at
    // the answer for the choice).
    schedule_call_callback(v->call, to_int(call_view_get(*v, cobjs_i2)) * 1000, kind_of(v), str(), false);
}

// Hour and minute spoken as numbers in the call's language.
str spoken_time(int hour, int minute, const str& language)
{
    // The two numbers are spoken separately without a leading zero: 8:03 becomes the prompts for 8
    // and for 3.
    str out = prompt_number(hour, language);
    append_char(out, ' ');
    append(out, prompt_number(minute, language));
    return out;
}

// Another service owns the call object from now on: its answer timer and
// this view's write-back must not reach the new owner.
void hand_over(caller_leg* v)
{
    // The timer is cancelled before the detach because its type name is read through the view.
    // Callers copy the call number and any columns they need beforehand and use only those copies
    // afterwards.
    cancel_call_callback_type(v->call, kind_of(v));
    call_view_detach(*v);
}

// Returns the leg only if it belongs to this call, otherwise 0. An empty id is turned away first,
// since it would match a leg that has no id yet.
int find_call_leg(int call, const str& call_id)
{
    if (string_is_empty(call_id))
        return 0;
    return find_row2(legs, legs_id.name, call_id, legs_ref.name, str_from_int(call));
}

// Counts every leg of the call that is not terminated, ringing or answered. The leg that an event
// is about can be among them, so on_failed compares the count with one and not with zero.
int live_legs(int call)
{
    int n = 0;
    resultset all = find_rows(legs, legs_ref.name, str_from_int(call));
    for (int l : all)
        if (!equals_cstr(get(legs, l, legs_state), LEG_STATE_TERMINATED))
            n++;
    return n;
}

// Used for the kinds that stay with this service after the answer. The prompt built for the kind
// is played on the answering leg, and the next step comes from on_dtmf, on_play_end or on_timeout.
void answer_with_prompt(caller_leg* v, int leg)
{
    set_call_state(v->call, str_from_cstr(CALL_STATE_CONNECTED));
    update_call_times(v->call, str_from_cstr("dw"));
    str prompt = caller_prompt(v);
    post_dialog_state_set(leg, get(legs, leg, legs_id), prompt, true, kind_is(v, "cb"), false, str(),
                          200, str_from_cstr("Ok"), false, str());
}

void dial_second_party(caller_leg* v, const str& number)
{
    // The caller ID has to be in the row before dialling, because dial_number is given only the
    // call number. The hand-over comes last, as the owner and domain are still read through the
    // view.
    caller_apply_caller_id(v);
    int owner = owner_of(v);
    dial_number(owner, account_dial_plan(owner), v->call, normalize_phone_number(domain_of(v), number));
    hand_over(v);
}

// A scheduled callback goes on as a trunk call for the account in "i5",
// which dials what the starter left in "i3".
void connect_callback(caller_leg* v)
{
    // Everything needed from the view is copied before it is detached. The detach also has to
    // precede the write to i1, or the view's later write-back could put the old owner back over
    // the name.
    int call = v->call;
    int account = to_int(call_view_get(*v, cobjs_i5));
    str owner = account_name(owner_of(v));
    call_view_detach(*v);
    set_leg_extension(call, account, str_from_cstr("extcall"), 0);
    set(cobjs, call, cobjs_i1, owner, false, false);
    call_view* trunk_call = extcall_view_create(call, 0);
    extcall_connected(extcall_of(trunk_call));
    extcall_view_destroy(trunk_call);
}

// The camp-on caller pressed 1: the attendant connects the waiting caller
// to the extension that became free.
void connect_camp_on(caller_leg* v)
{
    int call = v->call;
    // The owner of a camp-on call is the extension that became free, and its name is what the
    // attendant is asked to connect. It is read before the detach, while the view still serves
    // this call.
    str extension = account_name(owner_of(v));
    call_view_detach(*v);
    set_leg_extension(call, 0, str_from_cstr("attendant"), 0);
    attendant_leg record;
    attendant_leg_create(record, call, 0);
    attendant_welcome(record, extension, false);
    attendant_leg_destroy(record);
}

// --- call control's handlers ---------------------------------------------

call_view* view_create(int call, int leg)
{
    auto* v = new caller_leg();
    call_view_load(*v, call, leg);
    return v;
}

// Goes through caller_leg_destroy so that views made by call control are written back in the same
// way as those made by caller_start_call.
void view_destroy(call_view* view) { caller_leg_destroy(static_cast<caller_leg*>(view)); }

bool on_answered(call_view* view, const leg_response& response)
{
    auto* v = static_cast<caller_leg*>(view);
    // An answer that matches no leg of this call is ignored before anything is changed, so the
    // timer and the other legs carry on.
    int leg = find_call_leg(v->call, response.leg);
    if (leg == 0)
        return false;
    v->leg = leg;
    set(cobjs, v->call, cobjs_leg, str_from_int(leg), false, false);
    // The first party may ring on several devices at once. The leg that answered is kept and every
    // other leg still alive is ended, so only one device stays in the call.
    resultset all = find_rows(legs, legs_ref.name, str_from_int(v->call));
    for (int other : all)
        if (other != leg && !equals_cstr(get(legs, other, legs_state), LEG_STATE_TERMINATED))
            post_dialog_state_set(other, get(legs, other, legs_id), str(), false, false, false, str(),
                                  1487, str_from_cstr("Request Terminated"), false, str());
    // Restarts the limit under the same type name, now for the time to press a key. With 30
    // seconds in i2 the delay is 30000. The kinds that leave this service below cancel it again in
    // hand_over.
    schedule_call_callback(v->call, to_int(call_view_get(*v, cobjs_i2)) * 1000, kind_of(v), str(),
                           false);
    int owner = owner_of(v);
    // This kind asks for no confirmation: the number in i3 is dialled as soon as the user's phone
    // answers. The leg's states and the call's state are cleared first, so that the call can dial
    // as if it were new.
    if (kind_is(v, "c2d2")) {
        set(legs, leg, legs_state, str(), false, false);
        set(legs, leg, legs_prevstate, str(), false, false);
        set_call_state(v->call, str_from_cstr(CALL_STATE_IDLE));
        // The first dial stored the intercom ring on the call. Clearing it keeps that ring from
        // staying in place when the second party is dialled.
        call_view_set(*v, cobjs_melody, str());
        dial_second_party(v, call_view_get(*v, cobjs_i3));
    } else if (kind_is(v, "ccb") &&
               !string_is_empty(get_account_setting(owner, str_from_cstr("cell_callback_dest")))) {
        // The number dialled comes from the owner's setting at the moment of the answer, not from
        // the columns that the starter filled.
        set_call_state(v->call, str_from_cstr(CALL_STATE_IDLE));
        dial_second_party(v, get_account_setting(owner, str_from_cstr("cell_callback_dest")));
    } else if (kind_is(v, "ccb")) {
        // No destination: the call menu runs for the owner.
        int call = v->call;
        hand_over(v);
        set_leg_extension(call, owner, str_from_cstr(call_type_names[CALL_TYPE_STARCODE]), 0);
        starcode_leg record;
        starcode_leg_create(record, call);
        process_star_code(record, get(domains, account_domain(owner), domains_code_cm), true);
        starcode_leg_destroy(record);
    } else if (kind_is(v, "ivrnode")) {
        // The call number is copied because the view is given up before the next service starts.
        // The extension is then set to the new service's type, and only after that is its dial
        // handler run.
        int call = v->call;
        hand_over(v);
        set_leg_extension(call, owner, str_from_cstr(call_type_names[CALL_TYPE_IVRNODE]), 0);
        ivrnode_on_dial(call, str());
    } else if (kind_is(v, "acd")) {
        int call = v->call;
        // The queue entry is held in i5 and must be read before hand_over detaches the view.
        int entry = to_int(call_view_get(*v, cobjs_i5));
        hand_over(v);
        set_leg_extension(call, owner, str_from_cstr(call_type_names[CALL_TYPE_ACD]), 0);
        acd_leg record;
        acd_leg_create(record, call, 0);
        acd_on_dial(record, entry);
        acd_leg_destroy(record);
    } else if (kind_is(v, "alert")) {
        int call = v->call;
        hand_over(v);
        set_leg_extension(call, owner, str_from_cstr(call_type_names[CALL_TYPE_ALERT]), 0);
        alert_on_dial(call);
    } else {
        // Pages that found no port when the call was dialled get their second chance here, now
        // that the leg has answered.
        if (kind_is(v, "fax"))
            post_pending_fax_pages(leg);
        answer_with_prompt(v, leg);
    }
    return false;
}

// The queue learns how its outbound call ended ("U" no answer, "P" failed).
void report_acd_result(caller_leg* v, const char* result)
{
    // Runs while the call still exists, because both callers hang up right afterwards. The view is
    // not detached, as they go on using it.
    int call = v->call;
    set_leg_extension(call, owner_of(v), str_from_cstr(call_type_names[CALL_TYPE_ACD]), 0);
    acd_leg record;
    acd_leg_create(record, call, 0);
    acd_outbound_call_result(record, str_from_cstr(result));
    acd_leg_destroy(record);
}

void on_dtmf(call_view* view, const str& key, int)
{
    auto* v = static_cast<caller_leg*>(view);
    // Only single keys are handled. Anything else, including an empty string, is logged and
    // dropped before the timer is touched, so the time to choose keeps running.
    if (string_length(key) != 1) {
        if (log_enabled(LOG_APP, 0) || log_enabled_domain(LOG_APP, 0, domain_of(v))) {
            str line;
            str_format1(line, "Caller: Received unknown DTMF %s", format_arg_string(key));
            log_app(domain_of(v), 0, line);
        }
        return;
    }
    // Any single key stops the call's callbacks, even one that the kind gives no meaning, such as
    // 5 in a wake-up call.
    cancel_call_callbacks(v->call, false);
    int c = string_char_at(key, 0);
    // Pressing 1 moves the wake-up time and ends this call. The next wake-up is a new call, placed
    // according to the changed setting.
    if (kind_is(v, "wakeup") && c == '1') {
        caller_snooze(owner_of(v));
        hang_up(v->call);
    } else if (kind_is(v, "camp") && c == '1') {
        connect_camp_on(v);
    } else if (kind_is(v, "camp") && c == '2') {
        hang_up(v->call);
    } else if (kind_is(v, "cb")) {
        // Here any key connects the callback, without waiting for the prompt to end.
        connect_callback(v);
    } else if ((kind_is(v, "c2d") && c == '1')) {
        // The leg number is read from the row, where on_answered stored it. Its states are cleared
        // so that the already connected user can be joined to a freshly dialled number, as for
        // "c2d2".
        int leg = to_int(get(cobjs, v->call, cobjs_leg));
        set(legs, leg, legs_state, str(), false, false);
        set(legs, leg, legs_prevstate, str(), false, false);
        set_call_state(v->call, str_from_cstr(CALL_STATE_IDLE));
        dial_second_party(v, call_view_get(*v, cobjs_i3));
    } else if (kind_is(v, "c2c") && c == '1') {
        dial_second_party(v, call_view_get(*v, cobjs_i4));
    } else if (kind_is(v, "jc") && c == '1') {
        // All values are copied before the detach. A plain detach is enough instead of hand_over,
        // because the callbacks were already cancelled at the top of this method.
        int call = v->call;
        str number = call_view_get(*v, cobjs_i4);
        int schedule = to_int(call_view_get(*v, cobjs_i5));
        int owner = owner_of(v);
        call_view_detach(*v);
        conference_take_dialout(call, owner, number, schedule);
    }
    // "mwi" 1 hands over to a service not built yet; until then the digit
    // only stops the answer time-out.
}

// Reached in two situations, as the same timer is used twice: the first party never answered, or
// it answered and pressed no key in time.
void on_timeout(call_view* view, const str&, const str&, int leg)
{
    auto* v = static_cast<caller_leg*>(view);
    log_fixed(domain_of(v), 6, "Caller: No answer from called party, hanging up");
    // Without a leg there is no extension to report on, so the notice is skipped.
    if (leg != 0 && kind_is(v, "wakeup"))
        wakeup_failure_notice(leg, str_from_cstr("timeout"));
    // The node or the queue is told the result before the hang-up, while the call object is still
    // there for it to work on.
    if (kind_is(v, "ivrnode"))
        ivrnode_input(v->call, str_from_cstr("U"));
    else if (kind_is(v, "acd"))
        report_acd_result(v, "U");
    drop_pending_fax_pages(v->call);
    hang_up(v->call);
}

void on_failed(call_view* view, const leg_response& response)
{
    auto* v = static_cast<caller_leg*>(view);
    // A response for a leg outside this call, or one without an id, is ignored, so it cannot end
    // the call.
    int leg = find_call_leg(v->call, response.leg);
    if (leg == 0)
        return;
    // A failed trunk leg may be replaced by another try. The failed leg's own priority is passed
    // on, where the first dial passed INT32_MIN, and the cell flag is kept so that the new try is
    // of the same sort.
    if (!string_is_empty(get(legs, leg, legs_trunk))) {
        int retry = 0;
        if (make_external_call(retry, v->call, leg, owner_of(v), get(legs, leg, legs_number),
                               to_int(get(legs, leg, legs_prio)),
                               !string_is_empty(get(legs, leg, legs_cell_leg))) == 0 &&
            retry != 0) {
            // A fax goes out on the new try's leg.
            auto pages = pending_fax_pages.find(leg);
            // Pages are looked up by the leg that answers, so they must follow the retry: pages
            // stored under leg 12 move to leg 15 if that is the new one. They are taken out before
            // the erase, which would destroy them.
            if (pages != pending_fax_pages.end()) {
                std::vector<str> coded = std::move(pages->second);
                pending_fax_pages.erase(pages);
                pending_fax_pages[retry] = std::move(coded);
            }
            // The call goes on with the new leg, so neither the failure report nor the hang-up
            // below may run.
            return;
        }
    }
    // Other legs still ring.
    if (live_legs(v->call) > 1)
        return;
    set(cobjs, v->call, cobjs_leg, str_from_int(leg), false, false);
    log_fixed(domain_of(v), 6, "Caller: Called party rejected or did not press any DTMF after connecting");
    if (kind_is(v, "wakeup"))
        wakeup_failure_notice(leg, str_from_cstr("error"));
    else if (kind_is(v, "ivrnode"))
        ivrnode_input(v->call, str_from_cstr("P"));
    else if (kind_is(v, "acd"))
        report_acd_result(v, "P");
    // Done while the legs still point to this call, since that link is how the entries are found.
    drop_pending_fax_pages(v->call);
    hang_up(v->call);
}

void on_play_end(call_view* view)
{
    auto* v = static_cast<caller_leg*>(view);
    // A scheduled callback needs no key from the first party: the end of its prompt connects it.
    // For the other kinds the prompt's end changes nothing, and the timer goes on waiting for a
    // key.
    if (kind_is(v, "cb"))
        connect_callback(v);
}

void on_hangup(call_view* view, int leg, int main_leg)
{
    auto* v = static_cast<caller_leg*>(view);
    drop_pending_fax_pages(v->call);
    // Covers calls that end while they are still with this service, which for these two kinds
    // means before the answer. Afterwards the node or the queue owns the call.
    if (kind_is(v, "ivrnode")) {
        ivrnode_hangup_input(v->call);
    } else if (kind_is(v, "acd")) {
        int call = v->call;
        set_leg_extension(call, owner_of(v), str_from_cstr(call_type_names[CALL_TYPE_ACD]), 0);
        acd_leg record;
        acd_leg_create(record, call, 0);
        acd_on_hangup(record, leg, main_leg);
        acd_leg_destroy(record);
    }
}

bool on_hold(call_view*, bool) { return false; }

} // namespace

// Makes an idle call with no leg. The view is null if the account has no domain or no row could be
// made; the starters accept a null view and do nothing, so callers need not test it first.
void caller_start_call(caller_leg*& view, int account, const str& from, const str& to,
                       const str& call_id)
{
    view = nullptr;
    int domain = account_domain(account);
    if (domain == 0)
        return;
    int call = create_row(cobjs, false);
    if (call == 0)
        return;
    set(cobjs, call, cobjs_id, call_id, false, false);
    set(cobjs, call, cobjs_i1, str_from_int(account), false, false);
    set(cobjs, call, cobjs_domain, str_from_int(domain), false, false);
    set(cobjs, call, cobjs_lang, call_start_language(account, domain), false, false);
    set(cobjs, call, cobjs_ofrom, from, false, false);
    set(cobjs, call, cobjs_from, from, false, false);
    set(cobjs, call, cobjs_oto, to, false, false);
    set(cobjs, call, cobjs_to, to, false, false);
    // Marks the call as belonging to this service. Later hand-overs use the same function with
    // another type name.
    set_leg_extension(call, 0, str_from_cstr("caller"), 0);
    set_call_state(call, str_from_cstr(CALL_STATE_IDLE));
    view = new caller_leg();
    // Loaded last, so that the view starts out with the columns just written to the row.
    call_view_load(*view, call, 0);
}

// Stores the view's changes before freeing it, and accepts null. The pointer must not be used
// afterwards.
void caller_leg_destroy(caller_leg* view)
{
    if (view == nullptr)
        return;
    call_view_store(*view);
    delete view;
}

// Rings the party in i4 and returns true only if a leg was made, with its row in new_leg. It arms
// no timer and does not hang up on failure; both are left to the caller.
bool caller_dial_first_party(caller_leg* v, bool intercom, int& new_leg)
{
    new_leg = 0;
    int owner = owner_of(v);
    int domain = domain_of(v);
    int call = v->call;
    call_view_set(*v, cobjs_dialplan, str_from_int(account_dial_plan(owner)));
    str first = call_view_get(*v, cobjs_i4);
    int target = find_account(domain, first);
    // A first party that is an extension of the owner's domain is rung on its registered contacts.
    // Any other number goes out over a trunk further down.
    if (is_extension(target)) {
        str cell = is_extension(owner) ? get_account_setting(owner, str_from_cstr("cell_c2d")) : str();
        bool with_cell = equals_cstr(cell, "true");
        contact_sets contacts = account_contacts(target);
        // Nothing has been dialled yet, so a refusal only has to be reported back.
        if (!extension_accepts_call(target, false, false, true))
            return false;
        str from = get(cobjs, call, cobjs_from);
        str to = get(cobjs, call, cobjs_to);
        bool camp = kind_is(v, "camp");
        // The two sides are swapped except for camp-on. If the call runs from 41 to 0123, the
        // phone of 41 gets a leg from 0123 to 41, so it shows the number it is about to be joined
        // with. Camp-on keeps from and to as they are.
        str leg_from = add_caller_display_name(domain, target, camp ? from : to);
        str leg_to = add_caller_display_name(domain, target, camp ? to : from);
        call_view_set(*v, cobjs_melody, intercom ? intercom_ring_melody() : default_ring_melody(true));
        // call_account is given the call's row and not the view, so the melody and dial plan must
        // be stored first.
        call_view_store(*v);
        resultset made = call_account(contacts, call, v->leg, leg_from, leg_to, target, false, false);
        bool rung = false;
        for (int l : made) {
            if (!rung)
                new_leg = l;
            rung = true;
            if (kind_is(v, "c2d") || kind_is(v, "c2d2"))
                set(legs, l, legs_inbound, str_from_cstr("true"), false, false);
        }
        // With the cell setting on, success is judged by the cell leg: both results start afresh
        // here, and only a call to a cell sets them again.
        if (with_cell) {
            rung = false;
            new_leg = 0;
            resultset cells_of_owner = find_rows(cells, cells_user.name, str_from_int(owner));
            for (int row : cells_of_owner) {
                // Cells that are marked "false" for outgoing calls are passed over; an empty mark
                // counts as allowed.
                if (equals_cstr(get(cells, row, cells_out), "false"))
                    continue;
                int leg = 0;
                if (make_external_call(leg, call, v->leg, owner, get(cells, row, cells_number), INT32_MIN,
                                       true) == 0 &&
                    leg != 0) {
                    set(legs, leg, legs_ext, str_from_int(owner), false, false);
                    if (call_hooks.stats_record_extension_calls != nullptr)
                        call_hooks.stats_record_extension_calls(owner);
                    new_leg = leg;
                    rung = true;
                }
                // Only the first allowed cell is tried, whether or not it can be called. With
                // marks "false", empty and "true", the second row is tried and the third is never
                // reached.
                break;
            }
        }
        if (!rung)
            return false;
        update_call_times(call, str_from_cstr("dr"));
        return true;
    }
    // The trunk call reads the owner's dial plan from the stored row.
    call_view_store(*v);
    int leg = 0;
    // Both the return code and the leg are checked, since the caller needs an actual leg to wait
    // for.
    if (make_external_call(leg, call, v->leg, owner, first, INT32_MIN, false) != 0 || leg == 0)
        return false;
    new_leg = leg;
    update_call_times(call, str_from_cstr("dr"));
    calculate_dialog_state(owner);
    return true;
}

void caller_start_callback(caller_leg* v, const str& destination, int, int seconds)
{
    if (v == nullptr)
        return;
    // The destination is the waiting caller, who is rung first; the extension that became free is
    // the call's owner. The unnamed argument is not used.
    set_kind(v, "camp", seconds, str(), destination, 0);
    dial_or_hang_up(v);
}

void caller_start_wakeup(caller_leg* v, const str& first, const str& second, int seconds)
{
    if (v == nullptr)
        return;
    set_kind(v, "wakeup", seconds, second, first, 0);
    dial_or_hang_up(v);
}

void caller_start_scheduled_callback(caller_leg* v, const str& first, const str& second, int account,
                                     int seconds)
{
    if (v == nullptr)
        return;
    // The account goes into i5, where connect_callback finds it, and the number to reach goes into
    // i3.
    set_kind(v, "cb", seconds, second, first, account);
    dial_or_hang_up(v);
}

void caller_start_cell_callback(caller_leg* v, const str& first, const str& second, int account,
                                int seconds)
{
    if (v == nullptr)
        return;
    set_kind(v, "ccb", seconds, second, first, account);
    dial_or_hang_up(v);
}

void caller_start_conference_join(caller_leg* v, const str& first, const str& second, int schedule,
                                  int seconds)
{
    if (v == nullptr)
        return;
    set_kind(v, "jc", seconds, second, first, schedule);
    dial_or_hang_up(v);
}

void caller_start_voicemail_delivery(caller_leg* v, const str& number, int seconds)
{
    if (v == nullptr)
        return;
    set_kind(v, "mwi", seconds, str(), number, 0);
    dial_or_hang_up(v);
}

// Unlike most starters this one reports the result and arms no timer while the phone rings; the
// seconds count from the answer. The user then hears the number and must press 1 to have it
// dialled.
bool click_to_dial(caller_leg* v, const str& number, const str& first, const str& caller_id,
                   int seconds)
{
    if (v == nullptr)
        return false;
    set_kind(v, "c2d", seconds, number, first, 0, caller_id);
    int made = 0;
    if (caller_dial_first_party(v, false, made))
        return true;
    hang_up(v->call);
    int domain = domain_of(v);
    if (log_enabled(LOG_APP, 5) || log_enabled_domain(LOG_APP, 5, domain)) {
        str line;
        str_format2(line, "Click to dial: Initiate new call from %s to %s failed", format_arg_string(number),
                    format_arg_string(first));
        log_app(domain, 5, line);
    }
    return false;
}

// Same as click_to_dial, but the user's phone gets the intercom ring and the number is dialled at
// the answer, with no key to press.
bool click_to_dial_for_user(caller_leg* v, const str& number, const str& first, const str& caller_id,
                            int seconds)
{
    if (v == nullptr)
        return false;
    set_kind(v, "c2d2", seconds, number, first, 0, caller_id);
    int made = 0;
    if (caller_dial_first_party(v, true, made))
        return true;
    hang_up(v->call);
    int owner = owner_of(v);
    int domain = account_domain(owner);
    if (log_enabled(LOG_APP, 5) || log_enabled_domain(LOG_APP, 5, domain)) {
        str line;
        str_format3(line, "Click to dial: Creating new call for user %s from %s to %s failed",
                    format_arg_string(account_name(owner)), format_arg_string(number),
                    format_arg_string(first));
        log_app(domain, 5, line);
    }
    return false;
}

void caller_start_c2c(caller_leg* v, const str& first, const str& second, int seconds)
{
    if (v == nullptr)
        return;
    set_kind(v, "c2c", seconds, second, first, 0);
    dial_or_hang_up(v);
}

void caller_start_ivrnode_call(caller_leg* v, const str& first, const str& second, int seconds)
{
    if (v == nullptr)
        return;
    set_kind(v, "ivrnode", seconds, second, first, 0);
    dial_or_hang_up(v);
}

void caller_start_acd_outbound(caller_leg* v, const str& first, const str& second, int entry,
                               int seconds)
{
    if (v == nullptr)
        return;
    set_kind(v, "acd", seconds, second, first, entry);
    dial_or_hang_up(v);
}

// True means that the call is on its way, not that the fax was delivered. As with click-to-dial,
// no timer runs until the answer.
bool send_fax_call(caller_leg* v, const str& number, const std::vector<str>& pages, int seconds)
{
    if (v == nullptr)
        return false;
    set_kind(v, "fax", seconds, str(), number, 0);
    int leg = 0;
    if (!caller_dial_first_party(v, false, leg) || leg == 0) {
        hang_up(v->call);
        return false;
    }
    // Without a coder or pages the call still goes ahead, and nothing is stored for the leg.
    if (call_hooks.code_fax_page == nullptr || pages.empty())
        return true;
    std::vector<str> coded;
    coded.reserve(pages.size());
    for (const str& page : pages)
        coded.push_back(call_hooks.code_fax_page(page, FAX_PAGE_WIDTH, FAX_PAGE_LINES));
    // Clears entries left by legs that are gone before the new one is added, which keeps the map
    // from growing.
    drop_pending_fax_pages(0);
    pending_fax_pages[leg] = std::move(coded);
    // A leg that already has its port gets the pages at once.
    post_pending_fax_pages(leg);
    return true;
}

void caller_apply_caller_id(caller_leg* v)
{
    // Only the click-to-dial kinds fill i6, so for the others this leaves the from address alone.
    str number = call_view_get(*v, cobjs_i6);
    if (string_is_empty(number))
        return;
    int call = v->call;
    // Only the user in the current from address is replaced, with the number in the domain's
    // canonical form. The separate copy that caller_start_call keeps in cobjs_ofrom is not
    // changed.
    str from = get(cobjs, call, cobjs_from);
    str user = canonical_number(account_domain(owner_of(v)), number);
    set(cobjs, call, cobjs_from, name_addr_with_user(from, user), true, false);
}

// Returns the list of sounds for the kind, as answer_with_prompt posts it. Prompts that offer a
// choice must match the keys that on_dtmf accepts.
str caller_prompt(caller_leg* v)
{
    if (kind_is(v, "camp")) {
        str out = str_from_cstr("$a/aa_extension.wav ");
        append(out, prompt_keypad_string_default(account_name(owner_of(v))));
        append_cstr(out, " $a/aa_now_available.wav space50");
        return out;
    }
    if (kind_is(v, "mwi"))
        return str_from_cstr("$a/mb_your_mailbox.wav space50");
    if (kind_is(v, "c2d")) {
        // The user hears the number that "1" will dial.
        str out = str_from_cstr("$a/aa_clickdial.wav ");
        append(out, prompt_digit_string(v->call, domain_of(v), call_view_get(*v, cobjs_i3)));
        append_cstr(out, " $a/bi_press_1.wav space50");
        return out;
    }
    if (kind_is(v, "c2c") || kind_is(v, "jc"))
        return str_from_cstr("$a/co_welcome_conference.wav $a/co_join.wav space50");
    if (kind_is(v, "cb"))
        return str_from_cstr("space20");
    if (kind_is(v, "fax"))
        return str_from_cstr("$m/bi_cng.wav space35");
    if (kind_is(v, "wakeup")) {
        int owner = owner_of(v);
        // The clock counts milliseconds, hence the division by 1000. The time is spoken in the
        // owner's time zone but in the call's language.
        uint64_t now = call_time_now();
        local_time t = get_localtime3(static_cast<int64_t>(now / 1000), get_user_timezone(owner));
        str out = str_from_cstr("$a/wk_call.wav space10 $a/wk_curr_time.wav ");
        append(out, spoken_time(t.hours, t.minutes, call_view_get(*v, cobjs_lang)));
        append_cstr(out, " space10 $a/wk_snooze.wav $a/bi_press_1.wav space50");
        return out;
    }
    // The kinds that leave this service at the answer play no prompt of their own, so they have no
    // entry above.
    return str();
}

// Moves the account's wake-up setting to five minutes from now in its own time zone, replacing the
// time that was there.
void caller_snooze(int account)
{
    local_time t = get_localtime3(static_cast<int64_t>(call_time_now() / 1000), get_user_timezone(account));
    int minute = t.minutes + 5;
    int hour = t.hours;
    if (minute >= 60) {
        minute -= 60;
        hour++;
    }
    // Carries past midnight: at 23:57 the minutes reach 62 and become 2, the hour becomes 24 and
    // then 0, which gives "0:02". At 7:58 the result is "8:03".
    if (hour > 23)
        hour = 0;
    // The setting's own form, "H:MM" ("8:03"), as every other writer of it.
    str text = str_from_int(hour);
    append_char(text, ':');
    append(text, str_from_int(minute, 2));
    set_account_setting(account, str_from_cstr("wakeup"), text);
}

// Reports a missed wake-up through web requests and e-mail. The person is taken from the leg's
// extension, so a leg without one, such as a call to an outside number, produces no notice.
void wakeup_failure_notice(int leg, const str& reason)
{
    int extension = to_int(get(legs, leg, legs_ext));
    if (!is_extension(extension))
        return;
    int domain = account_domain(extension);
    if (call_hooks.send_action_url != nullptr) {
        std::vector<str_pair> variables = {
            { str_from_cstr("domain"), domain_name(domain) },
            { str_from_cstr("extension"), account_name(extension) },
            { str_from_cstr("email_vmail"), get_account_setting(extension, str_from_cstr("email_vmail")) },
            { str_from_cstr("email_address"), get_account_setting(extension, str_from_cstr("email_address")) },
            { str_from_cstr("parm1"), get(users, extension, users_param1) },
            { str_from_cstr("parm2"), get(users, extension, users_param2) },
            { str_from_cstr("parm3"), get(users, extension, users_param3) },
        };
        // Both addresses are requested if both are set, the user's first. This differs from the
        // e-mail below, where the domain's address is used only if the user has none.
        for (const str& url : { get(users, extension, users_acturl_missedwakeup),
                                get(domains, domain, domains_acturl_missedwakeup) })
            if (!string_is_empty(url))
                call_hooks.send_action_url(domain, url, variables);
    }
    str address = get_account_setting(extension, str_from_cstr("wakeup_fail_email"));
    if (string_is_empty(address))
        address = get(domains, domain, domains_wakeup_fail_email);
    if (string_is_empty(address))
        return;
    str subject, body;
    str_format1(subject, "Wakeup service: %s did not answer the wakeup call.",
                format_arg_string(account_address(extension)));
    str_format1(body, "Reason %s\n. Please send someone to the guest room and wake them up!",
                format_arg_string(reason));
    send_plain_email(address, subject, body, str());
}

// The handlers are private to this source file, so this registration is the way call control gets
// to them. The table is filled completely before it is passed on.
void caller_install()
{
    call_service s;
    s.create = view_create;
    s.destroy = view_destroy;
    s.on_answered = on_answered;
    s.on_failed = on_failed;
    s.on_timeout = on_timeout;
    s.on_dtmf = on_dtmf;
    s.on_play_end = on_play_end;
    s.on_hold = on_hold;
    s.on_hangup = on_hangup;
    register_call_service(CALL_TYPE_CALLER, s);
}
