// The mailbox record, its registry entry and the small questions that the
// call flow and the prompt lists ask about the caller and the owner.
#include "features/mailbox/mailbox_leg.h"

#include <vector>

#include "calls/control/account_legs.h"
#include "calls/control/call_hooks.h"
#include "calls/control/call_phases.h"
#include "calls/control/call_services.h"
#include "calls/control/call_view.h"
#include "calls/control/dialling.h"
#include "calls/control/trunk_numbers.h"
#include "calls/messaging/audio_commands.h"
#include "calls/trunks/number_forms.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/files.h"
#include "core/format.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "features/acd/service_leg.h"
#include "features/attendant/attendant_calls.h"
#include "features/attendant/extension_checks.h"
#include "features/mailbox/message_store.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"


// Carries a mailbox call's state from one event to the next and connects the mailbox to the call
// registry. For an event a record is built from the call's row, the handler changes the record in
// memory, and its destruction writes back the columns that differ from what was loaded. The
// registry sees a view that owns this record, and small forwarding functions pass its events on to
// the call flow. The predicates further down answer from settings, in several cases the account's
// own value first and the domain's as a fallback.
const char* const mailbox_states[47] = {
    "announcement", "announcement2", "announcement3", "anorec", "annfax", "full", "record",
    "thanks", "thanks2", "menu", "read_messages", "read_env", "read_short", "next_message",
    "message_deleted", "ask_pin", "wait_pin", "wrong_pin", "name_greet", "name_prerec",
    "name_rec", "name_postrec", "name_play", "greet_prerec", "greet_rec", "greet_postrec",
    "greet_play", "greet_list", "pin_greet", "pin_enter", "pin_verify", "after_recording",
    "move_mailbox", "move_mb2", "move_confirm", "move_rec1", "move_rec2", "starcode",
    "call_back", "mm1", "mm2", "cc2", "mm3", "cc1", "rec1", "rec2", "fax",
};

// The index is the position in mailbox_states, so reordering that table changes the result for
// every state moved. The bound 47 has to follow the table's size.
int mailbox_state_index(const str& state)
{
    for (int i = 0; i < 47; i++)
        if (equals_cstr(state, mailbox_states[i]))
            return i;
    return -1;
}

// The working columns in the order of mailbox_leg::loaded.
static const table_column* const mailbox_columns[8] = {
    &cobjs_is, &cobjs_if, &cobjs_i1, &cobjs_i2, &cobjs_i3, &cobjs_i4, &cobjs_i5, &cobjs_i6,
};

mailbox_leg* mailbox_leg_create(int call, int leg)
{
    auto* r = new mailbox_leg();
    r->call = call;
    // A caller that does not know the leg passes 0 and gets the one stored on the call.
    r->leg = leg != 0 ? leg : to_int(get(cobjs, call, cobjs_leg));
    r->leg_id_text = r->leg != 0 ? get(legs, r->leg, legs_id) : str();
    r->account = to_int(get(cobjs, call, cobjs_iu));
    r->domain = r->account != 0 ? account_domain(r->account) : 0;
    // Covers both a call without an account and an account that has no domain.
    if (r->domain == 0)
        r->domain = to_int(get(cobjs, call, cobjs_domain));
    // The positions in loaded are used again by the assignments below and by mailbox_leg_destroy,
    // so a new column has to be added in all three places. loaded itself stays untouched as the
    // baseline for finding changes.
    for (int i = 0; i < 8; i++)
        r->loaded[i] = get(cobjs, call, *mailbox_columns[i]);
    r->state = r->loaded[0];
    r->playlist = r->loaded[1];
    r->message_list = r->loaded[2];
    r->digits = r->loaded[3];
    r->counts = r->loaded[4];
    r->current_message = to_int(r->loaded[5]);
    r->speed = r->loaded[6];
    r->pin_failures = to_int(r->loaded[7]);
    return r;
}

// Compares with the value read at creation, not with what the column holds now. A column that
// other code wrote during the event therefore survives, unless the record changed it as well.
static bool store_changed(int call, const table_column& column, const str& loaded,
                          const str& value)
{
    if (equals(value, loaded))
        return false;
    set(cobjs, call, column, value, false, false);
    return true;
}

// Integers go back as plain decimals; a column that read as "" stays so
// while the value is 0.
static bool store_int(int call, const table_column& column, const str& loaded, int value)
{
    // For example "" with 0 and "5" with 5 write nothing, while "3" with 0 writes "0".
    if (value == to_int(loaded) && (value != 0 || string_is_empty(loaded) || equals_cstr(loaded, "0")))
        return false;
    return store_changed(call, column, loaded, str_from_int(value));
}

void mailbox_leg_destroy(mailbox_leg* r)
{
    if (r == nullptr)
        return;
    // The call is 0 once it was handed to an external call, and the row may have gone during the
    // event. In both cases nothing is written, but the record is still freed below.
    if (r->call != 0 && row_exists(cobjs, r->call)) {
        bool changed = store_changed(r->call, cobjs_is, r->loaded[0], r->state);
        // The store call stands left of the "||" on purpose: with changed first, short-circuiting
        // would skip every write after the first changed column.
        changed = store_changed(r->call, cobjs_if, r->loaded[1], r->playlist) || changed;
        changed = store_changed(r->call, cobjs_i1, r->loaded[2], r->message_list) || changed;
        changed = store_changed(r->call, cobjs_i2, r->loaded[3], r->digits) || changed;
        changed = store_changed(r->call, cobjs_i3, r->loaded[4], r->counts) || changed;
        changed = store_int(r->call, cobjs_i4, r->loaded[5], r->current_message) || changed;
        changed = store_changed(r->call, cobjs_i5, r->loaded[6], r->speed) || changed;
        changed = store_int(r->call, cobjs_i6, r->loaded[7], r->pin_failures) || changed;
        // One commit covers all columns written above, and an event that changed nothing causes
        // none.
        if (changed)
            service_leg_commit(r->call);
    }
    delete r;
}

// --- the registry's form -----------------------------------------------------

namespace {

// Adds the mailbox record to the view the registry passes around. The view owns the record, from
// mailbox_view_create until mailbox_view_destroy.
struct mailbox_view : call_view {
    mailbox_leg* record = nullptr;
};

void on_dial(call_view* view, int, int flag, int, const str&)
{
    // The mailbox prefix passes the greeting asked for after "*" as flag.
    mailbox_on_dial(mailbox_of(view), false, flag);
}
void on_dial_fax(call_view* view) { mailbox_on_dial_fax(mailbox_of(view)); }
void on_play_end(call_view* view) { mailbox_on_play_end(mailbox_of(view)); }
void on_timeout(call_view* view, const str& type, const str& argument, int)
{
    mailbox_on_timeout(mailbox_of(view), type, argument);
}
void on_hangup(call_view* view, int, int) { mailbox_on_hangup(mailbox_of(view)); }
void on_dtmf(call_view* view, const str& key, int) { mailbox_on_dtmf(mailbox_of(view), key); }
void replay_announcement(call_view* view) { mailbox_replay_announcement(mailbox_of(view)); }
int new_message_hook(int call, int account, const str& type, const str& extension)
{
    return new_recording_message(call, account, type, extension);
}

} // namespace

call_view* mailbox_view_create(int call, int leg)
{
    auto* v = new mailbox_view();
    v->record = mailbox_leg_create(call, leg);
    // Call and leg are taken from the record rather than the arguments, because a leg passed as 0
    // has been resolved by then.
    v->call = v->record->call;
    v->leg = v->record->leg;
    return v;
}

void mailbox_view_destroy(call_view* view)
{
    if (view == nullptr)
        return;
    auto* v = static_cast<mailbox_view*>(view);
    // Destroying the record is what saves the event's changes, so a view must end here and not by
    // a plain delete.
    mailbox_leg_destroy(v->record);
    delete v;
}

// The cast is unchecked: the view must come from mailbox_view_create. The reference is valid until
// the view is destroyed.
mailbox_leg& mailbox_of(call_view* view) { return *static_cast<mailbox_view*>(view)->record; }

// Entering, changing or confirming the PIN.
static bool keys_are_secret(int call)
{
    // wrong_pin belongs to the list because a digit pressed there is already the first one of the
    // next attempt.
    static const char* const pin_states[] = { "ask_pin", "wait_pin", "wrong_pin", "pin_greet",
                                              "pin_enter", "pin_verify", nullptr };
    return call_state_is_any(call, pin_states);
}

// Besides the call type this fills entries in two shared hook tables, through which other code
// reaches the mailbox. Resetting dial_service_hooks afterwards drops the diversion entry until
// this runs again.
void mailbox_install()
{
    call_service mailbox;
    mailbox.create = mailbox_view_create;
    mailbox.destroy = mailbox_view_destroy;
    mailbox.on_dial = on_dial;
    mailbox.on_dial_fax = on_dial_fax;
    mailbox.on_play_end = on_play_end;
    mailbox.on_timeout = on_timeout;
    mailbox.on_hangup = on_hangup;
    mailbox.on_dtmf = on_dtmf;
    mailbox.keys_are_secret = keys_are_secret;
    register_call_service(CALL_TYPE_MAILBOX, mailbox);
    dial_service_hooks.mailbox_set_diversion = mailbox_set_diversion;
    call_hooks.new_recording_message = new_message_hook;
    call_hooks.mailbox_replay_announcement = replay_announcement;
}

// --- log -----------------------------------------------------------------------

bool mailbox_log_wanted(int domain, int level)
{
    return log_wanted(LOG_APP, level, domain);
}

void mailbox_log(int domain, int level, const str& line)
{
    log_add_message_both(LOG_APP, level, domain, line);
}

// --- predicates ----------------------------------------------------------------

static bool leg_has_trunk(int leg)
{
    str trunk = get(legs, leg, legs_trunk);
    // An empty column and a stored "0" both mean that the leg has no trunk.
    return !string_is_empty(trunk) && to_int(trunk) != 0;
}

bool caller_is_owner_phone(mailbox_leg& r)
{
    // The check for account 0 comes first, since a leg without an extension would otherwise match
    // a mailbox without an account.
    return r.account != 0 && to_int(get(legs, r.leg, legs_ext)) == r.account &&
           string_is_empty(get(legs, r.leg, legs_trunk));
}

bool owner_is_hotel_room(mailbox_leg& r)
{
    return caller_is_owner_phone(r) &&
           equals_cstr(get_account_setting(r.account, S("euse")), "hotel");
}

bool mailbox_callback_allowed(mailbox_leg& r, const str& number)
{
    // Numbers of up to five characters pass without further checks, even from a trunk. A longer
    // one passes from a leg without a trunk; from a trunk the setting must be exactly "true".
    if (string_length(number) <= 5)
        return true;
    if (!leg_has_trunk(r.leg))
        return true;
    return equals_cstr(ctrl_read_registry(SETTING_MAILBOX_CALLBACK), "true");
}

// Goes by the number in the call's From, brought into canonical form, and not by the leg's
// extension as caller_is_owner_phone does. An empty number is refused before the lookup.
bool caller_is_account(int domain, int account, int call)
{
    str number = canonical_number(domain, name_addr_user_part(get(cobjs, call, cobjs_from)));
    if (string_is_empty(number))
        return false;
    return find_account_seven_digits(domain, number) == account;
}

// The account's "true" or "false" decides; any other value, empty included, leaves it to the
// domain, where envelopes stay off unless the value is "true".
bool play_envelope_enabled(int domain, int account)
{
    str own = get_account_setting(account, S("mb_play_env"));
    if (equals_cstr(own, "true"))
        return true;
    if (equals_cstr(own, "false"))
        return false;
    return equals_cstr(get(domains, domain, domains_play_envelope), "true");
}

str mailbox_escape_destination(int domain, int account)
{
    str own = get_account_setting(account, S("mailbox_escape"));
    // "-" lets an account switch the escape off even though its domain has a destination; an empty
    // value takes over the domain's.
    if (equals_cstr(own, "-"))
        return str();
    if (!string_is_empty(own))
        return own;
    return get(domains, domain, domains_mailbox_escape);
}

// The cell-phone row, the caller and the hours must all fit before the settings are consulted, so
// an account's "true" cannot override them. With nothing set anywhere the offer is on, the reverse
// of play_envelope_enabled.
bool mailbox_offer_cell_phone(int domain, int account, const str& caller)
{
    if (find_row(cells, cells_user.name, str_from_int(account)) == 0)
        return false;
    if (!cell_phone_for_caller(account, caller) || !cell_phone_in_hours(account))
        return false;
    str own = get_account_setting(account, S("mb_offer_cell"));
    if (equals_cstr(own, "false"))
        return false;
    if (equals_cstr(own, "true"))
        return true;
    return !equals_cstr(get(domains, domain, domains_mb_offer_cell), "false");
}

int mailbox_size_limit(mailbox_leg& r)
{
    int row = to_int(get(users, r.account, users_id));
    str own = row != 0 ? get(extensions, row, extensions_mb_size) : str();
    // Any number ends the search, so an extension's "0" is a limit of 0 and does not fall through
    // to the domain.
    if (is_number(own))
        return to_int(trim(own, S(" \t")));
    str domain = get(domains, r.domain, domains_mb_size);
    if (is_number(domain))
        return to_int(trim(domain, S(" \t")));
    return 999999;
}

bool mailbox_prompt_exists(int call, const char* prompt)
{
    str language = call_language(call);
    // The call's language can come from the caller; it names a folder.
    if (!is_safe_language(language))
        return false;
    // Drops the three characters "$a/": with language "en", "$a/name.wav" is looked up as
    // "audio_en/name.wav".
    str name = substr_from(S(prompt), 3);
    return file_exists(S("audio_") + language + S("/") + name);
}

int mailbox_max_message_seconds(int domain)
{
    str value = get(domains, domain, domains_max_mb_duration);
    // The system setting replaces an empty domain value only. A domain value that is not a number
    // gives 0 without trying the setting.
    if (string_is_empty(value))
        value = ctrl_read_registry(SETTING_MAX_MB_DURATION);
    if (!is_number(value))
        return 0;
    int seconds = to_int(trim(value, S(" \t")));
    return seconds > 0 ? seconds : 0;
}

// Each call replaces the column's value, so the latest diversion is the one that remains.
void mailbox_set_diversion(int call, int account, const str& reason)
{
    str value = S("<") + account_uri(account, 0) + S(">;reason=\"") + reason + S("\"");
    set(cobjs, call, cobjs_diversion, value, true, false);
}
