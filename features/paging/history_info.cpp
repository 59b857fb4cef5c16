/*
 * Converts a call's history between one blank-separated text and a list of entries, and numbers
 * new entries from the list's last one. Both adders append through the same builder, so the index
 * rule holds for request URIs and trunk targets alike.
 */
#include "features/paging/history_info.h"

#include "calls/uri_text.h"
#include "core/lists.h"
#include "core/str_literal.h"
#include "store/schema_tables.h"
#include "store/table.h"

str history_info_text(const std::vector<str>& list) { return join(list, ' '); }

void history_info_split(const str& text, std::vector<str>& list)
{
    list.clear();
    for (const str& word : split_list(text, ' '))
        if (!string_is_empty(word))
            list.push_back(word);
}

str history_info_entry(const std::vector<str>& list, const str& uri, int n, const str& reason)
{
    str index = str_from_int(n);
    if (!list.empty()) {
        str last = name_addr_parameter_text(list.back(), S("index"));
        // With a last index of "1.2" and n 3 the new index is "1.2.3".
        if (!string_is_empty(last))
            index = last + S(".") + index;
    }
    return uri_name_addr_with(uri, S("Reason"), reason, S("index"), index);
}

void history_info_append(std::vector<str>& list, const str& uri, int n, const str& reason)
{
    list.push_back(history_info_entry(list, uri, n, reason));
}

bool sip_uri_differs(const str& a, const str& b) { return !uri_texts_equal(a, b); }

void history_info_add_request_uri(std::vector<str>& list, const sip_uri& request_uri)
{
    str uri = uri_text(request_uri);
    if (!list.empty() && !sip_uri_differs(name_addr_uri_text(list.back()), uri))
        return;
    history_info_append(list, uri, 1, str());
}

void history_info_add_target(int call, const str& target, const str& reason, std::vector<str>& list)
{
    // A caller may reuse its list between attempts, so the previous target must not stay in it.
    list.clear();
    if (!row_exists(cobjs, call)) {
        history_info_append(list, target, 1, reason);
        return;
    }
    int leg = to_int(get(cobjs, call, cobjs_leg));
    if (leg != 0 && row_exists(legs, leg))
        history_info_split(get(legs, leg, legs_history), list);
    // The raised count goes back to the row, so the next attempt gets a new number: an empty
    // counter gives 1, then 2.
    int count = to_int(get(cobjs, call, cobjs_history)) + 1;
    set(cobjs, call, cobjs_history, str_from_int(count), false, false);
    history_info_append(list, target, count, reason);
}
