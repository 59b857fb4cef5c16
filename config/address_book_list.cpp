#include "config/address_book_list.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/format.h"
#include "core/resultset.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

namespace {

str shown_or(int row, const table_column& display, const table_column& plain)
{
    str value = get(adrbook, row, display);
    return string_is_empty(value) ? get(adrbook, row, plain) : value;
}

bool row_matches(int row, const str& search)
{
    if (string_is_empty(search))
        return true;
    const str fields[] = {
        shown_or(row, adrbook_display_number, adrbook_number),
        shown_or(row, adrbook_display_mobile, adrbook_mobile),
        shown_or(row, adrbook_display_fax, adrbook_fax),
        get(adrbook, row, adrbook_number),
        get(adrbook, row, adrbook_first),
        get(adrbook, row, adrbook_name),
        get(adrbook, row, adrbook_cmc),
        get(adrbook, row, adrbook_speed),
        get(adrbook, row, adrbook_email),
        get(adrbook, row, adrbook_position),
        get(adrbook, row, adrbook_company),
        get(adrbook, row, adrbook_category),
    };
    for (const str& f : fields)
        if (find(to_lower(f), search) >= 0)
            return true;
    return false;
}

str entry_json(int row)
{
    str head;
    str_format8(head, "{\"id\":%d,\"number\":%j,\"mobile\":%j,\"fax\":%j,\"first\":%j,\"last\":%j,\"company\":%j,"
                      "\"position\":%j,",
                format_arg_int(row), format_arg_string(get(adrbook, row, adrbook_number)),
                format_arg_string(get(adrbook, row, adrbook_mobile)), format_arg_string(get(adrbook, row, adrbook_fax)),
                format_arg_string(get(adrbook, row, adrbook_first)), format_arg_string(get(adrbook, row, adrbook_name)),
                format_arg_string(get(adrbook, row, adrbook_company)),
                format_arg_string(get(adrbook, row, adrbook_position)));
    str tail;
    str_format7(tail, "\"cmc\":%j,\"speed\":%j,\"email\":%j,\"type\":%j,\"dnc\":%s,\"melody\":%j,\"category\":%j}",
                format_arg_string(get(adrbook, row, adrbook_cmc)), format_arg_string(get(adrbook, row, adrbook_speed)),
                format_arg_string(get(adrbook, row, adrbook_email)), format_arg_string(get(adrbook, row, adrbook_type)),
                format_arg_cstr(equals_cstr(get(adrbook, row, adrbook_dnc), "true") ? "true" : "false"),
                format_arg_string(get(adrbook, row, adrbook_melody)),
                format_arg_string(get(adrbook, row, adrbook_category)));
    append(head, tail);
    return head;
}

} // namespace

str address_book_json(int domain, int account, const str& search, int length, bool shared)
{
    if (length < 1)
        length = 10;
    resultset rows = shared ? find_rows2(adrbook, adrbook_domain.name, str_from_int(domain), adrbook_user.name, str())
                            : find_rows(adrbook, adrbook_user.name, str_from_int(account));
    str lower = to_lower(search);
    static const str blanks = str_from_cstr(" \t\r\n");
    std::vector<std::pair<str, str>> found;
    for (int row : rows) {
        if (!row_matches(row, lower))
            continue;
        str name = get(adrbook, row, adrbook_first);
        append_char(name, ' ');
        append(name, get(adrbook, row, adrbook_name));
        found.emplace_back(trim(name, blanks), entry_json(row));
    }
    std::sort(found.begin(), found.end());
    str out = str_from_cstr("[");
    for (size_t i = 0; i < found.size() && i < static_cast<size_t>(length); i++) {
        if (i > 0)
            append_char(out, ',');
        append(out, found[i].second);
    }
    append_char(out, ']');
    return out;
}
