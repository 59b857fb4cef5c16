#include "features/attendant/alert_leg.h"

#include "calls/control/call_services.h"
#include "calls/control/call_view.h"
#include "calls/messaging/dialog_commands.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "features/acd/service_leg.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"

static const table_column* const alert_columns[3] = { &cobjs_is, &cobjs_if, &cobjs_i1 };

void alert_leg_create(alert_leg& r, int call, int leg)
{
    r.call = static_cast<uint32_t>(call);
    r.leg = static_cast<uint32_t>(leg != 0 ? leg : to_int(get(cobjs, call, cobjs_leg)));
    r.leg_call_id = r.leg != 0 ? get(legs, static_cast<int>(r.leg), legs_id) : str();
    r.account = static_cast<uint32_t>(to_int(get(cobjs, call, cobjs_iu)));
    r.domain = account_domain(static_cast<int>(r.account));
    r.alert_row = static_cast<uint32_t>(to_int(get(users, static_cast<int>(r.account), users_id)));
    for (int i = 0; i < 3; i++)
        r.loaded[i] = get(cobjs, call, *alert_columns[i]);
    r.state = r.loaded[0];
    r.playlist = r.loaded[1];
    r.spare_text = r.loaded[2];
}

void alert_leg_destroy(alert_leg& r)
{
    const str* working[3] = { &r.state, &r.playlist, &r.spare_text };
    service_leg_write_back(static_cast<int>(r.call), alert_columns, working, r.loaded, 3);
    for (int i = 2; i >= 0; i--)
        cleanup(r.loaded[i]);
    cleanup(r.playlist);
    cleanup(r.spare_text);
    cleanup(r.state);
    cleanup(r.leg_call_id);
    r.call = 0;
}

void alert_on_dial(alert_leg&) {}

void alert_on_timeout(alert_leg&, const str&, const str&) {}

static const str line_space = str_from_cstr(" \t\r\n");

bool alert_play_next(alert_leg& r)
{
    str file;
    bool taken = false;
    int start = 0, length = 0;
    if (!string_is_empty(r.playlist) && service_leg_word_span(r.playlist, 0, start, length)) {
        file = substr(r.playlist, start, length);
        r.playlist = trim(substr_from(r.playlist, start + length), line_space);
        taken = true;
    }
    post_dialog_state_set(static_cast<int>(r.leg), r.leg_call_id, file, false, true, false, str(),
                          200, S("Ok"), false, str());
    return taken;
}

void alert_on_play_end(alert_leg& r)
{
    if (alert_play_next(r))
        return;
    r.playlist = str();
    alert_play_next(r);
    alert_on_dtmf(r, S("E"));
}

bool ivr_keys_are_secret(int) { return true; }

str ivr_input_for_log(const str& input)
{
    str out;
    for (int i = 0; i < string_length(input); i++) {
        int c = string_char_at(input, i);
        bool key = (c >= '0' && c <= '9') || c == '#' || c == '*';
        append_char(out, static_cast<uint8_t>(key ? 'x' : c));
    }
    return out;
}

void alert_on_dtmf(alert_leg& r, const str& input)
{
    bool one = string_length(input) == 1;
    int level = one ? 6 : 0;
    if (log_wanted(LOG_APP, level, r.domain)) {
        str line;
        str_format1(line, one ? "IVR Node: Received DTMF %s" : "IVR Node: Received unknown DTMF %s",
                    format_arg_string(ivr_input_for_log(input)));
        log_add_message_both(LOG_APP, level, r.domain, line);
    }
    if (one)
        set(cobjs, static_cast<int>(r.call), cobjs_loop, S("0"), false, false);
}

void alert_on_dial(int call)
{
    if (call == 0 || !row_exists(cobjs, call))
        return;
    alert_leg r;
    alert_leg_create(r, call, 0);
    alert_on_dial(r);
    alert_leg_destroy(r);
}

namespace {

struct alert_view : call_view {
    alert_leg record;
};

alert_leg& of(call_view* view) { return static_cast<alert_view*>(view)->record; }

call_view* view_create(int call, int leg)
{
    auto* v = new alert_view();
    alert_leg_create(v->record, call, leg);
    v->call = call;
    v->leg = static_cast<int>(v->record.leg);
    return v;
}

void view_destroy(call_view* view)
{
    if (view == nullptr)
        return;
    alert_leg_destroy(of(view));
    delete static_cast<alert_view*>(view);
}

void on_dial(call_view* view, int, int, int, const str&) { alert_on_dial(of(view)); }
void on_play_end(call_view* view) { alert_on_play_end(of(view)); }
void on_dtmf(call_view* view, const str& key, int) { alert_on_dtmf(of(view), key); }
void on_timeout(call_view* view, const str& type, const str& argument, int)
{
    alert_on_timeout(of(view), type, argument);
}

} // namespace

void alert_install()
{
    call_service s;
    s.create = view_create;
    s.destroy = view_destroy;
    s.on_dial = on_dial;
    s.on_play_end = on_play_end;
    s.on_dtmf = on_dtmf;
    s.on_timeout = on_timeout;
    s.keys_are_secret = ivr_keys_are_secret;
    register_call_service(CALL_TYPE_ALERT, s);
}
