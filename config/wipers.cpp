#include "config/wipers.h"

#include <cerrno>
#include <unistd.h>
#include <vector>

#include "core/format.h"
#include "core/resultset.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"

void register_wiper(int domain, const str& context, const str& file)
{
    int row = find_row(wipers, str_from_cstr("name"), file);
    if (row == 0) {
        row = create_row(wipers, false);
        set(wipers, row, wipers_domain, str_from_int(domain), false, false);
        set(wipers, row, wipers_name, file, false, false);
    }
    set(wipers, row, wipers_context, context, true, false);
}

void remove_wipers(const str& context)
{
    std::vector<int> rows;
    for (int row : find_rows(wipers, str_from_cstr("context"), context))
        rows.push_back(row);
    for (int row : rows) {
        str name = get(wipers, row, wipers_name);
        if (!string_is_empty(name) && unlink(c_str(name)) != 0 && errno != ENOENT &&
            log_enabled(LOG_APP, 5)) {
            str line;
            str_format1(line, "Cannot remove file %s", format_arg_string(name));
            log_add_message_global(LOG_APP, 5, to_int(get(wipers, row, wipers_domain)), line, empty_str);
        }
        delete_row(wipers, row);
    }
}
