/*
 * Joins ready-made cells into CRLF-ended lines in the map's key order; an empty map gives an empty
 * string.
 */
#include "config/html_rows.h"

#include "core/format.h"

str format_html_table_row(const std::map<str, str>& rows, bool wrap, bool number)
{
    str out;
    int n = 0;
    for (const auto& row : rows) {
        str cell;
        if (number)
            str_format1(cell, "<td>%d</td>", format_arg_int(++n));
        // Without number the cell stays empty, so the first %s adds nothing.
        str line;
        str_format2(line, wrap ? "<tr>%s%s</tr>\r\n" : "%s%s\r\n", format_arg_string(cell),
                    format_arg_string(row.second));
        append(out, line);
    }
    return out;
}
