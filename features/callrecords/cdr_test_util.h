// The harness of the call-record tests: the report-mail harness (fresh
// tables, one domain, accounts, the log captured, queued mails read by
// python), call control's clocks on a
// virtual moment, the record tables emptied, and a builder for a call
// object with one leg as call control leaves them when the leg ends.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "calls/control/call_clock.h"
#include "features/billing/call_quality.h"
#include "features/callrecords/last_call.h"
#include "features/email/mail_report_test_util.h"

namespace cdr_test {

using mailbox_test::S;

// 2021-01-28 13:45:07 UTC.
constexpr uint64_t BASE_MS = 1611841507000ULL;

inline uint64_t& wall_ms()
{
    static uint64_t value = BASE_MS;
    return value;
}
inline uint64_t fixed_wall() { return wall_ms(); }
inline int64_t fixed_monotonic() { return static_cast<int64_t>(wall_ms()) * 1000000; }

using columns = std::vector<std::pair<const table_column*, std::string>>;

class harness {
public:
    harness()
    {
        wall_ms() = BASE_MS;
        set_call_clocks(fixed_wall, fixed_monotonic);
        for (paged_table* t : { &cdr, &cdrt, &cdre, &cdri, &recs, &billcdr })
            paged_delete_all_rows(*t);
        for (table* t : { &cobjs, &legs, &trunks })
            clear_table(*t);
        last_call_reset();
        call_quality_clear();
    }
    ~harness()
    {
        for (paged_table* t : { &cdr, &cdrt, &cdre, &cdri, &recs, &billcdr })
            paged_delete_all_rows(*t);
        set_call_clocks(nullptr, nullptr);
    }
    harness(const harness&) = delete;
    harness& operator=(const harness&) = delete;

    int call(const columns& values)
    {
        int row = create_row(cobjs, false);
        set(cobjs, row, cobjs_domain, str_from_int(box.domain), false, false);
        set(cobjs, row, cobjs_id, S("call-" + std::to_string(row)), false, false);
        for (const auto& [column, value] : values)
            set(cobjs, row, *column, S(value), false, false);
        return row;
    }
    int leg(int call_row, const columns& values)
    {
        int row = create_row(legs, false);
        set(legs, row, legs_ref, str_from_int(call_row), false, false);
        for (const auto& [column, value] : values)
            set(legs, row, *column, S(value), false, false);
        return row;
    }
    int trunk(const char* name)
    {
        int row = create_row(trunks, false);
        set(trunks, row, trunks_name, S(name), false, false);
        return row;
    }
    std::string value(paged_table& t, int row, const table_column& column)
    {
        return to_std(paged_get(t, row, column.name));
    }
    std::vector<int> rows(paged_table& t)
    {
        std::vector<int> out;
        for (int row = paged_first(t); row != 0; row = paged_next(t, row))
            out.push_back(row);
        return out;
    }
    // The log folds a repeat of its last line: a marker after the clear
    // lets a test see the same line again.
    static void new_log_section()
    {
        clear_log();
        log_add_message_global(LOG_GENERAL, 0, 0, str_from_cstr("--"), str());
    }
    bool logged(const std::string& text)
    {
        for (const std::string& line : logged_lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    report_test::harness mail;
    mailbox_test::harness& box = mail.box;
};

} // namespace cdr_test
