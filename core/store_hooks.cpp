// The refusing entries of the table-store record, in place until the store
// installs itself.
#include "core/store_hooks.h"

namespace {

table* no_table(const str&) { return nullptr; }
str no_value(table*, int, const str&) { return str(); }
void no_set(table*, int, const str&, const str&, bool, bool) {}
int no_row(table*, bool) { return 0; }
bool no_exists(table*, int) { return false; }
void no_change(table*, int) {}
void no_clear(table*) {}
int no_count(table*) { return 0; }
int no_match(table*, const str&, const str&) { return 0; }
int no_step(table*, int) { return 0; }
int no_match2(table*, const str&, const str&, const str&, const str&) { return 0; }
int no_match3(table*, const str&, const str&, const str&, const str&, const str&, const str&)
{
    return 0;
}
str no_info(table*) { return str(); }
str no_paged_info(const str&) { return str(); }
void no_step_of_start() {}

} // namespace

const store_services store_refusals = {
    no_table, no_value, no_set, no_row, no_exists, no_change, no_clear, no_count,
    no_match, no_count, no_step, no_match, no_match2, no_match3, no_info, no_paged_info,
    no_step_of_start, no_step_of_start, no_step_of_start,
};

store_services store_hooks = store_refusals;
