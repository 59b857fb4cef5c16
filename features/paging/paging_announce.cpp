// Caller announcements over a paging group, and the action-URL request
// that reports a page's state changes.
#include "features/paging/paging_leg.h"

#include <map>

#include "calls/control/call_clock.h"
#include "calls/control/call_phases.h"
#include "calls/control/spoken_prompts.h"
#include "calls/feature_services.h"
#include "calls/trunks/header_templates.h"
#include "calls/trunks/number_forms.h"
#include "config/accounts.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

void log_name(int domain, int level, const char* format, const str& name)
{
    // The level is tested before any formatting, so a message nobody wants costs no string work.
    // The format must hold exactly one text place, for the name.
    if (!paging_log_wanted(domain, level))
        return;
    str line;
    str_format1(line, format, format_arg_string(name));
    paging_log(domain, level, line);
}

void append_digits(str& list, int call, int domain, const char* prompt, const str& number)
{
    list = list + S(" ") + S(prompt) + S(" ") + prompt_digit_string(call, domain, number);
}

} // namespace

str announcement_list(int call, int domain, const str& call_mode)
{
    // The list is one text with blanks between the files. A mode other than "from", "to" or
    // "fromto" leaves just this opening prompt, while "fromto" adds the caller's part before the
    // called one.
    str list = S("$a/aa_incoming_anonymous.wav");
    bool from = equals_cstr(call_mode, "from") || equals_cstr(call_mode, "fromto");
    bool to = equals_cstr(call_mode, "to") || equals_cstr(call_mode, "fromto");
    if (from) {
        str number = canonical_number(domain, name_addr_user_part(get(cobjs, call, cobjs_from)));
        // A number that is empty or cannot be keyed is left out together with its lead-in prompt,
        // so no lead-in is heard without digits after it.
        if (!string_is_empty(number) && is_keypad_string(number))
            append_digits(list, call, domain, "$a/bi_from.wav", number);
    }
    if (to) {
        str name = account_name(to_int(get(cobjs, call, cobjs_iu)));
        if (!string_is_empty(name) && is_keypad_string(name))
            append_digits(list, call, domain, "$a/bi_to.wav", name);
    }
    return list;
}

void announce_caller(int call, const str& setting)
{
    if (string_is_empty(setting) || !row_exists(cobjs, call))
        return;
    int domain = to_int(get(cobjs, call, cobjs_domain));
    // The setting names an account of the call's own domain. An unknown name, or an account that
    // is not a paging group, ends the announcement without a log line.
    int group = find_account(domain, setting);
    if (group == 0 || !is_hoot(group))
        return;
    int row = to_int(get(users, group, users_id));
    str called_text = get(cobjs, call, cobjs_iu);
    str called = account_name(to_int(called_text));
    // Unless the group announces "all" calls, this call must be the only one for the called
    // account. The search finds this call too, so one row that is this call means no other exists,
    // and two rows mean skip. With no called account there is nothing to compare, and the
    // announcement goes ahead.
    if (!equals_cstr(get(hoots, row, hoots_call_first), "all") && !string_is_empty(called_text)) {
        resultset calls = find_rows(cobjs, cobjs_iu.name, called_text);
        if (resultset_size(calls) != 1 || *calls.begin() != call) {
            log_name(domain, 6, "No annoucement for %s because there is already another call", called);
            return;
        }
    }
    str list = announcement_list(call, domain, get(hoots, row, hoots_call_mode));
    log_name(domain, 7, "Call annoucement for %s", called);
    // The group itself stands as the requester, and the whole prompt list goes where other
    // requests pass a single file.
    hoot_request(group, domain, setting, list, true);
}

void hoot_action_url_body(const paging_leg& v)
{
    // Runs on state changes, so a group without URL settings, or a page whose call row is gone,
    // must leave here quietly.
    str settings = paging_column(v, hoots_acturl_settings);
    if (string_is_empty(settings) || v.call == 0 || !row_exists(cobjs, v.call))
        return;
    std::map<str, str> vars;
    str from = get(cobjs, v.call, cobjs_from);
    vars[S("cnam")] = name_addr_display_part(from);
    vars[S("from")] = name_addr_user_part(from);
    vars[S("to")] = name_addr_user_part(get(cobjs, v.call, cobjs_to));
    vars[S("account")] = account_name(v.group);
    vars[S("state")] = paging_state(v);
    vars[S("epoch")] = str_from_long(static_cast<int64_t>(call_time_now() / 1000));
    // Without a caller leg the caller is 0, and the location is looked up for that.
    int caller = v.leg != 0 ? to_int(get(legs, v.leg, legs_ext)) : 0;
    int location = account_location(v.domain, caller);
    static const struct {
        const char* name;
        const table_column* column;
    } places[] = {
        { "location-name", &locations_name },         { "location-comment", &locations_comment },
        { "location-street", &locations_street },     { "location-apartment", &locations_apartment },
        { "location-city", &locations_city },         { "location-state", &locations_state },
        { "location-zip", &locations_zip },           { "location-country", &locations_country },
        { "location-latitude", &locations_latitude }, { "location-longitude", &locations_longitude },
    };
    // Every location name is set even when there is no location, so the request sees an empty text
    // and not a missing variable.
    for (const auto& p : places)
        vars[S(p.name)] = location != 0 ? get(locations, location, *p.column) : str();
    // The hook may be unset, and then nothing is sent. The group's number travels as text and
    // comes back to hoot_action_url_result, which therefore needs no paging_leg and can run after
    // the page has ended.
    if (feature_hooks.http_request_with_auth != nullptr)
        feature_hooks.http_request_with_auth(v.domain, settings, vars, hoot_action_url_result,
                                             str_from_int(v.group));
}

void hoot_action_url_result(const str& argument, int status, const str&)
{
    int group = to_int(argument);
    int domain = account_domain(group);
    if (!paging_log_wanted(domain, 8))
        return;
    str line;
    str_format2(line, "hoot: ActionURL code %d for %s", format_arg_int(status), format_arg_string(account_name(group)));
    paging_log(domain, 8, line);
}
