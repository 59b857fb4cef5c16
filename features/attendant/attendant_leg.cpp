#include "features/attendant/attendant_leg.h"

#include <cstring>
#include <vector>

#include "calls/control/call_phases.h"
#include "calls/control/call_view.h"
#include "calls/messaging/audio_commands.h"
#include "calls/presence/dialog_state.h"
#include "core/format.h"
#include "features/acd/service_leg.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"

// The working columns in the order of attendant_leg::loaded.
static const table_column* const attendant_columns[9] = {
    &cobjs_is, &cobjs_if, &cobjs_i1, &cobjs_i2, &cobjs_i3,
    &cobjs_i4, &cobjs_i5, &cobjs_i6, &cobjs_i7,
};
enum { LOADED_IS, LOADED_IF, LOADED_I1, LOADED_I2, LOADED_I3, LOADED_I4, LOADED_I5, LOADED_I6,
       LOADED_I7 };

void attendant_leg_create(attendant_leg& r, int call, int leg)
{
    r.call = call;
    r.leg = leg != 0 ? leg : to_int(get(cobjs, call, cobjs_leg));
    r.leg_call_id = r.leg != 0 ? get(legs, r.leg, legs_id) : str();
    r.account = to_int(get(cobjs, call, cobjs_iu));
    for (int i = 0; i < 9; i++)
        r.loaded[i] = get(cobjs, call, *attendant_columns[i]);
    if (r.account != 0) {
        r.attendant_row = to_int(get(users, r.account, users_id));
        r.domain = to_int(get(users, r.account, users_domain));
    } else {
        r.attendant_row = 0;
        r.domain = to_int(get(cobjs, call, cobjs_domain));
    }
    r.state = service_leg_word(r.loaded[LOADED_IS], 0);
    const str& i1 = r.loaded[LOADED_I1];
    r.target = service_leg_word_int(i1, 0);
    r.target_name = service_leg_word(i1, 1);
    r.dialled_alias = service_leg_word_int(i1, 2);
    r.name_recording = r.loaded[LOADED_I2];
    r.redirect_number = r.loaded[LOADED_I3];
    r.digits = r.loaded[LOADED_I4];
    r.transferred_by = r.loaded[LOADED_I5];
    r.name_matches = r.loaded[LOADED_I6];
    r.loop_count = to_int(r.loaded[LOADED_I7]);
}

bool attendant_log_wanted(const attendant_leg& r, int level)
{
    return log_wanted(LOG_APP, level, r.domain);
}

void attendant_log(const attendant_leg& r, int level, const str& line)
{
    log_add_message_both(LOG_APP, level, r.domain, line);
}

// Sets the column when the value differs from what the event loaded.
static bool store_changed(int call, const table_column& column, const str& loaded,
                          const str& value)
{
    if (equals(value, loaded))
        return false;
    set(cobjs, call, column, value, false, false);
    return true;
}

// The decimal text of n at p; the number of bytes (at most 11).
static int put_decimal(char* p, int n)
{
    char digits[12];
    int count = 0;
    uint32_t value = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    int length = 0;
    if (n < 0)
        p[length++] = '-';
    while (count > 0)
        p[length++] = digits[--count];
    return length;
}

// "%d %s %d" of the three destination values, built on the stack so that
// an event that changed nothing allocates nothing.
static bool store_i1(attendant_leg& r)
{
    str name = r.target_name;
    // The next event reads word 1 only: a name with blanks would shift the
    // alias into the name, so only its first word is kept.
    if (contains_char(name, ' ')) {
        name = service_leg_word(r.target_name, 0);
        if (attendant_log_wanted(r, 4)) {
            str line;
            str_format2(line, "Attendant: Target name \"%s\" holds blanks, keeping \"%s\"",
                        format_arg_string(r.target_name), format_arg_string(name));
            attendant_log(r, 4, line);
        }
    }
    char small[256];
    int name_length = string_length(name);
    std::vector<char> large;
    char* p = small;
    if (name_length + 32 > static_cast<int>(sizeof small)) {
        large.resize(static_cast<size_t>(name_length) + 32);
        p = large.data();
    }
    int n = put_decimal(p, r.target);
    p[n++] = ' ';
    memcpy(p + n, str_peek(name), static_cast<size_t>(name_length));
    n += name_length;
    p[n++] = ' ';
    n += put_decimal(p + n, r.dialled_alias);
    if (equals_bytes(r.loaded[LOADED_I1], p, n))
        return false;
    set(cobjs, r.call, cobjs_i1, str_from_bytes(p, n), false, false);
    return true;
}

static bool store_i7(attendant_leg& r)
{
    char text[16];
    int n = put_decimal(text, r.loop_count);
    if (equals_bytes(r.loaded[LOADED_I7], text, n))
        return false;
    set(cobjs, r.call, cobjs_i7, str_from_bytes(text, n), false, false);
    return true;
}

void attendant_leg_destroy(attendant_leg& r)
{
    if (r.call != 0 && row_exists(cobjs, r.call)) {
        bool changed = store_changed(r.call, cobjs_is, r.loaded[LOADED_IS], r.state);
        changed = store_i1(r) || changed;
        changed = store_changed(r.call, cobjs_i2, r.loaded[LOADED_I2], r.name_recording) || changed;
        changed = store_changed(r.call, cobjs_i3, r.loaded[LOADED_I3], r.redirect_number) || changed;
        changed = store_changed(r.call, cobjs_i4, r.loaded[LOADED_I4], r.digits) || changed;
        changed = store_changed(r.call, cobjs_i5, r.loaded[LOADED_I5], r.transferred_by) || changed;
        changed = store_changed(r.call, cobjs_i6, r.loaded[LOADED_I6], r.name_matches) || changed;
        changed = store_i7(r) || changed;
        if (changed)
            service_leg_commit(r.call);
    }
    for (int i = 8; i >= 0; i--)
        cleanup(r.loaded[i]);
    cleanup(r.transferred_by);
    cleanup(r.digits);
    cleanup(r.redirect_number);
    cleanup(r.name_recording);
    cleanup(r.name_matches);
    cleanup(r.target_name);
    cleanup(r.state);
    cleanup(r.leg_call_id);
}

void make_attendant_call(int call, int leg)
{
    if (!row_exists(cobjs, call))
        return;
    close_call_segment(call);
    set_leg_extension(call, 0, str_from_cstr("attendant"), 0);
    for (const table_column* c : attendant_columns)
        set(cobjs, call, *c, empty_str, false, false);
    set(cobjs, call, cobjs_leg, str_from_int(leg), false, false);
    // Whatever the previous owner played on the leg stops at once.
    str port = leg != 0 ? get(legs, leg, legs_id) : str();
    if (!string_is_empty(port))
        post_play_music(port, str(), str(), 0, -512);
}

// --- the registry's form ---------------------------------------------------

namespace {
struct attendant_view : call_view {
    attendant_leg record;
};
// Views of finished events, reused so that an event allocates nothing once
// warm. Events nest (a handler may start another service's event), so
// there is a list rather than one view. Never destroyed: the views stay
// reachable until exit.
std::vector<attendant_view*>& spare_views = *new std::vector<attendant_view*>();
} // namespace

call_view* attendant_view_create(int call, int leg)
{
    attendant_view* v;
    if (spare_views.empty()) {
        v = new attendant_view();
    } else {
        v = spare_views.back();
        spare_views.pop_back();
    }
    attendant_leg_create(v->record, call, leg);
    v->call = v->record.call;
    v->leg = v->record.leg;
    return v;
}

void attendant_view_destroy(call_view* view)
{
    if (view == nullptr)
        return;
    auto* v = static_cast<attendant_view*>(view);
    attendant_leg_destroy(v->record);
    spare_views.push_back(v);
}

attendant_leg& attendant_of(call_view* view) { return static_cast<attendant_view*>(view)->record; }
