// The harness of the call-control tests: one virtual clock under the
// control timer queue and call control's wall and monotonic clocks,
// messaging's inbox recorder for the commands posted to the server side,
// fresh tables with a domain and extensions, the log captured, and a
// recorder in every upward hook that call control calls.
//
// advance_ms fires what falls due in deadline order; the commands can
// also be read back through tests/tools/tlv.py.
#pragma once
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>
#include "calls/control/call_callbacks.h"
#include "calls/control/call_clock.h"
#include "calls/control/call_hooks.h"
#include "calls/control/call_services.h"
#include "calls/control/teardown.h"
#include "calls/messaging/messaging_test_util.h"
#include "config/accounts.h"
#include "config/config_install.h"
#include "config/settings.h"
#include "core/shell_test_util.h"
#include "core/str_literal.h"
#include "core/test_util.h"
#include "runtime/log_test_util.h"
#include "runtime/timer.h"
#include "store/paged_search.h"
#include "store/paged_table.h"
#include "store/schema.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "store/table_search.h"
#include "core/resultset.h"

namespace control_test {

// 2026-03-01 12:00:00 UTC: the wall clock at virtual time 0.
constexpr uint64_t WALL_START_MS = 1772366400000ull;

struct virtual_clock {
    static int64_t& now_ns()
    {
        static int64_t value = 1000000000; // never 0: a tick of 0 means unset
        return value;
    }
    static uint64_t& wall_base_ms()
    {
        static uint64_t value = WALL_START_MS;
        return value;
    }
    static int64_t monotonic() { return now_ns(); }
    static uint64_t wall() { return wall_base_ms() + static_cast<uint64_t>(now_ns() / 1000000); }
};

// The upward calls as text lines, in order.
inline std::vector<std::string>& upcalls()
{
    static std::vector<std::string> lines;
    return lines;
}

inline void note(const std::string& line) { upcalls().push_back(line); }

inline call_upcalls recording_hooks()
{
    call_upcalls h;
#define TELSRVD_EVENT(name)                                                              \
    h.name = [](int call, int leg, int account) {                                        \
        note(std::string(#name) + " " + std::to_string(call) + " " + std::to_string(leg) + \
             " " + std::to_string(account));                                             \
    };
    TELSRVD_EVENT(js_call_received)
    TELSRVD_EVENT(js_call_answered)
    TELSRVD_EVENT(js_call_missed)
    TELSRVD_EVENT(js_call_dialed_ringing)
    TELSRVD_EVENT(js_call_dialed_answered)
    TELSRVD_EVENT(js_call_dialed_missed)
    TELSRVD_EVENT(js_call_error_rejected)
    TELSRVD_EVENT(js_call_dialed)
    TELSRVD_EVENT(js_call_hungup)
#undef TELSRVD_EVENT
    h.write_leg_cdr = [](int call, int leg) {
        note("write_leg_cdr " + std::to_string(call) + " " + std::to_string(leg));
    };
    h.send_call_cdr = [](int domain, int row) {
        note("send_call_cdr " + std::to_string(domain) + " " + std::to_string(row));
    };
    h.js_emit_cdr = [](int domain, int row) {
        note("js_emit_cdr " + std::to_string(domain) + " " + std::to_string(row));
    };
    h.cdr_mail = [](int row) { note("cdr_mail " + std::to_string(row)); };
    h.stats_record_extension_calls = [](int account) {
        note("stats_record_extension_calls " + std::to_string(account));
    };
    h.stats_record_trunk_calls = [](int trunk) {
        note("stats_record_trunk_calls " + std::to_string(trunk));
    };
    return h;
}

class harness {
public:
    harness()
    {
        build_tables();
        init_setting_defaults();
        config_install();
        log_capture_all();
        // Persisted tables keep their rows between the tests of one file.
        for (table* t : { &domains, &users, &user_alias, &extensions, &acds, &hunts, &attendants,
                          &trunks, &colines })
            clear_table(*t);
        clear_table(cobjs);
        clear_table(legs);
        paged_delete_all_rows(cdr);
        paged_delete_all_rows(cdri);
        paged_delete_all_rows(cdre);
        paged_delete_all_rows(cdrt);
        clear_call_callbacks();
        reset_teardown();
        clear_call_services();
        call_service_hooks = call_service_defaults();
        unanswered_calls = answered_calls = talk_seconds = 0;
        upcalls().clear();
        call_hooks = recording_hooks();
        saved_clock_ = ctrl_timer_queue.clock;
        ctrl_timer_queue.clock = virtual_clock::monotonic;
        set_call_clocks(virtual_clock::wall, virtual_clock::monotonic);
        domain = create_row(domains, false);
        set(domains, domain, domains_name, str_from_cstr("pbx.example"), false, false);
    }
    ~harness()
    {
        clear_call_callbacks();
        reset_teardown();
        clear_call_services();
        call_hooks = call_upcalls();
        set_call_clocks(nullptr, nullptr);
        ctrl_timer_queue.clock = saved_clock_;
        clear_log();
    }
    harness(const harness&) = delete;
    harness& operator=(const harness&) = delete;

    // Moves the clock and runs what fell due, in deadline order.
    void advance_ms(int64_t ms) { recorder.advance(virtual_clock::now_ns(), ms); }

    // An account with its row in the type's table.
    int add_account(const char* name, const char* type)
    {
        int account = to_int(create_user(domain, 0, { str_from_cstr(name) }, str_from_cstr(type), 1, 1));
        table* own = find_table(str_from_cstr(type));
        if (account != 0 && own != nullptr)
            set(users, account, users_id, str_from_int(create_row(*own, false)), false, false);
        return account;
    }
    int add_extension(const char* name) { return add_account(name, "extensions"); }
    int add_call(const char* id, const char* from = "<sip:200@pbx.example>",
                 const char* to = "<sip:100@pbx.example>")
    {
        int call = create_row(cobjs, false);
        set(cobjs, call, cobjs_id, str_from_cstr(id), false, false);
        set(cobjs, call, cobjs_from, str_from_cstr(from), false, false);
        set(cobjs, call, cobjs_to, str_from_cstr(to), false, false);
        set(cobjs, call, cobjs_domain, str_from_int(domain), false, false);
        return call;
    }

    // The commands posted since the last take (drained first).
    std::vector<messaging_test::posted> commands()
    {
        recorder.drain();
        return recorder.take_commands();
    }

    // The commands since the last take as the reference reader prints
    // them (tests/tools/tlv.py decode): one line per command.
    std::string commands_read_back()
    {
        recorder.drain();
        std::string bytes;
        for (const std::string& b : recorder.take_command_bytes())
            bytes += b;
        recorder.take_commands();
        std::ofstream("commands.bin", std::ios::binary) << bytes;
        return run_checked("python3 " + source_path("tests/tools/tlv.py") + " decode commands.bin");
    }

    int domain = 0;
    messaging_test::inbox_recorder recorder{ false, false };

private:
    int64_t (*saved_clock_)() = nullptr;
};

inline std::string cell(const table& t, int id, const table_column& c) { return to_std(get(t, id, c)); }
inline std::string cell(paged_table& t, int id, const table_column& c)
{
    return to_std(paged_get(t, id, c.name));
}
// The call's pending callbacks, "type seconds" each, in scheduling order.
inline std::vector<std::string> armed_callbacks(int call)
{
    std::vector<std::string> out;
    std::string armed = to_std(describe_call_callbacks(call));
    for (size_t start = 0; !armed.empty() && start <= armed.size();) {
        size_t end = armed.find('\n', start);
        if (end == std::string::npos)
            end = armed.size();
        out.push_back(armed.substr(start, end - start));
        start = end + 1;
    }
    return out;
}
inline std::vector<int> ids_of(resultset set)
{
    std::vector<int> out;
    for (int id : set)
        out.push_back(id);
    return out;
}

} // namespace control_test
