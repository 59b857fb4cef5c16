#include "integrations/hotel/pms_records.h"

#include "config/accounts.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "integrations/hotel/pms_guests.h"
#include "integrations/hotel/pms_link.h"
#include "runtime/version.h"

str pms_record_field(const str& record, const str& id)
{
    int length = string_length(record);
    int at = 0;
    while (at <= length) {
        int bar = at;
        while (bar < length && string_char_at(record, bar) != '|')
            bar++;
        str piece = substr(record, at, bar - at);
        if (string_length(piece) >= 2 && equals(str_left(piece, 2), id))
            return substr_from(piece, 2);
        at = bar + 1;
    }
    return str();
}

str pms_record_with_time(const pms_connection& link, const str& type)
{
    str date, time;
    pms_date_time_now(link, date, time);
    str out;
    str_format3(out, "%s|DA%s|TI%s|", format_arg_string(type), format_arg_string(date), format_arg_string(time));
    return out;
}

str pms_build_record(const pms_connection&, const str& type, const std::map<str, str>& fields)
{
    str out = type;
    append_char(out, '|');
    for (const auto& [id, value] : fields) {
        append(out, id);
        append(out, value);
        append_char(out, '|');
    }
    return out;
}

str pms_link_start_record(const pms_connection& link)
{
    str date, time;
    pms_date_time_now(link, date, time);
    str out;
    str_format3(out, "LS|DA%s|IFPB|TI%s|V#%s|RL2000|", format_arg_string(date), format_arg_string(time),
                format_arg_cstr(telsrvd_version));
    return out;
}

void pms_handle_record(pms_connection& link, const str& record)
{
    int domain = link.domain;
    str type = str_left(record, 2);
    if (equals_cstr(type, "LS")) {
        pms_send_record(link, pms_record_with_time(link, S("LA")));
    } else if (equals_cstr(type, "LA")) {
        // The peer's link-alive needs no answer.
    } else if (equals_cstr(type, "GI") || equals_cstr(type, "GC")) {
        str first = pms_record_field(record, S("GF"));
        str last = pms_record_field(record, S("GN"));
        str room = pms_record_field(record, S("RN"));
        str old_room = pms_record_field(record, S("RO"));
        str name = string_is_empty(first) ? last : first + S(" ") + last;
        if (string_is_empty(old_room)) {
            pms_check_in_station(domain, name, room);
            pms_set_access_level(domain, room, str());
        } else {
            pms_move_guest(domain, name, old_room, room);
        }
    } else if (equals_cstr(type, "GO")) {
        str room = pms_record_field(record, S("RN"));
        pms_check_out_station(domain, room, room);
    } else if (equals_cstr(type, "RE")) {
        str room = pms_record_field(record, S("RN"));
        str dnd = pms_record_field(record, S("DN"));
        int account = find_account(domain, room);
        if (account != 0)
            set_account_setting(account, S("dnd"), S(equals_cstr(dnd, "Y") ? "true" : "false"));
        if (pms_log_wanted(domain, 8)) {
            str line;
            str_format2(line, "PMS: DND %s on station %s", format_arg_string(dnd), format_arg_string(room));
            pms_log(domain, 8, line);
        }
    } else if (equals_cstr(type, "WR")) {
        str room = pms_record_field(record, S("RN"));
        str time = pms_record_field(record, S("TI"));
        str wakeup = str_left(time, 2) + S(":") + substr(time, 2, 2);
        if (pms_log_wanted(domain, 8)) {
            str line;
            str_format1(line, "Set wakeup time to %s", format_arg_string(time));
            pms_log(domain, 8, line);
        }
        int account = find_account(domain, room);
        if (account != 0)
            set_account_setting(account, S("wakeup"), wakeup);
    } else if (pms_log_wanted(domain, 4)) {
        str line;
        str_format1(line, "PMS: Unknown message type: %s", format_arg_string(type));
        pms_log(domain, 4, line);
    }
}
