// Table rows of the report pages and mails: the cells of each row come
// ready, the map orders them by key.
#pragma once
#include <map>
#include "core/str.h"

// Each value in key order as "<tr>%s%s</tr>\r\n" (wrap) or "%s%s\r\n",
// the first %s a "<td>%d</td>" cell counting from 1 when number is set.
str format_html_table_row(const std::map<str, str>& rows, bool wrap, bool number);
