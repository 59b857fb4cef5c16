// Extension last-call stamps.
#include "features/callrecords/last_call.h"

#include <map>

#include "calls/control/call_clock.h"
#include "runtime/clock.h"
#include "store/schema_tables.h"
#include "store/table.h"

namespace {

constexpr uint64_t WRITE_INTERVAL_MS = 3600 * 1000;

// Extension row -> wall ms of the stamp last written to its row file. A
// row not listed was last written with the value it was loaded with.
std::map<int, uint64_t>& written_stamps()
{
    static std::map<int, uint64_t> stamps;
    return stamps;
}

} // namespace

void update_last_call(int account)
{
    if (!equals_cstr(get(users, account, users_type), "extensions"))
        return;
    int row = to_int(get(users, account, users_id));
    if (!row_exists(extensions, row))
        return;
    uint64_t now = call_time_now();
    auto it = written_stamps().find(row);
    if (it == written_stamps().end()) {
        // First touch since the load: the row file holds the loaded value
        // (0: never stamped).
        it = written_stamps().emplace(row, parse_sec_ms(get(extensions, row, extensions_lastcall))).first;
    }
    uint64_t last = it->second;
    // Compared with the stamp on disk, not the previous one in memory: a
    // row stamped more often than hourly still reaches the disk hourly.
    bool write = last == 0 || now < last || now - last > WRITE_INTERVAL_MS;
    set(extensions, row, extensions_lastcall, format_sec_ms(now), write, false);
    if (write)
        it->second = now;
}

void last_call_reset() { written_stamps().clear(); }
