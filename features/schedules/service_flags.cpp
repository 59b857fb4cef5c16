#include "features/schedules/service_flags.h"

#include "calls/control/call_clock.h"
#include "calls/presence/dialog_state.h"
#include "config/accounts.h"
#include "core/dates.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/resultset.h"
#include "core/timezone.h"
#include "features/feature_seams.h"
#include "features/schedules/time_ranges.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

static bool is_srvflag(int account)
{
    return account > 0 && row_exists(users, account) &&
           equals_cstr(get(users, account, users_type), "srvflags");
}

static int flag_row(int account) { return to_int(get(users, account, users_id)); }

static const table_column* weekday_hours(int weekday)
{
    static const table_column* const columns[] = { &srvflags_sun, &srvflags_mon, &srvflags_tue,
                                                   &srvflags_wed, &srvflags_thu, &srvflags_fri,
                                                   &srvflags_sat };
    return weekday >= 1 && weekday <= 7 ? columns[weekday - 1] : nullptr;
}

// A clock flag on the clock's numbers; the text form below reads the same.
static bool computed_state_at(const schedule_clock& now, int account, int row)
{
    bool invert = equals_cstr(get(srvflags, row, srvflags_invert), "true");
    str today = get(srvflags, row, srvflags_today);
    str hours;
    if (clock_on_holiday(account, now, get(srvflags, row, srvflags_holiday), today)) {
        hours = get(srvflags, row, srvflags_hol);
    } else {
        const table_column* c = weekday_hours(now.weekday);
        if (c != nullptr)
            hours = get(srvflags, row, *c);
    }
    bool outside = clock_outside_hours(now, hours, today);
    return invert ? !outside : outside;
}

bool srvflag_computed_state(const str& now, int account, int row)
{
    if (!equals_cstr(get(srvflags, row, srvflags_mode), "clock"))
        return equals_cstr(get(srvflags, row, srvflags_state), "true");
    bool invert = equals_cstr(get(srvflags, row, srvflags_invert), "true");
    str today = get(srvflags, row, srvflags_today);
    str hours;
    if (parse_holiday_pattern(account, now, get(srvflags, row, srvflags_holiday), today)) {
        hours = get(srvflags, row, srvflags_hol);
    } else {
        const table_column* c = weekday_hours(to_int(field(now, 4, ' ')));
        if (c != nullptr)
            hours = get(srvflags, row, *c);
    }
    bool outside = time_outside_hours(now, hours, today);
    return invert ? !outside : outside;
}

static schedule_clock local_now(uint64_t now_ms, int account)
{
    return schedule_clock_at(static_cast<int64_t>(now_ms / 1000), account_timezone(account));
}

str service_flag_state(int account)
{
    static const str yes = str_from_cstr("true");
    static const str no = str_from_cstr("false");
    if (!is_srvflag(account)) {
        int domain = account_domain(account);
        if (log_wanted(LOG_APP, 3, domain)) {
            str line;
            str_format1(line, "Account %s is not a service flag",
                        format_arg_string(account_address(account)));
            log_add_message_both(LOG_APP, 3, domain, line);
        }
        return no;
    }
    int row = flag_row(account);
    if (equals_cstr(get(srvflags, row, srvflags_mode), "clock"))
        return computed_state_at(local_now(call_time_now(), account), account, row) ? yes : no;
    return equals_cstr(get(srvflags, row, srvflags_state), "true") ? yes : no;
}

void update_service_flag(uint64_t now_ms, int account)
{
    if (!is_srvflag(account))
        return;
    int row = flag_row(account);
    if (!row_exists(srvflags, row))
        return;
    bool clock = equals_cstr(get(srvflags, row, srvflags_mode), "clock");
    bool on = clock ? computed_state_at(local_now(now_ms, account), account, row)
                    : equals_cstr(get(srvflags, row, srvflags_state), "true");
    str value = str_from_cstr(on ? "true" : "false");
    if (equals(value, get(srvflags, row, srvflags_last)))
        return;
    set(srvflags, row, srvflags_last, value, true, false);
    if (equals(value, get(srvflags, row, srvflags_state)))
        return;
    set(srvflags, row, srvflags_state, value, true, false);
    srvflag_state_changed(account, value);
}

int service_flag_timer()
{
    uint64_t now = call_time_now();
    resultset clock_rows = find_rows(srvflags, srvflags_mode.name, str_from_cstr("clock"));
    for (int row : clock_rows) {
        int account = find_row2(users, users_id.name, str_from_int(row), users_type.name,
                                str_from_cstr("srvflags"));
        if (account != 0)
            update_service_flag(now, account);
    }
    return 15 - static_cast<int>((now / 1000) % 15);
}

void srvflag_state_changed(int account, const str& state)
{
    calculate_dialog_state(account);
    bool on = equals_cstr(state, "true");
    srvflag_page_audio(account, on ? "audio1" : "audio2");
    srvflag_sync_dnd(account, on);
}

void srvflag_page_audio(int account, const char* column)
{
    if (!is_srvflag(account))
        return;
    int row = flag_row(account);
    int page = to_int(get(srvflags, row, srvflags_page));
    if (!is_hoot(page))
        return;
    const table_column& c = equals_cstr(str_from_cstr(column), "audio1") ? srvflags_audio1
                                                                         : srvflags_audio2;
    int file = to_int(get(srvflags, row, c));
    if (file <= 0 || !row_exists(audiofiles, file))
        return;
    hoot_request(page, account_domain(page), account_name(page), get(audiofiles, file, audiofiles_name),
                 false);
}

void srvflag_sync_dnd(int account, bool on)
{
    int domain = account_domain(account);
    if (domain == 0 || find_account(domain, get(domains, domain, domains_dndflag)) != account)
        return;
    str value = str_from_cstr(on ? "true" : "false");
    str entry = str_from_cstr(on ? "DND on" : "DND off");
    resultset members = find_rows2(users, users_domain.name, str_from_int(domain), users_type.name,
                                   str_from_cstr("extensions"));
    for (int extension : members) {
        if (!equals_cstr(get_account_setting(extension, str_from_cstr("euse")), "class"))
            continue;
        if (equals(get_account_setting(extension, str_from_cstr("dnd")), value))
            continue;
        // The extension itself stands as the acting login.
        http_session params;
        params.variables[str_from_cstr("id")] = str_from_int(extension);
        log_account_change(extension, params, entry);
        set_account_setting(extension, str_from_cstr("dnd"), value);
    }
}
