/*
 * Turns a call's row into a record that a handler can edit, then writes back only the difference.
 * Create keeps each working column twice, once to edit and once as read; destroy compares the two,
 * sets what differs and commits the row once. The view functions wrap the same pair for call
 * control and recycle the view objects, so each created view should be destroyed exactly once.
 */
#include "features/starcodes/starcode_leg.h"

#include <vector>

#include "calls/control/call_view.h"
#include "features/acd/service_leg.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"

// The working columns in write-back order, as in starcode_leg::loaded.
static const table_column* const starcode_columns[7] = {
    &cobjs_is, &cobjs_if, &cobjs_i1, &cobjs_i2, &cobjs_i3, &cobjs_i4, &cobjs_i5,
};

void starcode_leg_create(starcode_leg& r, int call)
{
    r.call = call;
    r.leg = to_int(get(cobjs, call, cobjs_leg));
    r.leg_call_id = r.leg != 0 ? get(legs, r.leg, legs_id) : str();
    r.account = to_int(get(cobjs, call, cobjs_iu));
    r.domain = to_int(get(cobjs, call, cobjs_domain));
    // Slot i must mean the same column here, in starcode_columns and in destroy's values array; a
    // mismatch would write an edit into the wrong column.
    for (int i = 0; i < 7; i++)
        r.loaded[i] = get(cobjs, call, *starcode_columns[i]);
    r.state = r.loaded[0];
    r.prompts = r.loaded[1];
    r.i1 = r.loaded[2];
    r.i2 = r.loaded[3];
    r.i3 = r.loaded[4];
    r.i4 = r.loaded[5];
    r.i5 = r.loaded[6];
}

void starcode_leg_destroy(starcode_leg& r)
{
    // After a hand-over the row belongs to the next service, and a handler may also have deleted
    // it, so both cases skip the write-back.
    if (r.call != 0 && row_exists(cobjs, r.call)) {
        const str* values[7] = { &r.state, &r.prompts, &r.i1, &r.i2, &r.i3, &r.i4, &r.i5 };
        bool changed = false;
        for (int i = 0; i < 7; i++) {
            if (equals(*values[i], r.loaded[i]))
                continue;
            set(cobjs, r.call, *starcode_columns[i], *values[i], false, false);
            changed = true;
        }
        if (changed)
            service_leg_commit(r.call);
    }
    for (int i = 6; i >= 0; i--)
        cleanup(r.loaded[i]);
    cleanup(r.i5);
    cleanup(r.i4);
    cleanup(r.i3);
    cleanup(r.i2);
    cleanup(r.i1);
    cleanup(r.prompts);
    cleanup(r.state);
    cleanup(r.leg_call_id);
}

bool starcode_log_wanted(const starcode_leg& r, int level)
{
    return log_wanted(LOG_APP, level, r.domain);
}

void starcode_log(const starcode_leg& r, int level, const str& line)
{
    log_add_message_both(LOG_APP, level, r.domain, line);
}

// --- the registry's form ---------------------------------------------------

namespace {
struct starcode_view : call_view {
    starcode_leg record;
};
// Views of finished events, reused; events nest (a code can start another
// service's event), hence a list. Never destroyed: reachable until exit.
std::vector<starcode_view*>& spare_views = *new std::vector<starcode_view*>();
} // namespace

call_view* starcode_view_create(int call, int)
{
    starcode_view* v;
    if (spare_views.empty()) {
        v = new starcode_view();
    } else {
        v = spare_views.back();
        spare_views.pop_back();
    }
    starcode_leg_create(v->record, call);
    // These are copies: zeroing record.call at a hand-over leaves the view's own call number
    // unchanged.
    v->call = v->record.call;
    v->leg = v->record.leg;
    return v;
}

void starcode_view_destroy(call_view* view)
{
    if (view == nullptr)
        return;
    // The cast is valid only for views made by starcode_view_create.
    auto* v = static_cast<starcode_view*>(view);
    starcode_leg_destroy(v->record);
    spare_views.push_back(v);
}

starcode_leg& starcode_of(call_view* view) { return static_cast<starcode_view*>(view)->record; }
